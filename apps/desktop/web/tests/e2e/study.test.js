'use strict';
// Studying a subject in the browser: the question card, answering by click and by keyboard,
// multiple choice, moving between sections, the wrong-answer book, favourites, redo, search and
// the markup probes of the hand-made subject.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fixtures');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

// A page with the hand-made subject entered at its first question.
const inSubject = (opts) => h.enterSubject(env, f.handmadeSubject(), opts);

const card = (page) => page.locator('#viewCh .qcard');
const option = (page, letter) => page.locator(`#viewCh .opt[data-k="${letter}"]`);
const optionClasses = (page) => page.$$eval('#viewCh .opt', (els) => els.map((e) => e.className.replace(/^opt\s*/, '')));

test('a single-choice question is graded on the first click, right or wrong, and keeps its answer', async () => {
  const t = await inSubject();
  const { page } = t;
  try {
    assert.equal(await h.text(page, '#crumbMain'), f.CHAPTER_PROBE);
    assert.equal(await h.text(page, '#crumbSub'), '分层模型');
    assert.match(await h.text(page, '#viewCh .qidx'), /^第 1 \/ 3 题$/);
    await option(page, 'B').click();
    assert.equal(await h.text(page, '#viewCh .fb .verdict b'), '回答正确');
    assert.equal(await h.text(page, '#viewCh .fb .verdict span'), '正确答案 B');
    assert.deepEqual(await optionClasses(page), ['dim', 'right', 'dim', 'dim']);
    assert.equal(await page.locator('#viewCh .opt:disabled').count(), 4);
    // The explanation is split before each option note and before the textbook reference.
    assert.equal(await page.locator('#viewCh .ana p').count(), 4);
    // A second click on the answered card changes nothing.
    await option(page, 'A').click({ force: true });
    assert.equal(await h.text(page, '#viewCh .fb .verdict b'), '回答正确');

    // The judge question answered B (错误) while the key is A (正确).
    await page.click('#viewCh [data-act="next"]');
    await page.click('#viewCh [data-act="next"]');
    assert.match(await h.text(page, '#viewCh .qidx'), /^第 3 \/ 3 题 · 判断$/);
    await option(page, 'B').click();
    assert.equal(await h.text(page, '#viewCh .fb .verdict b'), '回答错误');
    assert.equal(await h.text(page, '#viewCh .fb .verdict span'), '你选择了 错误 · 正确答案 正确');
    assert.deepEqual(await optionClasses(page), ['right', 'wrong']);
    assert.equal(await h.text(page, '#viewCh .ana'), '本题暂无解析，可结合教材对应章节复习。');

    const saved = await h.savedState(page);
    assert.equal(saved.ans['100000001'], 'B');
    assert.equal(saved.ans['100000003'], 'B');
    assert.equal(saved.srs['100000001'].b, 1);
    assert.equal(saved.srs['100000003'].b, 0);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('multiple choice collects letters until submitted; keys pick, submit and step', async () => {
  const t = await inSubject();
  const { page } = t;
  try {
    await page.keyboard.press('ArrowRight');
    assert.match(await h.text(page, '#viewCh .qidx'), /^第 2 \/ 3 题 · 多选$/);
    const submit = page.locator('#viewCh [data-act="submit"]');
    assert.equal(await submit.isDisabled(), true);
    for (const k of ['A', 'C', 'A']) await option(page, k).click();
    assert.deepEqual(await optionClasses(page), ['', '', 'sel', '']);
    assert.equal(await option(page, 'C').getAttribute('aria-pressed'), 'true');
    await option(page, 'C').click();
    await page.keyboard.press('Enter');
    await h.expectToast(page, '请先选择答案');
    // Keys 1 to 4 toggle A to D, Enter submits.
    await page.keyboard.press('1');
    await page.keyboard.press('3');
    assert.equal(await submit.isDisabled(), false);
    await page.keyboard.press('Enter');
    assert.equal(await h.text(page, '#viewCh .fb .verdict b'), '回答正确');
    assert.equal(await h.text(page, '#viewCh .fb .verdict span'), '正确答案 A、C');

    // A single-choice card: Enter alone does not answer, a letter key does.
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Enter');
    await h.expectToast(page, '请先选择答案');
    await page.keyboard.press('c');
    assert.equal(await h.text(page, '#viewCh .fb .verdict span'), '你选择了 C · 正确答案 B');

    // In the search box the same keys are text, not answers.
    await page.keyboard.press('/');
    await page.keyboard.type('a1');
    assert.equal(await page.inputValue('#search'), 'a1');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('a letter or digit beyond the options of a true/false question answers nothing', async () => {
  const t = await inSubject();
  const { page } = t;
  try {
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.match(await h.text(page, '#viewCh .qidx'), /^第 3 \/ 3 题 · 判断$/);
    for (const k of ['c', 'C', 'd', '3', '4']) await page.keyboard.press(k);
    await h.frames(page);
    assert.equal(await page.locator('#viewCh .fb').count(), 0);
    assert.equal(await page.locator('#viewCh .opt:disabled').count(), 0);
    const saved = await h.savedState(page);
    assert.equal((saved.ans || {})['100000003'], undefined);
    assert.equal((saved.srs || {})['100000003'], undefined);
    // The true/false question's own keys still answer it.
    await page.keyboard.press('2');
    assert.equal(await h.text(page, '#viewCh .fb .verdict span'), '你选择了 错误 · 正确答案 正确');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('stepping past a section moves to the neighbouring non-empty one; at the very end it stops', async () => {
  const t = await inSubject();
  const { page } = t;
  try {
    await page.click('#viewCh [data-act="next"]');
    await page.click('#viewCh [data-act="next"]');
    assert.equal(await h.text(page, '#viewCh [data-act="next"]'), '下一节');
    await page.click('#viewCh [data-act="next"]');
    await h.expectToast(page, '已切换：' + f.CHAPTER_PROBE + ' · 传输层');
    assert.equal(await h.text(page, '#crumbSub'), '传输层');
    assert.match(await h.text(page, '#viewCh .qidx'), /^第 1 \/ 2 题$/);
    // Back from the first question: the previous section's last question.
    await page.keyboard.press('ArrowLeft');
    await h.expectToast(page, '已切换：' + f.CHAPTER_PROBE + ' · 分层模型');
    assert.match(await h.text(page, '#viewCh .qidx'), /^第 3 \/ 3 题/);
    // The last section of the subject (the empty one after it is skipped).
    await page.click('#viewCh .ch-head[data-ci="1"]');
    await page.click('#viewCh .sec-item[data-ci="1"][data-si="0"]');
    assert.equal(await h.text(page, '#crumbSub'), '多选项');
    await page.click('#viewCh [data-act="next"]');
    await h.expectToast(page, '已经是最后一题');
    assert.equal(await h.text(page, '#crumbSub'), '多选项');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('wrong answers and favourites fill their lists; redo empties the wrong-answer book', async () => {
  const t = await inSubject();
  const { page } = t;
  try {
    await option(page, 'A').click();
    const wrongBadge = page.locator('.tab .badge[data-wrong]');
    assert.equal(await wrongBadge.isVisible(), true);
    assert.equal(await wrongBadge.innerText(), '1');
    assert.equal(await page.locator('.tab .badge[data-fav]').isVisible(), false);

    await page.click('#toggleFav');
    await h.expectToast(page, '已加入收藏');
    assert.equal(await page.getAttribute('#toggleFav', 'aria-label'), '取消收藏');
    assert.equal(await h.text(page, '.tab .badge[data-fav]'), '1');

    await page.click('.tab[data-tab="fav"]');
    assert.equal(await h.text(page, '#crumbMain'), '我的收藏');
    assert.match(await h.text(page, '#viewFav .qrow .meta'), /★ 已收藏/);

    await page.click('.tab[data-tab="wrong"]');
    assert.equal(await h.text(page, '#crumbSub'), '1 题');
    assert.match(await h.text(page, '#viewWrong .qrow .meta'), /已答错/);
    await page.click('#viewWrong [data-act="start"]');
    assert.equal(await h.text(page, '#crumbMain'), '错题本');
    assert.equal(await h.text(page, '#crumbSub'), '第 1 / 1 题');
    assert.equal(await page.isVisible('#backBtn'), true);
    assert.equal(await h.text(page, '#viewWrong .qcard [data-act="next"]'), '完成');

    await page.click('#viewWrong .qcard [data-act="redo"]');
    await h.expectToast(page, '已重置本题');
    assert.equal(await page.locator('#viewWrong .qcard .fb').count(), 0);
    assert.equal(await wrongBadge.isVisible(), false);
    const saved = await h.savedState(page);
    assert.equal(saved.ans['100000001'], undefined);
    assert.equal(saved.srs['100000001'], undefined);
    assert.equal(saved.del.ans['100000001'], 1);

    // The number sheet of the focus list; Escape closes the sheet first, then focus mode.
    await page.click('#openNumbers');
    assert.equal(await h.text(page, '#sheetTitle'), '题号');
    assert.deepEqual(await page.$$eval('#sheetBody [data-act="numfilter"]', (els) => els.map((e) => e.textContent)),
      ['全部 1', '未做 1', '错题 0', '收藏 1']);
    await page.click('#sheetBody [data-act="numfilter"][data-k="wrong"]');
    assert.equal(await h.text(page, '#sheetBody .nums-empty'), '该分类下暂无题目');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#sheet'), false);
    assert.equal(await h.text(page, '#crumbMain'), '错题本');
    await page.keyboard.press('Escape');
    assert.match(await h.text(page, '#viewWrong'), /暂无错题/);

    // The section's number grid marks answered, favourite and current questions.
    await page.click('.tab[data-tab="ch"]');
    await page.click('#viewCh [data-act="next"]');
    await option(page, 'B').click();
    await page.click('#viewCh [data-act="submit"]');
    await page.click('#openNumbers');
    const nums = () => page.$$eval('#sheetBody .num', (els) => els.map((e) => e.className));
    assert.deepEqual(await nums(), ['num bad cur'], 'the filter chosen last stays');
    await page.click('#sheetBody [data-act="numfilter"][data-k="all"]');
    assert.deepEqual(await nums(), ['num fav', 'num bad cur', 'num']);
    await page.click('#sheetBody .num >> text=3');
    assert.equal(await page.isVisible('#sheet'), false);
    assert.match(await h.text(page, '#viewCh .qidx'), /^第 3 \/ 3 题/);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('search matches every token, stops at 400 hits and opens a search focus', async () => {
  const t = await h.openPage(env);
  const { page } = t;
  try {
    const sid = await h.seedSubject(page, f.largeSubject(450));
    await h.reload(page);
    await page.click(`.scard[data-k="${sid}"]`);
    await page.fill('#search', '协议');
    await page.waitForSelector('#viewCh .search-head');
    assert.equal(await h.text(page, '#viewCh .search-head h2'), '找到 400 题（仅显示前 400 题）');
    assert.equal(await page.locator('#viewCh .qrow').count(), 400);
    assert.equal(await h.text(page, '#crumbMain'), '搜索结果');
    assert.equal(await h.text(page, '#crumbSub'), '400 题');
    assert.equal(await page.isVisible('#openNumbers'), false);
    assert.equal(await page.isVisible('#searchClear'), true);

    // Seven words: only the first six count, so the unmatched seventh does not matter.
    // Question 123 alone holds 123 in its stem, 122 in an option and 25 in its rule number.
    const head = (want) => page.waitForFunction((w) => document.querySelector('#viewCh .list-head h2')?.textContent === w, want);
    await page.fill('#search', '123 选项甲 122 协议 正确的是 25 不存在的词');
    await head('找到 1 题');
    await page.fill('#search', '123 选项甲 122 不存在的词');
    await head('未找到匹配的题目');
    await page.fill('#search', '123 选项甲 122 25');
    await head('找到 1 题');
    await page.click('#viewCh .qrow');
    assert.equal(await h.text(page, '#crumbMain'), '搜索');
    assert.match(await h.text(page, '#viewCh .qstem'), /第 123 题/);
    await page.click('#viewCh [data-act="back"]');
    await page.click('#searchClear');
    await page.waitForSelector('#viewCh .ch-layout');
    assert.equal(await page.inputValue('#search'), '');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('search finds a word in the text of the markup, never in its tags, and reads references', async () => {
  const t = await h.openPage(env);
  const { page } = t;
  const p = (s) => '<p>' + s + '</p>';
  const q = (n, stem, options) => [300000000 + n, 0, n % 2, stem, '', options.map(p), 'A', '', '单选'];
  const bank = {
    chapters: [{ name: '第一章 Network', sections: [{ name: '1.1', count: 3 }, { name: '1.2 小节', count: 2 }] }],
    questions: [
      q(0, '一号 A&lt;B 与 C&amp;D 和 x&quot;y', ['甲', '乙', '丙', '丁']),
      q(1, '二号 <b>粗体</b>词 TCP', ['ip', '乙', '丙', '丁']),
      q(2, '三号 ΟΔΟΣ<b>x</b> 与 ΣΟΦΙΑ', ['甲', '乙', '丙', '丁']),
      q(3, '四号 <span class="cls">类</span>', ['甲', '<b>粗体</b>', '丙', '丁']),
      q(4, '五号 a&amp;lt;b', ['甲', '乙', '丙', '丁']),
    ],
    meta: { version: '1.0.0', total: 5, slug: 'words', title: '词' },
  };
  try {
    const sid = await h.seedSubject(page, { name: '词', ...f.appFiles(bank, f.emptyKB('words', '词')) });
    await h.reload(page);
    await page.click(`.scard[data-k="${sid}"]`);
    const rows = [
      ['a reference read as its character', 'a<b', ['一号']],
      ['a reference read once', 'a&lt;b', ['五号']],
      ['an ampersand and a quote', 'c&d x"y', ['一号']],
      ['a word of the text, in any case', 'tcp', ['二号']],
      ['a tag is a space between words', '粗体词', []],
      ['a word beside tags', '粗体', ['二号', '四号']],
      ['a tag name is no word', 'b', ['一号', '五号']],
      ['an attribute is no word', 'cls', []],
      ['letters of tags only in options', 'p', ['二号']],
      ['a final sigma before a tag', 'οδος', ['三号']],
      ['a sigma inside a word', 'σοφια', ['三号']],
      ['the chapter and section names', 'network 小节', ['二号', '四号']],
      ['every word counts', '一号 network 1.1', ['一号']],
    ];
    for (const [name, query, want] of rows) {
      await page.fill('#search', query);
      await page.waitForFunction(() => !document.documentElement.hasAttribute('data-search-pending'));
      await page.waitForSelector('#viewCh .list-head');
      const found = await page.$$eval('#viewCh .qrow', (els) => els.map((e) => e.textContent.match(/[一二三四五]号/)[0]));
      assert.deepEqual(found, want, name);
    }
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('markup in names, ids, stems, options and explanations never runs; formulas become MathML', async () => {
  const t = await inSubject();
  const { page } = t;
  try {
    await page.click('#viewCh .sec-item[data-ci="0"][data-si="1"]');
    const math = page.locator('#viewCh .qstem math');
    assert.equal(await math.count(), 2);
    assert.equal(await page.locator('#viewCh .qstem math mfrac').count(), 1);
    assert.equal(await page.locator('#viewCh .qstem math[display="block"] msubsup').count(), 1);
    await page.click('#viewCh [data-act="next"]');
    const stem = await h.text(page, '#viewCh .qstem');
    assert.match(stem, /<<include>> 和 a<b 的文字/);
    await option(page, 'D').click();
    assert.equal(await page.locator('#viewCh .ana b').count(), 1);
    assert.equal(await page.locator('#viewCh .ana b').getAttribute('style'), null);

    // The five-option question: its fifth option is E, and E is right.
    await page.click('#viewCh [data-act="next"]');
    await h.expectToast(page, '已切换：进阶 · 多选项');
    assert.deepEqual(await page.$$eval('#viewCh .opt .ol', (els) => els.map((e) => e.textContent)), ['A', 'B', 'C', 'D', 'E']);
    await option(page, 'E').click();
    assert.equal(await h.text(page, '#viewCh .fb .verdict b'), '回答正确');
    assert.equal(await page.getAttribute('#viewCh .qcard', 'data-qid'), f.PROBE_ID);

    // Every place these texts reach: lists, search, numbers sheet, home page, statistics.
    await page.click('#toggleFav');
    await page.click('.tab[data-tab="fav"]');
    await page.fill('#search', '标记测试');
    await page.waitForSelector('#viewCh .qrow');
    await page.click('#searchClear');
    await page.click('#openNumbers');
    await page.click('#sheet .sheet-head [data-close]');
    await page.click('.tab[data-tab="stats"]');
    await page.click('#subjPill');
    await page.waitForSelector('#viewHome .scard');
    assert.match(await h.text(page, '#viewHome .sc-name'), /^手工科目<svg onload=/);
    await h.quiet(page);
    assert.deepEqual(await h.scriptTraces(page), []);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('the question card, light and dark, as screenshots', async () => {
  const t = await inSubject();
  const { page } = t;
  try {
    await page.keyboard.press('ArrowRight');
    await option(page, 'A').click();
    await option(page, 'B').click();
    await page.keyboard.press('Enter');
    await h.quiet(page);
    await h.screenshot(page, 'card-light');
    await page.click('#themeBtn');
    await page.click('#themeBtn');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    await h.quiet(page);
    await h.screenshot(page, 'card-dark');
  } finally { await t.close(); }
});

// A subject whose questions have no options (fill-in and short answer, as question lines and AI
// exam items bring them), beside one single-choice question.
function openAnswerSubject() {
  const { name, ...files } = f.handmadeSubject();
  const bank = JSON.parse(files.dataText.slice(files.dataText.indexOf('=') + 1).replace(/;\s*$/, ''));
  bank.chapters = [{ name: '第一章', sections: [{ name: '第一节', count: 3 }] }];
  bank.questions = [
    [100000001, 0, 0, 'OSI 参考模型共有几层？', '', ['<p>5 层</p>', '<p>7 层</p>'], 'B', '', '单选'],
    [100000002, 0, 0, 'TCP 工作在____层。', '', [], '传输层', '按 OSI 分层。', '填空'],
    [100000003, 0, 0, '简述三次握手的作用。', '', [], '<p>同步双方序号，确认双方收发正常。</p>', '', '简答'],
  ];
  bank.meta.total = 3;
  const data = '/* test */\nwindow.BANK=' + JSON.stringify(bank) + ';\n';
  return { name: '开放题科目', dataText: data, kbText: files.kbText };
}

test('a question without options shows its reference answer on request and is graded by the learner, counted as any answer', async () => {
  const t = await h.enterSubject(env, openAnswerSubject());
  const { page } = t;
  try {
    await option(page, 'B').click();
    await page.click('#viewCh [data-act="next"]');
    assert.match(await h.text(page, '#viewCh .qidx'), /^第 2 \/ 3 题 · 填空$/);
    // Before: no reference answer on screen, only the control that opens it.
    assert.equal(await page.locator('#viewCh .ref-ans').count(), 0);
    await page.click('#viewCh [data-act="reveal"]');
    assert.equal(await h.text(page, '#viewCh .ref-ans .rich'), '传输层');
    await page.click('#viewCh [data-act="self-grade"][data-ok="1"]');
    assert.equal(await h.text(page, '#viewCh .fb .verdict b'), '回答正确');
    assert.equal(await h.text(page, '#viewCh .fb .ref-ans .rich'), '传输层');

    await page.click('#viewCh [data-act="next"]');
    await page.click('#viewCh [data-act="reveal"]');
    await page.click('#viewCh [data-act="self-grade"][data-ok="0"]');
    assert.equal(await h.text(page, '#viewCh .fb .verdict b'), '回答错误');
    // Every question answered: the subject is complete, with one wrong answer in the book.
    assert.equal(await h.text(page, '[data-done]'), '3');
    assert.equal(await h.text(page, '.tabs [data-wrong]'), '1');
    const saved = await h.savedState(page);
    assert.equal(saved.srs['100000002'].b, 1);
    assert.equal(saved.srs['100000003'].b, 0);

    // Kept across a reload; redo opens the question again.
    await h.reload(page);
    await page.waitForSelector('#viewCh .qcard');
    assert.equal(await h.text(page, '#viewCh .fb .verdict b'), '回答错误');
    await page.click('#viewCh [data-act="redo"]');
    assert.equal(await page.locator('#viewCh [data-act="reveal"]').count(), 1);
    assert.equal(await h.text(page, '[data-done]'), '2');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});
