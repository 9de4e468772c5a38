'use strict';
// The same page inside the real desktop program (WebKitGTK under Xvfb, driven through
// WebKitWebDriver with the shell's own driver client): it starts on the home view with the
// bridge present, and what the page stores lands in the app data folder on disk.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { startDriver, Session, waitFor: waitUpTo } = require('../../../shell/tests/gui/webdriver.js');

const waitFor = (what, fn, ms = 60000) => waitUpTo(what, fn, ms);
const f = require('./fixtures');

const BIN = process.env.MIREVOL_BIN;

let driver;
let session;
let dataDir;
let docsDir;


const pageReady = () => waitFor('the page', async () =>
  (await session.run('return document.documentElement.getAttribute("data-ready")')) === '1');

// Runs an async function body in the page; resolves to its value.
const inPage = (body, ...args) => session.runAsync(
  `const done = arguments[arguments.length - 1];
   (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
     .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ thrown: String(e) }));`, ...args)
  .then((r) => { if (r && r.thrown) throw new Error(r.thrown); return r.ok; });

// Stores a subject through the page's own store (on the desktop: the subject files); the next
// load shows it.
const storeSubject = ({ name, dataText, kbText }) => inPage(`
  const [name, dataText, kbText] = args;
  const { bank, kb } = AGENT.parseAppData(dataText, kbText);
  const S = MirCoreState.create();
  const runtime = MirCore.createRuntime({ base: window.BANK, more: {}, kb: null, S });
  const store = AGENT.createSubjectStore({ S, runtime, kb: { meta: { subjects: [] } }, durable: DURABLE });
  const existing = (await store.subjectAll()).map((r) => r.sid);
  const pack = AGENT.buildSubject(name, bank, kb, existing);
  if (!(await store.saveCustomSubject(pack, { topic: '导入' }))) throw new Error('not stored');
  return pack.sid;`, name, dataText, kbText);

// The old page's ready mark goes first, so the wait can only end on the new page.
const reloadPage = async () => {
  await session.run('document.documentElement.removeAttribute("data-ready"); location.reload()');
  await pageReady();
};

before(async () => {
  assert.ok(BIN, 'MIREVOL_BIN names the desktop program');
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-e2e-desktop-'));
  const env = { ...process.env, XDG_DATA_HOME: path.join(root, 'data'), XDG_RUNTIME_DIR: path.join(root, 'run'), HOME: root };
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  dataDir = path.join(env.XDG_DATA_HOME, 'com.mirevol.app', 'state');
  // No user-dirs.dirs here: the save dialog opens in $HOME/Documents.
  docsDir = path.join(root, 'Documents');
  fs.mkdirSync(docsDir);
  driver = await startDriver(env);
  session = await Session.create(driver, BIN);
  await session.setTimeouts(60000);
  await pageReady();
});

after(async () => {
  if (session) await session.close();
  if (driver) driver.proc.kill();
});

test('the desktop program starts on the home view with the bridge, and page writes land on disk', async () => {
  assert.equal(await session.run('return !!window.__MIREVOL__'), true);
  assert.equal(await session.run('return document.getElementById("viewHome").hidden'), false);
  assert.equal(await session.run('return document.querySelector("#viewHome .home-title p").textContent'), '0 个科目 · 共 0 题');

  // A theme change is saved: the state file holds it after the debounced save.
  await session.run('document.querySelector("#viewHome .home-theme").click()');
  const stateFile = path.join(dataDir, 'state.json');
  const state = await waitFor('state.json', () => {
    try { return JSON.parse(fs.readFileSync(stateFile, 'utf8')); } catch (_) { return null; }
  });
  assert.equal(state.data.theme, 'light');
  assert.equal(typeof state.at, 'number');

  // A subject stored through the page's own store goes to the subject files, and the next load
  // shows it.
  const sid = await storeSubject(f.handmadeSubject());
  const subjectFile = path.join(dataDir, 'subjects', sid + '.json');
  assert.equal(JSON.parse(fs.readFileSync(subjectFile, 'utf8')).sid, sid);

  await reloadPage();
  assert.equal(await session.run('return document.querySelectorAll("#viewHome .scard").length'), 1);
  await session.run(`document.querySelector('.scard[data-k="${sid}"]').click()`);
  assert.match(await session.run('return document.querySelector("#viewCh .qidx").textContent'), /^第 1 \/ 3 题$/);
  assert.equal(await session.run('return document.documentElement.getAttribute("data-theme")'), 'light');
});

test('in the desktop program the install id lands in its blob, and a sealed backup opens again', async () => {
  // Every blob is a file named after it with ".json" added.
  const blob = path.join(dataDir, 'blobs', 'install.id.json');
  const onDisk = await waitFor('blobs/install.id.json', () => {
    try { return fs.readFileSync(blob, 'utf8').trim() || null; } catch (_) { return null; }
  });
  assert.match(onDisk, /^[a-f0-9]{16}$/);
  assert.equal(await session.run('return localStorage.getItem("mirevol_install_v1")'), onDisk);
  // WebKit's own Web Crypto under the app's scheme.
  const back = await inPage(`
    if (!MirSecure.canEncrypt()) throw new Error('no Web Crypto in the web view');
    const env = await MirSecure.seal({ jsonl: '题' }, 'secret1', { code: 'abc123', subject: '网络' });
    return (await MirSecure.open(JSON.parse(JSON.stringify(env)), 'secret1')).jsonl;`);
  assert.equal(back, '题');
});

const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

test('a backup from the export sheet is saved through the native save dialog into the documents folder', async () => {
  const subject = f.largeSubject(12, 'bk-desktop');
  const sid = await storeSubject(subject);
  await reloadPage();
  await session.run('document.getElementById("subjPill").click()');
  await session.run(`document.querySelector('.sc-menu [data-act="bk-export"][data-k="${sid}"]').click()`);
  await waitFor('the export sheet', () => session.run('return !!document.querySelector("#sheet:not([hidden]) #expPass")'));
  await session.run('document.getElementById("expWm").checked = false; document.querySelector(\'#sheetBody [data-act="exp-go"]\').click()');

  // The GTK save dialog: a new name typed over the proposed one, then Return.
  const dialog = await waitFor('the save dialog', () => {
    try { return xdo('search', '--onlyvisible', '--name', '^备份题目和学习记录$').split('\n')[0]; } catch (_) { return null; }
  });
  xdo('windowfocus', '--sync', dialog);
  xdo('key', 'ctrl+a');
  xdo('type', 'mine-backup.jsonl');
  xdo('key', 'Return');

  const file = path.join(docsDir, 'mine-backup.jsonl');
  await waitFor('the toast', async () =>
    (await session.run('return document.getElementById("toast").textContent')) === '备份已保存到 mine-backup.jsonl');
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  const head = JSON.parse(lines[0]);
  assert.deepEqual([head.app, head.kind, head.v, head.format, head.subject.name], ['quorvane', 'backup', 2, 'jsonl', subject.name]);
  assert.equal('mark' in head, false, 'the watermark box was off');
  const bank = JSON.parse(subject.dataText.slice(subject.dataText.indexOf('window.BANK=') + 12).replace(/;\s*$/, ''));
  assert.deepEqual(lines.slice(1).map((l) => JSON.parse(l)), bank.questions);
  assert.deepEqual(head.bank.chapters, bank.chapters);
});

test('a cold start by an import link imports the package once; the same link again within 15 s does not', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-e2e-deeplink-'));
  const lib = path.join(root, 'lib one');
  f.agentPackage(lib);
  const env = { ...process.env, XDG_DATA_HOME: path.join(root, 'data'), XDG_RUNTIME_DIR: path.join(root, 'run'), HOME: root };
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  const subjects = path.join(env.XDG_DATA_HOME, 'com.mirevol.app', 'state', 'subjects');
  const stored = () => (fs.existsSync(subjects) ? fs.readdirSync(subjects).filter((n) => n.endsWith('.json')) : []);
  const link = 'mirevol://import?path=' + encodeURIComponent(lib).replace(/%2F/g, '/');
  const d = await startDriver(env);
  const s = await Session.create(d, BIN, [link]);
  try {
    await s.setTimeouts(60000);
    const toastNow = () => s.run('const t = document.getElementById("toast"); return t && t.classList.contains("show") ? t.textContent : null');
    const shown = await waitFor('the import message', async () => {
      const t = await toastNow();
      return t && t.startsWith('已导入') ? t : null;
    });
    assert.match(shown, /^已导入「.+」：[1-9]\d* 题$/);
    assert.equal(stored().length, 1);
    assert.equal(await s.run('return document.getElementById("viewCh").hidden'), false);

    // The same link from a second launch reaches the running page, which has handled it already:
    // no import starts (every message the page shows from now on is recorded).
    await s.run(`window.__toasts = [];
      const t = document.getElementById('toast');
      new MutationObserver(() => window.__toasts.push(t.textContent)).observe(t, { childList: true, characterData: true, subtree: true });
      return true;`);
    const second = spawnSync(BIN, [link], { env, timeout: 15000 });
    assert.equal(second.status, 0, String(second.stderr));
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal(stored().length, 1);
    assert.deepEqual(await s.run('return window.__toasts'), []);
  } finally {
    await s.close();
    d.proc.kill();
  }
});
