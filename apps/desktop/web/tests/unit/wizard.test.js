'use strict';
// The subject wizard's rules: counts and level, questions per section, the topic taken from a
// request, the credential text with its hosts, and the elapsed-time words of the idle message.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');

const page = loadPage({ scripts: ['ui/sanitize.js', 'ui/views.js', 'views/wizard.js', 'views/wizard-run.js'], indexedDB: null });
const W = page.MirViews.get('wizard');
const RUN = page.MirViews.get('wizard-run');

test('counts read positive decimals; the level spreads the total over 24 sections', () => {
  const counts = [
    [['300', '20'], { select: 300, cases: 20 }],
    [['', ''], { select: 0, cases: 0 }],
    [['-5', 'abc'], { select: 0, cases: 0 }],
    [['12.7', '800'], { select: 12, cases: 50 }],
    [['30', '51'], { select: 30, cases: 50 }],
    [[' 40 ', '0'], { select: 40, cases: 0 }],
  ];
  for (const [[s, c], want] of counts) assert.deepEqual(plain(W.countsOf(s, c)), want, s + '/' + c);
  // The agent takes outlines of at most 24 sections.
  const levels = [[0, 13, 24], [10, 1, 12], [300, 13, 24], [1000, 20, 24], [2000, 20, 24], [312, 13, 24], [325, 14, 24]];
  for (const [select, perSection, maxSections] of levels) {
    const l = plain(W.levelOf(select, 7));
    assert.deepEqual(l, { key: 'custom', label: '自定义', perSection, maxSections, select, cases: 7 }, 'total ' + select);
  }
});

test('the question total sent to the agent is the choice questions and the cases together', () => {
  const cases = [[30, 20, 50], [300, 20, 320], [10, 20, 30], [10, 0, 10], [0, 20, 0], [0, 0, 0]];
  for (const [select, cases_, want] of cases) assert.equal(W.questionTotalOf(select, cases_), want, select + '/' + cases_);
});

test('questions per section follow the real outline, between 1 and 20, 0 without a count or sections', () => {
  const cases = [[300, 18, 17], [1000, 10, 20], [0, 10, 0], [300, 0, 0], [5, 40, 1], [25, 2, 13]];
  for (const [select, sections, want] of cases) assert.equal(W.perSectionOf(select, sections), want, select + '/' + sections);
});

test('the topic drops the request words around it, but never below two characters', () => {
  const cases = [
    ['生成所有驾考选择题', '驾考'],
    ['帮我整理一套高数考点', '高数'],
    ['请 生成 一份线性代数的学习资料', '一份线性代数'], // spaces may stand between the polite word and the verb
    ['请生成一份线性代数的学习资料', '线性代数'],
    ['请帮我生成计算机网络题库', '请帮我生成计算机网络'],
    ['出所有题目', '出所有题目'],
    ['  数据结构的内容的题目  ', '数据结构'],
    ['整理网络', '整理网络'], // a bare verb needs a quantity word after it
    ['题库', '题库'],
  ];
  for (const [raw, want] of cases) assert.equal(W.topicOf(raw), want, raw);
});

test('credentials: complete by type, one compact text, hosts cut to lower-case names', () => {
  assert.deepEqual(plain(W.authHosts('https://Docs.Example.COM/path?q=1, api.example.org:8443；\t x.test#frag ; ')),
    ['docs.example.com', 'api.example.org', 'x.test']);
  const rows = [
    ['none', '', {}, '', false, ''],
    ['bearer trimmed', 'bearer', { token: ' t0k ' }, '', false, '{"type":"bearer","token":"t0k"}'],
    ['bearer blank', 'bearer', { token: '  ' }, '', true, ''],
    ['basic, empty password is complete', 'basic', { username: ' me ', password: '' }, 'a.com', false,
      '{"type":"basic","username":"me","password":"","hosts":["a.com"]}'],
    ['basic password kept as typed', 'basic', { username: 'me', password: ' p w ' }, '', false, '{"type":"basic","username":"me","password":" p w "}'],
    ['cookie', 'cookie', { cookie: 'session=1; t=2\n' }, '', false, '{"type":"cookie","cookie":"session=1; t=2"}'],
    ['header with a blank value', 'header', { header: 'X-Auth', value: '  ' }, '', true, ''],
    ['header', 'header', { header: ' X-Auth ', value: ' v ' }, 'HTTP://B.com/x', false,
      '{"type":"header","header":"X-Auth","value":" v ","hosts":["b.com"]}'],
  ];
  for (const [name, type, fields, hosts, incomplete, payload] of rows) {
    assert.equal(W.authIncomplete(type, fields), incomplete, name);
    assert.equal(W.authPayload(type, fields, hosts), payload, name);
  }
});

test('file names and elapsed-time words', () => {
  for (const [p, want] of [['/home/u/notes.md', 'notes.md'], ['C:\\docs\\a b.pdf', 'a b.pdf'], ['plain.txt', 'plain.txt']]) {
    assert.equal(W.baseName(p), want, p);
  }
  for (const [ms, want] of [[0, '0 秒'], [59400, '59 秒'], [59600, '1 分 0 秒'], [65000, '1 分 5 秒'], [-3000, '0 秒'], [3723000, '62 分 3 秒']]) {
    assert.equal(RUN.mkElapsed(ms), want, String(ms));
  }
});
