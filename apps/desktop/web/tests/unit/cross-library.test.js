'use strict';
// The page's library reader against the agent's real packages: a package that `mirevol-agent
// generate --mock` wrote must read as the same questions and learning material that the agent's
// own data.js and kb.js hold, whether it comes as the folder, as a folder pick, or as the agent's
// ZIP unpacked by the agent (the page has no ZIP reader of its own). MIREVOL_AGENT_BIN names the
// agent binary (CTest passes the one of the same build).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { loadPage, plain } = require('../helpers/page');
const { folderMap } = require('../helpers/files');

const TEXT = [
  '# 操作系统',
  '## 进程管理',
  '进程是资源分配的基本单位，线程是调度的基本单位；同一进程内的线程共享地址空间与打开的文件。',
  '进程有就绪、运行、阻塞三种基本状态，时间片用完时运行态回到就绪态，等待输入输出时进入阻塞态。',
  '进程控制块记录进程的标识、状态、寄存器现场与资源清单，是进程存在的唯一标志。',
  '## 调度算法',
  '先来先服务对长作业有利，短作业优先平均等待时间最短，但可能让长作业饥饿。',
  '时间片轮转兼顾响应时间，时间片过大退化为先来先服务，过小则切换开销增加。',
  '多级反馈队列按运行表现调整优先级，新进程进入最高优先级队列。',
  '## 存储管理',
  '分页把逻辑地址分为页号与页内偏移，页表完成页号到物理块号的映射，快表缓存最近用过的页表项。',
  '虚拟存储依靠局部性原理，缺页时由操作系统调入所需页面，常见的置换算法有 FIFO、LRU 与 OPT。',
  '## 文件系统',
  '文件的物理结构有连续分配、链接分配与索引分配，索引分配支持随机访问且没有外部碎片。',
  '目录结构从单级、两级发展到树形目录，路径名从根目录或当前目录出发定位文件。',
  '文件控制块保存文件名、属性与物理位置，索引结点把文件名与其余信息分开存放以加快目录检索。',
  '## 设备管理',
  '设备控制器在处理器与设备之间传递数据，直接存储器访问让数据块不经处理器直接在设备与内存之间传送。',
  '缓冲技术缓和处理器与设备速度不匹配的矛盾，假脱机技术把独占设备改造成共享设备。',
].join('\n');

function agent(args) {
  const bin = process.env.MIREVOL_AGENT_BIN;
  assert.ok(bin, 'MIREVOL_AGENT_BIN must name the mirevol-agent binary');
  assert.ok(fs.existsSync(bin), `no agent binary at ${bin}`);
  const run = spawnSync(bin, args, { encoding: 'utf8', timeout: 120000, env: { ...process.env, DEEPSEEK_API_KEY: '' } });
  assert.equal(run.status, 0, `mirevol-agent ${args[0]} failed (status ${run.status}): ${(run.stdout || '').trim().split('\n').pop()} ${(run.stderr || '').trim()}`);
  return run.stdout;
}

function generate(t) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-library-'));
  t.after(() => fs.rmSync(out, { recursive: true, force: true }));
  const appDir = path.join(out, 'app');
  const stdout = agent(['generate', '--mock', '--topic', '操作系统', '--text', TEXT, '--cases', '5', '--out', out,
    '--emit', 'app', '--app-dir', appDir, '--json-progress', '--force']);
  const result = stdout.trim().split('\n').map((l) => { try { return JSON.parse(l); } catch (e) { return null; } })
    .find((e) => e && e.type === 'result');
  assert.ok(result && result.root && result.zip, 'the agent reports its package folder and ZIP');
  return { out, appDir, root: path.resolve(result.root), zip: path.resolve(result.zip) };
}

// The same folder as the web view's folder picker hands it over: paths below the folder's name.
function folderPick(dir) {
  return Array.from(folderMap(dir), ([rel, bytes]) => ({
    name: path.basename(rel), webkitRelativePath: path.basename(dir) + '/' + rel,
    arrayBuffer: async () => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength),
  }));
}

// What the page sees of a question whatever the writer: place, visible text, answer and type.
const page = loadPage({ scripts: ['core/base64.js', 'core/model.js', 'core/agent.js', 'core/library.js', 'ui/sanitize.js', 'ui/text.js', 'ui/tex.js'] });
const seen = (q) => [q[1], q[2], page.MirUI.plain(q[3]), q[5].map((o) => page.MirUI.plain(o)), q[6], page.MirUI.plain(q[7]), q[8]];

test('an agent package reads as the questions and material of the agent\'s own data.js and kb.js', async (t) => {
  const { appDir, root, zip, out } = generate(t);
  const library = JSON.parse(fs.readFileSync(path.join(root, 'content', 'library.json'), 'utf8'));
  const manifest = JSON.parse(fs.readFileSync(path.join(root, 'manifest.json'), 'utf8'));
  const app = page.AGENT.parseAppData(fs.readFileSync(path.join(appDir, 'data.js'), 'utf8'), fs.readFileSync(path.join(appDir, 'kb.js'), 'utf8'));

  const r = await page.LIB.parseFiles(folderMap(root));
  const choices = manifest.counts.byType.single + manifest.counts.byType.multiple + manifest.counts.byType.judge;
  assert.ok(choices > 0 && manifest.counts.byType.case > 0, 'the package holds choice questions and cases');
  assert.equal(r.stats.questions, choices, 'every choice question of the package');
  assert.equal(r.bank.questions.length, app.bank.questions.length);
  assert.equal(r.name, manifest.title);
  assert.deepEqual(plain(r.bank.chapters), plain(app.bank.chapters), 'chapters and sections with their counts');
  assert.deepEqual(plain(r.bank.questions.map(seen)), plain(app.bank.questions.map(seen)));
  assert.equal(new Set(r.bank.questions.map((q) => q[0])).size, r.bank.questions.length, 'ids are unique');
  assert.deepEqual(plain(r.stats.skipped), { multiple: 0, judge: 0, case: manifest.counts.byType.case, qa: 0, essay: 0, other: 0 });

  // Learning material: the plates of the library, with their knowledge nodes and diagrams.
  const plates = library.knowledge.plates;
  assert.ok(plates.length > 0);
  assert.deepEqual(plain(r.kb.plates.slice(0, plates.length).map((p) => [p.id, p.name, p.color])),
    plates.map((p) => [p.id, p.name, p.color]));
  assert.deepEqual(plain(r.kb.plates.map((p) => p.id)), plain(app.kb.plates.map((p) => p.id)));
  for (const p of plates) {
    assert.deepEqual(plain(r.kb.kg[p.id].points), plain(app.kb.kg[p.id].points), p.id + ' points');
    assert.match(r.kb.kg[p.id].diagram, /^<svg[\s>][\s\S]*<\/svg>$/, p.id + ' diagram through the SVG allowlist');
  }
  const caseCount = (kb) => Object.values(kb.cases.plate).reduce((n, l) => n + l.length, 0) +
    ['pred', 'fill', 'ai', 'iot'].reduce((n, k) => n + kb.cases[k].length, 0);
  assert.equal(caseCount(r.kb), manifest.counts.byType.case);
  assert.equal(caseCount(app.kb), caseCount(r.kb));
  assert.deepEqual(plain(r.kb.rk.overview), plain(app.kb.rk.overview));
  assert.equal(r.stats.plates, r.kb.plates.length);

  // The same package picked as a folder, and as the agent's ZIP unpacked by the agent.
  const picked = await page.LIB.parseFiles(folderPick(root));
  assert.deepEqual(plain(picked), plain(r), 'a folder pick');
  const unpacked = path.join(out, 'unpacked');
  agent(['unpack', zip, '--out', unpacked]);
  const roots = fs.readdirSync(unpacked);
  assert.deepEqual(roots, [path.basename(root)], 'the ZIP holds the package folder');
  assert.deepEqual(plain(await page.LIB.parseFiles(folderMap(path.join(unpacked, roots[0])))), plain(r), 'the unpacked ZIP');
  assert.deepEqual(plain(await page.LIB.parseFiles(folderMap(unpacked))), plain(r), 'the folder holding the unpacked package');

  // The bank written as question lines and read again keeps every question.
  const lines = page.LIB.parseJSONL(page.LIB.toJSONL({ id: 'os', name: r.name }, r.bank));
  assert.deepEqual(plain(lines.bank.questions.map(seen)), plain(r.bank.questions.map(seen)));
});
