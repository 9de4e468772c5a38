'use strict';
// AI exam papers from the paper form in the browser: a written requirement asks the model to
// restate it and confirm a few points, the user picks or types answers (or skips), the model's
// items become a stored paper of their own. With the mock key everything stays local; against
// the scripted DeepSeek stand-in the requests, the item shapes, hostile model text and the
// failure texts are checked.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fixtures');
const { startFakeDeepseek } = require('../helpers/fake-deepseek');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

const GEN = '#sheetBody [data-act="exam-gen"]';
const PANEL = '#exClarify';

async function saveKey(page, key, base) {
  await page.click('.tab[data-tab="ch"]');
  await page.click('#viewCh .qcard [data-act="ai"]');
  await page.click('#aiPanel [data-act="ai-cfg"]');
  await page.fill('#cfgKey', key);
  if (base) await page.fill('#cfgBase', base);
  await page.click('[data-act="cfg-save"]');
  await page.click('#aiPanel [data-close-ai].icon-btn');
}

// The paper form with the given fields filled; `req` goes into the requirement box.
async function openForm(page, fields) {
  await page.click('.tab[data-tab="exam"]');
  await page.waitForSelector('#viewExam:not([hidden])');
  const close = await page.$('#viewExam [data-act="exam-close"]');
  if (close) await close.click();
  await page.click('#viewExam [data-act="exam-new"]');
  for (const [id, value] of Object.entries(fields)) await page.fill('#' + id, value);
}

const genButton = (page) => page.$eval('[data-act="exam-gen"]', (b) => ({ text: b.textContent, disabled: b.disabled }));
// Presses a button and reads the form's button and message line in the same turn, before any
// answer can come back.
const pressAndRead = (page, sel) => page.evaluate((s) => {
  document.querySelector(s).click();
  const b = document.querySelector('[data-act="exam-gen"]');
  return [b.textContent, b.disabled, document.getElementById('exReqMsg').textContent];
}, sel);
const msg = (page) => page.$eval('#exReqMsg', (e) => e.textContent);
const panelQuestions = (page) => page.$$eval(PANEL + ' .exc-q', (qs) => qs.map((q) => ({
  q: q.querySelector('p').textContent,
  options: Array.from(q.querySelectorAll('[data-act="clarify-pick"]'), (b) => b.textContent + (b.classList.contains('on') ? '*' : '')),
  typed: q.querySelector('input.exc-in').value,
})));
const pick = (page, qi, oi) => page.click(`${PANEL} [data-act="clarify-pick"][data-qi="${qi}"][data-oi="${oi}"]`);
const panelButtons = (page) => page.$$eval(PANEL + ' .exc-acts .btn', (els) => els.map((e) => [e.dataset.act, e.textContent, e.classList.contains('pri')]));
const paperStems = (page) => page.$$eval('#viewExam .ex-q .ex-stem', (els) => els.map((e) => e.textContent));

// The paper's answer blocks with answers shown, each as its lines.
async function shownAnswers(page) {
  await page.click('#viewExam [data-act="exam-ans"]');
  return page.$$eval('#viewExam .ex-ans', (els) => els.map((e) => Array.from(e.querySelectorAll('p'), (p) => p.textContent)));
}

const LONG_REQ = '单选 5 题、简答 2 题，重点考查分层模型与传输层，'.repeat(30);

test('with the mock key the form\'s requirement is confirmed, written into a paper of its own and kept', async () => {
  const t = await h.enterSubject(env, f.handmadeSubject());
  const { page } = t;
  try {
    const mock = await page.evaluate(() => MirNet.MOCK_KEY);
    await saveKey(page, mock);
    await openForm(page, { exCount: '5', exTitle: '自拟卷', exReq: '  ' + LONG_REQ + '  ' });
    assert.deepEqual(await pressAndRead(page, GEN), ['理解要求…', true, '正在理解你的出题要求，先确认几个关键点…']);
    await page.waitForSelector(PANEL + ':not([hidden]) .exc-q');
    assert.deepEqual(await genButton(page), { text: '重新理解要求', disabled: false });
    assert.equal(await msg(page), '');
    assert.equal(await h.text(page, PANEL + ' .exc-head b'), '先确认一下方向');
    assert.equal(await h.text(page, PANEL + ' .exc-sum'),
      '我理解你要一份「' + f.CHAPTER_PROBE + '、进阶」范围的考卷，共 5 题，要求是：' + LONG_REQ.slice(0, 80) + '。');
    assert.deepEqual(await panelQuestions(page), [
      { q: '1. 这份考卷更想考查哪类能力？', options: ['概念记忆', '理解与应用', '综合案例分析'], typed: '' },
      { q: '2. 难度希望到什么程度？', options: ['基础', '中等', '偏难'], typed: '' },
      { q: '3. 有必须覆盖的重点吗？ 可多选', options: [f.CHAPTER_PROBE, '进阶', '易错点'], typed: '' },
    ]);
    assert.deepEqual(await panelButtons(page), [['exam-clarify-go', '确认并生成', true], ['exam-clarify-skip', '跳过确认', false]]);

    // A second option of a single choice replaces the first, of a multiple one adds to it; text
    // typed before a pick survives the redraw.
    await pick(page, 0, 0);
    await pick(page, 0, 2);
    await page.fill(PANEL + ' input.exc-in[data-qi="1"]', '  中等偏上  ');
    await pick(page, 2, 1);
    await pick(page, 2, 2);
    await pick(page, 2, 1);
    await pick(page, 2, 0);
    assert.deepEqual((await panelQuestions(page)).map((q) => [q.options.filter((o) => o.endsWith('*')), q.typed]), [
      [['综合案例分析*'], ''], [[], '中等偏上'], [[f.CHAPTER_PROBE + '*', '易错点*'], ''],
    ]);

    assert.deepEqual(await pressAndRead(page, PANEL + ' [data-act="exam-clarify-go"]'), ['出题中…', true, '正在按你确认的方向生成题目，可能需要一会儿…']);
    await h.expectToast(page, '已按你的要求生成考卷 · 2 题');
    assert.equal(await page.isHidden('#sheet'), true);
    assert.equal(await h.text(page, '#viewExam .ex-head h2'), '自拟卷');
    assert.equal(await h.text(page, '#viewExam .ex-head p'), '共 2 题 · 满分 100 分 · 建议用时 90 分钟');
    assert.deepEqual(await paperStems(page), ['（模拟）以下哪项最符合题目要求？', '（模拟）请简述你的复习安排。']);
    assert.deepEqual(await page.$$eval('#viewExam .ex-type', (els) => els.map((e) => e.textContent)), ['单选题', '简答题']);
    assert.equal(await page.locator('#viewExam .ex-ans').count(), 0);
    assert.deepEqual(await page.$$eval('#viewExam .ex-q .ex-opts li', (els) => els.map((e) => e.textContent)),
      ['A. 选项一', 'B. 选项二', 'C. 选项三', 'D. 选项四']);

    // Marking: the key of the choice item, the reference answer of the subjective one.
    assert.deepEqual(await shownAnswers(page), [
      ['答案：A', '模拟解析：用于验证自定义出卷链路，不发起真实网络请求。'],
      ['参考答案', '按章节顺序复习，先做真题再回顾错题，最后留出模拟考时间。', '模拟解析：主观题按要点给分。'],
    ]);

    // Stored with its own items and the requirement (with the answers) cut to 500 characters.
    const saved = await h.savedState(page);
    const [paper] = saved.exam[t.sid];
    assert.equal(saved.examOpen, paper.id);
    assert.deepEqual([paper.count, paper.per, paper.total, paper.duration, paper.qids, paper.chapters], [2, 50, 100, 90, [], [0, 1]]);
    assert.deepEqual(paper.items.map((it) => [it.t, it.a]), [['单选题', 'A'], ['简答题', '按章节顺序复习，先做真题再回顾错题，最后留出模拟考时间。']]);
    assert.equal(paper.req, LONG_REQ.slice(0, 500));

    // After a reload the paper is still open with its items; the list shows it; the bank is as it was.
    await h.reload(page);
    await page.click('.tab[data-tab="exam"]');
    assert.deepEqual(await paperStems(page), ['（模拟）以下哪项最符合题目要求？', '（模拟）请简述你的复习安排。']);
    await page.click('#viewExam [data-act="exam-close"]');
    assert.deepEqual(await page.$$eval('#viewExam .ex-card-main', (els) => els.map((e) => [e.querySelector('b').textContent, e.querySelector('span').textContent])),
      [['自拟卷', '2 题 · 满分 100 分 · 90 分钟']]);
    await page.click('#viewExam [data-act="exam-new"]');
    assert.equal(await h.text(page, '#sheetBody .ex-total'), '题库共 6 题');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

const CLARIFY_ANSWER = '```json\n' + JSON.stringify({
  summary: '复述 ' + f.XSS.img,
  questions: [
    { q: '题型搭配？' + f.XSS.svg, options: ['单选' + f.XSS.img, '计算', '案例', '论述', '判断', '填空', '名词解释'], multi: true },
    { q: '', options: ['没有问题的选项'] },
    { question: '难度？', options: ['基础', ' ', '偏难'], multi: false },
    { q: '范围？', options: [] },
    { q: '第四问', options: ['a'] },
    { q: '第五问', options: ['b'] },
  ],
}) + '\n```';

// The edge cases of the model's items, hostile text included; the one without a stem is dropped.
const ITEMS = [
  { type: '判断题', stem: 'TCP 是可靠的传输协议。', options: ['对', '错', '不确定'], answer: '对', analysis: '面向连接，有确认与重传。' },
  { type: '单选题', stem: '哪个是传输层协议？', options: [{ label: 'A. IP' }, 'B、TCP', { text: 'C．ARP' }], answer: 'b', analysis: '' },
  { type: '多选题', question: '哪些协议不保证可靠？', options: ['A. UDP', 'B. TCP', 'C. IP'], answer: 'a,c', explain: 'UDP 与 IP 尽力而为。' },
  { type: '单选题', options: ['x', 'y'], answer: 'A', analysis: '没有题干' },
  { type: '案例分析题', stem: '案例 ' + f.XSS.img + ' 的分析', options: [], answer: '答：' + f.XSS.svg + '先分层', analysis: '析 ' + f.XSS.svg + f.XSS.script },
];

const lastRequests = (fake, n) => fake.requests().slice(-n).map((r) => r.json);

test('against the model: the clarify and items requests, collected answers, item shapes and hostile text', async () => {
  const fake = await startFakeDeepseek([
    { match: '命题顾问', responses: [{ content: CLARIFY_ANSWER }] },
    { match: '命题专家', responses: [{ content: JSON.stringify(ITEMS) }] },
  ]);
  const t = await h.enterSubject(env, f.handmadeSubject());
  const { page } = t;
  try {
    await saveKey(page, 'sk-exam', fake.base);
    await openForm(page, { exCount: '0', exTitle: '', exReq: '多出计算题' });
    await page.click(GEN);
    await page.waitForSelector(PANEL + ':not([hidden]) .exc-q');
    const [ask] = lastRequests(fake, 1);
    assert.deepEqual([ask.max_tokens, ask.temperature, ask.messages.length], [900, 0.3, 2]);
    assert.ok(ask.messages[0].content.startsWith('你是资深命题顾问，正在帮用户确认「' + f.SUBJECT_PROBE + '」考卷的出题方向。'), ask.messages[0].content);
    assert.match(ask.messages[0].content, /会显著改变题目结果、且用户没有写明/);
    assert.match(ask.messages[0].content, /只输出 JSON，不要解释、不要代码块/);
    assert.equal(ask.messages[1].content, '章节范围：' + f.CHAPTER_PROBE + '、进阶\n题目数量：10 题\n用户要求：多出计算题\n请输出确认问题 JSON。');

    // Three questions of at most six options, every model text shown as text.
    assert.equal(await h.text(page, PANEL + ' .exc-sum'), '复述 ' + f.XSS.img);
    assert.deepEqual(await panelQuestions(page), [
      { q: '1. 题型搭配？' + f.XSS.svg + ' 可多选', options: ['单选' + f.XSS.img, '计算', '案例', '论述', '判断', '填空'], typed: '' },
      { q: '2. 难度？', options: ['基础', '偏难'], typed: '' },
      { q: '3. 范围？', options: [], typed: '' },
    ]);
    assert.deepEqual(await h.scriptTraces(page), []);

    await pick(page, 0, 2);
    await pick(page, 0, 1);
    await page.fill(PANEL + ' input.exc-in[data-qi="0"]', '多一些');
    await pick(page, 1, 1);
    await page.fill(PANEL + ' input.exc-in[data-qi="2"]', ' 第 2 章 ');
    await page.click(PANEL + ' [data-act="exam-clarify-go"]');
    await h.expectToast(page, '已按你的要求生成考卷 · 4 题');
    const [gen] = lastRequests(fake, 1);
    assert.deepEqual([gen.max_tokens, gen.temperature], [900 + 340 * 10, 0.4]);
    const system = gen.messages[0].content;
    assert.ok(system.startsWith('你是资深命题专家，为「' + f.SUBJECT_PROBE + '」出一份考卷的题目。'), system);
    for (const part of ['不要只出选择题', '只输出 JSON 数组，不要解释、不要代码块', '["正确","错误"]', '至少 60 字', '不要出现 HTML 标签']) {
      assert.ok(system.includes(part), part);
    }
    assert.equal(gen.messages[1].content, '章节范围：' + f.CHAPTER_PROBE + '、进阶\n题目总数：10 题\n用户要求：多出计算题\n用户补充确认：\n' +
      '题型搭配？' + f.XSS.svg + ' → 计算、案例；多一些\n难度？ → 偏难\n范围？ → 第 2 章\n请按要求输出 JSON 数组。');

    // The items as the paper shows them: true/false lettered 正确/错误, labels gone, letters kept.
    assert.deepEqual(await paperStems(page), ['TCP 是可靠的传输协议。', '哪个是传输层协议？', '哪些协议不保证可靠？', '案例  的分析']);
    assert.deepEqual(await page.$$eval('#viewExam .ex-q', (qs) => qs.map((q) => Array.from(q.querySelectorAll('.ex-opts li'), (li) => li.textContent))),
      [['A. 正确', 'B. 错误'], ['A. IP', 'B. TCP', 'C. ARP'], ['A. UDP', 'B. TCP', 'C. IP'], []]);
    assert.deepEqual(await shownAnswers(page), [
      ['答案：A', '面向连接，有确认与重传。'], ['答案：B', '暂无解析'], ['答案：A、C', 'UDP 与 IP 尽力而为。'], ['参考答案', '答：先分层', '析 window.__xss=\'script\''],
    ]);
    assert.deepEqual(await page.$$eval('#viewExam .ex-type', (els) => els.map((e) => e.textContent)), ['判断题', '单选题', '多选题', '案例分析题']);
    assert.deepEqual(await h.scriptTraces(page), []);
    const [paper] = (await h.savedState(page)).exam[t.sid];
    assert.equal(paper.title, f.SUBJECT_PROBE + ' · 模拟考卷');
    assert.equal(paper.items[3].a, '答：' + f.XSS.svg + '先分层', 'a subjective answer is kept as written');

    // 500 asked for is 200, at most 8000 tokens; skipping sends the requirement alone.
    await openForm(page, { exCount: '500', exReq: '只要案例分析' });
    await page.click(GEN);
    await page.waitForSelector(PANEL + ':not([hidden]) .exc-q');
    assert.match(lastRequests(fake, 1)[0].messages[1].content, /\n题目数量：200 题\n/);
    await page.click(PANEL + ' [data-act="exam-clarify-skip"]');
    // Its toast reads as the first paper's, which a loaded machine may still be showing: the
    // second paper kept is the sign that this one is written.
    for (const deadline = Date.now() + 30000; ((await h.savedState(page)).exam[t.sid] || []).length < 2;) {
      assert.ok(Date.now() < deadline, 'the second paper was not kept');
      await new Promise((r) => setTimeout(r, 100));
    }
    const [skip] = lastRequests(fake, 1);
    assert.equal(skip.max_tokens, 8000);
    assert.equal(skip.messages[1].content, '章节范围：' + f.CHAPTER_PROBE + '、进阶\n题目总数：200 题\n用户要求：只要案例分析\n请按要求输出 JSON 数组。');
    assert.equal(fake.requests().length, 4);
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
    await fake.stop();
  }
});

const fault = (message) => ({ status: 500, body: { error: { message } } });
// Clarify failures, each shown in the panel; item failures, each in the form's message line.
const CLARIFY_FAILS = [
  [{ content: '我没有问题要问' }, '模型没有返回确认问题'],
  [{ content: '{"summary": 坏}' }, '确认问题解析失败，请重试'],
  [fault('boom'), 'DeepSeek 服务异常：boom'],
];
const ITEM_FAILS = [
  [{ content: '这次出不了题' }, '模型没有返回题目，请调整要求后重试'],
  [{ content: '[{"type": 单选题}]' }, '题目 JSON 解析失败，请重试'],
  [{ content: '[{"type":"单选题","options":["a","b"]},{"stem":"  "}]' }, '模型没有返回可用题目，请调整要求后重试'],
  [fault('overloaded'), 'DeepSeek 服务异常：overloaded'],
  [{ raw: '' }, '网络不可用或请求超时，请稍后重试'],
];

test('failures keep the form open with its inputs and say what went wrong; the form asks again', async () => {
  const fake = await startFakeDeepseek([
    { match: '命题顾问', responses: [{ delay_ms: 4000, content: CLARIFY_ANSWER }, ...CLARIFY_FAILS.map(([r]) => r),
      { content: '{"summary":"要求明确","questions":[]}' }] },
    { match: '命题专家', responses: [...ITEM_FAILS.map(([r]) => r), { delay_ms: 1500, content: JSON.stringify(ITEMS.slice(0, 2)) }] },
  ]);
  const t = await h.enterSubject(env, f.handmadeSubject());
  const { page } = t;
  const settled = () => page.waitForFunction(() => !document.querySelector('[data-act="exam-gen"]').disabled);
  const formKept = async (name) => {
    assert.equal(await page.isVisible('#sheet'), true, name);
    assert.deepEqual([await page.inputValue('#exReq'), await page.inputValue('#exCount'), await page.inputValue('#exTitle')],
      ['案例分析为主', '3', '期末'], name);
  };
  try {
    // No key: the panel says so, confirming is ignored, generating directly fails the same way.
    await openForm(page, { exCount: '3', exTitle: '期末', exReq: '案例分析为主' });
    await page.click(GEN);
    await page.waitForSelector(PANEL + ':not([hidden]) .exc-note');
    assert.equal(await h.text(page, PANEL + ' .exc-note.bad'), '暂时无法确认出题方向：请先在「AI 设置」里填写 API Key');
    assert.deepEqual(await panelButtons(page), [['exam-clarify-go', '确认并生成', true], ['exam-clarify-skip', '按原要求直接生成', true]]);
    await page.click(PANEL + ' [data-act="exam-clarify-go"]');
    assert.equal(await msg(page), '');
    await page.click(PANEL + ' [data-act="exam-clarify-skip"]');
    await settled();
    assert.equal(await msg(page), '出题失败：请先在「AI 设置」里填写 API Key');
    assert.deepEqual(await genButton(page), { text: '重新理解要求', disabled: false });
    await formKept('no key');

    // A new form starts without the old dialogue.
    await page.click('#sheetBody [data-act="exam-cancel"]');
    await page.click('#viewExam [data-act="exam-new"]');
    assert.equal(await page.isHidden(PANEL), true);
    assert.deepEqual(await genButton(page), { text: '生成考卷', disabled: false });
    await page.click('#sheetBody [data-act="exam-cancel"]');
    assert.equal(fake.requests().length, 0);

    await saveKey(page, 'sk-fail', fake.base);
    // A form opened while an earlier form's question is out asks its own; the earlier answer,
    // when it comes, is dropped.
    await openForm(page, { exReq: '旧的要求' });
    await page.click(GEN);
    await page.click('#sheetBody [data-act="exam-cancel"]');
    await openForm(page, { exCount: '3', exTitle: '期末', exReq: '案例分析为主' });
    for (const [i, [, text]] of CLARIFY_FAILS.entries()) {
      await page.click(GEN);
      await settled();
      if (i === 0) {
        // Both presses' work has ended once the page is idle: the earlier answer has come and
        // been dropped.
        await h.idle(page);
        assert.equal(fake.requests().length, 2, 'the new form asked while the earlier question was out');
      }
      assert.equal(await h.text(page, PANEL + ' .exc-note.bad'), '暂时无法确认出题方向：' + text, text);
      assert.deepEqual((await panelButtons(page))[1], ['exam-clarify-skip', '按原要求直接生成', true], text);
      await formKept(text);
    }
    const asked = fake.requests().length;
    await page.click(PANEL + ' [data-act="exam-clarify-go"]');
    assert.equal(fake.requests().length, asked, 'confirming an error state asks nothing');
    for (const [, text] of ITEM_FAILS) {
      await page.click(PANEL + ' [data-act="exam-clarify-skip"]');
      await settled();
      assert.equal(await msg(page), '出题失败：' + text, text);
      assert.equal(await page.isVisible(PANEL), true, text);
      await formKept(text);
    }
    assert.equal(fake.requests().length, asked + ITEM_FAILS.length);

    // Asking again; the model finds the requirement clear. A second press while the paper is
    // written starts nothing more.
    await page.click(GEN);
    await page.waitForSelector(PANEL + ' .exc-sum');
    assert.deepEqual(await page.$$eval(PANEL + ' p', (els) => els.map((e) => e.textContent)), ['要求明确', '要求已经比较明确，可以直接开始。']);
    assert.deepEqual(await panelButtons(page), [['exam-clarify-go', '确认并生成', true], ['exam-clarify-skip', '跳过确认', false]]);
    await page.click(PANEL + ' [data-act="exam-clarify-go"]');
    await page.click(PANEL + ' [data-act="exam-clarify-skip"]', { force: true });
    await h.expectToast(page, '已按你的要求生成考卷 · 2 题');
    await h.idle(page);
    assert.equal(fake.requests().length, asked + ITEM_FAILS.length + 2);
    const saved = await h.savedState(page);
    assert.equal(saved.exam[t.sid].length, 1);
    assert.equal(saved.exam[t.sid][0].title, '期末');
    assert.equal(saved.exam[t.sid][0].duration, 90);
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
    await fake.stop();
  }
});

test('the clarify panel and the written paper in light, dark and narrow layouts', async () => {
  for (const [name, opts] of h.LAYOUTS) {
    const t = await h.enterSubject(env, f.handmadeSubject(), opts);
    const { page } = t;
    try {
      await saveKey(page, await page.evaluate(() => MirNet.MOCK_KEY));
      await openForm(page, { exCount: '8', exReq: '单选 5 题、简答 2 题、案例分析 1 题；重点考查传输层' });
      await page.click(GEN);
      await page.waitForSelector(PANEL + ':not([hidden]) .exc-q');
      await pick(page, 0, 1);
      await pick(page, 2, 0);
      await pick(page, 2, 2);
      await page.fill(PANEL + ' input.exc-in[data-qi="1"]', '中等偏难');
      await page.$eval(PANEL, (el) => el.scrollIntoView({ block: 'center' }));
      await h.screenshot(page, 'ai-exam-clarify-' + name);
      await page.click(PANEL + ' [data-act="exam-clarify-go"]');
      await h.expectToast(page, '已按你的要求生成考卷 · 2 题');
      await page.click('#viewExam [data-act="exam-ans"]');
      await h.screenshot(page, 'ai-exam-paper-' + name);
      assert.deepEqual(await h.scriptTraces(page), []);
      assert.deepEqual(t.errors, []);
    } finally { await t.close(); }
  }
});
