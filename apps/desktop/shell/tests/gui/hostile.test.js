// The real program under Xvfb, driven through WebKitWebDriver, against what it did not make: a
// FIFO or a link to /dev/zero at its stored files, an import link and an import root with a NUL
// inside, bridge calls whose arguments are no data, update entries that are no newer, a build
// without the update key, and a build folder of another name than build/.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { startDriver, Session, waitingUpTo, sleep, programHome } = require('./webdriver.js');
const M = require('../../../web/tests/helpers/market');

const BIN = process.env.MIREVOL_BIN;
const AGENT = process.env.MIREVOL_AGENT_BIN;
const WAIT_MS = 60000;
const waitFor = waitingUpTo(WAIT_MS);
// The program's own memory, far above what it needs (about 150 MiB) and far below what the
// unbounded reads reached within seconds (GBs).
const MAX_RSS_MIB = 700;

const roots = [];

function scenario(name) {
  const home = programHome(`mirevol-hostile-${name}-`);
  roots.push(home.root);
  return home;
}

// Rejects when `promise` has not settled within `ms`: a request to a program whose event loop is
// held is never answered.
function within(ms, what, promise) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Runs `body` with the program (or a copy of it) started for a scenario, its page ready; the
// program ends with the test, whatever the test found.
async function withProgram(sc, opts, body) {
  const { binary = BIN, cwd } = opts;
  const driver = await startDriver(sc.env, { cwd });
  let session;
  let held = false;
  try {
    session = await within(WAIT_MS, 'the window', Session.create(driver, binary));
    await within(WAIT_MS, 'the timeouts', session.setTimeouts(WAIT_MS));
    await within(WAIT_MS, 'the page', session.pageReady(WAIT_MS));
    return await within(4 * WAIT_MS, 'the test', body(session));
  } catch (e) {
    held = true;
    throw e;
  } finally {
    if (session && !held) await session.close();
    driver.proc.kill();
    // A program still held does not end with its driver.
    const left = programPid(sc, binary);
    if (left) process.kill(Number(left), 'SIGKILL');
  }
}

// The program's own process for a scenario's data folder (not WebKit's helpers).
function programPid(sc, binary = BIN) {
  const exe = fs.realpathSync(binary);
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) !== exe) continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`XDG_DATA_HOME=${sc.env.XDG_DATA_HOME}`)) return pid;
    } catch (_) { /* gone or not ours */ }
  }
  return null;
}

function rssMiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]) / 1024;
}

const invoke = (s, cmd, args) => s.inPage(`
  try { return { ok: await window.__MIREVOL__.core.invoke(args[0], args[1]) }; } catch (e) { return { err: e }; }`, cmd, args);

// Settles with what the call gave, or 'pending' when it did not settle within the bound.
const settles = (s, body) => s.inPage(`
  const call = (async () => { ${body} })().then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
  return await Promise.race([call, new Promise((r) => setTimeout(() => r('pending'), 10000))]);`);

before(() => {
  assert.ok(BIN, 'MIREVOL_BIN names the program');
  assert.ok(AGENT, 'MIREVOL_AGENT_BIN names the agent of the same build');
});

after(() => {
  for (const root of roots) {
    try { fs.rmSync(root, { recursive: true, force: true, maxRetries: 5 }); } catch (_) { /* a helper still writes */ }
  }
});

const STORED = [['state.json', 'state_read', {}], ['blobs/ai_chat.json', 'blob_read', { name: 'ai_chat' }],
  ['subjects/abc.json', 'subject_read', { sid: 'abc' }]];

for (const [kind, make] of [
  ['a FIFO nobody writes', (p) => spawnSync('mkfifo', [p], { stdio: 'inherit' })],
  ['a link to /dev/zero', (p) => fs.symlinkSync('/dev/zero', p)],
]) {
  test(`with ${kind} at the state file, a blob and a subject the program starts, answers and saves again`, async () => {
    const sc = scenario(kind.includes('FIFO') ? 'fifo' : 'zero');
    for (const [rel] of STORED) {
      fs.mkdirSync(path.dirname(path.join(sc.state, rel)), { recursive: true });
      make(path.join(sc.state, rel));
    }
    await withProgram(sc, {}, async (session) => {
      for (const [rel, cmd, args] of STORED) {
        assert.deepEqual(await invoke(session, cmd, args), { err: '不是普通文件' }, rel);
      }
      assert.deepEqual(await invoke(session, 'core_version', {}), { ok: '1.0.0' });
      assert.ok(rssMiB(programPid(sc)) < MAX_RSS_MIB, 'nothing was read without bound');
      // The next write of each replaces what was there with a regular file.
      assert.deepEqual(await invoke(session, 'state_write', { contents: '{"v":2}' }), { ok: null });
      assert.deepEqual(await invoke(session, 'blob_write', { name: 'ai_chat', contents: '[]' }), { ok: null });
      assert.deepEqual(await invoke(session, 'state_read', {}), { ok: '{"v":2}' });
      assert.ok(fs.lstatSync(path.join(sc.state, 'state.json')).isFile());
      assert.equal(fs.readFileSync(path.join(sc.state, 'blobs', 'ai_chat.json'), 'utf8'), '[]');
    });
  });
}

test('a NUL inside an import link or an import root is refused; the window goes on answering', async () => {
  const sc = scenario('nul');
  await withProgram(sc, {}, async (session) => {
    const lib = fs.mkdtempSync(path.join(sc.root, 'lib-'));
    fs.mkdirSync(path.join(lib, 'sub'));
    const nul = '命令 read_import_path 的参数 root 无效：路径中含有空字符（NUL），不是有效的路径';
    assert.deepEqual(await settles(session, `return await window.__MIREVOL__.core.invoke('read_import_path', { root: ${JSON.stringify(lib)} + '\\u0000/x' });`),
      { err: nul });

    await session.inPage(`
      window.__imports = [];
      await DESKTOP_EVENTS.listen('mirevol://import', (e) => window.__imports.push(e.payload));
      return true;`);
    // A second launch hands its link to the running program, which drops it; the good link sent
    // after it is the sign that it has been dealt with (links reach the page in order).
    const bad = spawnSync(BIN, ['mirevol://import?path=' + encodeURIComponent(lib) + '%00%2Fx'], { env: sc.env, timeout: 15000 });
    assert.equal(bad.status, 0, String(bad.stderr));
    const good = fs.mkdtempSync(path.join(sc.root, 'good-'));
    spawnSync(BIN, ['mirevol://import?path=' + encodeURIComponent(good)], { env: sc.env, timeout: 15000 });
    const imports = await waitFor('the good link', async () => {
      const got = await session.run('return window.__imports');
      return got.length ? got : null;
    });
    assert.deepEqual(imports, [{ path: good }]);
    await sleep(2000);
    assert.deepEqual(await invoke(session, 'core_version', {}), { ok: '1.0.0' });
    assert.ok(rssMiB(programPid(sc)) < MAX_RSS_MIB, 'no walk goes on');
  });
});

test('a bridge call whose arguments are no data settles at once with an error', async () => {
  const sc = scenario('bridge');
  await withProgram(sc, {}, async (session) => {
    const refused = '参数中含有不能传给桌面端的值（函数、Symbol、页面元素或窗口等），只能传 JSON 数据';
    for (const value of ['() => 1', 'Symbol("s")', 'document.body', 'window', '{ a: [1, { f() {} }] }', 'new Map()']) {
      assert.deepEqual(await settles(session, `return await window.__MIREVOL__.core.invoke('state_write', { contents: ${value} });`),
        { err: refused }, value);
    }
    assert.deepEqual(await settles(session, `return await window.__MIREVOL__.dialog.save({ defaultPath: () => 'x' });`),
      { err: refused }, 'a facility call too');
    // Plain data still crosses.
    assert.deepEqual(await settles(session, `return await window.__MIREVOL__.core.invoke('blob_write', Object.assign(Object.create(null), { name: 'k', contents: 'v' }));`),
      { ok: null });
    assert.deepEqual(await invoke(session, 'blob_read', { name: 'k' }), { ok: 'v' });
  });
});

test('old update entries are not offered, and a build without the update key offers no download', async (t) => {
  const sc = scenario('update');
  const market = await M.startMarket({ cors: false });
  try {
    await withProgram(sc, {}, async (session) => {
      // The keyed test build (the sanitizer build) checks signatures first: its signed entries
      // are web.e2e.desktop-market's and the version rule's rows are the shell's unit tests.
      if (await session.inPage('return await window.__MIREVOL__.app.getMarketKey();') !== '') {
        t.skip('this build holds an update key');
        return;
      }
      await session.run('localStorage.setItem("mirevol_qbank_src", arguments[0])', `${market.url}/qb/manifest.json`);
      const reloadWith = async (version) => {
        const entry = { version, url: `${market.url}/dl/Mirevol-${version}.exe`, sha256: 'a'.repeat(64), signature: 'c2ln' };
        market.routes.set('/qb/update.json', JSON.stringify(entry));
        const asked = market.hits.filter((h) => h === '/qb/update.json').length;
        await session.run('document.documentElement.removeAttribute("data-ready"); location.reload()');
        await session.pageReady(WAIT_MS);
        await session.run(`window.__toasts = [];
          const t = document.getElementById('toast');
          new MutationObserver(() => { if (t.classList.contains('show')) window.__toasts.push(t.textContent); })
            .observe(t, { attributes: true, childList: true, characterData: true, subtree: true });
          return true;`);
        await waitFor('the update check', () => market.hits.filter((h) => h === '/qb/update.json').length > asked);
      };
      for (const old of ['v1.0.0', '1.0.8+1', 'v1.0.8']) {
        await reloadWith(old);
        await sleep(1500);
        assert.equal(await session.run('return document.querySelectorAll(".update-card").length'), 0, old);
      }
      await reloadWith('9.9.9');
      const unkeyed = '此版本未配置更新签名公钥，不能在应用内安装更新';
      await waitFor('the offer', () => session.run('return !!document.querySelector("#viewHome .update-card")'));
      const card = await session.run('return document.querySelector("#viewHome .update-card").textContent');
      assert.match(card, /发现新版本 v9\.9\.9/);
      assert.ok(card.includes(unkeyed), card);
      assert.equal(await session.run('return document.querySelectorAll(".update-card [data-act=\\"update-download\\"]").length'), 0);
      // The toast may have come before the watch began: then it still shows.
      await waitFor('the toast', async () => (await session.run(
        'return window.__toasts.concat(document.getElementById("toast").textContent)')).includes('发现新版本 v9.9.9：' + unkeyed));
      assert.ok(!market.hits.includes('/dl/Mirevol-9.9.9.exe'));
    });
  } finally {
    await market.close();
  }
});

test('a program built into a folder of another name finds the agent of its own build tree', async () => {
  const sc = scenario('tree');
  delete sc.env.MIREVOL_AGENT_BIN;
  // The build tree's layout as CMake makes it, under a folder called "out".
  const ownAgent = path.relative(path.dirname(fs.realpathSync(BIN)), fs.realpathSync(AGENT));
  const programDir = path.join(sc.root, 'out', 'apps', 'desktop', 'shell');
  const program = path.join(programDir, 'mirevol');
  const agent = path.resolve(programDir, ownAgent);
  fs.mkdirSync(programDir, { recursive: true });
  fs.mkdirSync(path.dirname(agent), { recursive: true });
  fs.copyFileSync(BIN, program);
  fs.copyFileSync(AGENT, agent);
  fs.chmodSync(program, 0o755);
  fs.chmodSync(agent, 0o755);
  const work = path.join(sc.root, 'work');
  fs.mkdirSync(work);
  await withProgram(sc, { binary: program, cwd: work }, async (session) => {
    const r = await invoke(session, 'la_detect', {});
    assert.equal(r.ok.ok, true, r.ok.reason);
    assert.equal(r.ok.bin, agent);
    assert.equal(r.ok.reason, '');
  });
});
