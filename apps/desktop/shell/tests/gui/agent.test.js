// The real program under Xvfb, driven through WebKitWebDriver, with a stand-in agent whose
// behaviour each test writes into a case file: an agent that floods its standard error, one that
// writes a line without end, one that stops reading its replies, and long answers (a large
// data.js, a large fetched body, a flood of progress lines) that reach the page whole while the
// program keeps answering.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { startDriver, Session, waitFor, programHome } = require('./webdriver.js');

const BIN = process.env.MIREVOL_BIN;
const MIB = 1 << 20;

let root, driver, session, pid;

// The stand-in agent sources the case file: `$app` is its --app-dir, `$rec` a folder for records.
const setCase = (script) => fs.writeFileSync(path.join(root, 'case.sh'), script);
const writesFiles = `printf 'window.BANK={"q":1};' > "$app/data.js"; printf 'window.KB={};' > "$app/kb.js"\n`;

const call = (cmd, args) => session.inPage(`return await window.__MIREVOL__.core.invoke(args[0], args[1])
  .then((v) => ({ ok: v }), (e) => ({ err: String(e) }));`, cmd, args);
const generate = () => call('la_generate', { topic: '网络', sources: [], draftText: '资料', mock: true });

// The program's peak resident memory so far, in MiB.
const peakMiB = () => Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

// A bridge call settles meanwhile: the event loop answers (a frozen one never does).
async function answersMeanwhile() {
  assert.deepEqual(await call('app_version', {}), { ok: '1.0.8' });
}

before(async () => {
  assert.ok(BIN, 'MIREVOL_BIN names the program');
  const home = programHome('mirevol-gui-agent-');
  root = home.root;
  const agent = path.join(root, 'fake-agent');
  fs.writeFileSync(agent, `#!/bin/sh
app=; for a in "$@"; do case "$a" in --app-dir=*) app=\${a#--app-dir=};; esac; done
rec='${root}'
. '${path.join(root, 'case.sh')}'
`, { mode: 0o755 });
  const env = { ...home.env, MIREVOL_AGENT_BIN: agent };
  driver = await startDriver(env);
  session = await Session.create(driver, BIN);
  await session.setTimeouts(120000);
  await session.pageReady();
  // Our own program: other suites may run the same binary at the same time.
  pid = Number(fs.readdirSync('/proc').find((p) => {
    try {
      return /^\d+$/.test(p) && fs.readlinkSync(`/proc/${p}/exe`) === fs.realpathSync(BIN) &&
        fs.readFileSync(`/proc/${p}/environ`, 'utf8').split('\0').includes(`XDG_DATA_HOME=${env.XDG_DATA_HOME}`);
    } catch (_) { return false; }
  }));
  assert.ok(pid > 0, 'the program runs');
});

after(async () => {
  if (session) await session.close();
  if (driver) driver.proc.kill();
  if (root) fs.rmSync(root, { recursive: true, force: true, maxRetries: 5 });
});

// Measured as the growth of the peak, so that a build with the sanitizer's larger start counts alike.
const GROWTH_MIB = 256;

test('an agent that floods its standard error fails with the tail of it, which is all the program keeps', async () => {
  const before = peakMiB();
  // 512 MiB of numbered lines, then the last words and a non-zero exit.
  setCase(`awk 'BEGIN { line = sprintf("%0200d", 0); for (i = 0; i < 2600000; i++) print i " " line }' >&2
echo '[LA007] 最后的错误' >&2
exit 1
`);
  const r = await generate();
  assert.ok(r.err && r.err.endsWith('[LA007] 最后的错误'), JSON.stringify(r).slice(0, 300));
  assert.equal([...r.err].length, 1200);
  assert.ok(peakMiB() - before < GROWTH_MIB, `the program's peak grew from ${before.toFixed(0)} to ${peakMiB().toFixed(0)} MiB`);
});

test('a line without end on standard output ends the run with a message', async () => {
  const before = peakMiB();
  // Endless: only the program's bound stops it.
  setCase(`exec tr '\\0' x < /dev/zero\n`);
  assert.deepEqual(await generate(), { err: '生成器输出的一行超过 16 MiB，已停止生成' });
  assert.ok(peakMiB() - before < GROWTH_MIB, `the program's peak grew from ${before.toFixed(0)} to ${peakMiB().toFixed(0)} MiB`);

  setCase(`echo '{"type":"outline"}'; exec tr '\\0' x < /dev/zero\n`);
  const lines = await session.inPage(`
    const ipc = window.__MIREVOL__.core;
    const lines = [];
    let id = null;
    return await new Promise((resolve) => {
      DESKTOP_EVENTS.listen('la://interact', (e) => {
        lines.push(e.payload);
        const line = JSON.parse(e.payload.line);
        if (line.type === 'error') resolve(lines.filter((p) => p.sessionId === id).map((p) => JSON.parse(p.line)));
      }).then(() => ipc.invoke('la_interact_start', { topic: '网络', sources: [], draftText: '资料', mock: true }))
        .then((s) => { id = s.sessionId; });
    });`);
  assert.deepEqual(lines, [{ type: 'outline' }, { type: 'error', message: '生成器输出的一行超过 16 MiB，已停止生成', detail: '' }]);
});

test('a long reply to an agent that does not read holds neither the window nor the cancel', async () => {
  setCase(`echo '{"type":"outline"}'; exec sleep 600\n`);
  await session.inPage(`
    const ipc = window.__MIREVOL__.core;
    const s = await ipc.invoke('la_interact_start', { topic: '网络', sources: [], draftText: '资料', mock: true });
    window.__session = s.sessionId;
    window.__reply = 'pending';
    ipc.invoke('la_interact_reply', { sessionId: s.sessionId, message: { type: 'answer', text: 'x'.repeat(args[0]) } })
      .then(() => { window.__reply = 'written'; }, (e) => { window.__reply = String(e); });`, MIB);
  await new Promise((r) => setTimeout(r, 500));
  await answersMeanwhile();
  assert.equal(await session.run('return window.__reply'), 'pending');
  assert.deepEqual(await call('la_interact_cancel', { sessionId: await session.run('return window.__session') }), { ok: null });
  assert.equal(await waitFor('the reply to settle', async () => {
    const v = await session.run('return window.__reply');
    return v === 'pending' ? null : v;
  }), '交互会话已结束');
});

test('a start that writes much into its run folder leaves the window answering meanwhile', async () => {
  setCase(writesFiles);
  // The material goes into the run folder, written durably before the agent starts: seconds on a
  // busy disk, while a call made just after the start settles at once.
  const r = await session.inPage(`
    const ipc = window.__MIREVOL__.core;
    const order = [];
    const started = ipc.invoke('la_interact_start', { topic: '网络', sources: [], draftText: '资'.repeat(args[0]), mock: true })
      .then((s) => { order.push('start'); return s; }, (e) => { order.push(String(e)); return null; });
    await ipc.invoke('app_version', {}).then(() => order.push('app_version'));
    const s = await started;
    return { order, outDir: s && s.outDir };`, 16 * MIB);
  assert.deepEqual(r.order, ['app_version', 'start']);
  assert.equal(fs.statSync(path.join(r.outDir, 'topic-source.md')).size, 48 * MIB, 'the material is written whole');
});

test('long answers reach the page whole: a 30 MiB data.js, a final line carrying it, a large fetched body', async () => {
  const big = path.join(root, 'big.js');
  const text = 'window.BANK={"stem":"' + '题干'.repeat(5 * MIB) + '"};';
  fs.writeFileSync(big, text);
  setCase(`cat '${big}' > "$app/data.js"; printf 'window.KB={};' > "$app/kb.js"\n`);
  const r = await session.inPage(`const v = await window.__MIREVOL__.core.invoke('la_generate',
    { topic: '网络', sources: [], draftText: '资料', mock: true });
    return { length: v.dataText.length, same: v.dataText === args[0], kb: v.kbText };`, text);
  assert.deepEqual(r, { length: text.length, same: true, kb: 'window.KB={};' });

  setCase(`echo '{"type":"outline"}'; read -r reply; cat '${big}' > "$app/data.js"; printf 'window.KB={};' > "$app/kb.js"; echo '{"type":"result"}'\n`);
  const seen = await session.inPage(`
    const ipc = window.__MIREVOL__.core;
    let id = null;
    const types = [];
    const early = [];
    return await new Promise((resolve) => {
      const handle = (p) => {
        const line = JSON.parse(p.line);
        types.push(line.type);
        if (line.type === 'outline') ipc.invoke('la_interact_reply', { sessionId: id, message: { type: 'confirm' } });
        if (line.type === 'done' || line.type === 'error') resolve({ types, same: line.dataText === args[0] });
      };
      DESKTOP_EVENTS.listen('la://interact', (e) => { if (id === null) early.push(e.payload); else if (e.payload.sessionId === id) handle(e.payload); })
        .then(() => ipc.invoke('la_interact_start', { topic: '网络', sources: [], draftText: '资料', mock: true }))
        .then((s) => { id = s.sessionId; early.filter((p) => p.sessionId === id).forEach(handle); });
    });`, text);
  assert.deepEqual(seen, { types: ['outline', 'result', 'done'], same: true });

  const body = Buffer.alloc(3 * MIB);
  for (let i = 0; i < body.length; i++) body[i] = (i * 2654435761) >>> 24;
  const server = http.createServer((req, res) => res.end(body));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const got = await call('http_fetch_b64', { url: `http://127.0.0.1:${server.address().port}/x` });
    assert.equal(got.ok, body.toString('base64'));
  } finally {
    server.close();
  }
});

test('20,000 progress lines reach the page in order, and a call made meanwhile settles', async () => {
  setCase(`awk 'BEGIN { for (i = 0; i < 20000; i++) printf "{\\"type\\":\\"progress\\",\\"done\\":%d}\\n", i }'\n${writesFiles}`);
  await session.inPage(`
    window.__progress = [];
    await DESKTOP_EVENTS.listen('la://progress', (e) => window.__progress.push(JSON.parse(e.payload).done));
    window.__run = window.__MIREVOL__.core.invoke('la_generate', { topic: '网络', sources: [], draftText: '资料', mock: true });`);
  await answersMeanwhile();
  const done = await session.inPage('await window.__run; return window.__progress;');
  assert.equal(done.length, 20000);
  assert.ok(done.every((v, i) => v === i), 'in order');
});
