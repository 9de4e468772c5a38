'use strict';
// Every state of the home page, the question views, the lists, review, statistics, search and the
// exchange sheets, in English: no fixed Chinese text is left outside content and the subject's
// own names, and switching back gives the Chinese again.
const { test, before, after } = require('node:test');
const h = require('./harness');
const f = require('./fixtures');
const { walkStates } = require('./i18n-walk');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

// The hand-made subject's names: the subject, its chapters and sections.
const SUBJECT = f.handmadeSubject();
const NAMES = [SUBJECT.name, '手工科目', '网络', ...JSON.parse(SUBJECT.dataText.replace(/^[^=]*=\s*/, '').replace(/;\s*$/, ''))
  .chapters.flatMap((c) => [c.name, ...c.sections.map((s) => s.name)])];

const tab = async (page, name) => {
  await page.click(`.tabs .tab[data-tab="${name}"]`);
  await page.waitForSelector(`.tabs .tab.on[data-tab="${name}"]`);
};
const home = (page) => page.evaluate(() => document.getElementById('subjPill').click());
const cardMenu = async (page, act) => {
  await page.click('#viewHome .sc-more');
  if (act) await page.click(`#viewHome .sc-menu [data-act="${act}"]`);
};
const NARROW = { viewport: { width: 390, height: 780 } };

test('English and back on the question views, lists, review, statistics and the home page', async () => {
  const t = await h.enterSubject(env, SUBJECT);
  try {
    const again = { again: true };
    await walkStates(t, [
      ['question', async () => {}],
      ['question-answered', (p) => p.locator('#viewCh .qcard .opt').first().click()],
      ['numbers-sheet', (p) => p.click('#openNumbers'), again],
      ['search', async (p) => { await p.fill('#search', '协议'); await p.waitForSelector('.search-head'); }],
      ['wrong', async (p) => { await p.fill('#search', ''); await tab(p, 'wrong'); }],
      ['saved', (p) => tab(p, 'fav')],
      ['review', (p) => tab(p, 'review')],
      ['stats', (p) => tab(p, 'stats')],
      ['home', (p) => home(p)],
      ['home-menu', (p) => cardMenu(p), again],
      ['rename-sheet', (p) => cardMenu(p, 'sub-rename'), again],
      ['backup-sheet', (p) => cardMenu(p, 'bk-export'), again],
      ['questions-export-sheet', (p) => cardMenu(p, 'questions-export'), again],
      ['guide', (p) => p.click('#viewHome [data-act="guide"]')],
    ], NAMES);
  } finally { await t.close(); }
});

test('English and back on the narrow layout: chapters sheet, search and home page', async () => {
  const t = await h.enterSubject(env, SUBJECT, NARROW);
  try {
    await walkStates(t, [
      ['narrow-question', async () => {}],
      ['narrow-chapters-sheet', (p) => p.click('#openChapters'), { again: true }],
      ['narrow-search', async (p) => { await p.fill('#searchM', '传输'); await p.waitForSelector('.search-head'); }],
      ['narrow-home', (p) => home(p)],
    ], NAMES);
  } finally { await t.close(); }
});
