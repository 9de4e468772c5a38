'use strict';
// The study views' forms and sheets in English: each editing form with its refusal shown, the
// update offer and its sheet, and the market. Each state must show no Chinese outside content
// except the names of the material or the packages it shows.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fixtures');
const M = require('../helpers/market');
const { bridgeScript } = require('./bridge-stub');
const { checkEnglish, toEnglish } = require('./i18n-walk');
const { subjectNames, tab } = require('./i18n-walk-study');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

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
    assert.match(await h.text(page, '.qb-card[data-qb="net"] .qb-detail'), /^3 questions · 1 file · \d+ B · Installed v1\.0\.0 · Updated 2026-11-20$/);
  } finally { await t.close(); await market.close(); }
});
