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

test('English, the create page, then Chinese again: the create page reads as it does in a Chinese start', async () => {
  const t = await h.openPage(env);
  const { page } = t;
  const createPage = async () => {
    await page.click('#viewHome [data-act="subject-new"]');
    await page.waitForSelector('#viewCreate:not([hidden]) #mkName');
    await h.frames(page);
    const texts = await page.$eval('#viewCreate', (v) => ({
      text: v.innerText,
      attrs: Array.from(v.querySelectorAll('[placeholder], [aria-label], [title]'),
        (e) => ['placeholder', 'aria-label', 'title'].map((a) => e.getAttribute(a)).join('|')),
    }));
    await page.click('#viewCreate .mk-foot [data-act="mk-back"]');
    await page.waitForSelector('#viewCreate', { state: 'hidden' });
    return texts;
  };
  try {
    const chinese = await createPage();
    assert.match(chinese.text, /基本信息[\s\S]*下一步/);
    await page.click('#viewHome .home-lang');
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    const english = await createPage();
    assert.match(english.text, /Basic information[\s\S]*Next/);
    await page.click('#viewHome .home-lang');
    await page.waitForFunction(() => document.documentElement.lang === 'zh-CN');
    assert.deepEqual(await createPage(), chinese);
    // Switched to English and back while the create page is closed: it still reads in Chinese.
    await page.click('#viewHome .home-lang');
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    await h.frames(page);
    await page.click('#viewHome .home-lang');
    await page.waitForFunction(() => document.documentElement.lang === 'zh-CN');
    assert.deepEqual(await createPage(), chinese);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

// Texts the page builds around words of the dictionary, in English: each is translated whole,
// and the content beside them is left as written.
test('English: true/false answers, the texts built around them, the back buttons and the printed type', async () => {
  const t = await h.enterSubject(env, f.handmadeSubject());
  const { page } = t;
  try {
    // A second subject whose initial is also a word of the dictionary ("共" is "Total").
    await h.seedSubject(page, { ...f.learnSubject(), name: '共享经济' });
    await h.reload(page);
    await page.click('#langBtn');
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    const english = (sel) => page.waitForFunction((s) => {
      const el = document.querySelector(s);
      return el && !/[\u4e00-\u9fa5]/.test(el.textContent) && el.textContent;
    }, sel).then((v) => v.jsonValue());

    await page.click('#viewCh .opt[data-k="B"]');
    assert.equal(await english('#viewCh .fb .verdict span'), 'Correct answer B');
    assert.equal(await english('#viewCh .fb .verdict b'), 'Correct');
    await page.click('#toggleFav');
    await page.click('#viewCh [data-act="next"]');
    await page.click('#viewCh [data-act="next"]');
    assert.deepEqual(await page.$$eval('#viewCh .opt .ot', (els) => els.map((e) => e.textContent)), ['True', 'False']);
    await page.click('#viewCh .opt[data-k="B"]');
    assert.equal(await english('#viewCh .fb .verdict span'), 'You chose False · Correct answer True');

    await page.click('.tab[data-tab="fav"]');
    await page.click('#viewFav .qrow[data-act="open"]');
    assert.equal(await english('.view:not([hidden]) .qcard [data-act="back"]'), 'Back to Saved');

    // The paper as the desktop prints it: its fragment in the page.
    await page.evaluate(async (sid) => {
      const exam = window.MirViews.get('exam');
      const paper = await exam.examAutoCreate(sid);
      const box = document.createElement('div');
      box.id = 'printProbe';
      box.innerHTML = exam.examDocHTML(paper, true);
      document.body.appendChild(box);
    }, t.sid);
    await page.waitForSelector('html:not([data-i18n-pending])', { state: 'attached' });  // the walk of the insertion has run
    const types = await page.evaluate(() =>
      Array.from(new Set(Array.from(document.querySelectorAll('#printProbe .ex-dt'), (e) => e.textContent))));
    assert.ok(types.length > 0);
    for (const type of types) assert.match(type, /^\((Single choice|Multiple choice|True\/False)\)$/);

    // A paper of the AI's items, of types without options and a true/false one, printed and on
    // screen: its types and the true/false options read in English; it is "1 paper".
    const items = [{ t: '简答', s: '简述分层的好处', a: '解耦' }, { t: '填空', s: 'TCP 属于____层', a: '传输' },
      { t: '判断', s: 'UDP 可靠', o: ['正确', '错误'], a: 'B' }];
    await page.evaluate(async ([sid, its]) => {
      const exam = window.MirViews.get('exam');
      const paper = exam.examBuildCustom(sid, { items: its, title: 'AI 卷' });
      document.getElementById('printProbe').innerHTML = exam.examDocHTML(paper, true);
    }, [t.sid, items]);
    await page.waitForSelector('html:not([data-i18n-pending])', { state: 'attached' });
    const printed = await page.evaluate(() => ({
      types: Array.from(document.querySelectorAll('#printProbe .ex-dt'), (e) => e.textContent),
      options: Array.from(document.querySelectorAll('#printProbe .ex-do > span'), (e) => e.textContent),
    }));
    assert.deepEqual(printed, { types: ['(Short answer)', '(Fill in the blank)', '(True/False)'], options: ['A. True', 'B. False'] });
    await page.evaluate(() => document.getElementById('printProbe').remove());
    await page.click('.tab[data-tab="exam"]');
    assert.match(await english('#crumbSub'), /^2 papers · /);
    await page.click('#viewExam .ex-card [data-act="exam-del"] >> nth=1');
    await page.click('#viewExam .ex-card [data-act="exam-open"]');
    assert.deepEqual(await page.$$eval('#viewExam .ex-type', (els) => els.map((e) => e.textContent)),
      ['Short answer', 'Fill in the blank', 'True/False']);
    assert.deepEqual(await page.$$eval('#viewExam .ex-opts li', (els) => els.map((e) => e.textContent)), ['A. True', 'B. False']);
    await page.click('#viewExam [data-act="exam-close"]');
    assert.match(await english('#crumbSub'), /^1 paper · /);

    // The narrow header on the guide, and a subject's initial on its card.
    await page.setViewportSize({ width: 390, height: 780 });
    await page.evaluate(() => document.querySelector('[data-act="guide"]').click());
    assert.equal(await english('#mhSubj'), 'Getting started · Back');
    await page.click('#mhSubj');
    await page.waitForSelector('#viewHome .scard');
    const initials = await page.$$eval('#viewHome .scard .sc-av', (els) => els.map((e) => e.textContent));
    assert.ok(initials.includes('共'), 'the initial stays as written: ' + initials.join(' '));
    await h.screenshot(page, 'i18n-home-en-narrow');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

// Screenshots of the views mended with the tests above, for a person to look at: the answered
// true/false card, the tutor's local answer and the home cards, in each layout and in English.
for (const [layout, opts] of h.LAYOUTS) {
  test('screenshots of the answered true/false card, the tutor and the home page (' + layout + ')', async () => {
    const t = await h.enterSubject(env, f.handmadeSubject(), opts);
    const { page } = t;
    try {
      for (const lang of ['zh', 'en']) {
        if (await page.isVisible('#aiPanel')) await page.click('#aiPanel [data-close-ai].icon-btn');
        if (lang === 'en') {
          await page.click('#langBtn');
          await page.waitForFunction(() => document.documentElement.lang === 'en');
        }
        if (await page.locator('#subjPill').isVisible()) await page.click('#subjPill');
        else await page.evaluate(() => document.getElementById('mhSubj').click());
        await page.waitForSelector('#viewHome .scard');
        await h.screenshot(page, `mended-home-${layout}-${lang}`);
        await page.click(`.scard[data-k="${t.sid}"]`);
        await page.waitForSelector('#viewCh .qcard');
        while (!/^(第 3 \/ 3 题|Question 3 \/ 3)/.test(await h.text(page, '#viewCh .qidx'))) await page.keyboard.press('ArrowRight');
        if (!(await page.locator('#viewCh .fb').count())) {
          await page.keyboard.press('c');
          await page.keyboard.press('b');
        }
        await page.waitForSelector('#viewCh .fb');
        await page.locator('#viewCh .fb').scrollIntoViewIfNeeded();
        await h.screenshot(page, `mended-judge-${layout}-${lang}`);
        await page.click('#viewCh .qcard .qtools [data-act="ai"]');
        await page.fill('#aiText', 'TCP 面向连接');
        await page.press('#aiText', 'Enter');
        await page.waitForSelector('#aiLog .ai-msg.a:nth-child(3)');
        await h.screenshot(page, `mended-tutor-${layout}-${lang}`);
      }
      assert.deepEqual(t.errors, []);
    } finally { await t.close(); }
  });
}
