'use strict';
// AI exam items: the normaliser of the model's items, the parser, the mock items, the request
// sent for a paper, and the clarify dialogue's limits, picking and collected answers.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');

const SCRIPTS = ['ui/sanitize.js', 'ui/tex.js', 'ui/text.js', 'net/deepseek.js', 'ui/views.js', 'views/ai-exam.js'];

// The view started with a small page context; `fetch` answers the model's requests.
function examView(opts = {}) {
  const calls = [];
  const fetch = async (url, init) => {
    calls.push(JSON.parse(init.body));
    return new Response(JSON.stringify({ choices: [{ message: { content: opts.answer || '[]' } }] }), { status: 200 });
  };
  const page = loadPage({ scripts: SCRIPTS, indexedDB: null, globals: { fetch, AbortController } });
  const bank = { chapters: [{ name: '网络' }, { name: '操作系统' }, { name: '数据库' }, { name: '编译' }], questions: [] };
  const S = { ai: { key: opts.key || '', model: 'deepseek-chat', base: 'http://fake.example' } };
  page.MirViews.start({ $: () => null, S, RT: { bankFor: () => bank }, subjectId: () => 'net', subjectName: () => '计算机网络' });
  return { view: page.MirViews.get('ai-exam'), calls };
}

test('examNormItem settles types, options, answers and texts', () => {
  const { view } = examView();
  const cases = [
    { name: 'true/false with three options', it: { type: '判断题', stem: ' 对吗 ', options: ['对', '错', '不确定'], answer: '对' },
      want: { t: '判断题', s: '对吗', o: ['正确', '错误'], a: 'A', ana: '' } },
    { name: 'true/false words', it: { type: '判断', stem: 's', answer: 'FALSE' }, want: { t: '判断', s: 's', o: ['正确', '错误'], a: 'B', ana: '' } },
    { name: 'labels dropped from texts and objects', it: { type: '单选题', stem: 's', options: ['A. 甲', 'b、乙', { label: 'C：丙' }, { text: '<b>丁</b>' }, '', '  '], answer: 'b' },
      want: { t: '单选题', s: 's', o: ['甲', '乙', '丙', '丁'], a: 'B', ana: '' } },
    { name: 'multiple answer letters', it: { type: '多选题', question: 'q', options: ['x', 'y', 'z'], answer: 'a, c', explain: ' 解析 ' },
      want: { t: '多选题', s: 'q', o: ['x', 'y', 'z'], a: 'AC', ana: '解析' } },
    { name: 'subjective keeps its answer', it: { t: '论述题', q: 'q', options: [], answer: 'A 与 B 的区别：…', analysis: '要点' },
      want: { t: '论述题', s: 'q', o: [], a: 'A 与 B 的区别：…', ana: '要点' } },
    { name: 'defaults', it: {}, want: { t: '简答题', s: '', o: [], a: '', ana: '' } },
  ];
  for (const c of cases) assert.deepEqual(plain(view.examNormItem(c.it)), c.want, c.name);
});

test('examParseItems reads fenced lists, drops items without stem and names its failures', () => {
  const { view } = examView();
  const items = view.examParseItems('```JSON\n[{"type":"单选题","stem":"一","options":["a","b"],"answer":"a"},{"type":"简答题"}]\n```');
  assert.deepEqual(plain(items.map((x) => x.s)), ['一']);
  const cases = [['没有列表', '模型没有返回题目，请调整要求后重试'], ['[{"a":]', '题目 JSON 解析失败，请重试']];
  for (const [text, msg] of cases) assert.throws(() => view.examParseItems(text), { message: msg });
});

test('examMockItems gives one or two items', () => {
  const { view } = examView();
  for (const [n, want] of [[0, 1], [1, 1], [2, 2], [50, 2]]) assert.equal(view.examMockItems(n).length, want, String(n));
  assert.equal(view.examMockItems(2)[1].s, '（模拟）请简述你的复习安排。');
});

test('examGenItems asks for the clamped count with its token budget and keeps the usable items', async () => {
  const answer = JSON.stringify([{ type: '单选题', stem: '题', options: ['a', 'b'], answer: 'A', analysis: 'x' }, { stem: '' }]);
  const cases = [[0, 10, 900 + 3400], ['', 10, 4300], [500, 200, 8000], [3, 3, 1920]];
  for (const [count, asked, tokens] of cases) {
    const { view, calls } = examView({ key: 'sk-1', answer });
    const items = await view.examGenItems({ req: '多出计算题', count, chs: [1, 9] });
    assert.equal(items.length, 1);
    assert.equal(calls[0].max_tokens, tokens, String(count));
    assert.equal(calls[0].temperature, 0.4);
    assert.match(calls[0].messages[0].content, /^你是资深命题专家，为「计算机网络」出一份考卷的题目。/);
    assert.equal(calls[0].messages[1].content, '章节范围：操作系统\n题目总数：' + asked + ' 题\n用户要求：多出计算题\n请按要求输出 JSON 数组。');
  }
  const none = examView({ key: 'sk-1', answer: '[{"type":"单选题"}]' });
  await assert.rejects(none.view.examGenItems({ req: 'r', count: 5 }), { message: '模型没有返回可用题目，请调整要求后重试' });
  await assert.rejects(examView().view.examGenItems({ req: 'r' }), { message: '请先在「AI 设置」里填写 API Key' });
});

test('clarifyNorm keeps three questions of at most six options and a 300-character summary', () => {
  const { view } = examView();
  const res = {
    summary: '理'.repeat(400),
    questions: [
      { q: ' 一 ', options: ['1', '2', '3', '4', '5', '6', '7'], multi: 1 },
      { question: '二', options: [' a ', '', 'b'] },
      { q: '', options: ['x'] },
      { q: '三' }, { q: '四' }, { q: '五' },
    ],
  };
  const st = view.clarifyNorm(res);
  assert.equal(st.summary.length, 300);
  assert.deepEqual(plain(st.questions), [
    { q: '一', options: ['1', '2', '3', '4', '5', '6'], multi: true },
    { q: '二', options: ['a', 'b'], multi: false },
    { q: '三', options: [], multi: false },
  ]);
  assert.deepEqual(plain(st.texts), ['', '', '']);
  const parsed = view.aiClarifyParse('```json\n{"summary":" 好 ","questions":[{"q":"a"}]}\n```');
  assert.equal(parsed.summary, '好');
  for (const [text, msg] of [['无', '模型没有返回确认问题'], ['{"a":', '模型没有返回确认问题'], ['{"a":}', '确认问题解析失败，请重试']]) {
    assert.throws(() => view.aiClarifyParse(text), { message: msg }, text);
  }
});

test('picking replaces a single choice, adds to a multiple one, and answers collect with typed text', () => {
  const { view } = examView();
  const st = view.clarifyNorm({ questions: [
    { q: '能力', options: ['记忆', '应用', '案例'] },
    { q: '重点', options: ['网络', '易错点'], multi: true },
    { q: '时长', options: ['60', '90'] },
  ] });
  view.clarifyPick(st, 0, 0);
  view.clarifyPick(st, 0, 1);
  view.clarifyPick(st, 1, 0);
  view.clarifyPick(st, 1, 1);
  view.clarifyPick(st, 2, 5); // no such option
  assert.deepEqual(plain(st.picked), [{ 1: true }, { 0: true, 1: true }, {}]);
  view.clarifyPick(st, 1, 0); // a second press takes it back
  // Typed answers are read from the panel's inputs.
  const inputs = [{ dataset: { qi: '1' }, value: ' 多考 TCP ' }, { dataset: { qi: '2' }, value: '一小时' }];
  const root = { querySelectorAll: () => inputs };
  assert.equal(view.clarifyCollect(root, st), '能力 → 应用\n重点 → 易错点；多考 TCP\n时长 → 一小时');
  assert.equal(view.clarifyCollect(root, { error: 'x' }), '');
  assert.equal(view.clarifyCollect(root, null), '');
});

test('the clarify panel escapes the model\'s texts', () => {
  const { view } = examView();
  const probe = '<img src=x onerror=alert(1)>';
  const st = view.clarifyNorm({ summary: probe, questions: [{ q: probe, options: [probe], multi: true }] });
  st.texts[0] = '"><b>';
  const html = view.clarifyHTML(st, [['exam-clarify-go', '确认并生成', 'pri']]);
  assert.equal(html.includes('<img'), false);
  // Typed text is never markup: the panel's inputs get it through .value.
  assert.equal(html.includes('value='), false);
  const input = { dataset: { qi: '0' }, value: '' };
  view.clarifyFill({ querySelectorAll: () => [input] }, st);
  assert.equal(input.value, '"><b>');
  assert.match(html, /可多选/);
  assert.match(view.clarifyHTML({ error: probe }, []), /^<p class="exc-note bad">&lt;img/);
  assert.match(view.clarifyHTML(view.clarifyNorm({ questions: [] }), []), /要求已经比较明确，可以直接开始。/);
});

test('the mock clarification names at most three chapters', () => {
  const { view } = examView();
  const m = view.examClarifyMock({ req: '要'.repeat(100), count: 0, chs: [0, 1, 2, 3] });
  assert.equal(m.summary, '我理解你要一份「网络、操作系统、数据库 等」范围的考卷，共 10 题，要求是：' + '要'.repeat(80) + '。');
  assert.deepEqual(plain(m.questions[2].options), ['网络', '操作系统', '数据库', '易错点']);
  const none = view.examClarifyMock({ req: 'r', count: 8, chs: [] });
  assert.match(none.summary, /^我理解你要一份全部章节的考卷，共 8 题/);
  assert.deepEqual(plain(none.questions[2].options), ['重点章节', '易错点']);
});
