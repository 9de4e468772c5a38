'use strict';
// The study views in English, state by state: the learning material, mock papers, notes, the
// highlighter, the editing forms, the update offer and the market. Each state must show no
// Chinese outside content except the names of the material it shows; switching back restores
// the Chinese.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fixtures');
const M = require('../helpers/market');
const { bridgeScript } = require('./bridge-stub');
const { checkEnglish, toChinese, toEnglish } = require('./i18n-walk');

let env;
// Chromium's fake microphone, granted without a prompt, for the recording states of a note.
before(async () => { env = await h.openBrowser({ args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] }); });
after(async () => { if (env) await env.close(); });

// The content names of a subject as the page reads them: subject, chapters, sections, areas,
// topic tags, case sections and essay topics.
function subjectNames(page, subject) {
  return page.evaluate(({ name, dataText, kbText }) => {
    const { bank, kb } = window.AGENT.parseAppData(dataText, kbText);
    const out = [name];
    const add = (v) => { if (typeof v === 'string' && v.trim()) out.push(v.trim()); };
    for (const ch of bank.chapters || []) { add(ch.name); for (const s of ch.sections || []) add(s.name); }
    for (const p of (kb && kb.plates) || []) add(p.name);
    const rk = (kb && kb.rk) || {};
    for (const ch of rk.chapters || []) { add(ch.name); for (const kp of ch.kps || []) add(String(kp[0])); }
    for (const e of rk.essays || []) add(e);
    const cases = (kb && kb.cases) || {};
    for (const list of Object.values(cases.plate || {})) for (const c of list || []) { add(c.sec); add(c.ch); }
    for (const key of ['pred', 'fill', 'ai', 'iot']) for (const c of cases[key] || []) { add(c.tag); add(c.cat); }
    return out;
  }, subject);
}

async function tab(page, name) {
  await page.click(`.tab[data-tab="${name}"]`);
  await page.waitForSelector(`#view${name[0].toUpperCase() + name.slice(1)}:not([hidden])`);
}

// Runs an action of the page through its delegated click listener (for actions no control shows).
const act = (page, name) => page.evaluate((n) => {
  const b = document.createElement('button');
  b.type = 'button';
  b.dataset.act = n;
  document.body.append(b);
  b.click();
  b.remove();
}, name);

test('the learning material, notes and the highlighter of a subject made by the real agent', async () => {
  const subject = f.agentSubject(4);
  const t = await h.enterSubject(env, subject);
  const { page } = t;
  try {
    const names = await subjectNames(page, subject);
    await tab(page, 'learn');
    await checkEnglish(t, 'study-learn-map', names);
    // The longer English labels on a phone-sized window.
    await page.setViewportSize({ width: 390, height: 844 });
    await checkEnglish(t, 'study-learn-map-narrow', names);
    await page.setViewportSize(h.WIDE);
    // The second chapter and its area, in English from the start.
    await page.click('#viewLearn .kg-item[data-i="1"]');
    await checkEnglish(t, 'study-learn-area', names);
    assert.match(await h.text(page, '#viewLearn .kg-meta'), /^Area · .+\s+Chapter 2 \/ 2 · \d+ questions$/);

    // The past-exam topic map in its three modes.
    await page.click('#viewLearn [data-act="learn-mod"][data-k="rk"]');
    for (const mode of ['case', 'ch', 'essay']) {
      await page.click(`#viewLearn .rk [data-act="rkmode"][data-k="${mode}"]`);
      await checkEnglish(t, 'study-learn-rk-' + mode, names);
    }

    // Cases by category, one opened with its reference answer.
    await tab(page, 'case');
    for (const cat of await page.$$eval('#viewCase .case-cats .chip', (els) => els.map((e) => e.dataset.k))) {
      await page.click(`#viewCase .case-cats .chip[data-k="${cat}"]`);
      await checkEnglish(t, 'study-case-' + cat.replace(/\W/g, '-'), names);
    }
    assert.match(await page.locator('#viewCase .case-card .kg-tag').first().innerText(), /^Case 1 · /);
    await page.locator('#viewCase .case-card [data-act="case-toggle"]').first().click();
    await checkEnglish(t, 'study-case-open', names);
    assert.equal(await page.locator('#viewCase .case-card [data-act="case-toggle"]').first().innerText(), 'Hide reference answer');

    // The highlighter in pen mode with its palette open.
    await tab(page, 'learn');
    await page.click('#viewLearn [data-act="learn-mod"][data-k="kg"]');
    await page.click('#viewLearn [data-act="pen"]');
    await page.click('#viewLearn [data-act="pen-colors"]');
    await checkEnglish(t, 'study-pen', names);
    assert.equal(await page.getAttribute('#viewLearn .pen-color', 'title'), 'Highlight color: Red');
    await page.click('#viewLearn [data-act="pen"]');

    // The floating bar over selected text, a mark made with it, and a refused overlap.
    const selectPoint = () => page.evaluate(() => {
      const walker = document.createTreeWalker(document.querySelector('#viewLearn .kg-points li'), NodeFilter.SHOW_TEXT);
      let text = walker.nextNode();
      while (text && text.nodeValue.length < 2) text = walker.nextNode();
      const range = document.createRange();
      range.setStart(text, 0);
      range.setEnd(text, 2);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
    });
    await selectPoint();
    await page.waitForSelector('#hlBar:not([hidden])');
    await checkEnglish(t, 'study-hl-bar', names);
    assert.equal(await page.getAttribute('#hlBar [data-color="#ffd43b"]', 'aria-label'), 'Mark in yellow');
    await page.click('#hlBar [data-color="#ffd43b"]');
    await h.expectToast(page, 'Marked in yellow');
    await selectPoint();
    await page.waitForSelector('#hlBar:not([hidden])');
    await page.click('#hlBar [data-color="#ff6363"]');
    await h.expectToast(page, 'This passage is already marked');
    await checkEnglish(t, 'study-hl-marked', names);

    // A note on the area: each tab of the sheet, the preview after saving, and a key point.
    await page.click('#viewLearn .kg-tools [data-act="note"]');
    await page.waitForSelector('#sheet:not([hidden]) #noteText');
    await page.fill('#noteText', '收藏');
    await checkEnglish(t, 'study-note-text', names);
    assert.match(await h.text(page, '#sheetTitle'), /^Note · Knowledge map: /);
    assert.equal(await h.text(page, '#noteCount'), '2 chars');
    for (const name of ['draw', 'audio']) {
      await page.click(`#sheetBody [data-act="note-tab"][data-tab="${name}"]`);
      await checkEnglish(t, 'study-note-' + name, names);
    }
    // A short recording; its running clock changes too often for a walk, the result does not.
    await page.click('#recBtn');
    await page.waitForFunction(() => document.getElementById('recBtn').textContent === 'Stop recording');
    await page.waitForTimeout(400);
    await page.click('#recBtn');
    await h.expectToast(page, 'Recording done; tap "Save note" to keep it');
    await checkEnglish(t, 'study-note-recorded', names);
    assert.match(await h.text(page, '#recState'), /^Recorded 0:0[1-4]$/);
    await page.click('#sheetBody [data-act="note-save"]');
    await page.waitForSelector('#viewLearn .note-pv');
    await page.click('#viewLearn .kg-tools [data-act="mark"]');
    await checkEnglish(t, 'study-note-preview', names);
    // The note's own text is content, even when it reads like an interface word.
    assert.equal(await h.text(page, '#viewLearn .note-pv-t'), '收藏');

    await act(page, 'note-list');
    await page.waitForSelector('#sheet:not([hidden]) .notes-list');
    await checkEnglish(t, 'study-notes-overview', names);
    assert.deepEqual(await page.$$eval('.notes-list h3', (els) => els.map((e) => e.textContent)), ['My notes (1)', 'Highlights (1)']);
    assert.equal(await h.text(page, '.notes-list .note-kinds'), 'text · audio');
    assert.equal(await h.text(page, '.notes-list .note-row span.note-prev'), '收藏');

    // Back to Chinese: the view re-renders in Chinese.
    await page.click('#sheet .sheet-head [data-close]');
    await toChinese(page);
    assert.equal(await h.text(page, '#viewLearn .learn-tabs button.on'), '知识图谱');
    assert.match(await h.text(page, '#viewLearn .kg-meta'), /^所属板块 · .+\s+第 2 \/ 2 章 · \d+ 题$/);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('a subject without past-exam chapters: its knowledge areas and their cases', async () => {
  const probe = f.learnSubject();
  const kb = JSON.parse(probe.kbText.slice(probe.kbText.indexOf('window.KB=') + 10).replace(/;\s*$/, ''));
  kb.rk.chapters = [];
  const subject = { ...probe, name: '板块科目', kbText: 'window.KB=' + JSON.stringify(kb) + ';\n' };
  const t = await h.enterSubject(env, subject);
  const { page } = t;
  try {
    const names = await subjectNames(page, subject);
    await tab(page, 'learn');
    await page.waitForSelector('#viewLearn .kg-side[aria-label="知识板块"]');
    for (const id of ['p1', 'p2']) {
      await page.click(`#viewLearn .kg-item[data-id="${id}"]`);
      await checkEnglish(t, 'study-area-' + id, names);
    }
    assert.equal(await page.getAttribute('#viewLearn .kg-side', 'aria-label'), 'Knowledge areas');
    await tab(page, 'case');
    for (const cat of await page.$$eval('#viewCase .case-cats .chip', (els) => els.map((e) => e.dataset.k))) {
      await page.click(`#viewCase .case-cats .chip[data-k="${cat}"]`);
      await checkEnglish(t, 'study-area-cases-' + cat.replace(/\W/g, '-'), names);
    }
  } finally { await t.close(); }
});

test('mock papers: the form, a paper open and marked, the list', async () => {
  const subject = f.agentSubject(0);
  const t = await h.enterSubject(env, subject);
  const { page } = t;
  try {
    const names = await subjectNames(page, subject);
    await tab(page, 'exam');
    await checkEnglish(t, 'study-exam-empty', names);
    await page.click('#viewExam [data-act="exam-new"]');
    await page.waitForSelector('#sheet:not([hidden]) #exCount');
    await checkEnglish(t, 'study-exam-form', names);
    // A refusal in English: no chapter ticked.
    await page.click('#sheetBody [data-act="exam-none"]');
    await page.click('#sheetBody [data-act="exam-gen"]');
    await h.expectToast(page, 'Tick at least one chapter');
    await page.click('#sheetBody [data-act="exam-all"]');
    await page.fill('#exCount', '6');
    await page.click('#sheetBody [data-act="exam-gen"]');
    await page.waitForSelector('#viewExam .ex-paper');
    await checkEnglish(t, 'study-exam-paper', names);
    assert.match(await h.text(page, '#viewExam .ex-head p'), /^6 questions · \d+ points · \d+ min suggested$/);
    await page.click('#viewExam [data-act="exam-ans"]');
    await checkEnglish(t, 'study-exam-marked', names);
    await page.click('#viewExam [data-act="exam-close"]');
    await checkEnglish(t, 'study-exam-list', names);
    // The paper title holds the subject name; the rest of it is interface.
    assert.equal(await h.text(page, '#viewExam .ex-card b'), subject.name + ' · Mock exam');
    await toChinese(page);
    assert.equal(await h.text(page, '#viewExam .ex-card b'), subject.name + ' · 模拟考卷');
  } finally { await t.close(); }
});

test('the editing forms, each with its refusal shown', async () => {
  // Named without a compound word of the fallback, which would rewrite part of the name.
  const subject = { ...f.learnSubject(), name: '探针科目' };
  const t = await h.enterSubject(env, subject);
  const { page } = t;
  try {
    // The fixture's question texts show in the form's inputs and the card, never walked.
    const names = await subjectNames(page, subject);
    await toEnglish(page);
    // The special case categories and the chapter ones, each with a card opened.
    await tab(page, 'case');
    for (const cat of await page.$$eval('#viewCase .case-cats .chip', (els) => els.map((e) => e.dataset.k))) {
      await page.click(`#viewCase .case-cats .chip[data-k="${cat}"]`);
      await page.locator('#viewCase .case-card [data-act="case-toggle"]').first().click();
      await checkEnglish(t, 'study-case-probe-' + cat.replace(/\W/g, '-'), names);
    }
    await tab(page, 'ch');
    const refuse = async (label, act, toast) => {
      await page.click(`#sheet [data-act="${act}"]`);
      await h.expectToast(page, toast);
      await checkEnglish(t, label, names);
    };

    await page.click('#viewCh .qcard [data-act="q-edit"]');
    await page.fill('#efStem', ' ');
    await refuse('study-edit-question', 'q-save', 'The stem cannot be empty');
    assert.deepEqual(await page.$$eval('#efDiff option', (els) => els.map((e) => [e.value, e.textContent])),
      [['易', 'Easy'], ['中', 'Medium'], ['难', 'Hard']]);
    await page.click('#sheet [data-act="edit-close"]');

    await page.evaluate(() => document.getElementById('openChapters').click());
    await page.click('#sheet [data-act="mg-open"]');
    await page.locator('#sheet .mg-ch').first().locator('.mg-ch-name').fill(' ');
    await page.locator('#sheet .mg-ch').first().locator('[data-act="mg-ch-save"]').click();
    await h.expectToast(page, 'The chapter name cannot be empty');
    await checkEnglish(t, 'study-edit-chapters', names);
    await page.click('#sheet [data-act="edit-close"]');

    await tab(page, 'learn');
    await page.click('#viewLearn [data-act="kb-edit"]');
    await page.fill('#efPlateName', '');
    await refuse('study-edit-area', 'kb-save', 'The area name cannot be empty');
    await page.click('#sheet [data-act="edit-close"]');

    await tab(page, 'case');
    await page.click('#viewCase .case-card [data-act="case-edit"]');
    await checkEnglish(t, 'study-edit-case', names);
    await page.click('#sheet [data-act="edit-close"]');

    await tab(page, 'learn');
    await page.click('#viewLearn [data-act="learn-mod"][data-k="rk"]');
    await page.click('#viewLearn [data-act="rkmode"][data-k="essay"]');
    await page.click('#viewLearn [data-act="essay-edit"][data-i="1"]');
    await page.fill('#efEssay', '');
    await refuse('study-edit-essay', 'essay-save', 'The essay topic cannot be empty');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

const UPDATE = {
  version: '1.2.1', url: 'https://updates.invalid/Mirevol-1.2.1.exe', notes: '- 修复同步时偶尔丢失笔记',
  sha256: 'ab'.repeat(32), signature: 'c2lnbmVk',
};

test('the update offer and the sheet of a package that could not be opened', async () => {
  const answers = {
    app_version: '1.0.8', http_fetch_b64: Buffer.from(JSON.stringify(UPDATE)).toString('base64'),
    download_update: '/home/learner/Downloads/Mirevol-1.2.1.exe', open_update: { error: 'SHA-256 mismatch' },
  };
  const t = await h.openPage(env, { initScript: bridgeScript({ answers }) });
  const { page } = t;
  try {
    // The page's own fetch of the manifest fails, so the desktop road answers.
    await page.evaluate(() => localStorage.setItem('mirevol_update_src', 'http://127.0.0.1:9/update.json'));
    await h.reload(page);
    await page.waitForSelector('.update-card');
    // The release notes are the publisher's text, not the interface's.
    // "中" is the language button's mark for Chinese, shown in both languages.
    const notes = ['修复同步时偶尔丢失笔记', '中'];
    await checkEnglish(t, 'study-update-offer', notes);
    assert.equal(await h.text(page, '.update-card b'), 'New version 1.2.1');
    await page.click('.update-card [data-act="update-download"]');
    await page.waitForSelector('#sheet:not([hidden]) .update-path');
    await checkEnglish(t, 'study-update-sheet', notes);
    assert.equal(await h.text(page, '#sheetTitle'), 'The update could not install itself');
  } finally { await t.close(); }
});

test('the market: folders, cards, an installed bank', async () => {
  const market = await M.startMarket({ cors: true });
  const keys = await M.makeKeys();
  const t = await h.openPage(env);
  const { page } = t;
  try {
    const packages = [];
    for (const [id, name] of [['net', '计算机网络'], ['os', '操作系统']]) {
      const files = { 'content/library.json': M.libraryText(name, 3, id) };
      market.routes.set('/qb/' + id + '/content/library.json', files['content/library.json']);
      packages.push(await M.packageOf({ id, name, version: '1.0.0', baseUrl: market.url + '/qb/' + id, changelog: '新增习题',
        updatedAt: '2026-11-20T08:00:00Z', stats: { questions: 3 } }, files, keys.privateKey));
    }
    market.routes.set('/qb/manifest.json', M.manifestOf(packages));
    market.routes.set('/qb/subjects.json', JSON.stringify({
      schema: 'mirevol-qbank/subjects-public/v1',
      trees: [{ id: 'cs', name: '计算机基础', nodes: [{ id: 'cs-net', name: '网络', subjectIds: ['net'] }] }],
      subjectTags: { net: ['软考'] },
    }));
    const names = ['计算机网络', '操作系统', '新增习题', '计算机基础', '网络', '软考', '中'];
    await page.evaluate(({ key, src }) => {
      window.MirQBank.setBuiltInKey(key);
      localStorage.setItem('mirevol_qbank_src', src);
    }, { key: keys.publicB64, src: market.url + '/qb/manifest.json' });
    // Switching the language closes a sheet, so the market opens in English.
    await toEnglish(page);
    await page.locator('[data-act="qbank"]:visible').first().click();
    await page.waitForSelector('#sheetBody .qb-card, #sheetBody .qb-explorer');
    await checkEnglish(t, 'study-market', names);
    assert.equal(await h.text(page, '#sheetTitle'), 'Question bank market');
    assert.equal(await h.text(page, '.qb-tiles .qb-folder span'), '1 bank');
    await page.click('.qb-side [data-act="qbank-folder"][data-k="all"]');
    await checkEnglish(t, 'study-market-all', names);
    await page.click('.qb-side [data-act="qbank-folder"][data-k="cs-net"]');
    await checkEnglish(t, 'study-market-folder', names);
    // The source row, a search with a hit and one without.
    await page.click('.qb-src summary');
    await page.fill('#qbankQ', '操作');
    await checkEnglish(t, 'study-market-search', names);
    assert.equal(await h.text(page, '#qbankCount'), '1 found');
    await page.fill('#qbankQ', 'zzz');
    await checkEnglish(t, 'study-market-none', names);
    await page.fill('#qbankQ', '');
    await page.locator('.qb-card[data-qb="net"] [data-act="qbank-install"]').click();
    await h.expectToast(page, 'Installed "计算机网络": 3 questions');
    // The installed bank opens; back home, the market shows its card as installed.
    await page.waitForSelector('#viewCh .qcard');
    await page.click('#subjPill');
    await page.locator('[data-act="qbank"]:visible').first().click();
    await page.click('.qb-side [data-act="qbank-folder"][data-k="cs-net"]');
    await page.waitForSelector('.qb-card[data-qb="net"] button[disabled]');
    // The home card behind the sheet shows the installed subject's first character.
    await checkEnglish(t, 'study-market-installed', names.concat(['计']));
    assert.match(await h.text(page, '.qb-card[data-qb="net"] .qb-detail'), /^3 questions · 1 files · \d+ B · Installed v1\.0\.0 · Updated 2026-11-20$/);
  } finally { await t.close(); await market.close(); }
});
