'use strict';
// The study views in English, state by state: the learning material, mock papers, notes and the
// highlighter (the forms, the update offer and the market: i18n-walk-study-forms.test.js). Each
// state must show no Chinese outside content except the names of the material it shows;
// switching back restores the Chinese.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fixtures');
const { checkEnglish, toChinese } = require('./i18n-walk');
const { subjectNames, tab, act } = require('./i18n-walk-study');

let env;
// One subject made by the real agent serves the material and the paper walks.
let agent;
before(async () => {
  // Chromium's fake microphone, granted without a prompt, for the recording states of a note.
  env = await h.openBrowser({ args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] });
  agent = f.agentSubject(4);
});
after(async () => { if (env) await env.close(); });

test('the learning material, notes and the highlighter of a subject made by the real agent', async () => {
  const subject = agent;
  const t = await h.enterSubject(env, subject);
  const { page } = t;
  try {
    const names = await subjectNames(page, subject);
    await tab(page, 'learn');
    await checkEnglish(t, 'study-learn-map', names);
    // The caption the agent writes under its diagram is its own fixed form, so it is translated.
    assert.match(await h.text(page, '#viewLearn .kg-fig-note'), /^Structure of .+: \d+ points\.$/);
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
    // How long it ran depends on the load of the machine, so only the form of the length is checked.
    await page.click('#recBtn');
    await page.waitForFunction(() => document.getElementById('recBtn').textContent === 'Stop recording');
    await h.recordingRuns(page);
    await page.click('#recBtn');
    await h.expectToast(page, 'Recording done; tap "Save note" to keep it');
    await checkEnglish(t, 'study-note-recorded', names);
    assert.match(await h.text(page, '#recState'), /^Recorded \d+:\d\d$/);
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
  // Material that reads like interface words stays as written.
  Object.assign(kb.kg.p2, { lead: '知识图谱', points: ['收藏'], diagramNote: '复习' });
  Object.assign(kb.cases.ai[0], { q: '学习', a: '收藏', k: '删除' });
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
    assert.deepEqual(await page.$$eval('#viewLearn .kg-lead, #viewLearn .kg-points li, #viewLearn .kg-fig-note', (els) => els.map((e) => e.textContent)),
      ['知识图谱', '收藏', '复习']);
    await tab(page, 'case');
    for (const cat of await page.$$eval('#viewCase .case-cats .chip', (els) => els.map((e) => e.dataset.k))) {
      await page.click(`#viewCase .case-cats .chip[data-k="${cat}"]`);
      await checkEnglish(t, 'study-area-cases-' + cat.replace(/\W/g, '-'), names);
    }
    await page.click('#viewCase .case-cats .chip[data-k="ai"]');
    await page.click('#viewCase .case-card [data-act="case-toggle"]');
    assert.deepEqual(await page.$$eval('#viewCase .case-q, #viewCase .case-k, #viewCase .case-a', (els) => els.map((e) => e.textContent)),
      ['学习', '删除', '收藏']);
    assert.equal(await h.text(page, '#viewCase .case-memo b'), 'Quick memo (learn these first)');
  } finally { await t.close(); }
});

test('mock papers: the form, a paper open and marked, the list', async () => {
  const subject = agent;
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
