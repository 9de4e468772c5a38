// A small W3C WebDriver client for WebKitWebDriver driving our own program, plus helpers to
// start and stop the driver and to work the program's windows. Used by the window tests, the
// interface's tests of the real program and the desktop benchmark.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

// A fresh home for one run of the program under a new temporary folder named from `prefix`:
// its data, runtime and home folders there, and a session bus that does not exist, so that no
// run reaches a real keyring and each meets what CI has, no credential service. `more` is added
// to the environment.
function programHome(prefix, more = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const env = {
    ...process.env, XDG_DATA_HOME: path.join(root, 'data'), XDG_RUNTIME_DIR: path.join(root, 'run'), HOME: root,
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(root, 'no-session-bus')}`, ...more,
  };
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  return { root, env, state: path.join(env.XDG_DATA_HOME, 'com.mirevol.app', 'state') };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it gives something truthy, which it returns; fails after ms milliseconds.
// Bounds are generous: a loaded machine starts WebKit slowly, and a wait ends as soon as it holds.
async function waitFor(what, fn, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(50);
  }
}

// The same wait with a default bound of a test file's own (its steps take longer or shorter).
const waitingUpTo = (bound) => (what, fn, ms = bound) => waitFor(what, fn, ms);

// xdotool on the test's X display; its output without the line end.
const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

async function request(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const data = await res.json();
  if (!res.ok || (data.value && data.value.error)) {
    const v = data.value || {};
    throw new Error(`WebDriver ${method} ${path}: ${v.error || res.status} ${v.message || ''}`);
  }
  return data.value;
}

// Starts WebKitWebDriver with the given environment (and working folder, which the program it
// starts inherits); resolves when it accepts requests. `onStdout` gets what the driver and the
// program it starts write to standard output (the benchmark build's stall marks).
async function startDriver(env, { cwd, onStdout } = {}) {
  const port = await freePort();
  // The program follows the system's language; the window tests read its Chinese texts.
  const withLanguage = { ...env, LANGUAGE: (env && env.LANGUAGE) || 'zh_CN:zh' };
  const proc = spawn('WebKitWebDriver', [`--port=${port}`],
    { env: withLanguage, cwd, stdio: ['ignore', onStdout ? 'pipe' : 'ignore', 'pipe'] });
  if (onStdout) proc.stdout.on('data', (d) => onStdout(String(d)));
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const base = `http://127.0.0.1:${port}`;
  const answers = async () => { try { return await request(base, 'GET', '/status'); } catch (_) { return null; } };
  try {
    await waitFor('WebKitWebDriver to accept requests', answers);
  } catch (e) {
    proc.kill();
    throw new Error(e.message + ': ' + stderr);
  }
  return { base, proc, stderr: () => stderr };
}

class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(driver, binary, args = []) {
    const caps = {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
        },
      },
    };
    const value = await request(driver.base, 'POST', '/session', caps);
    return new Session(driver.base, value.sessionId);
  }

  cmd(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  navigate(url) { return this.cmd('POST', '/url', { url }); }
  url() { return this.cmd('GET', '/url'); }
  title() { return this.cmd('GET', '/title'); }
  run(script, ...args) { return this.cmd('POST', '/execute/sync', { script, args }); }
  // `script` gets its arguments and a `done` callback as the last argument.
  runAsync(script, ...args) { return this.cmd('POST', '/execute/async', { script, args }); }
  // The web view's content as PNG bytes.
  async screenshot() { return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64'); }
  // Runs an async function body in the page, its arguments as `args`; resolves to what it
  // returns and rejects with the text of what it throws.
  inPage(body, ...args) {
    return this.runAsync(
      `const done = arguments[arguments.length - 1];
       (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
         .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ thrown: String(e) }));`, ...args)
      .then((r) => { if (r && r.thrown) throw new Error(r.thrown); return r.ok; });
  }
  // Waits until the page has set its ready mark.
  pageReady(ms) {
    return waitFor('the page', async () =>
      (await this.run('return document.documentElement.getAttribute("data-ready")')) === '1', ms);
  }
  setTimeouts(ms) { return this.cmd('POST', '/timeouts', { script: ms, pageLoad: ms }); }
  async close() {
    try { await this.cmd('DELETE', ''); } catch (_) { /* the program may have ended already */ }
  }
}

// A PulseAudio server of the environment's own (its XDG_RUNTIME_DIR) whose microphone plays a
// steady tone: a sine into a null sink, its monitor remapped into an ordinary source. Alone, the
// null sink renders two seconds at a time, so a recording's first sound came up to two seconds
// late and a short one ended empty; a quiet loopback into it at 20 ms keeps its blocks short.
function startSoundServer(env) {
  const run = (cmd, ...args) => execFileSync(cmd, args, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  run('pulseaudio', '--daemonize=yes', '-n', '--exit-idle-time=-1', '--load=module-native-protocol-unix',
    '--load=module-null-sink sink_name=mirevol_tone', '--load=module-sine sink=mirevol_tone frequency=440',
    '--load=module-null-source source_name=mirevol_quiet',
    '--load=module-loopback source=mirevol_quiet sink=mirevol_tone latency_msec=20',
    '--load=module-remap-source master=mirevol_tone.monitor source_name=mirevol_test_input');
  // A test stopped at its bound never calls stop(), and the daemon would outlive it: a watcher in
  // a process group of its own ends the server once this process has gone.
  spawn('sh', ['-c', `while kill -0 ${process.pid} 2>/dev/null; do sleep 1; done; pulseaudio --kill`],
    { env, detached: true, stdio: 'ignore' }).unref();
  run('pactl', 'set-default-source', 'mirevol_test_input');
  // Ready when a recording client gets sound: the sink's first block takes about two seconds.
  execFileSync('sh', ['-c', 'parec --latency-msec=10 -d mirevol_test_input | head -c 4096 > /dev/null'],
    { env, stdio: 'ignore', timeout: 60000 });
  return { stop() { try { run('pulseaudio', '--kill'); } catch (_) { /* ended with its last client */ } } };
}

module.exports = { startDriver, Session, sleep, waitFor, waitingUpTo, xdo, freePort, startSoundServer, programHome };
