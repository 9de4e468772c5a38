'use strict';
// LIB: learning-library input into a question bank and learning material, and question lines.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');

const w = loadPage({ scripts: ['core/base64.js', 'core/library.js', 'ui/sanitize.js'] });
const { LIB } = w;
const { md, imageResolver, choiceAnswer, stripTags, answerLetters } = LIB._pure;

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
const PNG_URL = 'data:image/png;base64,' + Buffer.from(PNG).toString('base64');
const enc = (s) => new TextEncoder().encode(s);

// One library document with the given questions in one section.
const libraryOf = (questions, extra = {}) => Object.assign({
  meta: { title: '网络' }, chapters: [{ name: '第一章', sections: [{ name: '1.1', questions }] }],
}, extra);
const single = (id, stem, answer = 'A', options = ['甲', '乙', '丙', '丁']) => ({ id, type: 'single', stem, options, answer });
const filesOf = (entries) => new Map(Object.entries(entries).map(([k, v]) => [k, typeof v === 'string' ? enc(v) : v]));
const libraryFiles = (library, more = {}) => filesOf(Object.assign({ 'content/library.json': JSON.stringify(library) }, more));

// A web file as a folder pick hands it over.
const webFile = (path, content) => ({
  name: path.split('/').pop(), webkitRelativePath: path,
  arrayBuffer: async () => enc(content).buffer,
});

// Every tag of an HTML field, with its attributes: what a browser would build from it.
function tagsOf(html) {
  return Array.from(String(html).matchAll(/<(\/?)([A-Za-z][\w-]*)([^>]*)>/g), (m) => ({
    name: m[2].toLowerCase(), attrs: Array.from(m[3].matchAll(/([^\s=]+)\s*=\s*"([^"]*)"/g), (a) => [a[1], a[2]]),
    raw: m[0],
  }));
}

test('question ids are djb2 of "{id}|{stem}" and move up past taken ids, wrapping at the top', () => {
  const cases = [
    { name: 'the known vector', qs: [single('q1', '什么是TCP？')], ids: [779056128] },
    { name: 'same id and stem', qs: [single('q1', '什么是TCP？'), single('q1', '什么是TCP？')], ids: [779056128, 779056129] },
    { name: 'no id counts as "undefined"', qs: [single(undefined, '无编号的题')], ids: [852212476] },
    { name: 'a taken 899999999 wraps', qs: [single('w', '边界题41800廍'), single('w', '边界题41800廍')], ids: [899999999, 100000000] },
  ];
  for (const c of cases) {
    const { bank } = LIB.toBank(libraryOf(c.qs));
    assert.deepEqual(plain(bank.questions.map((q) => q[0])), c.ids, c.name);
  }
});

test('choice and judge questions: what the bank takes, and the letters it keeps', () => {
  const four = ['甲', '乙', '丙', '丁'];
  const cases = [
    { name: 'single, one letter', q: { type: 'single', options: four, answer: ['C'] }, answer: 'C', label: '单选' },
    { name: 'single with two letters', q: { type: 'single', options: four, answer: 'b, d' }, skip: 'other', bad: true },
    { name: 'multiple "b, d"', q: { type: 'multiple', options: four, answer: 'b, d' }, answer: 'BD', label: '多选' },
    { name: 'multiple with full-width separators', q: { type: 'multiple', options: four, answer: 'C，A、C' }, answer: 'AC' },
    { name: 'letters written as one piece', q: { type: 'multiple', options: four, answer: 'AC' }, skip: 'multiple', bad: true },
    { name: 'single with three options', q: { type: 'single', options: four.slice(0, 3), answer: 'A' }, skip: 'other', bad: true },
    { name: 'multiple with five options', q: { type: 'multiple', options: four.concat('戊'), answer: 'AB' }, skip: 'multiple', bad: true },
    { name: 'multiple with one letter', q: { type: 'multiple', options: four, answer: 'A' }, skip: 'multiple', bad: true },
    { name: 'letter past the options', q: { type: 'multiple', options: four.slice(0, 3), answer: 'A,D' }, skip: 'multiple', bad: true },
    { name: 'letter E', q: { type: 'single', options: four, answer: 'E' }, skip: 'other', bad: true },
    { name: 'repeated letter', q: { type: 'single', options: four, answer: ['B', 'b'] }, answer: 'B' },
    { name: 'options are trimmed', q: { type: 'single', options: [' 甲 ', '乙', '丙', '丁'], answer: 'A' }, answer: 'A', option0: '甲' },
    { name: 'type in capitals', q: { type: 'Single', options: four, answer: 'D' }, answer: 'D' },
    { name: 'judge √', q: { type: 'judge', answer: '√' }, answer: 'A', label: '判断' },
    { name: 'judge X', q: { type: 'judge', answer: 'X' }, skip: 'judge' },
    { name: 'judge, first element counts', q: { type: 'judge', answer: [' 错 ', '对'] }, answer: 'B' },
    { name: 'judge YES in capitals', q: { type: 'judge', answer: ' YES ' }, answer: 'A' },
    { name: 'judge boolean false', q: { type: 'judge', answer: false }, answer: 'B' },
    { name: 'judge number 1', q: { type: 'judge', answer: 1 }, skip: 'judge' },
    { name: 'case', q: { type: 'case', title: '案例' }, skip: 'case' },
    { name: 'qa', q: { type: 'qa' }, skip: 'qa' },
    { name: 'essay', q: { type: 'essay' }, skip: 'essay' },
    { name: 'unknown type', q: { type: 'fill' }, skip: 'other' },
  ];
  for (const c of cases) {
    const q = Object.assign({ id: 'x', stem: '题干：' + c.name }, c.q);
    const { bank, skipped, badChoice } = LIB.toBank(libraryOf([q]));
    if (c.skip) {
      assert.equal(bank.questions.length, 0, c.name + ' is rejected');
      assert.equal(skipped[c.skip], 1, c.name + ' counts under ' + c.skip);
      assert.deepEqual(plain(badChoice), c.bad ? [('题干：' + c.name).slice(0, 24)] : [], c.name + ' badChoice');
      continue;
    }
    assert.equal(bank.questions.length, 1, c.name + ' is taken');
    const row = bank.questions[0];
    assert.equal(row[6], c.answer, c.name);
    if (c.label) assert.equal(row[8], c.label, c.name + ' label');
    if (c.label === '判断') assert.deepEqual(plain(row[5]), ['正确', '错误']);
    if (c.option0) assert.equal(row[5][0], c.option0);
  }
});

test('the bank keeps sections and chapters with questions, numbered in kept order', () => {
  const judge = (stem) => ({ id: stem, type: 'judge', stem, answer: '对' });
  const library = {
    meta: { title: '  网络  ', slug: 'net', subject: ' 计算机 ', category: 'IT', description: ' 说明 ' },
    chapters: [
      { name: '空章', sections: [{ name: '只有案例', questions: [{ type: 'case' }] }] },
      { sections: [{ name: '', questions: [{ type: 'essay' }] }, { questions: [judge('a'), judge('b')] }, { name: '二', questions: [judge('c')] }] },
      'not a chapter',
    ],
  };
  const { bank } = LIB.toBank(library);
  assert.deepEqual(plain(bank.chapters), [{ name: '第 1 章', sections: [{ name: '第 1 节', count: 2 }, { name: '二', count: 1 }] }]);
  assert.deepEqual(plain(bank.questions.map((q) => [q[1], q[2], q[3], q[4]])), [[0, 0, 'a', ''], [0, 0, 'b', ''], [0, 1, 'c', '']]);
  assert.deepEqual(plain(bank.meta), { title: '网络', slug: 'net', subject: '计算机', category: 'IT', description: '说明', source: '' });
  assert.equal(LIB.toBank({ chapters: [] }).bank.meta.title, '导入的学习库');
});

test('md: the Markdown subset, escaped, with images through the resolver', () => {
  const resolve = (a) => ({ 'images/a.png': PNG_URL, 'q.png': 'https://x.test/a"b.png', 'bad.png': 'javascript:alert(1)' }[a] || '');
  const cases = [
    { name: 'absent', src: undefined, want: '' },
    { name: 'plain text', src: '  甲 乙  ', want: '甲 乙' },
    { name: 'escaping', src: 'a < b & "c" > d', want: 'a &lt; b &amp; &quot;c&quot; &gt; d' },
    { name: 'bold and code', src: '**粗** 与 `x**y**`', want: '<strong>粗</strong> 与 <code>x**y**</code>' },
    { name: 'paragraphs and lines', src: '\n一\n二\n\n\n三\n  \n', want: '一<br>二<br><br>三' },
    { name: 'resolved image', src: '图 ![示意](images/a.png "标题") 后', want: '图 <img src="' + PNG_URL + '" alt="示意"> 后' },
    { name: 'unresolved image keeps its alt', src: '![缺图](images/none.png)', want: '缺图' },
    { name: 'address attribute escaped', src: '![<q>](q.png)', want: '<img src="https://x.test/a&quot;b.png" alt="&lt;q&gt;">' },
    { name: 'script address from a resolver dropped', src: '![x](bad.png)', want: 'x' },
    { name: 'markup is text', src: '<img src=x onerror=alert(1)>', want: '&lt;img src=x onerror=alert(1)&gt;' },
  ];
  for (const c of cases) assert.equal(md(c.src, resolve), c.want, c.name);
  assert.equal(md('![图](images/a.png)'), '图', 'no resolver: the alt text');
});

test('imageResolver: data and web addresses as they are, package files as data URLs, the rest dropped', () => {
  const resolve = imageResolver(filesOf({
    'content/library.json': '{}', 'resources/images/a.png': PNG, 'resources/images/d.svg': '<svg/>',
    'resources/images/P.JPG': PNG, 'resources/images/x.bin': PNG, 'other/deep/b.gif': PNG,
  }));
  const b64 = Buffer.from(PNG).toString('base64');
  const cases = [
    ['', ''],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['HTTPS://x.test/a.png', 'HTTPS://x.test/a.png'],
    ['images/a.png', 'data:image/png;base64,' + b64],
    ['./resources/images/a.png', 'data:image/png;base64,' + b64],
    ['images/d.svg', 'data:image/svg+xml;base64,' + Buffer.from('<svg/>').toString('base64')],
    ['resources/images/P.JPG', 'data:image/jpeg;base64,' + b64],
    ['images/x.bin', 'data:application/octet-stream;base64,' + b64],
    ['pics/b.gif', 'data:image/gif;base64,' + b64],
    ['images/missing.png', ''],
    ['javascript:alert(1)', ''],
    ['vbscript:msgbox(1)', ''],
    ['file:///etc/passwd', ''],
    ['../../images/a.png', ''],
    ['images\\a.png', ''],
  ];
  for (const [ref, want] of cases) assert.equal(resolve(ref), want, JSON.stringify(ref));
});

test('choiceAnswer and answerLetters', () => {
  const choice = [
    [['b', ' a ', 'B'], 'AB'], ['d c', 'CD'], ['a，b、c,d', 'ABCD'], ['AB', ''], ['E', ''], [null, ''], [['x', 'C'], 'C'],
  ];
  for (const [v, want] of choice) assert.equal(choiceAnswer(v), want, JSON.stringify(v));
  const opts = ['甲', '乙', '丙'];
  const letters = [
    ['乙', 'B'], [' 丙 ', 'C'], [2, 'C'], [3, ''], ['3', 'C'], ['4', ''], ['A和C', 'AC'], ['ca', 'AC'], ['B, A', 'AB'],
    [['甲', 1], 'AB'], ['D', 'D'], ['戊', ''], [1.5, ''], [null, ''],
  ];
  for (const [v, want] of letters) assert.equal(answerLetters(v, opts), want, JSON.stringify(v));
});

test('stripTags: plain text, and with keepImages checked image tags in escaped text', () => {
  const cases = [
    { src: '<p>一</p><p>二<br/>三</p><P>四</P >', want: '一\n二\n三\n四' },
    { src: ' a&nbsp;&lt;b&gt; &quot;c&quot; &#39;d&#39; &amp;lt; ', want: 'a <b> "c" \'d\' &lt;' },
    { src: '<strong>粗</strong><img src="data:image/png;base64,AA" alt="x">', want: '粗' },
    { src: '图<img src="data:image/png;base64,AA" alt="x">&lt;img onerror=1&gt;', keep: true, want: '图<img src="data:image/png;base64,AA" alt="x">&lt;img onerror=1&gt;' },
    { src: '<img src="javascript:alert(1)" onerror="alert(2)" alt="x">', keep: true, want: '<img alt="x">' },
    { src: null, want: '' },
  ];
  for (const c of cases) assert.equal(stripTags(c.src, c.keep), c.want, JSON.stringify(c.src));
});

test('readFiles: map keys and picked files get package paths', async () => {
  const map = await LIB.readFiles(new Map([['/content/library.json', 'x'], ['./manifest.json', enc('y')], ['a/b.png', new Uint8Array([1]).buffer]]));
  assert.deepEqual(Array.from(map.keys()), ['content/library.json', 'manifest.json', 'a/b.png']);
  assert.deepEqual(Array.from(map.get('a/b.png')), [1]);
  const obj = await LIB.readFiles({ './q.jsonl': 'z' });
  assert.equal(new TextDecoder().decode(obj.get('q.jsonl')), 'z');
  const picks = [
    ['mylib/content/library.json', 'content/library.json'],
    ['mylib/notes.json', 'notes.json'],
    ['content/manifest.json', 'content/manifest.json'],
    ['resources/images/a.png', 'resources/images/a.png'],
    ['mylib/resources/images/b.png', 'resources/images/b.png'],
    ['./题库.jsonl', '题库.jsonl'],
  ];
  const files = await LIB.readFiles(picks.map(([p]) => webFile(p, p)));
  assert.deepEqual(Array.from(files.keys()), picks.map(([, want]) => want));
  const one = await LIB.readFiles(webFile('solo.json', '{}'));
  assert.deepEqual(Array.from(one.keys()), ['solo.json']);
  const list = { length: 1, 0: webFile('lib/a.json', '{}'), item(i) { return this[i]; } };
  assert.deepEqual(Array.from((await LIB.readFiles(list)).keys()), ['a.json'], 'a FileList');
});

test('parseFiles: which reading it chooses, and its errors', async () => {
  const lib = libraryOf([single('q1', '题一')]);
  const cases = [
    { name: 'empty', input: new Map(), error: '没有读到任何文件' },
    { name: 'no JSON', input: filesOf({ 'a.txt': 'x' }), error: '文件夹里没有 content/library.json 或 .jsonl 题库' },
    { name: 'two JSON files', input: filesOf({ 'a.json': '{}', 'b.json': '{}' }), error: '文件夹里没有 content/library.json 或 .jsonl 题库' },
    { name: 'a .jsonl beside another file', input: filesOf({ 'q.jsonl': '{}', 'a.txt': '' }), error: '文件夹里没有 content/library.json 或 .jsonl 题库' },
    { name: 'no chapters', input: filesOf({ 'doc.json': '{"meta":{}}' }), error: '不是有效的学习库（缺少 chapters）' },
    { name: 'a JSON array', input: filesOf({ 'doc.json': '[]' }), error: '不是有效的学习库（缺少 chapters）' },
    { name: 'no choice question', input: libraryFiles(libraryOf([{ type: 'case' }])), error: '没有可导入的选择题或判断题' },
    {
      name: 'rejected choices are counted',
      input: libraryFiles(libraryOf([{ type: 'single', stem: 's', options: ['a'], answer: 'A' }, { type: 'multiple', answer: 'A' }])),
      error: '没有可导入的选择题或判断题（2 道题选项/答案不合格）',
    },
  ];
  for (const c of cases) await assert.rejects(LIB.parseFiles(c.input), (e) => e.message === c.error, c.name);
  // Words of our own, never the engine's English.
  await assert.rejects(LIB.parseFiles(filesOf({ 'pkg/content/library.json': '{"chapters": [' })),
    (e) => e.message === '文件不是有效的 JSON', 'a library that is not JSON');

  const pack = { subject: { id: 's' }, bank: { chapters: [] }, kb: { plates: [] } };
  assert.deepEqual(plain(await LIB.parseFiles(filesOf({ 'subject.json': JSON.stringify(pack) }))), { pack });

  const lines = await LIB.parseFiles(filesOf({ 'Q.JSONL': '{"stem":"一","options":["甲","乙"],"answer":"甲"}' }));
  assert.equal(lines.kb, null);
  assert.deepEqual(plain(lines.stats), { questions: 1, chapters: 1 });

  // content/library.json wins over another library.json, at the top or below a folder
  const chosen = await LIB.parseFiles(filesOf({
    'old/library.json': JSON.stringify(libraryOf([single('q', '旧')])), 'pkg/Content/Library.JSON': JSON.stringify(lib),
  }));
  assert.equal(chosen.bank.questions[0][3], '题一');

  const named = [
    { name: 'manifest title', files: { 'manifest.json': '{"title":" 清单名 "}' }, meta: { title: '文档名', subject: '科目' }, want: '清单名' },
    { name: 'broken manifest', files: { 'manifest.json': '{' }, meta: { title: '文档名' }, want: '文档名' },
    { name: 'subject when no title', files: {}, meta: { title: '  ', subject: '科目' }, want: '科目' },
    { name: 'default', files: {}, meta: {}, want: '导入的学习库' },
  ];
  for (const c of named) {
    const r = await LIB.parseFiles(libraryFiles(Object.assign({}, lib, { meta: c.meta }), c.files));
    assert.equal(r.name, c.want, c.name);
  }
  const r = await LIB.parseFiles(libraryFiles(libraryOf([single('q1', '题一'), { type: 'case' }, { type: 'qa' }])));
  assert.deepEqual(plain(r.stats), { questions: 1, chapters: 1, plates: 1, skipped: { multiple: 0, judge: 0, case: 1, qa: 1, essay: 0, other: 0 } });
});

test('toKb: plates, knowledge nodes and their defaults', () => {
  const plates = Array.from({ length: 14 }, (_, i) => (i === 2 ? {} : { id: 'a' + i, name: '区' + i, color: i === 13 ? '' : '#00000' + (i % 10) }));
  plates[0] = { id: 'a0', name: ' 区0 ', color: '#111111', lead: ' 导语 ', points: ['p1', 'p2'], exam: ['e1'], diagramNote: ' 注 ', diagram: 'images/a.png' };
  plates[1].diagram = 'images/none.png';
  const kb = LIB.toKb({ meta: { title: '网络', source: 's.md', slug: 'net', license: 'CC0-1.0', rights: 'public', author: '我' }, chapters: [], knowledge: { plates } },
    imageResolver(filesOf({ 'resources/images/a.png': PNG })));
  assert.deepEqual(plain(kb.plates[2]), { id: 'p2', name: '板块 3', color: '#e8590c', noCase: 1 });
  assert.equal(kb.plates[13].color, '#4263eb', 'the fourteenth default colour wraps to the first');
  assert.equal(kb.plates[0].name, '区0');
  assert.deepEqual(plain(kb.kg.a0), { lead: '导语', points: ['p1', 'p2'], exam: ['e1'], diagram: '<img src="' + PNG_URL + '" alt="">', diagramNote: '注' });
  assert.equal(kb.kg.a1.diagram, '', 'a missing diagram file');
  assert.deepEqual(plain(kb.meta), {
    title: '网络 · 学习资料', source: 's.md', builtAt: new Date().toISOString().slice(0, 10),
    counts: { plates: 14, points: 2, exam: 1, cases: 0, rkChapters: 0, essays: 0 },
    slug: 'net', license: 'CC0-1.0', rights: 'public', author: '我',
  });
  assert.equal(LIB.toKb({ chapters: [] }).meta.title, '学习资料 · 学习资料');
});

test('toKb: a diagram from each kind of reference, drawings through the allowlist', () => {
  const drawing = '<svg xmlns="http://www.w3.org/2000/svg"><text x="1">分层模型</text><script>x()</script></svg>';
  const kept = '<svg xmlns="http://www.w3.org/2000/svg"><text x="1">分层模型</text></svg>';
  const b64 = (s) => Buffer.from(s).toString('base64');
  const files = filesOf({
    'resources/images/d.svg': drawing, 'resources/images/D.SVG': drawing, 'resources/images/svg.png': drawing,
    'resources/images/bom.svg': '\ufeff' + drawing, 'resources/images/bad.svg': '<p>没有图</p>', 'content/x.svg': drawing,
  });
  const rows = [
    ['a package file', 'images/d.svg', kept],
    ['a package file by its full path', './resources/images/d.svg', kept],
    ['a package file under a capital extension', 'images/D.SVG', kept],
    ['a package file found by its name alone', 'elsewhere/x.svg', kept],
    ['a package file with a byte order mark', 'images/bom.svg', kept],
    ['a drawing under a picture extension is a picture', 'images/svg.png', '<img src="data:image/png;base64,' + b64(drawing) + '" alt="">'],
    ['a file without a drawing', 'images/bad.svg', ''],
    ['a base64 data address', 'data:image/svg+xml;base64,' + b64(drawing), kept],
    ['a percent-encoded data address', 'data:image/svg+xml,' + encodeURIComponent(drawing), kept],
    ['a web address', 'https://example.test/d.svg', '<img src="https://example.test/d.svg" alt="">'],
    ['a file outside the package', '../images/d.svg', ''],
    ['a missing file', 'images/none.svg', ''],
  ];
  const plates = rows.map(([, diagram], i) => ({ id: 'd' + i, diagram }));
  const kb = LIB.toKb({ chapters: [], knowledge: { plates } }, imageResolver(files));
  rows.forEach(([name, , want], i) => assert.equal(kb.kg['d' + i].diagram, want, name));
});

test('toKb: cases go to their special group or plate, and the statistics count them', () => {
  const kase = (o) => Object.assign({ type: 'case' }, o);
  const library = {
    meta: { title: '网络' },
    knowledge: { plates: [{ id: 'tcp', name: '传输', chapters: ['第二章'] }, { id: 'ip', name: '网络层' }, { id: 'idle', name: '空' }] },
    chapters: [
      {
        name: '第一章',
        sections: [{
          name: '1.1',
          questions: [
            kase({ title: ' 预测 ', material: ' 材料 ', category: 'pred', tags: ['热点', 'TCP'],
              subQuestions: [{ stem: ' 问一 ', answer: ' 答一 ' }, { stem: '问二', answer: '答二' }], analysis: ' 分析 ', quickNote: ' 速记 ' }),
            kase({ category: 'fill', material: '填图', figure: 'images/f.svg', tags: ['TCP'] }),
            kase({ category: 'ai', title: 'AI 题', difficulty: '易', analysis: '只有解析' }),
            kase({ category: 'iot', difficulty: '难' }),
            kase({ category: 'pred ', categoryLabel: '网络层' }),
            kase({ categoryLabel: 'tcp', figure: 'images/a.png' }),
            kase({ title: '   ' }),
            single('s1', '选择'),
          ],
        }],
      },
      { name: '第二章', sections: [{ name: '2.1', questions: [kase({}), { type: 'essay', requirements: '要'.repeat(40) }] }] },
      { name: '', sections: [{ name: '3.1', questions: [kase({}), kase({}), { type: 'essay', title: ' 论述 ' }, { type: 'judge' }] }] },
    ],
  };
  const svg = '<svg xmlns="http://www.w3.org/2000/svg"><rect width="2"/></svg>';
  const kb = LIB.toKb(library, imageResolver(filesOf({ 'resources/images/f.svg': svg, 'resources/images/a.png': PNG })));
  const c = plain(kb.cases);
  assert.deepEqual(c.pred, [{ tag: '预测', hot: 0, q: '【预测】\n\n材料', a: '（1）问一\n答一\n\n（2）问二\n答二\n\n【解析】\n分析', k: '速记' }]);
  assert.deepEqual(c.fill, [{ cat: '第一章', q: '填图', a: '', svg: '<svg xmlns="http://www.w3.org/2000/svg"><rect width="2"></rect></svg>', k: '' }]);
  assert.deepEqual(c.ai, [{ lvl: '基础', q: '【AI 题】', a: '\n\n【解析】\n只有解析', k: '', group: '基础辨析' }]);
  assert.deepEqual(c.iot, [{ lvl: '进阶', q: '', a: '', k: '', group: '进阶实战' }]);
  assert.deepEqual(Object.keys(c.plate), ['ip', 'tcp', 'c0', 'c2'], 'plate lists in the order of their first case');
  assert.equal(c.plate.ip.length, 1, '"pred " is no special group; its label names a plate');
  assert.deepEqual(c.plate.tcp, [{ q: '', a: '', k: '', fig: PNG_URL }, { q: '', a: '', k: '' }], 'by label id, then by the chapter a plate lists');
  assert.deepEqual(c.plate.c0, [{ q: '【】', a: '', k: '' }]);
  assert.equal(c.plate.c2.length, 2, 'the chapter plate is made once');
  assert.deepEqual(plain(kb.plates.slice(3)), [
    { id: 'c0', name: '第一章', color: '#9c36b5' }, { id: 'c2', name: '第 3 章', color: '#1098ad' },
  ]);
  assert.equal(kb.kg.c2.lead, '本章案例归类（未在知识图谱中单独梳理）。');
  assert.deepEqual(plain(kb.plates.filter((p) => p.noCase).map((p) => p.id)), ['idle']);
  const rk = plain(kb.rk);
  assert.deepEqual(rk.overview, { total: 14, chapters: 3, sections: 3, choice: 2, case: 10, essay: 2 });
  assert.deepEqual(rk.chapters.map((x) => [x.name, x.secs, x.total, x.ch, x.ca, x.es, x.plate]), [
    ['第一章', 1, 8, 1, 7, 0, 'c0'], ['第二章', 1, 2, 0, 1, 1, 'c1'], ['第 3 章', 1, 4, 1, 2, 1, 'c2'],
  ]);
  assert.deepEqual(rk.chapters[0].kps, [['TCP', 2], ['热点', 1]]);
  assert.deepEqual(rk.plateName, { c0: '第一章', c1: '第二章', c2: '第 3 章', pred: '预测专题', fill: '图解填空', ai: 'AI 基础', iot: '物联网与边缘计算' });
  assert.deepEqual(rk.casePlate, { pred: 1, fill: 1, ai: 1, iot: 1, ip: 1, tcp: 2, c0: 1, c2: 2 });
  assert.deepEqual(rk.caseTop, [['TCP', 2], ['热点', 1]]);
  assert.deepEqual(rk.caseSecArr, [['1.1', 7], ['3.1', 2], ['2.1', 1]]);
  assert.deepEqual(rk.essays, ['要'.repeat(30), '论述']);
  assert.deepEqual(plain(kb.meta.counts), { plates: 5, points: 0, exam: 0, cases: 10, rkChapters: 3, essays: 2 });

  // Without tags on any case, caseTop lists the groups and plates by count.
  const untagged = LIB.toKb({ chapters: [{ name: '章', sections: [{ questions: [kase({ category: 'ai' }), kase({}), kase({})] }] }] });
  assert.deepEqual(plain(untagged.rk.caseTop), [['章', 2], ['AI 基础', 1]]);
});

test('toKb: the most used tags of a chapter and of the cases, by count and then in locale order', () => {
  // Tags that sort apart only by count, by locale order (not code units: "b" before "Z"), or not
  // at all: "é" composed and decomposed are one letter to the collator, so counting order holds.
  const composed = '\u00e9';
  const decomposed = 'e\u0301';
  const q = (tags, type = 'single') => ({ type, tags });
  const rows = [
    ['count first', [['x'], ['y', 'x'], ['z', 'y', 'x']], [['x', 3], ['y', 2], ['z', 1]]],
    ['ties in locale order', [['Z', 'b', 'a']], [['a', 1], ['b', 1], ['Z', 1]]],
    ['equal to the collator: counting order', [[decomposed, composed], [composed, decomposed]], [[decomposed, 2], [composed, 2]]],
    ['numbers as tags, empty ones left out', [[3, '', null, '3']], [['3', 2]]],
  ];
  for (const [name, tagLists, want] of rows) {
    const kb = LIB.toKb({ chapters: [{ sections: [{ questions: tagLists.map((t) => q(t, 'case')) }] }] });
    assert.deepEqual(plain(kb.rk.chapters[0].kps), want, name);
    assert.deepEqual(plain(kb.rk.caseTop), want, name + ', cases');
  }

  // Many tags with many ties across the cut: the first 14 of the chapter and the first 46 of the
  // cases are those of a stable sort of all of them.
  const tag = (i) => ['节', 'Node', 'node', 'α', '要点'][i % 5] + ' ' + (i % 37);
  const many = Array.from({ length: 300 }, (_, i) => q([tag(i), tag(i * 7 + 3), tag((i * i) % 101)], i % 3 ? 'single' : 'case'));
  const kb = LIB.toKb({ chapters: [{ sections: [{ questions: many.slice(0, 150) }, { questions: many.slice(150) }] }] });
  const collator = new Intl.Collator();
  const ranked = (questions, n) => {
    const counts = new Map();
    for (const x of questions) for (const t of x.tags) counts.set(String(t), (counts.get(String(t)) || 0) + 1);
    return Array.from(counts).sort((a, b) => b[1] - a[1] || collator.compare(a[0], b[0])).slice(0, n);
  };
  const cases = many.filter((x) => x.type === 'case');
  assert.deepEqual(plain(kb.rk.chapters[0].kps), ranked(many, 14));
  assert.deepEqual(plain(kb.rk.caseTop), ranked(cases, 46));
  const across = (pairs, n) => pairs[n - 1][1] === pairs[n][1];
  assert.ok(across(ranked(many, 15), 14) && across(ranked(cases, 47), 46), 'the fixture ties across both cuts');
});

test('toKb: area ids such as "__proto__" and "constructor" are ordinary keys of every map', () => {
  const kase = (label) => ({ type: 'case', title: label, material: '材料', categoryLabel: label });
  const ids = ['__proto__', 'constructor', 'toString', 'hasOwnProperty'];
  const library = {
    meta: { title: '原型' },
    knowledge: { plates: ids.map((id) => ({ id, name: '区 ' + id, lead: '导语 ' + id, points: ['要点 ' + id] })).concat([{ id: 'plain', name: '普通' }]) },
    chapters: [{ name: '第一章', sections: [{ name: '1.1', questions: [single('s1', '选择')].concat(ids.map(kase)) }] }],
  };
  const kb = LIB.toKb(library);
  const maps = { kg: kb.kg, 'cases.plate': kb.cases.plate, 'rk.casePlate': kb.rk.casePlate };
  for (const [name, map] of Object.entries(maps)) {
    for (const id of ids) assert.ok(Object.prototype.hasOwnProperty.call(map, id), name + ' holds ' + id + ' as its own entry');
    // Nothing reaches the map from an entry: no member is inherited from an area's node.
    assert.equal(map.lead, undefined, name + ' inherits no "lead"');
    assert.equal(map.points, undefined, name + ' inherits no "points"');
  }
  for (const id of ids) {
    assert.deepEqual(plain(kb.kg[id]), { lead: '导语 ' + id, points: ['要点 ' + id], exam: [], diagram: '', diagramNote: '' }, id);
    assert.equal(kb.cases.plate[id].length, 1, 'the case labelled ' + id + ' is in its area');
    assert.equal(kb.rk.casePlate[id], 1, id);
  }
  assert.deepEqual(plain(kb.kg.plain), { lead: '', points: [], exam: [], diagram: '', diagramNote: '' });
  assert.equal(Object.keys(kb.kg).length, ids.length + 1);
  // What the store writes and reads back keeps every area.
  const back = JSON.parse(JSON.stringify(kb));
  assert.deepEqual(Object.keys(back.kg), Object.keys(kb.kg));
  assert.equal(back.kg.__proto__.lead, '导语 __proto__');
});

test('question lines: toJSONL then parseJSONL keeps the questions, renumbered from 100000000', async () => {
  const library = {
    meta: { title: '网络' },
    chapters: [
      { name: '第一章', sections: [{ name: '1.1', questions: [
        { id: 'a', type: 'single', stem: '**TCP** 是 `传输层` 协议 & 可靠？', options: ['对 x < y', '错', '都不是', '不知道'], answer: 'A', analysis: '第一行\n第二行\n\n新段' },
        { id: 'b', type: 'judge', stem: 'UDP 无连接', answer: '对', analysis: '' },
      ] }] },
      { name: '第二章', sections: [{ name: '2.1', questions: [{ type: 'case' }] }, { name: '2.2', questions: [
        { id: 'c', type: 'multiple', stem: '选出应用层协议', options: ['HTTP', 'TCP', 'DNS'], answer: ['A', 'C'], analysis: 'HTTP 与 DNS' },
      ] }] },
    ],
  };
  const { bank } = LIB.toBank(library);
  bank.questions[0][4] = '材料';
  const text = LIB.toJSONL({ id: ' net ', name: '' }, bank);
  assert.ok(text.endsWith('}\n'));
  const lines = text.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(Object.keys(lines[0]), ['type', 'app', 'kind', 'v', 'exportedAt', 'subject', 'meta', 'chapters']);
  assert.match(lines[0].exportedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.deepEqual(lines[0].subject, { id: 'net', name: '网络' });
  assert.deepEqual(Object.keys(lines[1]), ['type', 'id', 'chapterIndex', 'sectionIndex', 'chapter', 'section', 'qtype', 'stem', 'options', 'answer', 'analysis']);
  assert.deepEqual(lines[1].options, ['对 x < y', '错', '都不是', '不知道'], 'plain text');
  assert.equal(lines[1].stem, 'TCP 是 传输层 协议 & 可靠？');
  assert.equal(lines[3].section, '2.2', 'names of the written sections');

  const pictured = { chapters: bank.chapters, questions: [[1, 0, 0, '<p>图</p><img src="' + PNG_URL + '" alt="a&quot;b">', '', [], 'A', '', '单选']] };
  const kept = JSON.parse(LIB.toJSONL({}, pictured, { keepImages: true }).split('\n')[1]);
  assert.equal(kept.stem, '图\n<img src="' + PNG_URL + '" alt="a&quot;b">', 'keepImages keeps the picture');
  assert.equal(JSON.parse(LIB.toJSONL({}, pictured).split('\n')[1]).stem, '图');

  const back = LIB.parseJSONL(text);
  assert.equal(back.name, '网络');
  assert.deepEqual(plain(back.bank.chapters), plain(bank.chapters));
  const visible = (q) => [q[1], q[2], stripTags(q[3]), q[4], q[5].map((o) => stripTags(o)), q[6], stripTags(q[7]), q[8]];
  assert.deepEqual(plain(back.bank.questions.map(visible)), plain(bank.questions.map((q) => visible(Object.assign([], q, { 4: '' })))));
  assert.deepEqual(plain(back.bank.questions.map((q) => q[0])), [100000000, 100000001, 100000002]);
  assert.equal(back.bank.questions[0][7], '第一行<br>第二行<br><br>新段');
  assert.equal(back.bank.questions[0][5][0], '对 x &lt; y', 'plain text comes back escaped');
});

test('parseJSONL: answers, types and places of foreign question lines', () => {
  const head = { type: 'subject', subject: { name: ' 导入科目 ' }, meta: { title: '', x: 1 }, chapters: [{ name: '甲章', sections: [{ name: '甲一' }, {}] }, {}] };
  const cases = [
    { name: 'option text answer', line: { stem: '问', options: ['甲', '乙'], answer: '乙' }, answer: 'B', type: '单选' },
    { name: 'index past the options', line: { stem: '问', options: ['甲', '乙'], answer: 3 }, skip: true },
    { name: 'letter past the options', line: { stem: '问', options: ['甲', '乙'], answer: 'BD' }, skip: true },
    { name: '1-based digit text', line: { question: '问', choices: [{ text: '甲' }, { label: '乙' }, { content: '丙' }], correct: '3' }, answer: 'C', options: ['甲', '乙', '丙'] },
    { name: 'several letters', line: { q: '问', options: ['a', 'b', 'c', 'd', 'e'], key: 'A和D' }, answer: 'AD', type: '多选', options: ['a', 'b', 'c', 'd'] },
    { name: 'empty options dropped', line: { stem: '问', options: ['', ' 甲 ', null, '乙'], answer: 0 }, answer: 'A', options: ['甲', '乙'] },
    { name: 'judge by type', line: { stem: '问', qtype: '判断题', answer: '错' }, answer: 'B', type: '判断', options: ['正确', '错误'] },
    { name: 'judge in English', line: { stem: '问', questionType: 'Judge', answer: true }, answer: 'A', type: '判断' },
    { name: 'single declared', line: { stem: '问', type: 'single', options: ['甲', '乙'], answer: 'a' }, answer: 'A', type: '单选' },
    { name: 'multiple declared', line: { stem: '问', qtype: '多选题', options: ['甲', '乙'], answer: ['A'] }, answer: 'A', type: '多选' },
    { name: 'text answer', line: { stem: '问', answer: ['第一点', '<b>第二点</b>'] }, answer: '第一点\n第二点', type: '简答' },
    { name: 'text answer with a type', line: { stem: '问', type: '论述', answer: '答' }, answer: '答', type: '论述' },
    { name: 'no answer', line: { stem: '问', answer: null, correct: '' }, skip: true },
    { name: 'blank stem', line: { stem: ' <p> </p> ', answer: 'x' }, skip: true },
    { name: 'stem from title', line: { title: '标题题干', answer: '答' }, answer: '答', stem: '标题题干' },
  ];
  for (const c of cases) {
    const text = JSON.stringify(head) + '\n' + JSON.stringify(Object.assign({ chapterIndex: 0, sectionIndex: 0 }, c.line)) + '\n{"stem":"占位","answer":"x"}';
    const r = LIB.parseJSONL(text);
    const q = r.bank.questions[0];
    if (c.skip) { assert.equal(q[3], '占位', c.name + ' is skipped'); continue; }
    assert.equal(q[6], c.answer, c.name);
    if (c.type) assert.equal(q[8], c.type, c.name + ' type');
    if (c.options) assert.deepEqual(plain(q[5]), c.options, c.name + ' options');
    if (c.stem) assert.equal(q[3], c.stem, c.name + ' stem');
  }

  const places = LIB.parseJSONL([
    '# a comment', '', 'not json', '[1,2]', JSON.stringify(head),
    JSON.stringify({ stem: '一', answer: 'x', chapterIndex: 1, sectionIndex: 5, section: '新节' }),
    JSON.stringify({ stem: '二', answer: 'x', chapter: '甲章', sectionIndex: 1 }),
    JSON.stringify({ stem: '三', answer: 'x', chapterName: '乙章', sectionIndex: 2 }),
    JSON.stringify({ stem: '四', answer: 'x', chapterIndex: 9, plate: '乙章', secName: '第 3 节' }),
    JSON.stringify({ stem: '五', answer: 'x' }),
  ].join('\r\n'));
  assert.deepEqual(plain(places.bank.chapters), [
    { name: '甲章', sections: [{ name: '甲一', count: 0 }, { name: '第 2 节', count: 1 }] },
    { name: '第 2 章', sections: [{ name: '新节', count: 1 }] },
    { name: '乙章', sections: [{ name: '第 3 节', count: 2 }] },
    { name: '导入的题目', sections: [{ name: '第 1 节', count: 1 }] },
  ]);
  assert.deepEqual(plain(places.bank.questions.map((q) => [q[0], q[1], q[2]])), [
    [100000000, 1, 0], [100000001, 0, 1], [100000002, 2, 0], [100000003, 2, 0], [100000004, 3, 0],
  ]);
  assert.equal(places.name, '导入科目');
  assert.deepEqual(plain(places.bank.meta), { title: '导入科目', x: 1 });
  assert.deepEqual(plain(places.stats), { questions: 5, chapters: 4 });

  const names = [
    [{ type: 'meta', meta: { title: ' 元标题 ' } }, '元标题'],
    [{ chapters: [], meta: { name: '元名' } }, '元名'],
    [{ stem: 'x', answer: 'y', chapters: [] }, '导入的题目'],
  ];
  for (const [line, want] of names) {
    const r = LIB.parseJSONL(JSON.stringify(line) + '\n{"stem":"s","answer":"a"}');
    assert.equal(r.name, want, JSON.stringify(line));
  }
  const errors = [
    ['', 'JSONL 文件里没有可解析的题目行'],
    ['# only\nnot json\n[1]', 'JSONL 文件里没有可解析的题目行'],
    [JSON.stringify(head) + '\n{"stem":"","answer":"a"}\n{"stem":"s","options":["a","b"],"answer":"z"}', 'JSONL 里没有可导入的题目'],
  ];
  for (const [text, msg] of errors) assert.throws(() => LIB.parseJSONL(text), (e) => e.message === msg, msg);
});

test('markup inside a package comes out inert', async () => {
  const xss = '<img src=x onerror=alert(1)><script>alert(2)</script>';
  const evilSvg = '<svg xmlns="http://www.w3.org/2000/svg" onload="alert(3)"><script>alert(4)</script>' +
    '<foreignObject><iframe src="javascript:alert(5)"></iframe></foreignObject><a href="javascript:alert(6)"><rect width="3" onclick="alert(7)"/></a>' +
    '<image href="https://evil.test/x.png"/></svg>';
  const library = {
    meta: { title: xss },
    knowledge: { plates: [{ id: 'p', name: xss, lead: xss, diagram: 'images/evil.svg' }, { id: 'q', diagram: 'data:image/svg+xml;base64,' + Buffer.from(evilSvg).toString('base64') }] },
    chapters: [{
      name: xss,
      sections: [{
        name: xss,
        questions: [
          { id: 'a', type: 'single', stem: xss + ' ![pic](javascript:alert(8)) ![p2](images/evil.svg)', options: [xss, '&lt;b onclick=x&gt;', '"><svg onload=alert(9)>', '丁'], answer: 'A', analysis: xss + ' ![x](vbscript:x) ![y](file:///etc/passwd) ![z](../secret.png)' },
          { type: 'case', categoryLabel: 'p', material: xss, figure: 'images/evil.svg' },
        ],
      }],
    }],
  };
  const r = await LIB.parseFiles(libraryFiles(library, { 'resources/images/evil.svg': evilSvg, 'secret.png': PNG }));
  const q = r.bank.questions[0];
  const allowed = { img: ['src', 'alt'], strong: [], code: [], br: [] };
  for (const html of [q[3], ...q[5], q[7]]) {
    for (const t of tagsOf(html)) {
      assert.ok(Object.prototype.hasOwnProperty.call(allowed, t.name), 'unexpected tag ' + t.raw + ' in ' + html);
      for (const [name, value] of t.attrs) {
        assert.ok(allowed[t.name].includes(name), 'unexpected attribute in ' + t.raw);
        if (name === 'src') assert.match(value, /^data:image\/svg\+xml;base64,/, t.raw);
      }
    }
  }
  assert.ok(q[3].startsWith('&lt;img src=x onerror=alert(1)&gt;&lt;script&gt;'), 'markup-looking text stays text: ' + q[3]);
  assert.equal(q[5][1], '&amp;lt;b onclick=x&amp;gt;');
  const svgs = [r.kb.kg.p.diagram, r.kb.kg.q.diagram, r.kb.cases.plate.p[0].svg];
  for (const svg of svgs) {
    assert.match(svg, /^<svg/);
    assert.doesNotMatch(svg, /script|onload|onclick|foreignObject|iframe|javascript|<a\b|<image|evil\.test/i, svg);
    assert.match(svg, /<rect width="3">/, 'the drawing itself stays');
  }
  // Texts of the material stay text; the views escape them like every other text.
  assert.equal(r.kb.plates[0].name, xss);
  assert.equal(r.bank.chapters[0].name, xss);

  // Exported and read again, markup-looking text is still text.
  const again = LIB.parseJSONL(LIB.toJSONL({ id: 's', name: xss }, r.bank));
  assert.equal(tagsOf(again.bank.questions[0][3]).length, 0, again.bank.questions[0][3]);
  // The line holds the text "&lt;b onclick=x&gt;", which reads back as character references: a
  // tag-like text again, still escaped.
  assert.equal(again.bank.questions[0][5][1], '&lt;b onclick=x&gt;');
});

test('sealedPayload: the members the question export seals', () => {
  const subject = { id: 's', name: '网络', domain: 'it', extra: 1 };
  const sealed = plain(LIB.sealedPayload(subject, 'lines\n', { code: 'ABC123' }));
  assert.deepEqual(Object.keys(sealed), ['app', 'kind', 'v', 'exportedAt', 'subject', 'mark', 'jsonl']);
  assert.deepEqual([sealed.app, sealed.kind, sealed.v, sealed.jsonl], ['mirevol', 'questions-jsonl', 1, 'lines\n']);
  assert.deepEqual(sealed.subject, { id: 's', name: '网络', domain: 'it' });
  assert.ok(!('mark' in plain(LIB.sealedPayload(subject, '', null))));
});
