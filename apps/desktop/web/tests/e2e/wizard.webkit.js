'use strict';
// The subject wizard inside the real desktop program (WebKitGTK under Xvfb through WebKitWebDriver)
// with the real agent on the model road against the scripted fake DeepSeek server: a subject
// created end to end (sources from the native open dialog, the agent's outline edited and
// confirmed), adjusted through the one-shot road, and a live session cancelled by leaving.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawn, execFileSync } = require('node:child_process');
const { startDriver, Session, waitingUpTo, xdo } = require('../../../shell/tests/gui/webdriver.js');

const BIN = process.env.MIREVOL_BIN;
const AGENT = process.env.MIREVOL_AGENT_BIN;
const FAKE = path.resolve(__dirname, '../../../../../services/learning-agent/tests/support/fake_deepseek.py');
const KEY = 'sk-desktop-wizard-0042';
const SHOTS = process.env.MIREVOL_SCREENSHOTS || path.join(os.tmpdir(), 'mirevol-screenshots');
const waitFor = waitingUpTo(90000);

let root, notesFile, driver, session, fake, fakeLog;

// The model's outline: two chapters of two sections; the question calls fail (HTTP 500), and
// every other call gets an answer the agent cannot use, so it makes those parts up offline (and
// counts them).
function fakeScript() {
  const section = (name) => ({ name, summary: '本节要点', weight: 3, points: ['**叶绿体**：光合作用的场所（关联：光反应）', '**光能**：转化为化学能（关联：ATP）'] });
  const outline = {
    title: '光合作用', subject: '生物', category: '校内课程', description: '光合作用的过程',
    chapters: [
      { name: '光反应', summary: '主线', weight: 3, sections: [section('场所'), section('过程')] },
      { name: '暗反应', summary: '主线', weight: 3, sections: [section('固定'), section('还原')] },
    ],
  };
  return { rules: [
    { match: '资深课程设计师', responses: [{ content: JSON.stringify(outline), usage: { prompt_tokens: 1200, completion_tokens: 800 } }] },
    { match: '命题专家', responses: [{ status: 500, body: 'down' }] },
    { responses: [{ content: '正常' }] },
  ] };
}

function startFake(dir) {
  const script = path.join(dir, 'script.json');
  fakeLog = path.join(dir, 'requests.jsonl');
  fs.writeFileSync(script, JSON.stringify(fakeScript()));
  fake = spawn('python3', [FAKE, script, fakeLog], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: fake.stdout });
    rl.once('line', (l) => resolve(Number(l)));
    fake.once('exit', (c) => reject(new Error('fake DeepSeek ended: ' + c)));
  });
}

// WebKitWebDriver now and then fails to read a result while the page re-renders: ask again once
// the page has painted a frame, so that the re-render is over.
async function js(body, ...args) {
  for (let i = 0; ; i++) {
    try { return await session.run(body, ...args); } catch (e) {
      if (i >= 3 || !/Could not parse script result/.test(e.message)) throw e;
      await session.runAsync('const done = arguments[0]; requestAnimationFrame(() => setTimeout(done, 0));');
    }
  }
}
const inPage = (body, ...args) => session.inPage(body, ...args);
const click = (sel) => js('document.querySelector(arguments[0]).click(); return null;', sel);
const fill = (sel, v) => js(`const el = document.querySelector(arguments[0]); el.value = arguments[1];
  el.dispatchEvent(new Event('input', { bubbles: true })); return null;`, sel, v);
const text = (sel) => js('const el = document.querySelector(arguments[0]); return el ? el.textContent : null;', sel);
// Rendered boxes, so that fixed-position layers (the confirmation) count too.
const visible = (sel) => js(`const el = document.querySelector(arguments[0]);
  return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';`, sel);
// The web view as it shows now; `screen` takes the whole X screen (the native dialog is no part
// of the page).
async function shot(name, screen = false) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const file = path.join(SHOTS, `desktop-wizard-${name}.png`);
  if (screen) { execFileSync('import', ['-window', 'root', file]); return; }
  // Two frames, so that the view has painted the last change before it is taken.
  await inPage('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  fs.writeFileSync(file, await session.screenshot());
}
const toastIs = (re) => waitFor('the toast ' + re, async () => re.test((await text('#toast')) || ''));

// Agents of this test's run (their environment names our home folder), by command.
function agentsRunning(command) {
  let n = 0;
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      if (!cmd[0] || !cmd[0].endsWith('mirevol-agent') || (command && cmd[1] !== command)) continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${root}`)) n++;
    } catch (_) { /* ended meanwhile */ }
  }
  return n;
}
const liveSessions = () => agentsRunning('interact');

// The run folders the desktop side made for the agent, oldest first.
const runFolders = () => {
  const dir = path.join(root, 'data', 'com.mirevol.app', 'mirevol-agent');
  return fs.readdirSync(dir).filter((n) => n.startsWith('run-')).sort()
    .map((n) => ({ name: n, dir: path.join(dir, n), files: fs.readdirSync(path.join(dir, n)) }));
};

before(async () => {
  assert.ok(BIN && AGENT, 'MIREVOL_BIN and MIREVOL_AGENT_BIN name the programs');
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-e2e-wizard-'));
  const port = await startFake(root);
  const env = { ...process.env, XDG_DATA_HOME: path.join(root, 'data'), XDG_RUNTIME_DIR: path.join(root, 'run'), HOME: root,
    MIREVOL_AGENT_BIN: AGENT };
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  // GTK's own settings from a key file in this home (no dconf without a session bus): the open
  // dialog starts in the program's folder instead of the recent files.
  env.GSETTINGS_BACKEND = 'keyfile';
  fs.mkdirSync(path.join(root, '.config', 'glib-2.0', 'settings'), { recursive: true });
  fs.writeFileSync(path.join(root, '.config', 'glib-2.0', 'settings', 'keyfile'),
    "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
  // The AI settings point at the fake service; the key is typed in the wizard.
  const stateDir = path.join(env.XDG_DATA_HOME, 'com.mirevol.app', 'state');
  fs.mkdirSync(stateDir, { recursive: true });
  fs.writeFileSync(path.join(stateDir, 'state.json'), JSON.stringify({ ai: { model: 'deepseek-chat', base: 'http://127.0.0.1:' + port } }));
  const notes = Array.from({ length: 40 }, (_, i) => `第${i + 1}条：光合作用把光能转化为化学能，叶绿体是进行光合作用的场所，因此植物需要光照。`).join('\n');
  // The notes alone in the program's working folder, where the open dialog starts.
  const sources = path.join(root, 'sources');
  fs.mkdirSync(sources);
  notesFile = path.join(sources, 'photosynthesis-notes.md');
  fs.writeFileSync(notesFile, '# 光合作用\n\n' + notes + '\n');
  driver = await startDriver(env, { cwd: sources });
  session = await Session.create(driver, BIN);
  await session.setTimeouts(90000);
  await waitFor('the page', async () => (await js('return document.documentElement.getAttribute("data-ready")')) === '1');
});

after(async () => {
  if (session) await session.close();
  if (driver) driver.proc.kill();
  // The fake service stops when its input closes.
  if (fake) { fake.stdin.end(); await new Promise((r) => fake.exitCode === null ? fake.once('exit', r) : r()); }
});

const dialogWindow = () => {
  try { return xdo('search', '--onlyvisible', '--name', '^选择学习资料$').split('\n')[0]; } catch (_) { return null; }
};

// Answers the GTK open dialog as a person does who finds the file already selected: the dialog
// starts in the program's folder (startup-mode "cwd", set in before()), which holds only the
// notes, so its first row is the file, and Alt+O presses 打开. Typing a path was not safe: on a
// loaded machine keys were lost while the location entry opened, and a retyped path could not
// tell what the entry already held. A press that comes while the dialog is still loading its
// folder or taking the focus does nothing, so it is pressed again until the dialog has gone; a
// press more than needed reaches the page, which has no Alt+O.
async function pickFile(file, shotName) {
  await click('[data-act="mk-pick"]');
  const dialog = await waitFor('the open dialog', dialogWindow);
  if (shotName) await shot(shotName, true);
  for (let presses = 0; dialogWindow(); presses++) {
    if (presses >= 8) throw new Error(`the open dialog stayed open through ${presses} presses of Alt+O`);
    try {
      xdo('windowfocus', '--sync', dialog);
      xdo('key', 'alt+o');
    } catch (_) { continue; /* the dialog closed meanwhile */ }
    try { await waitFor('the open dialog to close', () => !dialogWindow(), 20000); } catch (_) { /* pressed again */ }
  }
  await waitFor('the picked file', async () => (await text('#mkFileList li span')) === path.basename(file));
}

test('a subject is created through the wizard with the real agent, then adjusted, and a live session is cancelled', async () => {
  await click('#viewHome [data-act="subject-new"]');
  await waitFor('the key prompt', () => visible('#mkKey'));
  await fill('#mkName', '光合作用');
  await fill('#mkTopic', '帮我整理一套光合作用考点');
  await pickFile(notesFile, 'step1-dialog');
  await shot('step1-basic');

  // The key is tested against the service before it is kept.
  await fill('#mkKeyIn', KEY);
  await click('#mkKeySaveBtn');
  await toastIs(/^Key 已验证并保存$/);

  // Step 2: the agent's outline arrives through the interactive session.
  await click('#mkNext');
  await waitFor('the outline', () => visible('#mkoList .mko-in'));
  const names = await js('return Array.from(document.querySelectorAll("#mkoList .mko-in"), (e) => e.value)');
  assert.equal(names.length, 2);
  assert.match(names[0], /光反应$/);
  assert.equal(await text('#mkoMeta'), '2 章 · 4 节');
  assert.equal(liveSessions(), 1);
  await fill('#mkoList .mko-in[data-ch="1"]', '暗反应（卡尔文循环）');
  await shot('step2-outline');
  await click('#mkNext');
  await fill('#mkSelect', '8');
  await fill('#mkCases', '2');
  await shot('step3-settings');
  // What the run shows while it goes on: each progress line, and whether 上一步 could be pressed.
  await js(`window.__runSeen = { lines: [], prevActive: 0 };
    new MutationObserver(() => {
      const msg = document.getElementById('mkProgMsg').textContent;
      const seen = window.__runSeen;
      if (msg && seen.lines[seen.lines.length - 1] !== msg) seen.lines.push(msg);
      if (document.getElementById('mkPage').getAttribute('aria-busy') === 'true' && !document.getElementById('mkPrev').disabled) seen.prevActive++;
    }).observe(document.getElementById('mkPage'), { subtree: true, childList: true, characterData: true, attributes: true });
    return null;`);
  await click('#mkStart');
  // The question calls failed: the subject stands, and the message says so.
  await toastIs(/^已创建科目「光合作用」 · 本次约 ¥\d+\.\d\d（累计 ¥\d+\.\d\d） · [1-9]\d* 次模型调用失败，已用离线生成的内容代替$/);
  const seen = await js('return window.__runSeen;');
  assert.equal(seen.prevActive, 0, '上一步 stays disabled while the run goes on');
  assert.ok(seen.lines.some((l) => /^生成案例 · 并行生成 2 个案例 · \d+%$/.test(l)), 'the cases stage shows its label: ' + seen.lines.join(' | '));
  assert.ok(!seen.lines.some((l) => /^[a-z]+ · /.test(l)), 'no stage shows its raw key: ' + seen.lines.join(' | '));
  assert.equal(await visible('#viewCreate'), false);
  await waitFor('the session to end', () => liveSessions() === 0);

  // The subject is on the home page and stored with its run and cost.
  await click('#subjPill');
  await waitFor('the home page', () => visible('#viewHome'));
  const sid = await js('const c = Array.from(document.querySelectorAll("#viewHome .scard")).find((e) => e.querySelector(".sc-name").textContent === "光合作用"); return c ? c.dataset.k : null;');
  assert.ok(sid, 'the new subject has a card');
  await shot('home');
  const rec = await inPage('return JSON.parse(await window.__MIREVOL__.core.invoke("subject_read", { sid: args[0] }));', sid);
  assert.equal(rec.bank.chapters.length, 2);
  assert.match(rec.bank.chapters[1].name, /暗反应（卡尔文循环）/, 'the edited outline was used');
  // The confirmed counts reached the agent: 8 choice questions besides the 2 cases.
  assert.equal(rec.bank.questions.length, 8);
  assert.equal(rec.runs.length, 1);
  assert.ok(rec.usage.promptTokens >= 1200 && rec.spent > 0, 'the run is priced');
  assert.ok(rec.usage.failures > 0, 'the record counts the failed calls');
  // The questions made offline read as plain text, without the points' Markdown markers.
  for (const q of rec.bank.questions) {
    for (const t of [q[3], ...q[5]]) assert.doesNotMatch(t, /\*\*|关联：/, 'offline question text ' + t);
  }
  assert.equal(JSON.stringify(rec).includes(KEY), false);
  const requests = fs.readFileSync(fakeLog, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.ok(requests.every((r) => r.headers.some(([n, v]) => n.toLowerCase() === 'authorization' && v === 'Bearer ' + KEY)));

  // Adjust: the subject's own outline and cost line, then the one-shot road.
  await click(`.sc-more[data-k="${sid}"]`);
  await click(`.sc-menu [data-act="subject-ai"][data-k="${sid}"]`);
  await waitFor('the adjust page', async () => (await text('#mkTitle')) === 'AI 调整科目');
  assert.match(await text('#mkoCost'), /^最近一次 ¥\d+\.\d\d（deepseek-chat · 输入 \d+ \/ 输出 \d+ tokens）· 累计 ¥\d+\.\d\d$/);
  const chapterNames = rec.bank.chapters.map((c) => c.name);
  assert.deepEqual(await js('return Array.from(document.querySelectorAll("#mkoList .mko-in"), (e) => e.value)'), chapterNames);
  assert.deepEqual(await js('return Array.from(document.querySelectorAll("#mkFileList li span"), (e) => e.title)'),
    [notesFile], 'the stored sources come back');
  await fill('#mkAdjust', '第 2 章多出对比题');
  await shot('adjust');
  await click('#mkStart');
  await toastIs(/^已更新科目「光合作用」 · 本次约 ¥\d+\.\d\d（累计 ¥\d+\.\d\d） · [1-9]\d* 次模型调用失败，已用离线生成的内容代替$/);
  const again = await inPage('return JSON.parse(await window.__MIREVOL__.core.invoke("subject_read", { sid: args[0] }));', sid);
  assert.equal(again.runs.length, 2);
  assert.ok(again.spent > rec.spent);
  assert.deepEqual(again.bank.chapters.map((c) => c.name), chapterNames);
  // la_generate's run folder holds the outline as shown and the note; no session was started.
  const oneShot = runFolders().filter((r) => !r.name.startsWith('run-int-'));
  assert.equal(oneShot.length, 1);
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(oneShot[0].dir, 'outline.json'), 'utf8')).chapters.map((c) => c.name), chapterNames);
  assert.match(fs.readFileSync(path.join(oneShot[0].dir, 'adjust-note.md'), 'utf8'), /第 2 章多出对比题/);
  assert.equal(runFolders().filter((r) => r.name.startsWith('run-int-')).length, 1);
  assert.equal(agentsRunning(), 0);

  // Cancel: a live session ends when the wizard is left.
  await click('#subjPill');
  await click('#viewHome [data-act="subject-new"]');
  await fill('#mkName', '取消测试');
  await fill('#mkTopic', '光合作用');
  await pickFile(notesFile);
  await click('#mkNext');
  await waitFor('the outline', () => visible('#mkoList .mko-in'));
  assert.equal(liveSessions(), 1);
  await click('[data-act="mk-back"]');
  await waitFor('the confirmation', () => visible('#cfm'));
  await click('#cfm [data-cfm="yes"]');
  await waitFor('the agent to stop', () => liveSessions() === 0);
  assert.equal(await visible('#mkErr'), false, 'a cancellation shows no error');
  assert.equal(await js('return document.querySelectorAll("#viewHome .scard").length'), 1);
  assert.equal(agentsRunning(), 0, 'no agent is left');
});
