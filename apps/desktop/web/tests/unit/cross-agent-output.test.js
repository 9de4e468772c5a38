'use strict';
// The page's subject packs against the agent's real output: `mirevol-agent generate --mock
// --emit app` writes data.js and kb.js, which must parse and become a subject that holds the
// agent's chapters, questions and knowledge areas. MIREVOL_AGENT_BIN names the agent binary
// (CTest passes the one of the same build).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { loadPage, plain } = require('../helpers/page');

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

function runAgent(t) {
  const bin = process.env.MIREVOL_AGENT_BIN;
  assert.ok(bin, 'MIREVOL_AGENT_BIN must name the mirevol-agent binary');
  assert.ok(fs.existsSync(bin), `no agent binary at ${bin}`);
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-app-data-'));
  t.after(() => fs.rmSync(out, { recursive: true, force: true }));
  const appDir = path.join(out, 'app');
  const args = ['generate', '--mock', '--topic', '计算机网络', '--text', TEXT, '--out', out,
    '--emit', 'app', '--app-dir', appDir, '--json-progress', '--force'];
  const run = spawnSync(bin, args, { encoding: 'utf8', timeout: 120000, env: { ...process.env, DEEPSEEK_API_KEY: '' } });
  const lines = (run.stdout || '').trim().split('\n');
  assert.equal(run.status, 0, `mirevol-agent ${args.slice(0, 2).join(' ')} … failed (status ${run.status}): ` +
    `${lines[lines.length - 1] || ''} ${(run.stderr || '').trim()}`);
  const result = lines.map((l) => { try { return JSON.parse(l); } catch (e) { return null; } })
    .find((e) => e && e.type === 'result');
  assert.ok(result && result.root, 'the agent reports its package folder in a result line');
  return { appDir, packageDir: path.resolve(result.root) };
}

test('the agent\'s generated data.js and kb.js load as a subject', (t) => {
  const { appDir, packageDir } = runAgent(t);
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
});
