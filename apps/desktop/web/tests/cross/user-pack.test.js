'use strict';
// A user package written in the page against the agent that reads packages: an edited subject
// exported by EDIT.exportPack must pass `mirevol-agent verify --strict` as the ZIP and as the
// folder the agent unpacks from it (so its counts, digest and fingerprint are the agent's own),
// and must import back through the page's library reader as the questions the page showed.
// MIREVOL_AGENT_BIN names the agent binary (CTest passes the one of the same build).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { loadPage, plain } = require('../helpers/page');
const { folderMap } = require('../helpers/files');
// Notes the agent's offline generator turns into a subject with areas and diagrams.
const { NETWORK_NOTES } = require('../e2e/fixtures');

function agent(args) {
  const bin = process.env.MIREVOL_AGENT_BIN;
  assert.ok(bin, 'MIREVOL_AGENT_BIN must name the mirevol-agent binary');
  assert.ok(fs.existsSync(bin), `no agent binary at ${bin}`);
  const run = spawnSync(bin, args, { encoding: 'utf8', timeout: 120000 });
  return { status: run.status, out: run.stdout, err: run.stderr };
}

function verify(p) {
  const run = agent(['verify', p, '--strict', '--json']);
  const report = JSON.parse(run.out);
  return { status: run.status, report, findings: report.errors.concat(report.warnings).map((f) => f.code + ' ' + f.path + ' ' + f.message) };
}

const newPage = () => loadPage({
  scripts: ['core/base64.js', 'core/model.js', 'core/edit.js', 'core/zip.js', 'core/user-pack.js', 'core/agent.js',
    'core/library.js', 'ui/sanitize.js', 'ui/text.js', 'ui/tex.js'],
  globals: { Blob, Response, CompressionStream, crypto: globalThis.crypto },
});

// Questions the library reader takes: four options for a single choice, two or more letters for
// a multiple choice, true/false with its own options.
const p = (t) => '<p>' + t + '</p>';
const OPTS = ['进程', '线程', '管程', '协程'].map(p);
const BANK = {
  meta: { slug: 'os-basics', title: '操作系统基础', subject: '操作系统', category: '计算机', version: '1.2.0', sid: 'os' },
  chapters: [
    { name: '进程管理', sections: [{ name: '进程与线程', count: 3 }, { name: '同步', count: 1 }] },
    { name: '存储管理', sections: [{ name: '分页', count: 2 }] },
    { name: '文件系统', sections: [{ name: '目录', count: 1 }] },
  ],
  questions: [
    ['p1', 0, 0, p('资源分配的<strong>基本单位</strong>是？'), '', OPTS, 'A', p('进程拥有资源。') + p('第二段<br>换行'), '单选'],
    ['p2', 0, 0, '调度的基本单位是？', '', OPTS, 'B', '', '单选'],
    ['p3', 0, 0, '同一进程的线程共享地址空间。', '', ['正确', '错误'], 'A', '', '判断'],
    ['s1', 0, 1, '哪些可用于同步？&lt;不是标签&gt;', '', ['信号量', '管程', '页表', '互斥锁'], 'ABD', '&quot;引号&quot; 与 \\ 反斜杠', '多选'],
    ['m1', 1, 0, '页表把页号映射到物理块号。', '', ['正确', '错误'], 'B', '', '判断'],
    ['m2', 1, 0, '快表缓存的是？', '', ['页表项', '段表', '目录', '索引'], 'A', '', '单选'],
    ['f1', 2, 0, '索引分配支持随机访问。', '', ['正确', '错误'], 'A', '', '判断'],
  ],
};
const KB = {
  meta: { subjects: [{ id: 'os', name: '操作系统' }] },
  plates: [{ id: 'proc', name: '进程', color: '#0ca678', sid: 'os' }, { id: 'mem', name: '存储', sid: 'os' }],
  kg: {
    proc: { lead: '进程与线程', points: ['状态', '调度'], exam: ['进程状态转换'],
      diagram: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>', diagramNote: '状态图' },
    mem: { lead: '分页与分段', points: ['页表'], exam: [] },
  },
};

// What the page shows of a question whatever its source: place, visible text, answer and type.
const seenIn = (page) => (q) => [q[1], q[2], page.MirUI.plain(q[3]), q[5].map((o) => page.MirUI.plain(o)), q[6],
  page.MirUI.plain(q[7]), q[8]];

// Each export in a page of its own, so that the edits are made once.
async function editedExport(sid, meta) {
  const page = newPage();
  const { EDIT } = page;
  await EDIT.load(sid);
  EDIT.chRename(sid, '0', '进程与线程管理');
  EDIT.qDelete(sid, 'f1'); // chapter 3 loses its only question
  EDIT.qSet(sid, 'p2', { stem: '处理器调度的基本单位是？', tags: ['调度'], difficulty: '难' });
  const sec = EDIT.secAdd(sid, '1', '置换算法');
  EDIT.qAdd(sid, '1', sec, { stem: '最佳置换算法是？', options: ['OPT', 'FIFO', 'LRU', 'CLOCK'], answer: 'A' });
  EDIT.kbSet(sid, 'plate:proc', { name: '进程与线程', points: ['三态', '调度', '同步'] });
  const bank = EDIT.applyBank(BANK, sid);
  const kb = EDIT.applyKB(structuredClone(KB), sid);
  const r = await EDIT.exportPack({ bank, kb, sid, meta });
  return { page, bank, r, bytes: new Uint8Array(await r.blob.arrayBuffer()) };
}

function scratch(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-user-pack-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

test('an edited subject exported in the page passes the agent\'s strict check and imports back', async (t) => {
  const dir = scratch(t);
  for (const [name, meta] of [['deflated', { appVersion: '1.3.0' }], ['stored', { appVersion: '1.3.0', deflate: false }]]) {
    const { page, bank, r, bytes } = await editedExport('os', meta);
    const seen = seenIn(page);
    const zip = path.join(dir, name, r.filename);
    fs.mkdirSync(path.dirname(zip));
    fs.writeFileSync(zip, bytes);

    const asZip = verify(zip);
    assert.deepEqual(asZip.findings, [], name + ': the ZIP has no finding');
    assert.equal(asZip.status, 0);
    assert.equal(asZip.report.ok, true);
    assert.deepEqual(asZip.report.manifest, plain(r.manifest), name + ': the agent read the manifest the page wrote');

    const out = path.join(dir, name, 'unpacked');
    const unpack = agent(['unpack', zip, '--out', out]);
    assert.equal(unpack.status, 0, unpack.err);
    const root = path.join(out, r.filename.replace(/\.zip$/, ''));
    assert.deepEqual(fs.readdirSync(out), [path.basename(root)]);
    const asFolder = verify(root);
    assert.deepEqual(asFolder.findings, [], name + ': the unpacked folder has no finding');
    assert.equal(asFolder.status, 0);

    // Through the page's import road: the same chapters, sections and questions as displayed.
    const back = await page.LIB.parseFiles(folderMap(root));
    assert.equal(back.name, r.manifest.title);
    const shown = plain(bank.chapters).filter((c) => c.sections.some((s) => s.count)).map((c) =>
      ({ name: c.name, sections: c.sections.filter((s) => s.count) }));
    assert.deepEqual(plain(back.bank.chapters), shown, name + ': chapters and sections with their counts');
    assert.deepEqual(plain(back.bank.questions.map(seen)), plain(bank.questions.map(seen)), name + ': the questions');
    assert.deepEqual(plain(back.kb.kg.proc.points), ['三态', '调度', '同步'], name + ': the edited area');
    assert.match(back.kb.kg.proc.diagram, /^<svg[\s>][\s\S]*<rect[\s\S]*<\/svg>$/, name + ': the diagram');
  }
});

test('the agent recomputes the fingerprint: a content change without a new one fails the check', async (t) => {
  const dir = scratch(t);
  const { page, r, bytes } = await editedExport('os', {});
  const zip = path.join(dir, r.filename);
  fs.writeFileSync(zip, bytes);
  const out = path.join(dir, 'unpacked');
  assert.equal(agent(['unpack', zip, '--out', out]).status, 0);
  const root = path.join(out, r.filename.replace(/\.zip$/, ''));
  assert.deepEqual(verify(root).findings, []);

  // Content and its digest changed together, fingerprint left: only the fingerprint can tell.
  const contentPath = path.join(root, 'content', 'library.json');
  const doc = JSON.parse(fs.readFileSync(contentPath, 'utf8'));
  doc.chapters[0].sections[0].questions[0].stem += '（改）';
  const text = JSON.stringify(doc, null, 2) + '\n';
  fs.writeFileSync(contentPath, text);
  const manifestPath = path.join(root, 'manifest.json');
  const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
  manifest.content.bytes = Buffer.byteLength(text);
  manifest.content.sha256 = require('node:crypto').createHash('sha256').update(text).digest('hex');
  fs.writeFileSync(manifestPath, JSON.stringify(manifest, null, 2) + '\n');
  const tampered = verify(root);
  assert.equal(tampered.status, 1);
  assert.deepEqual(tampered.report.errors.map((f) => f.code), ['E124']);
  // The page's fingerprint of the changed document is the one the agent expected.
  const fp = await page.MirUserPack.fingerprintOf(doc);
  assert.match(tampered.report.errors[0].message, new RegExp('实际 ' + fp.slice(0, 12)));
});

test('a subject the agent made, edited and exported, reads back as the page showed it', async (t) => {
  const dir = scratch(t);
  const made = agent(['generate', '--mock', '--topic', '计算机网络', '--text', NETWORK_NOTES, '--out', dir, '--emit', 'app',
    '--app-dir', path.join(dir, 'app'), '--force']);
  assert.equal(made.status, 0, made.err);
  const page = newPage();
  const { AGENT, EDIT } = page;
  const read = (n) => fs.readFileSync(path.join(dir, 'app', n), 'utf8');
  const { bank: raw, kb: rawKb } = AGENT.parseAppData(read('data.js'), read('kb.js'));
  const pack = AGENT.buildSubject('计算机网络', raw, rawKb, []);
  await EDIT.load(pack.sid);
  const first = pack.bank.questions[0];
  EDIT.qSet(pack.sid, first[0], { stem: '<p>改过的题干：' + first[3].replace(/<[^>]*>/g, '') + '</p>' });
  EDIT.qDelete(pack.sid, pack.bank.questions[1][0]);
  const bank = EDIT.applyBank(pack.bank, pack.sid);
  const kb = EDIT.applyKB(pack.kb, pack.sid);
  const r = await EDIT.exportPack({ bank, kb, sid: pack.sid });
  const zip = path.join(dir, r.filename);
  fs.writeFileSync(zip, new Uint8Array(await r.blob.arrayBuffer()));
  assert.deepEqual(verify(zip).findings, []);

  const out = path.join(dir, 'unpacked');
  assert.equal(agent(['unpack', zip, '--out', out]).status, 0);
  const back = await page.LIB.parseFiles(folderMap(path.join(out, r.filename.replace(/\.zip$/, ''))));
  const seen = seenIn(page);
  assert.ok(bank.questions.length > 5);
  assert.deepEqual(plain(back.bank.questions.map(seen)), plain(bank.questions.map(seen)), 'the questions as shown');
  const own = kb.plates.filter((x) => x.sid === pack.sid);
  assert.ok(own.length > 0 && own.every((x) => /^<svg/.test(kb.kg[x.id].diagram)), 'the agent gave every area a diagram');
  assert.deepEqual(plain(back.kb.plates.slice(0, own.length).map((x) => [x.id, x.name])), plain(own.map((x) => [x.id, x.name])));
  for (const x of own) {
    assert.deepEqual(plain(back.kb.kg[x.id].points), plain(kb.kg[x.id].points), x.id + ' points');
    assert.equal(back.kb.kg[x.id].diagram, page.MirUI.safeSVG(kb.kg[x.id].diagram), x.id + ' diagram, as the page shows it');
  }
});
