'use strict';
// MirUI's templates: empty state, chapter tree and question rows, with names and ids from
// content that try to break out of the markup.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../helpers/page');

const { MirUI } = loadPage({ scripts: ['ui/sanitize.js', 'ui/tex.js', 'ui/text.js', 'ui/templates.js'], indexedDB: null });
const { emptyHTML, treeHTML, rowsHTML, chevR } = MirUI;

const XSS = '"><img src=x onerror=alert(1)>';
const XSS_ESC = '&quot;&gt;&lt;img src=x onerror=alert(1)&gt;';

// The opening tags of elements carrying a class, as {class, attrs, text up to the next tag}.
function elements(html, cls) {
  const re = new RegExp('<(\\w+) class="' + cls + '(?: [^"]*)?"([^>]*)>([^<]*)', 'g');
  return [...html.matchAll(re)].map(([whole, , attrs, text]) => ({
    whole, text, classes: /class="([^"]*)"/.exec(whole)[1].split(' '),
    data: Object.fromEntries([...attrs.matchAll(/ ([\w-]+)="([^"]*)"/g)].map(([, k, v]) => [k, v])),
  }));
}

test('emptyHTML escapes its texts', () => {
  const html = emptyHTML(XSS, '说明 & <b>');
  assert.match(html, /^<div class="empty"><span class="ico"><svg [^]*<\/svg><\/span>/);
  assert.ok(html.endsWith('<b>' + XSS_ESC + '</b><p>说明 &amp; &lt;b&gt;</p></div>'));
  assert.ok(emptyHTML(null, undefined).endsWith('<b></b><p></p></div>'));
});

// Two chapters: the first with sections of 2, 3 and 0 questions, the second with one section
// whose name tries to break out.
const q = (id, ci, si, stem = 'stem ' + id) => [id, ci, si, stem, '', ['a', 'b'], 'A', '', '单选'];
const CH = [
  { name: '第一章 <b>基础</b>', sections: [{ name: '1.1' }, { name: '1.2' }, { name: '1.3 空' }] },
  { name: '第二章', sections: [{ name: XSS }] },
];
const secQs = [
  [[q(1, 0, 0), q(2, 0, 0)], [q(3, 0, 1), q(4, 0, 1), q(5, 0, 1)], []],
  [[q(6, 1, 0)]],
];
const answered = new Set(['1', '3', '4']);
const treeCtx = (S) => ({
  CH, secQs, S: { tab: 'ch', ci: 0, si: 1, query: '', open: { 'sub|1': 1 }, ...S },
  isAnswered: (x) => answered.has(String(x[0])), openKey: (ci) => 'sub|' + ci,
});

test('treeHTML counts answered questions per section and chapter', () => {
  const html = treeHTML(treeCtx({}));
  const heads = elements(html, 'ch-head');
  assert.deepEqual(heads.map((h) => h.data), [{ 'data-act': 'ch', 'data-ci': '0' }, { 'data-act': 'ch', 'data-ci': '1' }]);
  assert.deepEqual(elements(html, 'ch-name').map((e) => e.text), ['第一章 &lt;b&gt;基础&lt;/b&gt;', '第二章']);
  assert.deepEqual(elements(html, 'ch-num').map((e) => e.text), ['3/5', '0/1']);
  const secs = elements(html, 'sec-item');
  assert.deepEqual(secs.map((s) => [s.data['data-ci'], s.data['data-si'], s.data.title]),
    [['0', '0', '1.1'], ['0', '1', '1.2'], ['0', '2', '1.3 空'], ['1', '0', XSS_ESC]]);
  assert.deepEqual(elements(html, 'sec-num').map((e) => e.text), ['1/2', '2/3', '0/0', '0/1']);
  assert.deepEqual([...html.matchAll(/<i style="width:(\d+)%">/g)].map((x) => x[1]), ['50', '67', '0', '0']);
  assert.ok(!html.includes('<img'), 'a section name cannot add markup');
  assert.deepEqual(elements(html, 'ch-item').map((e) => e.classes), [['ch-item'], ['ch-item', 'open']]);
});

test('treeHTML marks the current section only on the chapter tab without a query', () => {
  const cases = [
    ['chapter tab', {}, ['0-1']],
    ['blank query', { query: '   ' }, ['0-1']],
    ['search running', { query: ' x ' }, []],
    ['other tab', { tab: 'wrong' }, []],
    ['section of the second chapter', { ci: 1, si: 0 }, ['1-0']],
    ['no such section', { ci: 5, si: 0 }, []],
  ];
  for (const [name, S, want] of cases) {
    const on = elements(treeHTML(treeCtx(S)), 'sec-item').filter((s) => s.classes.includes('on'))
      .map((s) => s.data['data-ci'] + '-' + s.data['data-si']);
    assert.deepEqual(on, want, name);
  }
  assert.equal(treeHTML({}), '');
});

const byId = Object.assign(Object.create(null), {
  1: q(1, 0, 0, '<p>数字 id &lt;不是标签&gt; <img src=x onerror=alert(1)></p>'),
  u_q_7: q('u_q_7', 0, 1, '用户题'),
  'imp-3': q('imp-3', 1, 0, '导入题'),
  [XSS]: q(XSS, 0, 0, '坏 id'),
});
const rowsCtx = (ids, kind = 'wrong') => ({
  ids, kind, byId,
  isAnswered: (x) => x[0] !== 'imp-3', isRight: (x) => x[0] === 1, isFav: (x) => x[0] === 'u_q_7',
  chName: (ci) => ['第一章', '<i>第二章</i>'][ci], secName: (ci, si) => ci + '.' + si,
});

test('rowsHTML numbers rows by list position and keeps ids as text', () => {
  const html = rowsHTML(rowsCtx([1, 'missing', 'u_q_7', '__proto__', 'imp-3', XSS]));
  assert.ok(html.startsWith('<div class="qrows"><button class="qrow"') && html.endsWith('</button></div>'));
  const rows = elements(html, 'qrow');
  assert.deepEqual(rows.map((r) => r.data['data-qid']), ['1', 'u_q_7', 'imp-3', XSS_ESC]);
  assert.ok(rows.every((r) => r.data['data-act'] === 'open' && r.data['data-kind'] === 'wrong'));
  assert.deepEqual(elements(html, 'n').map((e) => e.text), ['1', '3', '5', '6']);
  assert.deepEqual(elements(html, 'stem').map((e) => e.text),
    ['数字 id &lt;不是标签&gt;', '用户题', '导入题', '坏 id']);
  assert.equal((html.match(/<img/g) || []).length, 0);
  assert.equal(html.split(chevR).length - 1, 4);
});

test('rowsHTML shows status, chapter, section and favourite', () => {
  const cases = [
    ['right answer', 1, '<span class="tag ok">已答对</span><span class="tag">第一章</span><span>0.0</span>'],
    ['wrong answer and favourite', 'u_q_7', '<span class="tag bad">已答错</span><span class="tag">第一章</span><span>0.1</span><span class="tag">★ 已收藏</span>'],
    ['not answered, escaped chapter', 'imp-3', '<span class="tag">未做</span><span class="tag">&lt;i&gt;第二章&lt;/i&gt;</span><span>1.0</span>'],
  ];
  for (const [name, id, meta] of cases) {
    assert.ok(rowsHTML(rowsCtx([id])).includes('<span class="meta">' + meta + '</span>'), name);
  }
  assert.ok(rowsHTML(rowsCtx([1], '"x')).includes('data-kind="&quot;x"'));
});

test('rowsHTML gives nothing without known ids', () => {
  for (const ids of [[], ['missing', 'constructor', 'toString'], undefined]) assert.equal(rowsHTML(rowsCtx(ids)), '', String(ids));
  assert.equal(rowsHTML({ ids: [1] }), '');
});
