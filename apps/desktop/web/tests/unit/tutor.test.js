'use strict';
// The tutor's offline answers over a small subject with learning material: the documents, the
// context and its thread key, the local answer's sections and references, the prompt layers
// and the mock answer.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');

const SCRIPTS = ['core/state.js', 'core/model.js', 'core/chat.js', 'ui/sanitize.js', 'ui/tex.js', 'ui/text.js',
  'net/deepseek.js', 'ui/views.js', 'views/tutor.js'];

const Q = [
  ['q1', 0, 0, '<p>CAP 定理中的 P 指什么？</p>', '', ['<p>一致性</p>', '<p>可用性</p>', '<p>分区容错性</p>', '<p>持久性</p>'], 'C', 'P 是分区容错性。', '单选'],
  ['q2', 0, 0, '两阶段提交属于分布式事务协议。', '', ['<p>正确</p>', '<p>错误</p>'], 'A', '', '判断'],
  ['q3', 0, 1, '下列属于 BASE 理论的有', '', ['<p>基本可用</p>', '<p>软状态</p>', '<p>强一致</p>', '<p>最终一致</p>'], 'ABD', 'BASE 放弃强一致。', '多选'],
];
const KB = {
  plates: [{ id: 'p1', name: '分布式理论' }, { id: 'p2', name: '微服务', sid: 'other' }],
  kg: { p1: { lead: 'CAP 与 BASE 的取舍', points: ['CAP 定理：一致性、可用性、分区容错性不可兼得', { text: '分区容错性是分布式系统的前提' }], exam: ['CAP 常考三选二'] },
    p2: { lead: '拆分', points: ['CAP 在微服务里'], exam: [] } },
  cases: { pred: [{ tag: 'CAP 案例', q: '电商库存如何取舍 CAP', a: '选 AP' }, { tag: '别的科目', q: 'CAP', a: 'x', sid: 'other' }], fill: [], ai: [], iot: [],
    plate: { p1: [{ q: '银行转账的 CAP', a: '选 CP' }] } },
  rk: {},
};

function tutor(opts = {}) {
  const page = loadPage({ scripts: SCRIPTS });
  const S = { ai: { key: opts.key || '', model: 'deepseek-chat', base: '' }, tab: opts.tab || 'ch', focus: null, ans: opts.ans || {}, kg: opts.kg || '', caseCat: '' };
  const kb = opts.kb === undefined ? KB : opts.kb;
  const mine = (list, sid) => (list || []).filter((x) => !x.sid || x.sid === sid);
  const RT = {
    Q, KB: kb,
    kbOK: () => !!kb,
    platesFor: (sid) => mine(kb && kb.plates, sid),
    pname: (id) => ((kb && kb.plates.find((p) => p.id === id)) || { name: id }).name,
  };
  const shown = opts.question === undefined ? Q[0] : opts.question;
  page.MirViews.define('study', { curQuestion: () => shown });
  page.MirViews.start({
    $: () => null, S, RT, storage: page.localStorage, subjectId: () => 'net', subjectName: () => '分布式',
    isRight: (q) => page.MirCore.normalizeAnswer(S.ans[q[0]]) === q[6], toast: () => {},
  });
  const v = page.MirViews.get('tutor');
  v.AI.ctx = v.aiCtx();
  return { v, S };
}

test('documents: the subject\'s plates, exam points, cases and questions, nothing of other subjects', () => {
  const { v } = tutor();
  const docs = v.buildAIDocs();
  assert.deepEqual(plain(docs.map((d) => d.src)), ['kp', 'kp', 'exam', 'kp', 'case', 'case', 'q', 'q', 'q']);
  assert.equal(docs[1].text, '分区容错性是分布式系统的前提');
  assert.equal(docs[4].text, 'CAP 案例 电商库存如何取舍 CAP 选 AP');
  assert.equal(docs[6].text, 'CAP 定理中的 P 指什么？ 一致性 可用性 分区容错性 持久性 P 是分区容错性。');
  assert.equal(docs[6].t, docs[6].text.toLowerCase());
  // Without learning material only the bank's questions are there.
  assert.deepEqual(plain(tutor({ kb: null }).v.buildAIDocs().map((d) => d.qid)), ['q1', 'q2', 'q3']);
});

test('context and thread keys', () => {
  const cases = [
    [{}, 'q', 'qq1', '本题：CAP 定理中的 P 指什么？'],
    [{ tab: 'learn', kg: 'p1', question: null }, 'kg', 'pp1', '板块：分布式理论'],
    [{ tab: 'home', question: null }, null, 'none', null],
    [{ tab: 'learn', kg: 'p1', question: null, kb: null }, null, 'none', null],
  ];
  for (const [opts, kind, key, label] of cases) {
    const { v } = tutor(opts);
    assert.equal(v.AI.ctx ? v.AI.ctx.kind : null, kind, key);
    assert.equal(v.aiThreadKey(v.AI.ctx), key);
    if (label) assert.equal(v.AI.ctx.label, label);
  }
});

test('the local answer gives the question\'s answer, knowledge points, cases and related questions', () => {
  const { v } = tutor();
  const r = v.aiAnswer('分区容错性');
  const lines = r.text.split('\n');
  assert.equal(lines[0], '**本题正确答案：C**');
  assert.equal(lines[1], 'P 是分区容错性。');
  assert.equal(lines[3], '**相关知识点**');
  assert.match(lines[4], /^• (CAP 定理|分区容错性是)/);
  // The related questions are listed under their heading, the current one left out.
  const at = lines.indexOf('**相关真题**');
  assert.ok(at > 0);
  assert.ok(lines.slice(at + 1).length > 0 && lines.slice(at + 1).every((l) => l.startsWith('• ')), lines.slice(at).join('|'));
  assert.ok(lines.slice(at + 1).some((l) => l.startsWith('• 下列属于 BASE')));
  assert.ok(!lines.slice(at + 1).some((l) => l.includes('CAP 定理中的 P')));
  assert.ok(r.refs.some((x) => x.qid === 'q3'));
  // References: plates and other questions, never the current one, without repeats.
  assert.ok(r.refs.every((x) => x.qid !== 'q1'));
  assert.deepEqual(plain(r.refs.filter((x) => x.pid)), [{ pid: 'p1', label: '分布式理论' }]);
  // Two cases that read alike word for word are one line; a question matching nothing has no
  // related-question heading.
  const twin = { q: '银行转账的 CAP', a: '选 CP' };
  const twins = tutor({ kb: { ...KB, cases: { ...KB.cases, plate: { p1: [twin, { ...twin }] } } } }).v.aiAnswer('银行转账');
  const caseLines = twins.text.split('\n').filter((l) => l.startsWith('• 银行转账'));
  assert.equal(caseLines.length, 1, twins.text);
  const noQuestion = tutor({ question: null, tab: 'home', kb: { ...KB, cases: { ...KB.cases, plate: { p1: [twin] } } } }).v.aiAnswer('银行转账');
  assert.match(noQuestion.text, /相关案例/);
  assert.doesNotMatch(noQuestion.text, /相关真题/);
  // Nothing found: the hints, naming the first plate.
  const none = tutor({ question: null, tab: 'home' }).v.aiAnswer('量子');
  assert.match(none.text, /^本地资料里没有找到足够匹配的内容。\n可以换个说法，或者试试：\n• 直接输入考点名，例如「分布式理论」/);
});

test('prompt layers carry the question, the user\'s answer and the best excerpts', () => {
  const { v } = tutor({ ans: { q1: 'B' } });
  const { bits, refs } = v.aiPromptLayers('P 是什么');
  assert.equal(bits[0], '说明：以下「当前题目 / 本地资料」是本轮最新上下文；若与历史对话冲突，以本轮为准。');
  assert.equal(bits[1], '【当前题目】\nCAP 定理中的 P 指什么？\n选项：A. 一致性 B. 可用性 C. 分区容错性 D. 持久性\n正确答案：C\n解析：P 是分区容错性。\n用户已选：B（错误）');
  assert.match(bits[2], /^【本地资料摘录】\n1\. /);
  assert.ok(bits[2].split('\n').length <= 6);
  assert.ok(refs.length <= 4 && refs.every((x) => x.qid || x.pid));
  assert.match(v.aiSys(), /^你是「分布式」的辅导老师。/);
});

test('the mock answer follows the question type', () => {
  const judge = tutor({ question: Q[1] }).v;
  assert.match(judge.aiMockAnswer('为什么', []), /本题是判断题，先看题干陈述与教材原文是否一致/);
  const multi = tutor({ question: Q[2] }).v;
  assert.match(multi.aiMockAnswer('为什么', []), /本题是多选题，正确答案为 A、B、D；漏选或多选都会判错/);
  const single = tutor().v;
  const text = single.aiMockAnswer('为什么', ['x', '【本地资料摘录】\n1. CAP 定理：一致性']);
  assert.deepEqual(text.split('\n').slice(0, 2), ['**（模拟回答 · 未调用真实接口）**', '**本题正确答案：C**']);
  assert.match(text, /就「CAP 定理中的 P 指什么？」而言，C 项最符合/);
  assert.match(text, /• 资料依据：CAP 定理：一致性\n（Mock 响应仅用于验证/);
  const outside = tutor({ question: null, tab: 'home' }).v.aiMockAnswer('q', []);
  assert.match(outside, /^\*\*（模拟回答 · 未调用真实接口）\*\*\n\*\*要点\*\*\n• 先把问题拆成/);
});

test('aiFmt escapes before drawing bold lines and list lines', () => {
  const { v } = tutor();
  assert.equal(v.aiFmt('**要点** <img src=x onerror=1>\n• 一 & 二\n普通'),
    '<b>要点</b> &lt;img src=x onerror=1&gt;<br><span class="ai-li">• 一 &amp; 二</span><br>普通');
});

test('suggestions follow the context and the plates', () => {
  assert.deepEqual(plain(tutor().v.aiSugg()), ['这道题为什么这么选', '这道题考的是哪个知识点', '类似的题还有哪些', '「分布式理论」的核心考点是什么']);
  assert.deepEqual(plain(tutor({ kb: null, question: null, tab: 'home' }).v.aiSugg()), ['怎么记住 CAP 的取舍', '微服务拆分的依据是什么']);
});
