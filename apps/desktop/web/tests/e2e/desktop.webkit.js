'use strict';
// The same page inside the real desktop program (WebKitGTK under Xvfb, driven through
// WebKitWebDriver with the shell's own driver client): it starts on the home view with the
// bridge present, and what the page stores lands in the app data folder on disk.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { startDriver, Session, waitingUpTo, xdo, startSoundServer } = require('../../../shell/tests/gui/webdriver.js');

const WAIT_MS = 60000;
const waitFor = waitingUpTo(WAIT_MS);
const f = require('./fixtures');

const BIN = process.env.MIREVOL_BIN;

let driver;
let session;
let dataDir;
let docsDir;


const pageReady = () => session.pageReady(WAIT_MS);

// Runs an async function body in the page of session s; resolves to its value.
const inPageOf = (s) => (body, ...args) => s.inPage(body, ...args);
const inPage = (body, ...args) => inPageOf(session)(body, ...args);

// Stores a subject through the page's own store (on the desktop: the subject files); the next
// load shows it.
const storeSubjectIn = (run, { name, dataText, kbText }) => run(`
  const [name, dataText, kbText] = args;
  const { bank, kb } = AGENT.parseAppData(dataText, kbText);
  const S = MirCoreState.create();
  const runtime = MirCore.createRuntime({ base: window.BANK, more: {}, kb: null, S });
  const store = AGENT.createSubjectStore({ S, runtime, kb: { meta: { subjects: [] } }, durable: DURABLE });
  const existing = (await store.subjectAll()).map((r) => r.sid);
  const pack = AGENT.buildSubject(name, bank, kb, existing);
  if (!(await store.saveCustomSubject(pack, { topic: '导入' }))) throw new Error('not stored');
  return pack.sid;`, name, dataText, kbText);
const storeSubject = (subject) => storeSubjectIn(inPage, subject);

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
    const links = () => s.run('const d = document.documentElement.dataset; return [Number(d.deepLinksBegun || 0), Number(d.deepLinksEnded || 0)]');
    const [before] = await links();
    const second = spawnSync(BIN, [link], { env, timeout: 15000 });
    assert.equal(second.status, 0, String(second.stderr));
    await waitFor('the page to handle the second link', async () => {
      const [begun, ended] = await links();
      return begun > before && ended === begun;
    });
    assert.equal(stored().length, 1);
    assert.deepEqual(await s.run('return window.__toasts'), []);
  } finally {
    await s.close();
    d.proc.kill();
  }
});

// A program of its own on a data folder that outlives it; printing goes into a PDF file.
async function startProgram(root, extraEnv = {}, cwd = undefined) {
  const env = { ...process.env, XDG_DATA_HOME: path.join(root, 'data'), XDG_RUNTIME_DIR: path.join(root, 'run'), HOME: root, ...extraEnv };
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700, recursive: true });
  const d = await startDriver(env, { cwd });
  const s = await Session.create(d, BIN);
  await s.setTimeouts(60000);
  await waitFor('the page', async () => (await s.run('return document.documentElement.getAttribute("data-ready")')) === '1');
  return { s, run: inPageOf(s), stderr: d.stderr, async stop() { await s.close(); d.proc.kill(); } };
}

// One backup of subject `sid` from the export sheet through the GTK save dialog: `name` typed
// over the proposed one, or null to cancel with Escape. `keepOpenMs` is how long the user keeps
// the dialog open first. Resolves when the dialog is gone and, after a save, the page shows the
// toast of the written file.
async function backupThroughDialog(p, sid, name, keepOpenMs = 0) {
  const title = '^备份题目和学习记录$';
  await p.s.run('document.getElementById("toast").textContent = ""; document.getElementById("subjPill").click()');
  await waitFor('the subject menu', () => p.s.run(`return !!document.querySelector('.sc-menu [data-act="bk-export"][data-k="${sid}"]')`));
  await p.s.run(`document.querySelector('.sc-menu [data-act="bk-export"][data-k="${sid}"]').click()`);
  await waitFor('the export sheet', () => p.s.run('return !!document.querySelector("#sheet:not([hidden]) #expPass")'));
  await p.s.run('document.getElementById("expWm").checked = false; document.querySelector(\'#sheetBody [data-act="exp-go"]\').click()');
  const dialog = await waitFor('the save dialog for ' + name, () => {
    try { return xdo('search', '--onlyvisible', '--name', title).split('\n')[0]; } catch (_) { return null; }
  });
  if (keepOpenMs) await new Promise((r) => setTimeout(r, keepOpenMs));
  xdo('windowfocus', '--sync', dialog);
  if (name) {
    xdo('key', 'ctrl+a');
    xdo('type', name);
  }
  xdo('key', name ? 'Return' : 'Escape');
  await waitFor('save dialog for ' + name + ' to close', () => {
    try { xdo('search', '--onlyvisible', '--name', title); return false; } catch (_) { return true; }
  });
  if (name) {
    await waitFor('the toast of ' + name, async () =>
      (await p.s.run('return document.getElementById("toast").textContent')) === `备份已保存到 ${name}`);
  }
}

// The program's standard error reaches the driver's: nothing there may tell of a crash.
const CRASH_WORDS = /panic|abort|AddressSanitizer|LeakSanitizer|runtime error|double free|Segmentation/i;

// Runs the steps on a started program, then stops it: it must still answer with nothing on its
// standard error that tells of a crash. A program that died shows up as a wait that times out:
// its last words then say why.
async function stillAliveAfter(p, steps) {
  try {
    await steps();
    assert.equal(await p.run('return await window.__MIREVOL__.app.getVersion();'), '1.0.8');
    assert.doesNotMatch(p.stderr(), CRASH_WORDS);
  } catch (e) {
    const said = p.stderr().split('\n').filter((l) => l.trim() && !/dconf/.test(l));
    e.message += '\nthe program\'s standard error ends:\n' + said.slice(-60).join('\n');
    throw e;
  } finally { await p.stop(); }
  assert.doesNotMatch(p.stderr(), CRASH_WORDS);
}

test('five backups in a row through the save dialog and two papers printed to file leave the program running', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-e2e-saves-'));
  const docs = path.join(root, 'Documents');
  fs.mkdirSync(docs);
  const pdf = path.join(root, 'out', 'paper.pdf');
  fs.mkdirSync(path.dirname(pdf));
  const p = await startProgram(root, { MIREVOL_PRINT_TO_FILE: pdf });
  await stillAliveAfter(p, async () => {
    const sid = await storeSubjectIn(p.run, f.largeSubject(30, 'bk-five'));
    await p.s.run('document.documentElement.removeAttribute("data-ready"); location.reload()');
    await waitFor('the page', async () => (await p.s.run('return document.documentElement.getAttribute("data-ready")')) === '1');
    for (let i = 1; i <= 5; i++) {
      await backupThroughDialog(p, sid, `backup-${i}.jsonl`);
      const head = JSON.parse(fs.readFileSync(path.join(docs, `backup-${i}.jsonl`), 'utf8').split('\n')[0]);
      assert.equal(head.kind, 'backup');
    }

    await p.s.run('document.getElementById("subjPill").click()');
    await waitFor('the subject card', () => p.s.run(`return !!document.querySelector('.scard[data-k="${sid}"]')`));
    await p.s.run(`document.querySelector('.scard[data-k="${sid}"]').click()`);
    await p.run('MirViews.get("exam").examBuild(args[0], { count: 6, title: "连续打印卷" }); return true;', sid);
    await p.s.run('document.querySelector(\'.tab[data-tab="exam"]\').click()');
    await waitFor('the paper', () => p.s.run('return !!document.querySelector(\'#viewExam .ex-card [data-act="exam-pdf"]\')'));
    for (let i = 1; i <= 2; i++) {
      fs.rmSync(pdf, { force: true });
      await p.s.run('document.querySelector(\'#viewExam .ex-card [data-act="exam-pdf"]\').click()');
      await waitFor('paper ' + i, () => fs.existsSync(pdf) && spawnSync('pdfinfo', [pdf]).status === 0);
      assert.match(spawnSync('pdftotext', [pdf, '-'], { encoding: 'utf8' }).stdout, /连续打印卷/);
      await waitFor('the end of paper ' + i,
        async () => (await p.s.run('return document.documentElement.dataset.printsEnded')) === String(i));
    }
    assert.equal(fs.readdirSync(docs).filter((n) => n.startsWith('backup-')).length, 5);
  });
});

// WebKit hands each page message over in a JavaScript context of its own, which it lets go after
// ten idle seconds. A user who keeps the save dialog open longer than that gets the answer after
// the release: the program once made that answer in the released context and then aborted in
// WebKit's allocator, the file written, on most such saves. Kept open here a little longer than
// WebKit's idle time; a slower machine only keeps it open longer. glibc's fill of freed memory
// makes the program's stale use end in that abort on most runs; the page is drawn without GL
// then, since Mesa's software renderer in the web process crashes under that fill. (JSC's
// collector run all the time shows it more often, but the web process inherits it and its page
// then fails to load on a busy machine.)
const PAST_IDLE_RELEASE_MS = 12000;
const STALE_USE_SHOWS = { MALLOC_PERTURB_: '165', WEBKIT_DISABLE_COMPOSITING_MODE: '1' };

test('save dialogs kept open past WebKit\'s idle release, answered or cancelled, leave the program running', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-e2e-slow-saves-'));
  const docs = path.join(root, 'Documents');
  fs.mkdirSync(docs);
  const p = await startProgram(root, STALE_USE_SHOWS);
  await stillAliveAfter(p, async () => {
    const sid = await storeSubjectIn(p.run, f.largeSubject(30, 'bk-slow'));
    await p.s.run('document.documentElement.removeAttribute("data-ready"); location.reload()');
    await waitFor('the page', async () => (await p.s.run('return document.documentElement.getAttribute("data-ready")')) === '1');
    const answers = ['slow-1.jsonl', null, 'slow-2.jsonl', 'slow-3.jsonl', 'slow-4.jsonl', 'slow-5.jsonl'];
    for (const name of answers) {
      await backupThroughDialog(p, sid, name, PAST_IDLE_RELEASE_MS);
      const kept = answers.slice(0, answers.indexOf(name) + 1).filter(Boolean);
      assert.deepEqual(fs.readdirSync(docs).sort(), kept, 'after ' + (name || 'the cancel'));
      if (name) assert.equal(JSON.parse(fs.readFileSync(path.join(docs, name), 'utf8').split('\n')[0]).kind, 'backup');
    }
  });
});

// Stores a subject of 20 questions, opens it after a reload and opens the note sheet of its first
// question (q:200000000) on the given tab; resolves to the subject's id.
async function noteOnFirstQuestion(p, name, tab) {
  const sid = await storeSubjectIn(p.run, f.largeSubject(20, name));
  await p.s.run('document.documentElement.removeAttribute("data-ready"); location.reload()');
  await waitFor('the page', async () => (await p.s.run('return document.documentElement.getAttribute("data-ready")')) === '1');
  await waitFor('the subject card', () => p.s.run(`return !!document.querySelector('.scard[data-k="${sid}"]')`));
  await p.s.run(`document.querySelector('.scard[data-k="${sid}"]').click()`);
  await p.s.run('document.querySelector(\'#viewCh .qtools [data-act="note"]\').click()');
  await p.s.run(`document.querySelector('#sheetBody [data-act="note-tab"][data-tab="${tab}"]').click()`);
  return sid;
}

// Synthetic pointer events: a stroke across the note canvas, fractions of its box.
const strokeScript = `const [pts] = arguments;
  const c = document.getElementById('noteCanvas');
  const b = c.getBoundingClientRect();
  const at = ([x, y], type) => c.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 7,
    pointerType: 'mouse', button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: b.left + x * b.width, clientY: b.top + y * b.height }));
  at(pts[0], 'pointerdown');
  for (const p of pts.slice(1)) at(p, 'pointermove');
  at(pts[pts.length - 1], 'pointerup');
  return true;`;

test('a note with a drawing survives a restart, and print_window prints only the paper', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-e2e-notes-'));
  const pdf = path.join(root, 'out', 'paper.pdf');
  fs.mkdirSync(path.dirname(pdf));
  let p = await startProgram(root, { MIREVOL_PRINT_TO_FILE: pdf });
  let sid;
  try {
    sid = await noteOnFirstQuestion(p, 'desk-notes', 'draw');
    await p.s.run(strokeScript, [[0.1, 0.2], [0.3, 0.4], [0.5, 0.5], [0.7, 0.3]]);
    await p.s.run(strokeScript, [[0.8, 0.8]]);
    await p.s.run('document.getElementById("noteText").value = "桌面笔记"; document.querySelector(\'#sheetBody [data-act="note-save"]\').click()');
    const stateFile = path.join(root, 'data', 'com.mirevol.app', 'state', 'state.json');
    const onDisk = await waitFor('the note in state.json', () => {
      try { return JSON.parse(fs.readFileSync(stateFile, 'utf8')).data.notes['q:200000000'] || null; } catch (_) { return null; }
    });
    // Synthetic pointer positions land on whole pixels: each point within half a percent.
    const want = [[[0.1, 0.2], [0.3, 0.4], [0.5, 0.5], [0.7, 0.3]], [[0.8, 0.8]]];
    assert.deepEqual(onDisk.d.map((st) => st.length), want.map((st) => st.length));
    onDisk.d.flat().forEach(([x, y], i) => {
      const [wx, wy] = want.flat()[i];
      assert.ok(Math.abs(x - wx) < 0.005 && Math.abs(y - wy) < 0.005, `point ${i}: ${x},${y} for ${wx},${wy}`);
    });
    assert.equal(onDisk.t, '桌面笔记');

    // A paper printed through the shell: the PDF holds the paper and none of the app around it.
    await p.run('MirViews.get("exam").examBuild(args[0], { count: 6, title: "桌面模拟卷" }); return true;', sid);
    await p.s.run('document.querySelector(\'.tab[data-tab="exam"]\').click()');
    await p.s.run('document.querySelector(\'#viewExam .ex-card [data-act="exam-pdf"]\').click()');
    await waitFor('the toast', async () => (await p.s.run('return document.getElementById("toast").textContent')) === '已打开打印面板，选择「打印到文件」即可导出 PDF（默认存到「文档」文件夹）');
    await waitFor('paper.pdf', () => fs.existsSync(pdf) && fs.statSync(pdf).size > 1000 &&
      spawnSync('pdfinfo', [pdf]).status === 0);
    const text = spawnSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' }).stdout;
    assert.match(text, /桌面模拟卷/);
    assert.match(text, /参考答案与解析/);
    assert.match(text, /共 6 题 · 满分 100 分/);
    assert.doesNotMatch(text, /错题本|题库市场/);
    const pages = Number(/Pages:\s+(\d+)/.exec(spawnSync('pdfinfo', [pdf], { encoding: 'utf8' }).stdout)[1]);
    assert.ok(pages >= 2, 'the answers start on a page of their own');
    // The page clears its document once printing is done.
    await waitFor('the clean-up', async () => (await p.s.run('return document.body.classList.contains("printing-exam")')) === false, 15000);
  } finally { await p.stop(); }

  // The restarted program opens on the subject (a saved exam tab restarts on the questions) and
  // shows the note under the question, its drawing painted.
  p = await startProgram(root);
  try {
    assert.equal(await p.s.run('return document.getElementById("viewCh").hidden'), false);
    await waitFor('the note preview', () => p.s.run('return !!document.querySelector("#viewCh .note-pv canvas.note-mini")'));
    assert.equal(await p.s.run('return document.querySelector("#viewCh .note-pv-t").textContent'), '桌面笔记');
    const inked = await p.s.run(`const c = document.querySelector('#viewCh canvas.note-mini');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i]) n++; return n;`);
    assert.ok(inked > 20, 'the drawing is painted: ' + inked);
    await p.s.run('document.querySelector(\'#viewCh .qtools [data-act="note"]\').click()');
    assert.equal(await p.s.run('return document.getElementById("noteText").value'), '桌面笔记');
  } finally { await p.stop(); }
});

// The print dialog proposes the paper's title as the PDF's name, in the documents folder (GTK's own
// proposal is "output.pdf" in the working folder); the dialog is answered with Return.
test('a paper printed through the print dialog goes to its title in the documents folder', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-e2e-print-'));
  const docs = path.join(root, 'Documents');
  fs.mkdirSync(docs);
  // The folder the program starts in.
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-e2e-print-cwd-'));
  const p = await startProgram(root, {}, work);
  await stillAliveAfter(p, async () => {
    const sid = await storeSubjectIn(p.run, f.largeSubject(12, 'print-title'));
    await p.s.run('document.documentElement.removeAttribute("data-ready"); location.reload()');
    await waitFor('the page', async () => (await p.s.run('return document.documentElement.getAttribute("data-ready")')) === '1');
    await p.s.run(`document.querySelector('.scard[data-k="${sid}"]').click()`);
    await p.run('MirViews.get("exam").examBuild(args[0], { count: 6, title: "网络 / 期末卷" }); return true;', sid);
    await p.s.run('document.querySelector(\'.tab[data-tab="exam"]\').click()');
    await waitFor('the paper', () => p.s.run('return !!document.querySelector(\'#viewExam .ex-card [data-act="exam-pdf"]\')'));
    await p.s.run('document.querySelector(\'#viewExam .ex-card [data-act="exam-pdf"]\').click()');
    const dialog = await waitFor('the print dialog', () => {
      try { return xdo('search', '--onlyvisible', '--name', '^(打印|Print)$').split('\n')[0]; } catch (_) { return null; }
    });
    xdo('windowfocus', '--sync', dialog);
    xdo('key', 'Return');
    const pdf = path.join(docs, '网络 - 期末卷.pdf');
    await waitFor('the PDF in the documents folder', () => fs.existsSync(pdf) && spawnSync('pdfinfo', [pdf]).status === 0);
    assert.match(spawnSync('pdftotext', [pdf, '-'], { encoding: 'utf8' }).stdout, /网络 \/ 期末卷/);
    assert.deepEqual(fs.readdirSync(work), [], 'nothing printed into the working folder');
    await waitFor('the end of the print', async () => (await p.s.run('return document.documentElement.dataset.printsEnded')) === '1');
  });
});

test('a voice note recorded from the microphone is kept on disk and plays after a restart', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-e2e-voice-'));
  fs.mkdirSync(path.join(root, 'run'), { mode: 0o700 });
  const sound = startSoundServer({ ...process.env, XDG_RUNTIME_DIR: path.join(root, 'run'), HOME: root });
  const toastIs = (s, want) => waitFor('the toast ' + want, async () => (await s.run(
    'const t = document.getElementById("toast"); return t.classList.contains("show") ? t.textContent : null')) === want);
  // The player has read the recording's header (WebKit reports a failed load as an error code);
  // a time-out names its last state.
  const playerLoaded = async (s) => {
    let last = null;
    try {
      return await waitFor('the player to load the recording', async () => {
        last = await s.run(`const a = document.querySelector('#recPlay audio');
          return a && { ready: a.readyState, network: a.networkState, error: a.error && a.error.code, src: a.currentSrc.slice(0, 12) };`);
        if (!last) return null;
        return last.error ? 'error ' + last.error : last.ready >= 1 ? 'loaded' : null;
      });
    } catch (e) {
      throw new Error(`${e.message}: ${JSON.stringify(last)}`);
    }
  };
  const stateDir = path.join(root, 'data', 'com.mirevol.app', 'state');
  let p = await startProgram(root);
  let note;
  try {
    await noteOnFirstQuestion(p, 'desk-voice', 'audio');
    await p.s.run('document.getElementById("recBtn").click()');
    await waitFor('the recording to run', async () => (await p.s.run('return document.getElementById("recBtn").textContent')) === '停止录音');
    // Two seconds by the page's running clock, however slowly a loaded machine ticks it.
    await waitFor('two seconds of recording', async () =>
      /^录音中 0:(0[2-9]|[1-5]\d)$/.test(await p.s.run('return document.getElementById("recState").textContent')));
    // The toast is brief and a slow program may show it between two looks: every text it shows
    // is kept from before the click on.
    await p.s.run(`window.__toastTexts = [];
      const t = document.getElementById('toast');
      new MutationObserver(() => { if (t.classList.contains('show')) window.__toastTexts.push(t.textContent); })
        .observe(t, { attributes: true, childList: true, characterData: true, subtree: true });`);
    await p.s.run('document.getElementById("recBtn").click()');
    await waitFor('the toast 录音完成，点「保存笔记」留存', async () =>
      (await p.s.run('return window.__toastTexts')).includes('录音完成，点「保存笔记」留存'), 60000);
    // Seconds from start to the recorder's stop, which a loaded machine makes longer.
    assert.match(await p.s.run('return document.getElementById("recState").textContent'), /^已录制 0:(0[1-9]|[1-5]\d)$/);
    assert.equal(await playerLoaded(p.s), 'loaded');
    await p.s.run('document.querySelector(\'#sheetBody [data-act="note-save"]\').click()');
    await toastIs(p.s, '笔记已保存');

    note = await waitFor('the note in state.json', () => {
      try { return JSON.parse(fs.readFileSync(path.join(stateDir, 'state.json'), 'utf8')).data.notes['q:200000000'] || null; } catch (_) { return null; }
    });
    assert.equal(note.a.mime, 'audio/mp4;codecs=opus');
    assert.ok(note.a.dur >= 1 && note.a.size > 1000, JSON.stringify(note.a));
    // The recording's blob file: the whole MP4, its first box the file type.
    const file = await waitFor('the recording\'s blob file', () => {
      try { return fs.readdirSync(path.join(stateDir, 'blobs')).find((n) => n.startsWith('audio-') && n.includes('q_200000000')); } catch (_) { return null; }
    });
    const kept = JSON.parse(fs.readFileSync(path.join(stateDir, 'blobs', file), 'utf8'));
    const bytes = Buffer.from(kept.b64, 'base64');
    assert.deepEqual([kept.mime, kept.dur, bytes.length], [note.a.mime, note.a.dur, note.a.size]);
    assert.equal(bytes.subarray(4, 8).toString('latin1'), 'ftyp');
  } finally { await p.stop(); }

  p = await startProgram(root);
  try {
    await waitFor('the note preview', () => p.s.run('return !!document.querySelector("#viewCh .note-pv-a")'));
    assert.equal(await p.s.run('return document.querySelector("#viewCh .note-pv-a").textContent'), `录音0:${String(note.a.dur).padStart(2, '0')}播放 / 重录`);
    await p.s.run('document.querySelector(\'#viewCh .note-pv [data-act="note"][data-tab="audio"]\').click()');
    assert.equal(await playerLoaded(p.s), 'loaded');
  } finally {
    await p.stop();
    sound.stop();
  }
});
