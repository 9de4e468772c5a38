'use strict';
// EDIT.exportPack and its parts: version numbering, the library document, the sums the agent
// recomputes (counts, canonical JSON, SHA-256), and the ZIP writer with the limits it refuses.
const test = require('node:test');
const assert = require('node:assert/strict');
const nodeCrypto = require('node:crypto');
const { loadPage, plain } = require('../helpers/page');
const { readZip } = require('../helpers/zip');
const { until } = require('../helpers/wait');

const SCRIPTS = ['core/base64.js', 'core/model.js', 'core/edit.js', 'core/zip.js', 'core/user-pack.js'];
const WEB = { Blob, CompressionStream, Response };
const page = (globals = { crypto: globalThis.crypto }, indexedDB) =>
  loadPage({ scripts: SCRIPTS, indexedDB, globals: Object.assign({}, WEB, globals) });

const Q = (id, ci, si, answer = 'A', type = '单选', stem = '题干' + id) => [id, ci, si, stem, '', ['甲', '乙', '丙', '丁'], answer, '解析' + id, type];
function bank(version = '1.0.0') {
  return {
    meta: { slug: 'net', title: '计算机网络', version, sid: 'net' },
    chapters: [
      { name: '第一章', sections: [{ name: '1.1', count: 2 }, { name: '1.2', count: 1 }] },
      { name: '第二章', sections: [{ name: '2.1', count: 1 }] },
    ],
    questions: [Q(1, 0, 0), Q(2, 0, 0, 'BD', '多选'), Q(3, 0, 1, 'A', '判断'), Q(4, 1, 0, 'B', '判断')],
  };
}
const KB = () => ({
  meta: { subjects: [{ id: 'net', name: '网络' }] },
  plates: [{ id: 'osi', name: '分层', sid: 'net' }, { id: 'tcp', name: '传输', color: '#0ca678' }, { id: 'os', name: '别科', sid: 'os' }],
  kg: {
    osi: { lead: '七层', points: ['物理层', '链路层'], exam: ['考点'], diagram: '<svg viewBox="0 0 1 1"></svg>', diagramNote: '图注' },
    tcp: { lead: '可靠', points: [], exam: [], diagram: 'images/tcp.svg', diagramNote: '无图' },
    os: { lead: '别的', points: [], exam: [] },
  },
});

async function exported(win, args) {
  const out = await win.EDIT.exportPack(args);
  // Values of the page's realm, compared by their JSON form.
  const r = Object.assign({}, out, { library: plain(out.library), manifest: plain(out.manifest) });
  return { r, entries: readZip(new Uint8Array(await out.blob.arrayBuffer())) };
}

test('next patch versions and slugs the manifest rules take', () => {
  const { MirUserPack: P } = page();
  const versions = [['1.0.0', '1.0.1'], ['2.3.9-beta', '2.3.10'], ['1.2', '1.0.1'], ['', '1.0.1'], [undefined, '1.0.1'],
    ['1.2.99999999999999999999', '1.2.100000000000000000000']];
  for (const [v, want] of versions) assert.equal(P.nextPatch(v), want, String(v));
  const slugs = [['net', 'net-user'], ['Net_Work  2', 'net-work-2-user'], ['网络', 'user-library-user'], ['-a-', 'a-user'],
    ['x'.repeat(90), 'x'.repeat(58) + '-user']];
  for (const [s, want] of slugs) {
    assert.equal(P.slugOf(s, '-user'), want, s);
    assert.match(want, /^[a-z0-9][a-z0-9-]{1,62}$/);
  }
});

test('exporting numbers -user versions on per base version and records them in the overlay', async () => {
  const win = page();
  await win.EDIT.load('net');
  const seen = [];
  for (const v of ['1.0.0', '1.0.0', '2.0.0', '2.0.0']) {
    const { r } = await exported(win, { bank: bank(v), kb: null, sid: 'net' });
    seen.push(r.filename);
    assert.deepEqual(plain(win.EDIT.overlay('net').pack), { base: v, slug: 'net-user', version: r.manifest.version });
  }
  assert.deepEqual(seen, ['net-user-1.0.1.zip', 'net-user-1.0.2.zip', 'net-user-2.0.1.zip', 'net-user-2.0.2.zip']);

  // Given names are used as they are and not recorded.
  const { r } = await exported(win, { bank: bank('2.0.0'), kb: null, sid: 'net', meta: { slug: 'my-set', title: '我的', appVersion: '1.4.0' } });
  assert.deepEqual([r.filename, r.manifest.slug, r.manifest.version, r.manifest.title], ['my-set-1.0.0.zip', 'my-set', '1.0.0', '我的']);
  assert.deepEqual([r.manifest.provenance.appVersion, r.manifest.provenance.generatorVersion], ['1.4.0', '1.4.0']);
  assert.equal(win.EDIT.overlay('net').pack.version, '2.0.2');

  // A subject id that is no slug still gives a valid one.
  const other = await exported(win, { bank: { chapters: bank().chapters, questions: bank().questions }, kb: null, sid: 'Mein Fach' });
  assert.equal(other.r.manifest.slug, 'mein-fach-user');
});

test('the document holds the displayed bank: deleted sections and empty chapters are gone', async () => {
  const win = page();
  const { EDIT } = win;
  await EDIT.load('net');
  EDIT.qDelete('net', 3); // the only question of 1.2
  EDIT.qDelete('net', 4); // the only question of chapter 2
  EDIT.qSet('net', 1, { difficulty: '难', tags: ['分层', 'OSI'] });
  const s = EDIT.secAdd('net', '0', '新节');
  const added = EDIT.qAdd('net', '0', s, { stem: '新题', options: ['对', '错', '都', '不'], answer: 'C', tags: ['新'] });
  const { r } = await exported(win, { bank: EDIT.applyBank(bank(), 'net'), kb: KB(), sid: 'net' });
  const lib = r.library;
  assert.deepEqual(lib.chapters.map((c) => [c.name, c.sections.map((x) => x.name)]), [['第一章', ['1.1', '新节']]]);
  const [q1, q2] = lib.chapters[0].sections[0].questions;
  assert.deepEqual(Object.keys(q1), ['id', 'type', 'title', 'stem', 'material', 'options', 'answer', 'analysis', 'difficulty',
    'tags', 'source', 'score', 'note']);
  assert.deepEqual([q1.id, q1.type, q1.answer, q1.difficulty, q1.tags], ['1', 'single', ['A'], '难', ['分层', 'OSI']]);
  assert.deepEqual([q2.type, q2.answer, q2.difficulty, q2.tags, q2.score], ['multiple', ['B', 'D'], '中', [], null]);
  const q3 = lib.chapters[0].sections[1].questions[0];
  assert.deepEqual([q3.id, q3.stem, q3.answer, q3.tags], [added, '新题', ['C'], ['新']]);
  assert.deepEqual(Object.keys(lib.meta), ['slug', 'title', 'subject', 'category', 'rights', 'license', 'version', 'updated', 'language', 'counts']);
  assert.deepEqual(lib.meta.counts, { chapters: 1, sections: 2, questions: 3,
    byType: { single: 2, multiple: 1, judge: 0, case: 0, qa: 0, essay: 0 }, knowledge: { plates: 2, points: 2, exam: 1, diagrams: 1 } });
});

test('the stored overlay is read first, also when the names are given', async () => {
  const { IDBFactory } = require('fake-indexeddb');
  const db = new IDBFactory();
  const first = page(undefined, db);
  await first.EDIT.load('net');
  first.EDIT.qSet('net', 2, { tags: ['存着的'], difficulty: '易' });
  await until(() => first.MirCore.idbStore({ factory: db, name: 'quorvane_edit_v1', store: 'edits' }).get('net'),
    'the overlay in IndexedDB');
  const later = page(undefined, db);
  const { r } = await exported(later, { bank: bank(), kb: null, sid: 'net', meta: { slug: 'mine', version: '1.0.0' } });
  const q2 = r.library.chapters[0].sections[0].questions[1];
  assert.deepEqual([q2.id, q2.tags, q2.difficulty], ['2', ['存着的'], '易']);
});

test('true/false answers, areas of the subject, and a subject without areas', async () => {
  const win = page();
  const { r } = await exported(win, { bank: bank(), kb: KB(), sid: 'net' });
  const judge = r.library.chapters.flatMap((c) => c.sections).flatMap((x) => x.questions).filter((q) => q.type === 'judge');
  assert.deepEqual(judge.map((q) => [q.answer, q.options]), [[['正确'], []], [['错误'], []]]);
  const plates = r.library.knowledge.plates;
  assert.deepEqual(plates.map((p) => [p.id, p.color]), [['osi', '#4263eb'], ['tcp', '#0ca678']], 'own areas and unowned ones');
  assert.deepEqual(plates[0], { id: 'osi', name: '分层', color: '#4263eb', lead: '七层', points: ['物理层', '链路层'], exam: ['考点'],
    diagram: 'data:image/svg+xml;base64,' + Buffer.from('<svg viewBox="0 0 1 1"></svg>').toString('base64'), diagramNote: '图注' });
  assert.equal('diagram' in plates[1], false, 'a file reference the package cannot carry is left out');
  assert.equal(r.library.meta.subject, '网络', 'the subject name from the subject list');

  const bare = await exported(win, { bank: bank(), kb: { plates: [] }, sid: 'net' });
  assert.deepEqual(bare.r.library.knowledge, { plates: [] });
  // The agent's recount gives zeros for an empty plates list, so the manifest must too.
  assert.deepEqual(bare.r.manifest.counts.knowledge, { plates: 0, points: 0, exam: 0, diagrams: 0 });
});

test('display markup becomes the Markdown subset a library holds', async () => {
  const P = page().MirUserPack;
  const svg = '<svg viewBox="0 0 2 2"><rect width="2" height="2"/></svg>';
  const cases = [
    ['plain text, kept as it is', ' 甲 ', ' 甲 '],
    ['a paragraph', '<p>进程是资源分配的基本单位</p>', '进程是资源分配的基本单位'],
    ['paragraphs and a line break', '<p>一</p><p>二<br>三</p>', '一\n\n二\n三'],
    ['bold and code', '<strong>粗</strong>与<b>重</b>，<code>a&lt;b</code>', '**粗**与**重**，`a<b`'],
    ['escaped text comes back as text', '&lt;b&gt;不是标签&lt;/b&gt; &amp; &quot;引号&quot; &#39;单&#39; &#x4e2d;', '<b>不是标签</b> & "引号" \'单\' 中'],
    ['a picture', '看<img src="data:image/png;base64,iVBO" alt="图]一">', '看![图一](data:image/png;base64,iVBO)'],
    ['a picture without a showable address', '<img src="javascript:alert(1)" alt="坏">', '坏'],
    ['inline SVG', '图：' + svg, '图：![](data:image/svg+xml;base64,' + Buffer.from(svg).toString('base64') + ')'],
    ['other tags go', '<span class="x">文</span><sub>2</sub>', '文2'],
  ];
  for (const [name, html, want] of cases) assert.equal(P.libraryText(html), want, name);

  const b = bank();
  b.questions[0][3] = '<p>题干<br>第二行</p>';
  b.questions[0][5] = ['<p>甲</p>', '<p>乙</p>', '<p>丙</p>', '<p>丁</p>'];
  const { r } = await exported(page(), { bank: b, kb: null, sid: 'net' });
  const q = r.library.chapters[0].sections[0].questions[0];
  assert.deepEqual([q.stem, q.options, q.analysis], ['题干\n第二行', ['甲', '乙', '丙', '丁'], '解析1']);
});

test('meta falls back from the given values to the bank, the subject list and the defaults', () => {
  const win = page();
  const P = win.MirUserPack;
  const cases = [
    { meta: { title: 'T', subject: 'S', category: 'C', version: '3.0.0' }, bm: { title: 'bt', subject: 'bs', category: 'bc' },
      want: ['T', 'S', 'C', '3.0.0'] },
    { meta: {}, bm: { title: 'bt', subject: 'bs', category: 'bc', version: '2.1.0' }, want: ['bt', 'bs', 'bc', '2.1.0'] },
    { meta: {}, bm: { title: 'bt' }, want: ['bt', '网络', '通识', '1.0.0'] },
    { meta: {}, bm: { title: 'bt' }, sid: 'x', want: ['bt', 'bt', '通识', '1.0.0'] },
    { meta: {}, bm: {}, sid: 'x', want: ['我的学习库', '我的学习库', '通识', '1.0.0'] },
    { meta: { title: '题'.repeat(100) }, bm: {}, want: ['题'.repeat(80), '网络', '通识', '1.0.0'] },
  ];
  for (const c of cases) {
    const lib = plain(P.buildLibrary({ meta: c.bm, chapters: [], questions: [] }, KB(), c.sid || 'net', c.meta));
    const m = lib.meta;
    assert.deepEqual([m.title, m.subject, m.category, m.version], c.want, JSON.stringify(c));
    assert.equal(m.updated, new Date().toISOString().slice(0, 10));
  }
});

test('canonical JSON sorts members by code point and writes numbers as the agent does', () => {
  const { MirUserPack: P } = page();
  const cases = [
    [{ b: 1, a: [2, { d: null, c: 'x' }] }, '{"a":[2,{"c":"x","d":null}],"b":1}'],
    [{ '\ue000': 1, '\ud83d\ude00': 2, Z: 3, a: 4 }, '{"Z":3,"a":4,"\ue000":1,"\ud83d\ude00":2}'],
    [[1e21, 1.5e-7, -2.5e-3, 0.1, -0, 12345678901234567000], '[1000000000000000000000,0.00000015,-0.0025,0.1,0,12345678901234567000]'],
    [['"\\\n\u0001\u001f/é'], '["\\"\\\\\\n\\u0001\\u001f/é"]'],
    [[true, false, NaN], '[true,false,null]'],
  ];
  for (const [v, want] of cases) assert.equal(P.canonicalJSON(v), want);
});

test('SHA-256 and CRC-32 give the standard digests, with and without Web Crypto', async () => {
  const withCrypto = page().MirZip;
  const own = page({}).MirZip;
  assert.equal(withCrypto.crc32(new TextEncoder().encode('123456789')), 0xcbf43926);
  for (const n of [0, 1, 55, 56, 63, 64, 65, 119, 1000]) {
    const bytes = nodeCrypto.randomBytes(n);
    const want = nodeCrypto.createHash('sha256').update(bytes).digest('hex');
    assert.equal(await own.sha256Hex(bytes), want, 'own, ' + n + ' bytes');
    assert.equal(await withCrypto.sha256Hex(bytes), want, 'Web Crypto, ' + n + ' bytes');
    assert.equal(withCrypto.crc32(bytes), require('node:zlib').crc32(bytes), 'crc ' + n);
  }
  assert.equal(await own.sha256Hex('中文'), nodeCrypto.createHash('sha256').update('中文').digest('hex'));
});

test('the manifest seals the content: bytes, digest and fingerprint of the archived file', async () => {
  const win = page();
  const { r, entries } = await exported(win, { bank: bank(), kb: KB(), sid: 'net' });
  assert.deepEqual(entries.map((e) => e.name), ['net-user-1.0.1/manifest.json', 'net-user-1.0.1/content/library.json']);
  const content = entries[1].data;
  assert.equal(content.toString('utf8'), JSON.stringify(r.library, null, 2) + '\n');
  assert.deepEqual(JSON.parse(entries[0].data.toString('utf8')), plain(r.manifest));
  assert.equal(entries[0].data.toString('utf8').endsWith('}\n'), true);
  const m = r.manifest;
  assert.deepEqual(Object.keys(m), ['format', 'slug', 'version', 'title', 'subject', 'category', 'rights', 'license', 'updated',
    'language', 'author', 'tags', 'description', 'schema', 'compatibility', 'counts', 'content', 'resources', 'provenance']);
  assert.equal(m.content.bytes, content.length);
  assert.equal(m.content.sha256, nodeCrypto.createHash('sha256').update(content).digest('hex'));
  const doc = JSON.parse(content.toString('utf8'));
  const canonical = win.MirUserPack.canonicalJSON({ chapters: doc.chapters, knowledge: doc.knowledge });
  assert.equal(m.content.fingerprint, nodeCrypto.createHash('sha256').update(canonical).digest('hex'));
  assert.deepEqual([m.author, m.tags, m.description], ['Mirevol 用户', ['网络'], '计算机网络（用户编辑版，由 Mirevol App 导出）']);
  assert.deepEqual(m.counts, Object.assign({}, plain(r.library.meta.counts), { resources: 0 }));
  assert.match(m.provenance.exportedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  assert.equal(r.blob.type, 'application/zip');
  assert.ok(entries.every((e) => e.method === 8), 'compressed where the engine can');

  // Lone surrogates are written as the agent reads them back, so the fingerprint still holds.
  const odd = bank();
  odd.questions[0][3] = 'a\ud800b';
  const again = await exported(page(), { bank: odd, kb: null, sid: 'net' });
  assert.equal(again.r.library.chapters[0].sections[0].questions[0].stem, 'a\ufffdb');
});

test('a subject the format would reject is refused with the question named', async () => {
  const cases = [
    { name: 'an added question without options', edit: (E) => E.qAdd('net', '0', '0', { stem: '空' }), msg: /选项不足两个/ },
    { name: 'a question without stem', edit: (E) => E.qSet('net', 1, { stem: '' }), msg: /题目 1 没有题干/ },
    { name: 'a stem that points at an image file', edit: (E) => E.qSet('net', 1, { stem: '看图 ![图](images/a.png)' }), msg: /images\/a\.png/ },
    { name: 'a given version that is no x.y.z', meta: { version: '2.0' }, msg: /版本号 2\.0/ },
    { name: 'a given slug that is no slug', meta: { slug: 'Mein Set' }, msg: /包标识 Mein Set/ },
  ];
  for (const c of cases) {
    const win = page();
    await win.EDIT.load('net');
    if (c.edit) c.edit(win.EDIT);
    await assert.rejects(win.EDIT.exportPack({ bank: win.EDIT.applyBank(bank(), 'net'), kb: null, sid: 'net', meta: c.meta }),
      (e) => e.code === 'ERR_PACK' && c.msg.test(e.message), c.name);
    assert.equal(win.EDIT.overlay('net').pack, null, c.name + ': no version is used up');
  }
  const dup = bank();
  dup.questions[1][0] = 1;
  await assert.rejects(page().EDIT.exportPack({ bank: dup, kb: null, sid: 'net' }), /题目 id 重复：1/);
});

test('the ZIP writer: the exact stored layout, and refusals of what the agent cannot read', async () => {
  const { MirZip } = page();
  const one = await MirZip.zip([{ name: 'a.txt', data: 'hi' }]);
  assert.equal(one.length, 110);
  const b = Buffer.from(one);
  assert.deepEqual([b.readUInt16LE(8), b.readUInt16LE(12), b.readUInt32LE(14), b.readUInt32LE(37 + 38)], [0, 33, 0xd8932aac, 0x01a40000]);
  assert.deepEqual([b.readUInt16LE(88 + 10), b.readUInt32LE(88 + 12), b.readUInt32LE(88 + 16)], [1, 51, 37]);
  assert.deepEqual(readZip(one).map((e) => [e.name, e.method, e.data.toString()]), [['a.txt', 0, 'hi']]);
  assert.equal((await MirZip.zip([])).length, 22);
  // Compressed only when that saves space.
  const mixed = readZip(await MirZip.zip([{ name: 'x', data: 'a'.repeat(1000) }, { name: 'y', data: 'z' }], { deflate: true }));
  assert.deepEqual(mixed.map((e) => [e.method, e.data.length]), [[8, 1000], [0, 1]]);

  const refused = [
    ['', /路径非法/], ['/a', /路径非法/], ['a/', /路径非法/], ['a/../b', /路径非法/], ['a..b', /路径非法/], ['a\\b', /路径非法/],
    ['a\u0000b', /路径非法/], ['n'.repeat(65536), /名称过长/],
  ];
  for (const [name, msg] of refused) {
    await assert.rejects(MirZip.zip([{ name, data: 'x' }]), (e) => e.code === 'ERR_ZIP' && msg.test(e.message), JSON.stringify(name.slice(0, 8)));
  }
  assert.ok(await MirZip.zip([{ name: 'n'.repeat(65535), data: '' }]), 'the longest name the format holds');
  const many = Array.from({ length: 65536 }, (_, i) => ({ name: 'f' + i, data: '' }));
  await assert.rejects(MirZip.zip(many), /条目过多：65536/);
  // A view of untouched memory: the size is refused before a byte is read.
  const big = new Uint8Array(new ArrayBuffer(MirZip.LIMITS.entryBytes + 1));
  await assert.rejects(MirZip.zip([{ name: 'big', data: big }]), /条目过大：big/);
});
