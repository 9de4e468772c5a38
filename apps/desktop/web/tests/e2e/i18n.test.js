'use strict';
// The interface language in the browser: switching to English translates the shell and the
// rendered view, survives a reload, leaves content alone, and switching back restores Chinese.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fixtures');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

const shell = (page) => page.evaluate(() => ({
  lang: document.documentElement.lang,
  title: document.title,
  crumb: document.getElementById('crumbMain').textContent,
  search: document.getElementById('searchM').getAttribute('placeholder'),
  searchLabel: document.getElementById('searchM').getAttribute('aria-label'),
  tabs: Array.from(document.querySelectorAll('.tabs .tab span'), (s) => s.textContent),
  langTitle: document.getElementById('langBtn').title,
  homeLang: document.querySelector('#viewHome .home-lang').getAttribute('aria-label'),
  theme: document.getElementById('themeBtn').getAttribute('aria-label'),
}));

const CHINESE = {
  lang: 'zh-CN', title: 'Mirevol · AI 智能学习', crumb: '选择科目', search: '搜题干、知识点', searchLabel: '搜索题目',
  tabs: ['选择题', '案例题', '学习', '错题本', '收藏', '复习', '计划', '考卷', '统计'],
  langTitle: 'Switch to English', homeLang: 'Switch to English', theme: '主题：跟随系统，点击切换',
};
const ENGLISH = {
  lang: 'en', title: 'Mirevol · AI Learning', crumb: 'Select subject', search: 'Search questions or topics',
  searchLabel: 'Search questions', tabs: ['Multiple choice', 'Case questions', 'Learn', 'Mistakes', 'Saved', 'Review', 'Plan', 'Exams', 'Stats'],
  langTitle: 'Switch to Chinese', homeLang: 'Switch to Chinese', theme: 'Theme: System, click to change',
};

test('English and back: the shell, the view, the language buttons and the stored choice', async () => {
  const t = await h.openPage(env);
  const { page } = t;
  try {
    assert.deepEqual(await shell(page), CHINESE);
    await page.click('#viewHome .home-lang');
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    assert.deepEqual(await shell(page), ENGLISH);
    // The home page's two marks: the one of the current language is highlighted.
    const marks = await page.$$eval('#viewHome .home-lang .lang-mark', (els) => els.map((e) => getComputedStyle(e).fontWeight));
    assert.equal(marks[1], '700');
    assert.notEqual(marks[0], '700');
    await h.screenshot(page, 'i18n-home-en');

    await h.reload(page);
    assert.deepEqual(await shell(page), ENGLISH, 'the choice survives a reload');

    // A label the application changes while in English is translated, and Chinese again after.
    await page.click('#viewHome .theme-btn');
    await page.waitForFunction(() => document.getElementById('themeBtn').getAttribute('aria-label') === 'Theme: Light, click to change');
    await page.click('#viewHome .home-lang');
    await page.waitForFunction(() => document.documentElement.lang === 'zh-CN');
    assert.deepEqual(await shell(page), { ...CHINESE, theme: '主题：浅色，点击切换' });
    await page.click('#viewHome .home-lang');
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    assert.deepEqual(await shell(page), { ...ENGLISH, theme: 'Theme: Light, click to change' });
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('question text stays as written in English, the interface around it does not', async () => {
  const t = await h.enterSubject(env, f.handmadeSubject());
  const { page } = t;
  try {
    await page.click('#langBtn');
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    await page.waitForSelector('#viewCh .qcard');
    // The observer's walk of the re-render has run once the tabs are in English.
    await page.waitForFunction(() => document.querySelector('.tabs .tab span').textContent === 'Multiple choice');
    const stem = await page.$eval('#viewCh .qcard .qstem', (e) => e.textContent);
    assert.match(stem, /OSI 参考模型共有几层？/);
    const tabs = await page.$$eval('.tabs .tab span', (els) => els.map((e) => e.textContent));
    assert.equal(tabs[0], 'Multiple choice');
    // A stem that equals an interface word is still content.
    await page.evaluate(() => {
      const q = document.querySelector('#viewCh .qcard .qstem');
      q.textContent = '收藏';
    });
    await page.waitForSelector('html:not([data-i18n-pending])', { state: 'attached' });  // the walk of that change has run
    assert.equal(await page.$eval('#viewCh .qcard .qstem', (e) => e.textContent), '收藏');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});
