'use strict';
// Subjects for the browser tests and the interface benchmark, written as the agent writes its
// application files (a comment, then `window.BANK=` / `window.KB=` and one JSON value), so they
// enter the page through the same parser as a generated subject; and packages of the real agent.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

// Every probe sets window.__xss when it runs; the tests assert it never does.
const XSS = {
  img: '<img src=x onerror="window.__xss=\'img\'">',
  altGt: '<img src=x alt=">" onerror="window.__xss=\'alt\'">',
  svg: '<svg onload="window.__xss=\'svg\'"><circle r="3"/></svg>',
  link: '<a href="javascript:window.__xss=\'link\'">点我</a>',
  comment: '<!--<img src=x onerror="window.__xss=\'comment\'">-->',
  script: '<script>window.__xss=\'script\'</script>',
  bold: '<b onclick="window.__xss=\'click\'" style="color:red" id="boom" data-x="1">加粗</b>',
};

const CHAPTER_PROBE = '网络基础' + XSS.img;
const SUBJECT_PROBE = '手工科目' + XSS.svg;
// Ids are text, not only numbers: one made by an import carries markup in its id.
const PROBE_ID = 'imp-"><img src=x onerror="window.__xss=\'id\'">';

const p = (s) => '<p>' + s + '</p>';
const JUDGE = [p('正确'), p('错误')];

function appFiles(bank, kb) {
  return {
    dataText: '/* Mirevol question bank (test fixture) */\nwindow.BANK=' + JSON.stringify(bank) + ';\n',
    kbText: '/* Mirevol learning material (test fixture) */\nwindow.KB=' + JSON.stringify(kb) + ';\n',
  };
}

function emptyKB(slug, title) {
  return {
    meta: { title, source: '', builtAt: '2025-01-01', counts: { plates: 0, points: 0, exam: 0, cases: 0, rkChapters: 0, essays: 0 }, slug },
    plates: [], kg: {}, cases: { pred: [], fill: [], ai: [], iot: [], plate: {} },
    rk: { overview: {}, chapters: [], caseTop: [], casePlate: {}, caseSecArr: [], essays: [], plateName: {} },
  };
}

// The hand-made subject: single, multiple and judge questions, formulas, five options, an empty
// section, and markup probes in names, ids, stems, options and explanations.
function handmadeSubject() {
  const questions = [
    [100000001, 0, 0, 'OSI 参考模型共有几层？', '', [p('5 层'), p('7 层'), p('4 层'), p('6 层')], 'B',
      'OSI 模型分七层。A．五层是教学模型；B．正确；【教材依据】第一章', '单选'],
    [100000002, 0, 0, '下列属于传输层协议的有', '', [p('TCP'), p('IP'), p('UDP'), p('ARP')], 'AC', 'TCP 与 UDP 在传输层。', '多选'],
    [100000003, 0, 0, 'TCP 是面向连接的协议。', '', JUDGE, 'A', '', '判断'],
    [100000004, 0, 1, '比值 $\\frac{a}{b}$ 与 $$x_i^2 + \\alpha$$ 的写法', '', [p('$\\sqrt{2}$'), p('B'), p('C'), p('D')], 'A',
      '公式 $\\frac{1}{2}$ 读作二分之一。', '单选'],
    [100000005, 0, 1, '标记测试 ' + XSS.img + XSS.altGt + ' 与 <<include>> 和 a<b 的文字', '',
      [p(XSS.svg + '甲'), p(XSS.link + '乙'), p(XSS.comment + '丙'), p(XSS.script + '丁')], 'D', XSS.bold + '解析' + XSS.img, '单选'],
    [PROBE_ID, 1, 0, '第五个选项 E 是正确答案', '', [p('一'), p('二'), p('三'), p('四'), p('五')], 'E', '选 E。', '单选'],
  ];
  const bank = {
    chapters: [
      { name: CHAPTER_PROBE, sections: [{ name: '分层模型', count: 3 }, { name: '传输层', count: 2 }] },
      { name: '进阶', sections: [{ name: '多选项', count: 1 }, { name: '空小节', count: 0 }] },
    ],
    questions,
    meta: { version: '1.0.0', builtAt: '2025-01-01', total: questions.length, type: 'choice', note: '', slug: 'handmade',
      title: '手工科目', subject: '网络', category: '', description: '', author: '', rights: '', license: '', source: '' },
  };
  return { name: SUBJECT_PROBE, ...appFiles(bank, emptyKB('handmade', '手工科目')) };
}

// A local date n days from today as the page computes it (the browser runs in this process's time
// zone), as YYYY-MM-DD.
function dayFromToday(n) {
  const pad = (v) => String(v).padStart(2, '0');
  const d = new Date();
  d.setHours(12, 0, 0, 0);
  d.setDate(d.getDate() + n);
  return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate());
}

// The hand-made subject as the desktop's subject store keeps a created one ("subjects/handmade"),
// with one earlier run and its cost.
function storedSubjectRecord() {
  const s = handmadeSubject();
  const bank = JSON.parse(s.dataText.slice(s.dataText.indexOf('window.BANK=') + 12).replace(/;\s*$/, ''));
  const kb = JSON.parse(s.kbText.slice(s.kbText.indexOf('window.KB=') + 10).replace(/;\s*$/, ''));
  bank.meta.sid = 'handmade';
  return {
    sid: 'handmade', subject: { id: 'handmade', name: '手工科目', domain: 'it' }, bank, kb, topic: '网络', sources: [],
    level: 'custom', select: 6, cases: 0, category: '', description: '', spent: 0.5,
    runs: [{ at: Date.UTC(2026, 0, 2, 3, 4), model: 'deepseek-chat', cost: 0.5, promptTokens: 100, completionTokens: 50, calls: 1 }],
    usage: { model: 'deepseek-chat', cost: 0.5, promptTokens: 100, completionTokens: 50, calls: 1 },
  };
}

// Learning material made by hand, hostile where content can be: markup in area, chapter, case
// and topic names, a colour that tries to leave its style, diagrams with script, styles,
// animation, links and outside pictures. Its area cases exercise the chapter rules: one names its
// chapter, one scores on a topic of the second chapter, one fits no chapter.
const HOSTILE_SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 60" onload="window.__xss=\'svgload\'">' +
  '<script>window.__xss=\'svgscript\'</script><style>rect{fill:url(http://outside.test/s.svg#x)}</style>' +
  '<foreignObject><img src=x onerror="window.__xss=\'fo\'"></foreignObject>' +
  '<animate attributeName="href" to="javascript:window.__xss=\'anim\'"/><set attributeName="onclick" to="window.__xss=\'set\'"/>' +
  '<a href="javascript:window.__xss=\'svglink\'"><text x="4" y="20">链接文字</text></a>' +
  '<image href="http://outside.test/pic.png" width="10" height="10"/><use href="http://outside.test/u.svg#a"/>' +
  '<rect width="6" height="6" fill=" url(http://outside.test/space.svg#g)"/><rect width="6" height="6" stroke="\turl(http://outside.test/tab.svg#g)"/>' +
  '<rect width="6" height="6" fill="\\75 rl(http://outside.test/escape.svg#g)"/><rect width="6" height="6" fill="&#92;75 rl(http://outside.test/entity.svg#g)"/>' +
  '<line x2="9" stroke="#000" marker-end="url(#arw) url(http://outside.test/marker.svg#m)"/>' +
  '<rect x="4" y="30" width="120" height="20" fill="#4263eb"/><text x="10" y="45" fill="#fff">图解</text></svg>';
const PNG_1PX = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const AREA_PROBE = '网络分层' + XSS.img;
const CASE_CHAPTER = '第一章 体系结构' + XSS.altGt;

function learnSubject() {
  const questions = [
    [300000001, 0, 0, 'OSI 参考模型共有几层？', '', [p('5 层'), p('7 层'), p('4 层'), p('6 层')], 'B', 'OSI 模型分七层。', '单选'],
    [300000002, 0, 0, '下列属于传输层协议的有', '', [p('TCP'), p('IP'), p('UDP'), p('ARP')], 'AC', 'TCP 与 UDP。', '多选'],
    [300000003, 0, 1, 'TCP 是面向连接的协议。', '', JUDGE, 'A', '', '判断'],
    [300000004, 1, 0, '拥塞控制的算法有几个？', '', [p('2'), p('3'), p('4'), p('5')], 'C', '四个。', '单选'],
  ];
  const bank = {
    chapters: [
      { name: CASE_CHAPTER, sections: [{ name: '分层', count: 2 }, { name: '协议', count: 1 }] },
      { name: '第二章 传输', sections: [{ name: '拥塞', count: 1 }, { name: '流量', count: 0 }] },
    ],
    questions,
    meta: { version: '1.0.0', total: questions.length, slug: 'learn-probe', title: '学习资料探针' },
  };
  const kb = emptyKB('learn-probe', '学习资料探针');
  kb.plates = [
    { id: 'p1', name: AREA_PROBE, color: 'red;background:url(http://outside.test/c.png)' },
    { id: 'p2', name: '安全 & 加密', color: '#7048e8' },
  ];
  kb.kg = {
    p1: { lead: '分层的导语：每层只依赖下一层。' + XSS.img, points: ['**TCP** 提供可靠传输' + XSS.bold, '第二条   要点'],
      exam: ['拥塞控制四个算法', XSS.link + '考点'], diagram: HOSTILE_SVG, diagramNote: '图注' + XSS.img },
    p2: { lead: '加密的导语', points: ['对称加密'], exam: [], diagram: '<img src="' + PNG_1PX + '" onerror="window.__xss=\'dimg\'">', diagramNote: '' },
  };
  kb.cases = {
    pred: [{ q: '预测案例', a: '预测答案', k: '', tag: '热门' + XSS.svg, hot: 7 }],
    fill: [{ q: '填空案例', a: '填空答案', k: '填空速记', cat: '图解' + XSS.img, svg: HOSTILE_SVG, fig: '' }],
    ai: [{ q: 'AI 案例', a: 'AI 答案', k: '', cat: '辨析', lvl: '基础' }],
    iot: [],
    plate: {
      p1: [
        { q: '第一行材料\n第二行材料', a: '答案开头</textarea><img src=x onerror="window.__xss=\'ta\'">结尾', k: '先记三点', ch: CASE_CHAPTER, sec: '分层' },
        { q: '关于拥塞控制算法的案例', a: '慢启动与拥塞避免', k: '' },
      ],
      p2: [{ q: '毫无关联的材料', a: '无', k: '' }],
    },
  };
  kb.rk.chapters = [
    { name: CASE_CHAPTER, plate: 'p1', kps: [['分层' + XSS.img, 2], ['x', 9]], total: 5, secs: 2, ch: 3, ca: 1, es: 0 },
    { name: '第二章 传输', plate: 'p1', kps: [['拥塞控制算法', 3]], total: 2, secs: 2, ch: 1, ca: 1, es: 0 },
  ];
  kb.rk.essays = ['论文题一' + XSS.img, '论文题二'];
  return { name: '学习资料探针', ...appFiles(bank, kb) };
}

// Question i's chapter and section in the large fixtures: chapters of 10 sections of 50.
const PER_SECTION = 50;
const SECTIONS_PER_CHAPTER = 10;
function placeOf(i) {
  const s = Math.floor(i / PER_SECTION);
  return [Math.floor(s / SECTIONS_PER_CHAPTER), s % SECTIONS_PER_CHAPTER];
}

// A generated-looking subject of n single-choice questions over chapters of 10 sections of 50;
// every stem holds the word 协议 so that one search hits them all.
function largeSubject(n, slug = 'large') {
  const chapters = [];
  const questions = [];
  for (let i = 0; i < n; i++) {
    const [ci, si] = placeOf(i);
    if (!chapters[ci]) chapters[ci] = { name: '第 ' + (ci + 1) + ' 章 网络', sections: [] };
    if (!chapters[ci].sections[si]) chapters[ci].sections[si] = { name: '第 ' + (si + 1) + ' 节', count: 0 };
    chapters[ci].sections[si].count++;
    questions.push([200000000 + i, ci, si, '第 ' + (i + 1) + ' 题：关于<b>协议</b>第 ' + (i % 97) + ' 条的说法，正确的是', '',
      [p('选项甲 ' + i), p('选项乙'), p('选项丙'), p('选项丁')], 'ABCD'[i % 4], '解析 ' + i + '。', '单选']);
  }
  const bank = { chapters, questions, meta: { version: '1.0.0', total: n, slug, title: '大题库 ' + n } };
  return { name: '大题库 ' + n, ...appFiles(bank, emptyKB(slug, '大题库 ' + n)) };
}

// The files of a learning-library package as the agent writes one (manifest.json and
// content/library.json), with n single-choice questions laid out as in largeSubject.
function libraryPackage(n, title = '学习库 ' + n) {
  const chapters = [];
  for (let i = 0; i < n; i++) {
    const [ci, si] = placeOf(i);
    if (!chapters[ci]) chapters[ci] = { name: '第 ' + (ci + 1) + ' 章', sections: [] };
    if (!chapters[ci].sections[si]) chapters[ci].sections[si] = { name: '第 ' + (si + 1) + ' 节', questions: [] };
    chapters[ci].sections[si].questions.push({
      id: 'q_' + i, type: 'single', stem: '第 ' + (i + 1) + ' 题：关于**协议**第 ' + (i % 97) + ' 条的说法，正确的是',
      options: ['说法甲 ' + i, '说法乙', '说法丙', '说法丁'], answer: ['B'], analysis: '解析 ' + i + '：乙正确。',
      difficulty: '中', tags: ['协议'],
    });
  }
  const library = { schema: 'plexa/v1', meta: { title, subject: title, slug: 'lib-' + n }, chapters, knowledge: { plates: [] } };
  return {
    'manifest.json': JSON.stringify({ format: 'plexa-pack/v1', title, version: '1.0.0' }),
    'content/library.json': JSON.stringify(library),
  };
}

// Notes on computer networks long enough for the agent's minimum content (`generate --mock`).
const NETWORK_NOTES = [
  '# 计算机网络',
  '## 分层模型',
  'OSI 参考模型把网络通信分为七层：物理层、数据链路层、网络层、传输层、会话层、表示层和应用层。',
  '每一层只依赖下一层提供的服务，并向上一层提供服务，层与层之间通过接口交换数据单元。',
  'TCP/IP 模型把这些层合并为四层：网络接口层、网际层、传输层和应用层，是互联网实际使用的模型。',
  '物理层传送比特流，数据链路层以帧为单位并负责差错检测，网络层以分组为单位负责寻址与路由选择。',
  '## 传输层',
  'TCP 提供面向连接的可靠传输：通过三次握手建立连接，通过确认、重传和滑动窗口保证数据按序无差错到达。',
  'TCP 还有流量控制和拥塞控制，慢启动、拥塞避免、快重传和快恢复是拥塞控制的四个经典算法。',
  'UDP 无连接、不保证可靠交付，首部只有八个字节，开销小、时延低，适合实时音视频、域名查询等场景。',
  '端口号用来区分同一主机上的不同应用进程，知名端口的范围是零到一千零二十三，例如 HTTP 使用八十端口。',
  '## 应用层',
  '应用层协议规定了应用进程之间交换报文的格式和规则，常见的有 HTTP、FTP、SMTP、DNS 和 DHCP。',
  'DNS 把域名解析为 IP 地址，通常使用 UDP 的五十三端口；查询可以是递归查询，也可以是迭代查询。',
].join('\n') + '\n';

// A learning-library package folder written by the real agent (`generate --mock`), moved to dir.
function agentPackage(dir) {
  const bin = process.env.MIREVOL_AGENT_BIN;
  assert.ok(bin && fs.existsSync(bin), `MIREVOL_AGENT_BIN must name the built mirevol-agent (got ${bin})`);
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-e2e-pack-'));
  const run = spawnSync(bin, ['generate', '--mock', '--topic', '计算机网络', '--text', NETWORK_NOTES, '--out', out, '--force'],
    { encoding: 'utf8', timeout: 120000, env: { ...process.env, DEEPSEEK_API_KEY: '' } });
  assert.equal(run.status, 0, String(run.stderr));
  const pack = fs.readdirSync(out).find((n) => fs.existsSync(path.join(out, n, 'manifest.json')));
  assert.ok(pack, 'the agent wrote a package folder');
  fs.renameSync(path.join(out, pack), dir);
}

// The agent's own application files for a small topic (`generate --mock --emit app`); with
// cases, its knowledge areas carry that many case studies.
function agentSubject(cases = 0) {
  const bin = process.env.MIREVOL_AGENT_BIN;
  assert.ok(bin && fs.existsSync(bin), `MIREVOL_AGENT_BIN must name the built mirevol-agent (got ${bin})`);
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-e2e-agent-'));
  const appDir = path.join(out, 'app');
  const args = ['generate', '--mock', '--topic', '计算机网络', '--text', NETWORK_NOTES, '--out', out,
    '--emit', 'app', '--app-dir', appDir, '--json-progress', '--force'];
  if (cases) args.push('--cases', String(cases));
  const run = spawnSync(bin, args, { encoding: 'utf8', timeout: 120000, env: { ...process.env, DEEPSEEK_API_KEY: '' } });
  const last = (run.stdout || '').trim().split('\n').pop();
  assert.equal(run.status, 0, `mirevol-agent generate --mock failed (status ${run.status}): ${last} ${(run.stderr || '').trim()}`);
  return {
    name: '计算机网络',
    dataText: fs.readFileSync(path.join(appDir, 'data.js'), 'utf8'),
    kbText: fs.readFileSync(path.join(appDir, 'kb.js'), 'utf8'),
  };
}

module.exports = {
  NETWORK_NOTES, agentPackage, agentSubject, learnSubject, AREA_PROBE, CASE_CHAPTER, XSS, CHAPTER_PROBE, SUBJECT_PROBE, PROBE_ID, handmadeSubject, storedSubjectRecord, dayFromToday, largeSubject, libraryPackage, appFiles, emptyKB };
