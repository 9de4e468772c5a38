// The real program under Xvfb, driven through WebKitWebDriver: window, page bridge, the agent it
// finds, store on disk, permissions, events, dialogs with the export writer, import folders, fetches through curl,
// the DeepSeek key without a credential service, single instance, deep-link imports of a package,
// cold start with an import link, no display.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const { startDriver, Session, sleep, waitFor, xdo, startSoundServer, programHome } = require('./webdriver.js');

const BIN = process.env.MIREVOL_BIN;
const TITLE = 'Mirevol · AI 智能学习';

const scenarioRoots = [];

function scenarioEnv(name) {
  const home = programHome(`mirevol-gui-${name}-`);
  scenarioRoots.push(home.root);
  fs.mkdirSync(path.join(home.root, 'Documents'));
  return home;
}

// Ends a child process and resolves once it has exited.
function stopped(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve();
  const gone = new Promise((resolve) => proc.once('exit', resolve));
  proc.kill();
  return gone;
}


function mainWindow() {
  return waitFor('the main window', () => {
    try { return xdo('search', '--onlyvisible', '--name', `^${TITLE}$`).split('\n')[0]; } catch (_) { return null; }
  });
}

// Processes of our binary that share this scenario's data folder. A child the program has forked
// is one of them until it runs its own program, a while on a loaded machine: it is not counted.
function instancesOf(env) {
  const ours = new Map();  // pid → parent pid
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) !== fs.realpathSync(BIN)) continue;
      const environ = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (!environ.includes(`XDG_DATA_HOME=${env.XDG_DATA_HOME}`)) continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      ours.set(pid, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch (_) { /* gone or not ours */ }
  }
  return [...ours.values()].filter((parent) => !ours.has(parent)).length;
}

const invoke = (s, cmd, args) => s.runAsync(
  `const [cmd, args, done] = arguments;
   window.__MIREVOL__.core.invoke(cmd, args).then((v) => done({ ok: v }), (e) => done({ err: e }));`, cmd, args);

const page = (s, body, ...args) => s.inPage(body, ...args);

let driver;
let session;
let main;

before(async () => {
  assert.ok(BIN, 'MIREVOL_BIN names the program');
  main = scenarioEnv('main');
  driver = await startDriver(main.env);
  session = await Session.create(driver, BIN);
  await session.setTimeouts(60000);
  await waitFor('the page', async () => (await session.run('return document.readyState')) === 'complete');
});

after(async () => {
  if (session) await session.close();
  if (driver) await stopped(driver.proc);
  for (const root of scenarioRoots) {
    try { fs.rmSync(root, { recursive: true, force: true, maxRetries: 5 }); } catch (_) { /* a helper process still writes */ }
  }
});

test('the window has its title and sizes and opens centred', async () => {
  assert.equal(await session.title(), TITLE);
  assert.equal(await session.url(), 'mirevol-app://app/index.html');
  const win = await mainWindow();
  const geometry = xdo('getwindowgeometry', win);
  assert.match(geometry, /Geometry: 1180x860/);
  const [sw, sh] = xdo('getdisplaygeometry').split(' ').map(Number);
  assert.match(geometry, new RegExp(`Position: ${(sw - 1180) / 2},${(sh - 860) / 2} `));
  const hints = execFileSync('xprop', ['-id', win, 'WM_NORMAL_HINTS', '_NET_WM_NAME', '_NET_WM_ICON'], { encoding: 'utf8' });
  assert.match(hints, /program specified minimum size: 390 by 560/);
  assert.doesNotMatch(hints, /maximum size/);
  assert.match(hints, /_NET_WM_NAME\(UTF8_STRING\) = "Mirevol · AI 智能学习"/);
  assert.match(hints, /Icon \(32 x 32\)/);
});

test('bridge calls from the page reach the native side', async () => {
  assert.deepEqual(await invoke(session, 'core_version', {}), { ok: '1.0.0' });
  assert.deepEqual(await invoke(session, 'app_version', {}), { ok: '1.0.8' });
  assert.deepEqual(await page(session, 'return await window.__MIREVOL__.app.getVersion();'), '1.0.8');
  assert.deepEqual(await invoke(session, 'subject_write', { contents: 'x' }),
    { err: '命令 subject_write 的参数 sid 无效：缺少这个必需的参数' });
  assert.deepEqual(await invoke(session, 'State_read', {}), { err: '找不到命令 State_read' });
});

test('the page finds the build\'s own agent through la_detect', async () => {
  const r = await invoke(session, 'la_detect', {});
  const agent = path.resolve(path.dirname(fs.realpathSync(BIN)), '../../../services/learning-agent/mirevol-agent');
  assert.equal(fs.realpathSync(r.ok.bin), agent);
  assert.deepEqual({ ...r.ok, bin: agent }, {
    backend: 'native', bin: agent, cli: '', interactive: true, node: '', ok: true, reason: '', version: '',
  });
});

test('the store round trip through DURABLE lands in state/ on disk', async () => {
  const result = await page(session, `
    const big = 'x'.repeat(100 * 1024) + '学';
    const name = blobName('edit-', 'abc');
    const writes = await Promise.all([
      DURABLE.stateWrite(JSON.stringify({ at: 1, data: big })),
      DURABLE.subjectWrite('abc', '{"sid":"abc"}'),
      DURABLE.blobWrite(name, 'overlay'),
      DURABLE.subjectWrite('../evil', 'x'),
    ]);
    return { writes, name, state: JSON.parse(await DURABLE.stateRead()).data === big,
             list: await DURABLE.subjectList(), blob: await DURABLE.blobRead(name),
             missing: await DURABLE.subjectRead('nope') };`);
  assert.deepEqual(result, {
    writes: [true, true, true, false], name: 'edit-1a47e90b-abc', state: true,
    list: ['abc'], blob: 'overlay', missing: null,
  });
  assert.equal(JSON.parse(fs.readFileSync(path.join(main.state, 'state.json'), 'utf8')).at, 1);
  assert.equal(fs.readFileSync(path.join(main.state, 'subjects', 'abc.json'), 'utf8'), '{"sid":"abc"}');
  assert.equal(fs.readFileSync(path.join(main.state, 'blobs', 'edit-1a47e90b-abc.json'), 'utf8'), 'overlay');
  assert.deepEqual(fs.readdirSync(path.join(main.state, 'subjects')), ['abc.json']);
});

// Answers of some hundred kilobytes one after another: made as JavaScript values in the program's
// process they corrupted WebKit's heap there within a few hundred reads.
test('a thousand long answers in a row arrive whole and leave the program running', async () => {
  await page(session, `
    window.__longState = JSON.stringify({ at: 2, data: '学'.repeat(50 * 1024) });
    await window.__MIREVOL__.core.invoke('state_write', { contents: window.__longState });`);
  // In batches, so that a slow (sanitizer) build on a loaded machine stays within each script's bound.
  let whole = 0;
  for (let batch = 0; batch < 20; batch++) {
    whole += await page(session, `
      let whole = 0;
      for (let i = 0; i < 50; i++) if (await window.__MIREVOL__.core.invoke('state_read', {}) === window.__longState) whole++;
      return whole;`);
  }
  assert.equal(whole, 1000);
  assert.deepEqual(await invoke(session, 'app_version', {}), { ok: '1.0.8' });
});

test('facility commands outside the permission table are refused', async () => {
  for (const cmd of ['dialog.ask', 'dialog.confirm', 'deep_link.get_current', 'window.set_size', 'window.hide', 'app.exit']) {
    assert.deepEqual(await invoke(session, cmd, {}),
      { err: `不允许调用命令 ${cmd}：页面没有这个命令的权限` }, cmd);
  }
  assert.match(xdo('getwindowgeometry', await mainWindow()), /Geometry: 1180x860/);
});

test('the page is locked to its own origin and scripts', async () => {
  const r = await page(session, `
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.body.appendChild(s);
    let frozen = true;
    try { window.__MIREVOL__.core = null; } catch (_) {}
    frozen = typeof window.__MIREVOL__.core.invoke === 'function' && Object.isFrozen(window.__MIREVOL__);
    return { inline: window.__inlineRan === true, secure: window.isSecureContext, frozen };`);
  assert.deepEqual(r, { inline: false, secure: true, frozen: true });
  // The shell answers a navigation's policy request at once, and the page's next bridge call
  // reaches it after that request: once the call is answered, the navigation has been decided.
  const left = await page(session, `
    window.__stayed = true;
    location.href = 'https://example.invalid/';
    await new Promise((r) => setTimeout(r, 0));
    await window.__MIREVOL__.core.invoke('app_version', {});
    return null;`);
  assert.equal(left, null);
  assert.equal(await session.url(), 'mirevol-app://app/index.html');
  assert.equal(await session.run('return window.__stayed === true'), true, 'the page was not replaced');
});

test('native dialogs answer the page: a path when chosen, null when cancelled', async () => {
  const ask = (call) => session.run(`window.__dialog = 'pending';
    ${call}.then((v) => { window.__dialog = v; }, (e) => { window.__dialog = 'rejected: ' + e; }); return null;`);
  const answer = () => waitFor('the dialog answer', async () => {
    const v = await session.run('return window.__dialog');
    return v === 'pending' ? null : { v };
  });
  const dialogWindow = (title) => waitFor('the dialog', () => {
    try { return xdo('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0]; } catch (_) { return null; }
  });

  await ask("window.__MIREVOL__.dialog.save({ title: '导出考卷', defaultPath: 'paper.doc', filters: [{ name: 'DOC', extensions: ['doc'] }] })");
  xdo('windowfocus', '--sync', await dialogWindow('导出考卷'));
  xdo('key', 'Return');
  const paper = path.join(main.root, 'Documents', 'paper.doc');
  assert.deepEqual(await answer(), { v: paper });
  // The export writer takes the path the dialog answered, and no other.
  assert.deepEqual(await invoke(session, 'write_export_file', { path: paper, contents: '<p>考卷</p>' }), { ok: paper });
  assert.equal(fs.readFileSync(paper, 'utf8'), '<p>考卷</p>');
  const other = path.join(main.root, 'other.doc');
  assert.deepEqual(await invoke(session, 'write_export_file', { path: other, contents: 'x' }),
    { err: '只能保存到保存对话框选择的位置' });
  assert.equal(fs.existsSync(other), false);

  await ask("window.__MIREVOL__.dialog.open({ title: '选择学习资料', multiple: true })");
  xdo('windowfocus', '--sync', await dialogWindow('选择学习资料'));
  xdo('key', 'Escape');
  assert.deepEqual(await answer(), { v: null });
});

test('an import folder reaches the page as records whose bytes it fetches once each, hidden entries left out', async () => {
  const lib = path.join(main.root, 'lib one');
  fs.mkdirSync(path.join(lib, 'content'), { recursive: true });
  fs.writeFileSync(path.join(lib, 'manifest.json'), '{"m":1}');
  fs.writeFileSync(path.join(lib, 'content', 'library.json'), '{}');
  fs.writeFileSync(path.join(lib, '.DS_Store'), 'junk');
  // The bytes of every record's address, then what a second fetch of it and a made-up address answer.
  const r = await page(session, `
    const list = await window.__MIREVOL__.core.invoke('read_import_path', { root: args[0] });
    const read = async (url) => { const res = await fetch(url, { cache: 'no-store' }); return [res.status, await res.text()]; };
    const out = [];
    for (const rec of list) out.push({ path: rec.path, keys: Object.keys(rec).sort(), first: await read(rec.url), again: await read(rec.url) });
    out.sort((a, b) => a.path.localeCompare(b.path));
    return { out, madeUp: await read('/import-file/' + '0'.repeat(32)), notAToken: await read('/import-file/x') };`, lib);
  assert.deepEqual(r, {
    out: [
      { path: 'content/library.json', keys: ['path', 'url'], first: [200, '{}'], again: [404, ''] },
      { path: 'manifest.json', keys: ['path', 'url'], first: [200, '{"m":1}'], again: [404, ''] },
    ],
    madeUp: [404, ''],
    notAToken: [404, ''],
  });
  // A file changed for another after the listing is not served: the page gets the read error.
  const swapped = await page(session, `
    const list = await window.__MIREVOL__.core.invoke('read_import_path', { root: args[0] });
    return list.map((rec) => rec.url);`, path.join(lib, 'manifest.json'));
  fs.writeFileSync(path.join(lib, 'manifest.new'), 'other');
  fs.renameSync(path.join(lib, 'manifest.new'), path.join(lib, 'manifest.json'));
  const [status, text] = await page(session, `
    const res = await fetch(args[0], { cache: 'no-store' });
    return [res.status, await res.text()];`, swapped[0]);
  assert.equal(status, 500);
  // The system's error text follows in the program's own locale.
  assert.ok(text.startsWith(`读取 ${path.join(lib, 'manifest.json')} 失败：`) && text.length > `读取 ${path.join(lib, 'manifest.json')} 失败：`.length, text);
  assert.deepEqual(await invoke(session, 'read_import_path', { root: path.join(lib, 'missing') }), { err: '路径不存在' });
});

test('a fetch through curl hands the page the body as base64', async () => {
  const http = require('node:http');
  const server = http.createServer((req, res) => {
    if (req.url === '/bank.json') {
      res.end(JSON.stringify({ ua: req.headers['user-agent'], name: '题库' }));
    } else {
      res.statusCode = 404;
      res.end('missing');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    const r = await invoke(session, 'http_fetch_b64', { url: `${base}/bank.json` });
    assert.deepEqual(JSON.parse(Buffer.from(r.ok, 'base64').toString('utf8')), { ua: 'Mirevol/1.0', name: '题库' });
    assert.deepEqual(await invoke(session, 'http_fetch_b64', { url: `${base}/gone` }),
      { err: '网络请求失败，请检查网络或题库地址' });
  } finally {
    server.close();
  }
});

test('without a credential service the DeepSeek key lasts for the session and never reaches disk', async () => {
  const key = 'sk-gui-5e1f0a7c9d3b';
  const r = await page(session, `
    const s = window.__MIREVOL__.secret;
    const status = await s.status();
    const before = await s.get();
    const set = await s.set(args[0]);
    const got = await s.get();
    const notText = await s.set(42).then(() => 'resolved', (e) => e);
    const deleted = await s.delete();
    const after = await s.get();
    await s.set(args[0]);
    return { status, before, set, got, notText, deleted, after };`, key);
  assert.deepEqual(r, {
    status: { persistent: false }, before: null, set: null, got: key,
    notText: 'secret.set needs the key as text in `value`', deleted: null, after: null,
  });

  const holders = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile() && fs.readFileSync(p).includes(key)) holders.push(p);
    }
  };
  walk(main.root);
  assert.deepEqual(holders, [], 'no file holds the key');
  assert.match(driver.stderr(), /the DeepSeek key is kept in memory for this session only/);
  assert.ok(!driver.stderr().includes(key), 'the log does not hold the key');
});

test('a second launch leaves one process, brings the window forward and hands over its link', async () => {
  const win = await mainWindow();
  // Take the focus away with another X client's window.
  const other = spawn('xmessage', ['-name', 'focus-thief', 'focus thief'], { stdio: 'ignore' });
  try {
    const thief = await waitFor('the other window', () => {
      try { return xdo('search', '--onlyvisible', '--classname', 'focus-thief').split('\n')[0]; } catch (_) { return null; }
    });
    xdo('windowfocus', '--sync', thief);
    assert.equal(xdo('getwindowfocus'), thief);

    await page(session, `
      window.__imports = [];
      await DESKTOP_EVENTS.listen('mirevol://import', (e) => window.__imports.push(e.payload));
      return true;`);
    const lib = fs.mkdtempSync(path.join(main.root, 'lib one-'));
    const link = 'mirevol://import?path=' + encodeURIComponent(lib);
    // A runtime folder of its own: one data folder still has one instance.
    const otherRun = fs.mkdtempSync(path.join(main.root, 'run-'));
    const second = spawnSync(BIN, [link], { env: { ...main.env, XDG_RUNTIME_DIR: otherRun }, timeout: 15000 });
    assert.equal(second.status, 0, String(second.stderr));
    assert.equal(instancesOf(main.env), 1);

    const imports = await waitFor('the import event', async () => {
      const got = await session.run('return window.__imports');
      return got.length ? got : null;
    });
    assert.deepEqual(imports, [{ path: lib }]);
    await waitFor('the focus', () => xdo('getwindowfocus') === win);
    // The page handles the event and takes the kept copy, so that no later take imports it again.
    await waitFor('the page to take the kept path', async () =>
      (await invoke(session, 'take_pending_import', {})).ok === null);

    // A link that names nothing changes nothing. Links reach the page in the order they come, so
    // the event of a good link sent after it is the sign that it has been dealt with.
    spawnSync(BIN, ['mirevol://import?path=/no/such/folder'], { env: main.env, timeout: 15000 });
    const lib2 = fs.mkdtempSync(path.join(main.root, 'lib two-'));
    spawnSync(BIN, ['mirevol://import?path=' + encodeURIComponent(lib2)], { env: main.env, timeout: 15000 });
    const after = await waitFor('the second import event', async () => {
      const got = await session.run('return window.__imports');
      return got.length > 1 ? got : null;
    });
    assert.deepEqual(after, [{ path: lib }, { path: lib2 }]);
    await waitFor('the page to take the second path', async () =>
      (await invoke(session, 'take_pending_import', {})).ok === null);
  } finally {
    other.kill();
  }
});

// Local clients that connect to the instance socket and send nothing: the window goes on
// answering, each one is let go after the read bound, all at about the same time (read side by
// side, off the event loop), and a real second launch among them still gets through.
test('ten silent clients on the instance socket do not hold the window', async () => {
  const net = require('node:net');
  const socket = path.join(main.env.XDG_DATA_HOME, 'com.mirevol.app', 'instance.sock');
  const start = Date.now();
  const closedAt = [];
  const clients = await Promise.all(Array.from({ length: 10 }, () => new Promise((resolve, reject) => {
    const c = net.createConnection(socket, () => resolve(c));
    c.on('error', reject);
    c.on('close', () => closedAt.push(Date.now() - start));
  })));
  try {
    assert.deepEqual(await invoke(session, 'app_version', {}), { ok: '1.0.8' });
    await page(session, `
      window.__imports = [];
      await DESKTOP_EVENTS.listen('mirevol://import', (e) => window.__imports.push(e.payload));
      return true;`);
    const lib = fs.mkdtempSync(path.join(main.root, 'lib silent-'));
    const second = spawnSync(BIN, ['mirevol://import?path=' + encodeURIComponent(lib)], { env: main.env, timeout: 15000 });
    assert.equal(second.status, 0, String(second.stderr));
    await waitFor('the import event', async () => ((await session.run('return window.__imports')).length ? true : null));
    await waitFor('the silent clients to be let go', () => closedAt.length === 10);
    const spread = Math.max(...closedAt) - Math.min(...closedAt);
    // Read one after another on the event loop, the last would go about nine seconds after the first.
    assert.ok(spread < 5000, 'let go together, not one after another: ' + JSON.stringify(closedAt));
    await waitFor('the page to take the kept path', async () =>
      (await invoke(session, 'take_pending_import', {})).ok === null);
  } finally {
    for (const c of clients) c.destroy();
  }
});

test('every bridge call settles, however deep its arguments', async () => {
  const r = await page(session, `
    const nest = (n) => { let v = []; for (let i = 0; i < n; i++) v = [v]; return v; };
    const out = {};
    for (const n of [100000, 20000, 600]) {
      out[n] = await window.__MIREVOL__.core.invoke('state_read', { deep: nest(n) }).then(() => 'answered', (e) => e);
    }
    out.shallow = await window.__MIREVOL__.core.invoke('state_read', { deep: nest(400) }).then(() => 'answered', (e) => e);
    return out;`);
  const refused = '参数嵌套过深（超过 512 层）';
  assert.deepEqual(r, { 100000: refused, 20000: refused, 600: refused, shallow: 'answered' });
});

// A state file that cannot be replaced (a folder stands in its place, as a full disk fails the
// rename): the page says so once, and again once the store can write.
test('the page tells when the real store cannot save, and when it can again', async () => {
  const blocked = path.join(main.state, 'state.json');
  const saved = fs.existsSync(blocked) ? fs.readFileSync(blocked) : null;
  fs.rmSync(blocked, { force: true });
  fs.mkdirSync(path.join(blocked, 'in-the-way'), { recursive: true });
  const theme = () => session.run(`document.querySelector('[data-act="theme"]').click();
    window.dispatchEvent(new Event('pagehide')); return null;`);
  try {
    await session.run("document.querySelector('[data-act=\"home\"]') && document.querySelector('[data-act=\"home\"]').click(); return null;");
    await theme();
    await waitFor('the notice', () => session.run(`const n = document.getElementById('saveNotice');
      return n && !n.hidden ? n.textContent : null;`));
    assert.equal(await session.run("return document.getElementById('saveNotice').textContent"),
      '进度没有保存：写入磁盘失败（磁盘可能已满），重启后会丢失最近的答题和设置');
  } finally {
    fs.rmSync(blocked, { recursive: true, force: true });
    if (saved) fs.writeFileSync(blocked, saved);
  }
  await theme();
  await waitFor('the notice to go', () => session.run("return document.getElementById('saveNotice').hidden"));
  await waitFor('saving again', () => fs.statSync(blocked).isFile());
});

test('the page runs an interactive mock session of the agent through the bridge', async () => {
  const notes = path.join(__dirname, '..', 'fixtures', 'agent-notes.md');
  const r = await page(session, `
    const [notes] = args;
    const ipc = window.__MIREVOL__.core;
    const seen = [];
    let id = null;
    const early = [];
    const finished = new Promise((resolve) => {
      const handle = async (p) => {
        const line = JSON.parse(p.line);
        seen.push(line.type);
        if (line.type === 'outline') await ipc.invoke('la_interact_reply', { sessionId: id, message: { type: 'confirm' } });
        if (line.type === 'question') {
          await ipc.invoke('la_interact_reply', { sessionId: id, message: { type: 'answer', qid: line.qid, choice: 'ok' } });
        }
        if (line.type === 'done' || line.type === 'error') resolve(line);
      };
      DESKTOP_EVENTS.listen('la://interact', (e) => {
        if (id === null) early.push(e.payload); else if (e.payload.sessionId === id) handle(e.payload);
      }).then(() => ipc.invoke('la_interact_start', { topic: '计算机网络', sources: [notes], mock: true }))
        .then((started) => { id = started.sessionId; early.filter((p) => p.sessionId === id).forEach(handle); });
    });
    const last = await finished;
    const parsed = AGENT.parseAppData(last.dataText, last.kbText);
    return { seen, type: last.type, chapters: parsed.bank.chapters.length, questions: parsed.bank.questions.length,
      ended: await ipc.invoke('la_interact_reply', { sessionId: id, message: {} }).then(() => 'answered', (e) => String(e)) };`,
  notes);
  assert.equal(r.type, 'done', JSON.stringify(r));
  assert.equal(r.seen[0], 'progress');
  assert.ok(r.seen.includes('outline') && r.seen.includes('question') && r.seen.includes('result'), JSON.stringify(r.seen));
  assert.ok(r.chapters > 0 && r.questions > 0, JSON.stringify(r));
  assert.match(r.ended, /交互会话已结束/);
});

test('a cold start with an import link hands the path to the page once; quit_app ends the program', async () => {
  const cold = scenarioEnv('cold');
  const lib = path.join(cold.root, 'library');
  fs.mkdirSync(lib);
  const d = await startDriver(cold.env);
  const s = await Session.create(d, BIN, ['mirevol://import?path=' + encodeURIComponent(lib)]);
  try {
    await s.pageReady();
    // The page took the kept path at start and read the folder, which holds nothing to import.
    await waitFor('the import message', async () =>
      (await s.run('const t = document.getElementById("toast"); return t.classList.contains("show") ? t.textContent : null')) ===
        '导入失败：目录里没有可导入的文件');
    assert.deepEqual(await invoke(s, 'take_pending_import', {}), { ok: null });
    assert.equal(instancesOf(cold.env), 1);
    // The program may end before the driver hears back from this script.
    await s.run("window.__MIREVOL__.core.invoke('quit_app', {}); return null;").catch(() => {});
    await waitFor('the program to end', () => instancesOf(cold.env) === 0);
  } finally {
    await s.close();
    d.proc.kill();
  }
});

test('a cold start with a link to a package folder stores it as a new subject, its image bytes intact', async () => {
  const cold = scenarioEnv('package');
  const lib = path.join(cold.root, 'pack one');
  fs.mkdirSync(path.join(lib, 'content'), { recursive: true });
  fs.mkdirSync(path.join(lib, 'resources', 'images'), { recursive: true });
  // Bytes that no text road keeps as they are (a high byte, a NUL, a lone continuation byte).
  const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff, 0x80, 0x07]);
  fs.writeFileSync(path.join(lib, 'resources', 'images', 'a.png'), png);
  fs.writeFileSync(path.join(lib, 'manifest.json'), JSON.stringify({ schema: 'plexa-pack/v1', slug: 'pack-one', version: '1.0.0' }));
  fs.writeFileSync(path.join(lib, 'content', 'library.json'), JSON.stringify({
    schema: 'plexa/v1', meta: { title: '小包', slug: 'pack-one' }, knowledge: { plates: [] },
    chapters: [{ name: '第一章', sections: [{ name: '第一节', questions: [
      { id: 'q1', type: 'single', stem: '看图 ![图](images/a.png)', options: ['甲', '乙', '丙', '丁'], answer: ['B'], analysis: '' },
    ] }] }],
  }));
  const d = await startDriver(cold.env);
  const s = await Session.create(d, BIN, ['mirevol://import?path=' + encodeURIComponent(lib)]);
  try {
    await waitFor('the import message', async () =>
      (await s.run('const t = document.getElementById("toast"); return t.classList.contains("show") ? t.textContent : null')) ===
        '已导入「小包」：1 题');
    const subjects = path.join(cold.state, 'subjects');
    const stored = fs.readdirSync(subjects).filter((f) => f.endsWith('.json'));
    assert.equal(stored.length, 1);
    assert.ok(fs.readFileSync(path.join(subjects, stored[0]), 'utf8').includes(png.toString('base64')),
      'the stored question shows the package image as a data address, byte for byte');
    assert.deepEqual(await invoke(s, 'take_pending_import', {}), { ok: null });
  } finally {
    await s.close();
    d.proc.kill();
  }
});

test('the app page is granted the microphone; no other origin gets a page to ask from', async () => {
  const mic = scenarioEnv('mic');
  // A sound server with one test input, so that the capture request reaches the program's
  // permission handler (without an input WebKit refuses before asking).
  const sound = startSoundServer(mic.env);
  const http = require('node:http');
  let asked = 0;
  const other = http.createServer((req, res) => {
    asked++;
    res.setHeader('Content-Type', 'text/html');
    res.end('<script>navigator.mediaDevices.getUserMedia({audio:true}).then(() => parent.postMessage("granted", "*"), (e) => parent.postMessage(e.name, "*"))</script>');
  });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  const d = await startDriver(mic.env);
  const s = await Session.create(d, BIN);
  try {
    await s.pageReady();
    const got = await s.runAsync(`const done = arguments[0];
      navigator.mediaDevices.getUserMedia({ audio: true }).then((stream) => {
        const track = stream.getAudioTracks()[0];
        const seen = { kind: track.kind, state: track.readyState };
        stream.getTracks().forEach((t) => t.stop());
        done(seen);
      }, (e) => done({ refused: e.name }));`);
    assert.deepEqual(got, { kind: 'audio', state: 'live' }, 'the app page is granted the microphone');

    // A frame of another origin is never loaded, so it has no page to ask from: its navigation
    // ends (the frame's load) on the empty page it started with.
    const port = other.address().port;
    const framed = await s.runAsync(`const done = arguments[1];
      const f = document.createElement('iframe');
      f.setAttribute('allow', 'microphone');
      f.addEventListener('load', () => {
        let at;
        try { at = f.contentWindow.location.href; } catch (e) { at = 'a page of another origin'; }
        f.remove();
        done(at);
      });
      f.src = 'http://127.0.0.1:' + arguments[0] + '/ask.html';
      document.body.appendChild(f);`, port);
    assert.equal(framed, 'about:blank');
    assert.equal(asked, 0, 'the other origin was never even asked for its page');
  } finally {
    await s.close();
    d.proc.kill();
    other.close();
    sound.stop();
  }
});

test('without a display the program exits with status 101', () => {
  const bare = scenarioEnv('nodisplay');
  const env = { ...bare.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const r = spawnSync(BIN, [], { env, encoding: 'utf8', timeout: 15000 });
  assert.equal(r.status, 101);
  assert.match(r.stderr, /^error while running the application: cannot open display/m);
});
