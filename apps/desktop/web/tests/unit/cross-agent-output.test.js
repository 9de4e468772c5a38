'use strict';
// The page's subject packs against the agent's real output: `mirevol-agent generate --emit app`
// writes data.js and kb.js, offline (--mock) or from a model (the scripted fake DeepSeek server),
// which must parse and become a subject that holds the agent's chapters, questions and knowledge
// areas. MIREVOL_AGENT_BIN names the agent binary (CTest passes the one of the same build).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { loadPage, plain } = require('../helpers/page');

const FAKE_DEEPSEEK = path.resolve(__dirname, '../../../../../services/learning-agent/tests/support/fake_deepseek.py');

// Enough material for the agent to accept it (it wants a few hundred characters of content).
const TEXT = [
  '# 计算机网络基础',
  '## 分层模型',
  'OSI 参考模型把网络通信分为七层：物理层、数据链路层、网络层、传输层、会话层、表示层和应用层。',
  '每一层只使用下一层提供的服务，并向上一层提供服务，层与层之间通过接口交换数据单元。',
  'TCP/IP 模型把这些功能合并为四层：网络接口层、网际层、传输层和应用层，是互联网实际采用的体系。',
  '物理层负责比特流在介质上的传输；数据链路层把比特组织成帧，并用校验序列发现传输差错。',
  '## 网络层',
  '网络层负责分组从源主机到目的主机的路由与转发。IP 地址标识网络中的主机，子网掩码划分网络号与主机号。',
  '路由器依据路由表选择下一跳，常见的路由协议有 RIP、OSPF 和 BGP，其中 OSPF 属于链路状态协议。',
  'ICMP 用于报告差错与测试连通性，ping 命令即基于 ICMP 回显请求与应答。ARP 把 IP 地址解析为 MAC 地址。',
  '## 传输层',
  'TCP 提供面向连接的可靠传输，通过三次握手建立连接、四次挥手释放连接，并用序号、确认与重传保证可靠。',
  'TCP 用滑动窗口做流量控制，用慢启动、拥塞避免、快速重传和快速恢复做拥塞控制。',
  'UDP 无连接、开销小、不保证可靠交付，适合实时音视频与域名查询。端口号区分同一主机上的不同应用进程。',
  '## 应用层',
  'DNS 把域名解析为 IP 地址，HTTP 在 TCP 之上传输网页，HTTPS 再加上 TLS 加密；SMTP 发送邮件，POP3 与 IMAP 接收邮件。',
  'DHCP 为主机自动分配 IP 地址、网关与 DNS 服务器地址，FTP 用两条连接分别传输命令与数据。',
].join('\n');

// Which library questions the question bank takes, by type and option count.
function takenByEmit(q) {
  const n = Array.isArray(q.options) ? q.options.length : 0;
  if (q.type === 'judge') return true;
  if (q.type === 'single') return n === 4;
  if (q.type === 'multiple') return n >= 2 && n <= 4;
  return false;
}

// Runs the agent to its end without blocking the event loop (the fake server answers meanwhile).
function runAgent(t, more = [], env = {}) {
  const bin = process.env.MIREVOL_AGENT_BIN;
  assert.ok(bin, 'MIREVOL_AGENT_BIN must name the mirevol-agent binary');
  assert.ok(fs.existsSync(bin), `no agent binary at ${bin}`);
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-app-data-'));
  t.after(() => fs.rmSync(out, { recursive: true, force: true }));
  const appDir = path.join(out, 'app');
  const args = ['generate', ...more, '--topic', '计算机网络', '--text', TEXT, '--out', out,
    '--emit', 'app', '--app-dir', appDir, '--json-progress', '--force'];
  const child = spawn(bin, args, { env: { ...process.env, DEEPSEEK_API_KEY: '', ...env } });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const timer = setTimeout(() => child.kill('SIGKILL'), 120000);
  return new Promise((resolve) => child.on('close', (status) => {
    clearTimeout(timer);
    const lines = stdout.trim().split('\n');
    assert.equal(status, 0, `mirevol-agent ${args.slice(0, 2).join(' ')} … failed (status ${status}): ` +
      `${lines[lines.length - 1] || ''} ${stderr.trim()}`);
    const result = lines.map((l) => { try { return JSON.parse(l); } catch (e) { return null; } })
      .find((e) => e && e.type === 'result');
    assert.ok(result && result.root, 'the agent reports its package folder in a result line');
    resolve({ appDir, packageDir: path.resolve(result.root), result });
  }));
}

// The scripted fake DeepSeek server on a loopback port, stopped when the test ends.
function startFakeDeepseek(t, rules) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-fake-deepseek-'));
  const script = path.join(dir, 'script.json');
  fs.writeFileSync(script, JSON.stringify({ rules }));
  const server = spawn('python3', [FAKE_DEEPSEEK, script, path.join(dir, 'log.jsonl')], { stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(() => { server.stdin.end(); fs.rmSync(dir, { recursive: true, force: true }); });
  return new Promise((resolve, reject) => {
    let first = '';
    server.stdout.on('data', (d) => {
      first += d;
      const nl = first.indexOf('\n');
      if (nl >= 0) resolve(`http://127.0.0.1:${Number(first.slice(0, nl))}`);
    });
    server.on('exit', (code) => reject(new Error(`the fake DeepSeek server ended (${code})`)));
  });
}

function assertLoadsAsSubject({ appDir, packageDir }) {
  const dataText = fs.readFileSync(path.join(appDir, 'data.js'), 'utf8');
  const kbText = fs.readFileSync(path.join(appDir, 'kb.js'), 'utf8');
  const library = JSON.parse(fs.readFileSync(path.join(packageDir, 'content', 'library.json'), 'utf8'));

  const page = loadPage();
  const { bank, kb } = page.AGENT.parseAppData(dataText, kbText);
  const pack = page.AGENT.buildSubject('计算机网络', bank, kb, []);
  assert.match(pack.sid, /^[A-Za-z0-9_-]{1,80}$/);
  const S = page.MirCoreState.create();
  const rt = page.MirCore.createRuntime({ base: page.BANK, more: page.BANKS, kb: page.KB, S });
  assert.equal(page.AGENT.applySubject({ subjects: page.KB.meta.subjects, banks: rt.BANK_MORE, kb: page.KB }, pack), true);

  // Chapters and sections that hold questions the bank takes, in the library's order.
  const expected = [];
  for (const ch of library.chapters) {
    const sections = (ch.sections || [])
      .map((s) => ({ name: s.name, count: (s.questions || []).filter(takenByEmit).length }))
      .filter((s) => s.count > 0);
    if (sections.length) expected.push({ name: ch.name, sections });
  }
  assert.ok(expected.length > 0, 'the mock library has choice questions');
  assert.deepEqual(plain(bank.chapters), expected);

  rt.useBank(pack.sid);
  const total = expected.reduce((n, c) => n + c.sections.reduce((m, s) => m + s.count, 0), 0);
  assert.equal(rt.TOTAL, total);
  assert.equal(page.KB.meta.subjects.length, 1);
  assert.equal(page.KB.meta.subjects[0].id, pack.sid);
  const labels = { single: '单选', multiple: '多选', judge: '判断' };
  const libQs = library.chapters.flatMap((c) => (c.sections || []).flatMap((s) => (s.questions || []).filter(takenByEmit)));
  plain(rt.Q).forEach((q, i) => {
    assert.equal(q.length, 9);
    assert.ok(Number.isInteger(q[0]) && q[0] >= 100000000 && q[0] <= 899999999, `id ${q[0]}`);
    assert.equal(rt.byId[String(q[0])][0], q[0]);
    assert.equal(q[8], labels[libQs[i].type], `type of question ${i}`);
    assert.match(q[6], /^[A-D]+$/);
    assert.equal(page.MirCore.normalizeAnswer(q[6]), q[6]);
  });
  for (const [ci, c] of expected.entries()) {
    c.sections.forEach((s, si) => assert.equal(rt.secQs[ci][si].length, s.count, `${c.name} / ${s.name}`));
  }

  const plateIds = ((library.knowledge && library.knowledge.plates) || []).map((p, i) => p.id || 'p' + i);
  assert.ok(plateIds.length > 0, 'the mock library has knowledge areas');
  for (const id of plateIds) {
    const merged = page.KB.plates.find((p) => p.id === id);
    assert.ok(merged, `area ${id} is merged`);
    assert.equal(merged.sid, pack.sid);
    assert.ok(page.KB.kg[id], `knowledge node of ${id}`);
  }
  assert.equal(rt.platesFor(pack.sid).length, kb.plates.length);
  assert.equal(page.KB.rk.chapters.length, library.chapters.length);
}

test('the agent\'s offline data.js and kb.js load as a subject', async (t) => {
  assertLoadsAsSubject(await runAgent(t, ['--mock']));
});

const answer = (doc) => [{ content: JSON.stringify(doc) }];
const SECTIONS = ['协议', '地址'];
const ANALYSIS = '结论正确：TCP 通过三次握手建立连接，并依靠序号、确认与重传保证可靠交付，这是传输层的核心机制。';
const MODEL_RULES = [
  { match: '资深课程设计师', responses: answer({
    title: '计算机网络', subject: '计算机', category: '校内课程', description: '网络分层与协议',
    chapters: ['传输层', '网络层'].map((name) => ({ name, summary: '本章主线', weight: 3,
      sections: SECTIONS.map((s) => ({ name: s, summary: '本节要点', weight: 3,
        points: ['**TCP**：面向连接的可靠传输（关联：UDP）', '**IP 地址**：标识网络中的主机（关联：子网掩码）'] })) })) }) },
  { match: '命题专家', responses: answer({ sections: SECTIONS.map((s) => ({ chapter: '', section: s, questions: [
    { type: 'single', stem: `${s}：TCP 建立连接需要几次握手？`, options: ['A. 一次', 'B. 两次', 'C. 三次', 'D. 四次'],
      answer: 'C', analysis: ANALYSIS, difficulty: '易', tags: ['TCP'] },
    { type: 'multiple', stem: `${s}：哪些机制保证 TCP 可靠？`, options: ['序号', '确认', '重传', '广播'],
      answer: ['A', 'B', 'C'], analysis: ANALYSIS, difficulty: '中', tags: ['TCP'] },
    { type: 'judge', stem: `${s}：UDP 保证可靠交付。`, answer: ['错误'], analysis: ANALYSIS, difficulty: '易', tags: ['UDP'] },
    { type: 'short', stem: `${s}：简述三次握手。`, answer: '客户端发送 SYN，服务器回 SYN+ACK，客户端再回 ACK。', analysis: ANALYSIS,
      difficulty: '难', tags: ['TCP'] }] })) }) },
  { match: '案例教学专家', responses: answer({ cases: [] }) },
  { match: '知识图谱设计师', responses: answer({ plates: [
    { name: '可靠传输', lead: 'TCP 如何保证可靠', points: ['**重传**：超时未确认即重发（关联：确认）'], exam: ['三次握手'], chapters: ['传输层'] },
    { name: '网际寻址', lead: 'IP 与路由', points: ['**路由**：按路由表转发（关联：IP 地址）'], exam: ['子网划分'], chapters: ['网络层'] }] }) },
];

test('the model road\'s data.js and kb.js load as a subject', async (t) => {
  const base = await startFakeDeepseek(t, MODEL_RULES);
  const run = await runAgent(t, ['--cases', '0'], {
    DEEPSEEK_API_KEY: 'sk-fake-cross', DEEPSEEK_BASE_URL: base, DEEPSEEK_RETRIES: '1',
  });
  assert.equal(run.result.mode, 'llm');
  const library = JSON.parse(fs.readFileSync(path.join(run.packageDir, 'content', 'library.json'), 'utf8'));
  assert.deepEqual(library.chapters.map((c) => c.name), ['第一章 传输层', '第二章 网络层']);
  assert.ok(library.knowledge.plates.some((p) => p.name === '可靠传输'), 'the model\'s areas are in the library');
  assertLoadsAsSubject(run);
});
