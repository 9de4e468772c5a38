'use strict';
// The learning-material rules without a page: which chapter an area case belongs to, the case
// categories and cards of a subject, the material counts, colours that may reach a style, the
// knowledge map's chosen chapter, and the highlighter's palette.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain, studyChange } = require('../helpers/page');

const SCRIPTS = ['ui/sanitize.js', 'ui/tex.js', 'ui/text.js', 'ui/templates.js', 'core/state.js', 'core/study-ops.js', 'core/model.js', 'ui/views.js',
  'ui/highlighter.js', 'views/learn.js'];

function emptyKB() {
  return {
    meta: { subjects: [], essayBy: {} }, plates: [], kg: {},
    cases: { pred: [], fill: [], ai: [], iot: [], plate: {} },
    rk: { chapters: [], plateName: {}, casePlate: {}, caseTop: [], caseSecArr: [], essays: [] },
  };
}

// The learning view over a material base, for subject sid.
function learnOver(kb, sid = 's') {
  const ctx = loadPage({ scripts: SCRIPTS, indexedDB: null });
  const S = { kg: '', kgCh: 0, caseCat: '', caseOpen: {}, marks: {}, notes: {}, hl: {}, pen: false, penColor: '#ff6363', tab: 'learn' };
  const RT = ctx.MirCore.createRuntime({ kb });
  const app = { S, RT, KB: kb, own: ctx.MirCore.own, put: ctx.MirCore.put, subjectId: () => sid, change: studyChange(ctx, S, RT) };
  ctx.MirViews.start(app);
  return { L: ctx.MirViews.get('learn'), HL: ctx.MirViews.get('highlighter'), S };
}

const chapter = (name, plate, kps = [], more = {}) => Object.assign({ name, plate, kps, sid: 's' }, more);

// Chapters and area cases that walk every rule of the chapter choice.
function chapterKB() {
  const kb = emptyKB();
  kb.rk.chapters = [
    chapter('甲章', 'pA', [['分层模型', 1]]),
    chapter('乙章', 'pA', [['拥塞控制算法', 3]]),
    chapter('丙章', 'pD', []),
    chapter('丁章', 'pD', [['x', 50]]),
    chapter('甲章', 'pC'),
    // 一二三四五六七八九十 (ten characters once the separators go) counted 3 adds 6 × 3 = 18.
    chapter('戊章', 'pE', [['一二三 四五、六七八（九十）', 3]]),
    // 6 × 2 + 6 × 1 = 18 as well: the tie goes to the earlier chapter.
    chapter('己章', 'pE', [['甲乙丙丁戊己庚', 2], ['子丑寅卯辰巳', 1]]),
    chapter('他科', 'pA', [['拥塞控制算法', 99]], { sid: 'other' }),
  ];
  kb.cases.plate = {
    pA: [
      { q: '讲拥塞控制算法', ch: '甲章', sid: 's' },
      { q: '别的科目的案例', sid: 'other' },
      { q: '也讲拥塞控制算法', sid: 's' },
      { q: '毫无关联', a: '', k: '', sid: 's' },
    ],
    pD: [{ q: 'x x x', sid: 's' }],
    pE: [{ q: '一二三四五六七八九十 甲乙丙丁戊己庚 子丑寅卯辰巳', sid: 's' }],
    pF: [{ q: '没有章节的板块', sid: 's' }],
  };
  return kb;
}

test('an area case goes to its named chapter, else the best-scoring chapter of its pool, else the area\'s first', () => {
  const { L } = learnOver(chapterKB());
  const got = plain(L.chapterCasesFor('s').entries.map((e) => [e.cid, e.ci]));
  assert.deepEqual(got, [
    ['pA:0', 4], // named 甲章: the last chapter of that name, although 乙章's topic scores
    ['pA:2', 1], // 拥塞控制算法 scores in 乙章; the other subject's chapter is not in the pool
    ['pA:3', 0], // no topic matches: the area's first chapter
    ['pD:0', 2], // a one-character topic never scores, whatever its count
    ['pE:0', 5], // 18 against 18: the earlier chapter
    ['pF:0', -1], // no chapter of this area and no match anywhere
  ]);
});

test('case categories: chapters then special lists, special lists alone, or the areas with cases', () => {
  const kb = chapterKB();
  kb.cases.pred = [{ q: 'p', sid: 's' }];
  kb.cases.ai = [{ q: 'a', sid: 'other' }];
  kb.cases.iot = [{ q: 'i', sid: 's' }];
  assert.deepEqual(plain(learnOver(kb).L.caseCatsFor('s')), [
    ['chapter:0', '甲章'], ['chapter:1', '乙章'], ['chapter:2', '丙章'], ['chapter:4', '甲章'], ['chapter:5', '戊章'],
    ['chapter:other', '其它案例'], ['pred', '★ 10月预测'], ['iot', '物联网与边缘计算'],
  ]);

  const special = emptyKB();
  special.cases.fill = [{ q: 'f', cat: '图', sid: 't' }];
  special.cases.pred = [{ q: 'p', sid: 'someone' }];
  assert.deepEqual(plain(learnOver(special, 't').L.caseCatsFor('t')), [['fill', '★ 图解填空']]);

  const areas = emptyKB();
  areas.plates = [{ id: 'a1', name: '不出案例', noCase: 1, sid: 'u' }, { id: 'a2', name: '出案例', sid: 'u' }, { id: 'a3', name: '空', sid: 'u' }];
  areas.cases.plate = { a1: [{ q: '1', sid: 'u' }], a2: [{ q: '2', sid: 'u' }], a3: [{ q: '3', sid: 'v' }] };
  assert.deepEqual(plain(learnOver(areas, 'u').L.caseCatsFor('u')), [['a2', '出案例']]);
});

test('cards of each kind of category: tags, colours, groups and card ids', () => {
  const kb = chapterKB();
  kb.plates = [{ id: 'pA', name: '甲板块', color: '#0ca678', sid: 's' }, { id: 'pF', name: '无章板块', color: 'red;x:url(y)', sid: 's' }];
  kb.cases.pred = [{ q: '别人', sid: 'other', hot: 1 }, { q: 'p', tag: '热点', hot: 7, sid: 's' }, { q: 'p2', sid: 's' }];
  kb.cases.fill = [{ q: 'f', cat: '填图', svg: '<svg></svg>', sid: 's' }];
  kb.cases.ai = [{ q: 'a', cat: '辨析', lvl: '基础', sid: 's' }, { q: 'b', cat: '实战', sid: 's' }];
  kb.cases.iot = [{ q: 'i', cat: '边缘', lvl: '必考', sid: 's' }, { q: 'j', cat: '云', lvl: '进阶', sid: 's' }];
  kb.cases.plate.pA[2].sec = '二节';
  const { L } = learnOver(kb);
  const cards = (cat) => plain(L.caseData(cat, 's').map((c) => [c.id, c.tag, c.color, c.group]));
  assert.deepEqual(cards('pred'), [['pred:0', '预测 1 · 热点 ★★★★★', '#4263eb', ''], ['pred:1', '预测 2', '#4263eb', '']]);
  assert.deepEqual(cards('fill'), [['fill:0', '填空 1 · 填图', '#7048e8', '']]);
  assert.deepEqual(cards('ai'), [['ai:0', '基础 · 辨析', '#0ca678', '基础辨析'], ['ai:1', '进阶 · 实战', '#868e96', '进阶实战']]);
  assert.deepEqual(cards('iot'), [['iot:0', '必考 · 边缘', '#1098ad', '必考骨架'], ['iot:1', '进阶 · 云', '#7048e8', '进阶实战']]);
  // Chapter cards keep the area-list position in their ids and count the cards shown from 1.
  assert.deepEqual(cards('chapter:1'), [['pA:2', '案例 1 · 乙章 · 二节', '#0ca678', '']]);
  assert.deepEqual(cards('chapter:other'), [['pF:0', '案例 1 · 其它案例', '#4263eb', '']]);
  assert.deepEqual(cards('pA'), [['pA:0', '案例 1 · 甲板块', '#0ca678', ''], ['pA:2', '案例 2 · 甲板块', '#0ca678', ''],
    ['pA:3', '案例 3 · 甲板块', '#0ca678', '']]);
  assert.equal(L.caseData('fill', 's')[0].svg, '<svg></svg>');
  assert.equal(L.caseData('pred', 's')[0].svg, '');
});

test('material counts of a subject', () => {
  const kb = chapterKB();
  kb.plates = [{ id: 'pA', name: 'A', sid: 's' }, { id: 'pZ', name: 'Z' }, { id: 'pO', name: 'O', sid: 'other' }];
  kb.kg = { pA: { points: ['1', '2'], diagram: '<svg/>' }, pZ: { points: ['3'], diagram: '  ' }, pO: { points: ['x', 'y', 'z'] } };
  kb.cases.pred = [{ q: 'p', sid: 's' }, { q: 'q', sid: 'other' }];
  kb.rk.chapters = [chapter('一', 'pA', [], { total: 10, secs: 2, ch: 6, ca: 3, es: 1 }), chapter('二', 'pZ', [], { total: 'n/a' }),
    chapter('他', 'pA', [], { total: 99, sid: 'other' })];
  const stats = plain(learnOver(kb).L.subjectStats('s'));
  // Cases: pA's three of this subject, none in pZ, plus one special.
  assert.deepEqual(stats, { plates: 2, points: 3, figs: 1, cases: 4, cats: 3,
    rk: { total: 10, chapters: 2, sections: 2, choice: 6, case: 3, essay: 1 } });
});

test('only a colour reaches a style', () => {
  const { L } = learnOver(emptyKB());
  const cases = [
    ['#4263eb', '#4263eb'], ['#abc', '#abc'], ['#AABBCCDD', '#AABBCCDD'], ['rgb(1, 2, 3)', 'rgb(1, 2, 3)'],
    ['hsla(120deg 50% 40% / .5)', 'hsla(120deg 50% 40% / .5)'], ['teal', 'teal'], [' #fff ', '#fff'],
    ['#12345', 'FB'], ['red;background:url(http://e.test/x)', 'FB'], ['rgb(1,2,3);x:y', 'FB'], ['url(#a)', 'FB'],
    ['expression(alert(1))', 'FB'], ['"><img src=x>', 'FB'], ['', 'FB'], [null, 'FB'], [42, 'FB'],
  ];
  for (const [input, want] of cases) assert.equal(L.safeColor(input, 'FB'), want, String(input));
});

test('the knowledge map shows a valid chapter, escapes names and keeps bad colours out of styles', () => {
  const kb = emptyKB();
  kb.plates = [{ id: 'p1', name: '<b>板块</b>', color: 'red;background:url(//e.test)', sid: 's' }];
  kb.kg = { p1: { lead: '导语<img src=x onerror=1>', points: ['**要点**'], exam: [], diagram: '<svg><script>1</script><rect/></svg>', diagramNote: '注' } };
  kb.rk.chapters = [chapter('<i>一</i>', 'p1', [['考<点>', 2]]), chapter('二', 'pX')];
  const { L, S } = learnOver(kb);
  S.kgCh = 7;
  let html = L.kgHTML();
  assert.equal(S.kgCh, 0, 'an index beyond the chapters falls back to the first');
  assert.equal(S.kg, 'p1');
  assert.match(html, /<h3>&lt;i&gt;一&lt;\/i&gt;<\/h3>/);
  assert.match(html, /所属板块 · &lt;b&gt;板块&lt;\/b&gt;/);
  assert.match(html, /data-hk="kg:p1:lead">导语&lt;img src=x onerror=1&gt;/);
  assert.match(html, /考&lt;点&gt; <b>2<\/b>/);
  assert.match(html, /<svg><rect><\/rect><\/svg>/);
  assert.doesNotMatch(html, /url\(|<script|<img/);
  assert.deepEqual(html.match(/background:[^"]+/g), ['background:#868e96', 'background:#868e96']);
  // The second chapter names an unknown area: it falls back to the first subject area.
  S.kgCh = 1;
  html = L.kgHTML();
  assert.match(html, /data-act="kb-edit" data-id="p1"/);
  // Without chapters, the area layout: all four sections are there even when empty.
  kb.rk.chapters = [];
  S.kg = 'gone';
  html = L.kgHTML();
  assert.deepEqual(html.match(/<h4>[^<]+<\/h4>/g), ['<h4>知识点</h4>', '<h4>图解助记</h4>', '<h4>高频考点</h4>']);
  assert.match(html, /title="编辑本板块"/);
  kb.plates = [];
  assert.match(L.kgHTML(), /暂无知识图谱/);
});

test('the highlighter palette: names and mark backgrounds, red for an unknown colour', () => {
  const { HL } = learnOver(emptyKB());
  const cases = [
    ['#ff6363', '红', 'rgba(255,99,99,0.34)'], ['#ffd43b', '黄', 'rgba(255,212,59,0.46)'], ['#51cf66', '绿', 'rgba(81,207,102,0.3)'],
    ['#4dabf7', '蓝', 'rgba(77,171,247,0.3)'], ['#b197fc', '紫', 'rgba(177,151,252,0.34)'], ['#123456', '红', 'rgba(255,99,99,0.34)'],
    [undefined, '红', 'rgba(255,99,99,0.34)'],
  ];
  for (const [c, name, bg] of cases) assert.deepEqual([HL.hlName(c), HL.hlBg(c)], [name, bg], String(c));
});
