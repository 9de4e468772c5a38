'use strict';
// Debian's Chromium driven by playwright-core, the page served by the static server (no desktop
// bridge), a fresh browser profile per run and a fresh context (storage) per test.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { startServer } = require('./server');

const CHROMIUM = process.env.MIREVOL_CHROMIUM || '/usr/bin/chromium';
const FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
const WIDE = { width: 1280, height: 860 };

// Screenshots go to the build folder's artifacts (CTest names it), else a temporary folder.
const SHOTS = process.env.MIREVOL_SCREENSHOTS || path.join(os.tmpdir(), 'mirevol-screenshots');

// opts.args: further Chromium flags (fake media devices, say).
async function openBrowser(opts = {}) {
  const server = await startServer();
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS.concat(opts.args || []) });
  return {
    server, browser,
    async close() { await browser.close(); await server.close(); },
  };
}

// One test's page: a new context (empty storage) in locale zh-CN. Page errors are collected so a
// test can assert that none happened; missing optional modules are plain 404s, not errors.
async function openPage(env, opts = {}) {
  // Reduced motion: entrance animations end at once, so elements are stable for clicks.
  const context = await env.browser.newContext({
    locale: 'zh-CN', viewport: opts.viewport || WIDE, colorScheme: opts.colorScheme || 'light', reducedMotion: 'reduce',
  });
  // A stand-in for the desktop bridge, installed before the page's scripts run.
  if (opts.initScript) await context.addInitScript(opts.initScript);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e && e.message || e)));
  page.on('dialog', (d) => { errors.push('dialog: ' + d.message()); d.dismiss().catch(() => {}); });
  await page.goto(env.server.url);
  await ready(page);
  return { page, context, errors, close: () => context.close() };
}

async function ready(page) {
  await page.waitForSelector('html[data-ready="1"]', { state: 'attached' });
}

async function reload(page) {
  await page.reload();
  await ready(page);
}

// Stores a subject the way a created or imported one is stored: the agent-format texts are parsed
// and built into a pack by the page's own modules, and the custom-subject store saves it (in a
// browser: IndexedDB). The page shows it after the next load.
async function seedSubject(page, subject) {
  const res = await page.evaluate(async ({ name, dataText, kbText }) => {
    const { bank, kb } = window.AGENT.parseAppData(dataText, kbText);
    const S = window.MirCoreState.create();
    const runtime = window.MirCore.createRuntime({ base: window.BANK, more: {}, kb: null, S });
    const store = window.AGENT.createSubjectStore({ S, runtime, kb: { meta: { subjects: [] } }, durable: null });
    const existing = (await store.subjectAll()).map((r) => r.sid);
    const pack = window.AGENT.buildSubject(name, bank, kb, existing);
    const ok = await store.saveCustomSubject(pack, { topic: '导入', sources: [name], level: 'detail' });
    return { ok, sid: pack.sid };
  }, subject);
  if (!res.ok) throw new Error('the page did not store the subject ' + subject.name);
  return res.sid;
}

// Every clicked action has ended, its asynchronous work included: the page counts the actions
// that began and ended (data-actions-begun/-ended on the root element).
async function idle(page) {
  await page.waitForFunction(() => {
    const d = document.documentElement.dataset;
    return (d.actionsBegun || '0') === (d.actionsEnded || '0');
  });
}

// The page at rest, for a screenshot or a look for what must not have happened: no clicked
// action under way, every image loaded or failed (so each load and error handler has had its
// turn), no animation running, and two frames drawn.
async function quiet(page) {
  await idle(page);
  await page.waitForFunction(() => Array.from(document.images).every((i) => i.complete) &&
    document.getAnimations().every((a) => a.playState !== 'running'));
  await frames(page);
}

// The snapshot the page keeps in local storage once the clicked actions have ended. Its own
// save waits for a timer; leaving the page saves at once, so the page is told it is left
// before the read.
async function savedState(page) {
  await idle(page);
  return page.evaluate(() => {
    window.dispatchEvent(new Event('pagehide'));
    return JSON.parse(localStorage.getItem('quorvane_v2') || 'null');
  });
}

// Two frames first: rows drawn on demand (content-visibility) have no text until a frame has
// found them on screen.
const frames = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

async function text(page, sel) {
  const el = page.locator(sel).first();
  await el.waitFor({ state: 'attached' });
  await frames(page);
  return el.innerText();
}

// Waits for the toast to show exactly this text. The bound is generous: some toasts follow work
// that a loaded machine makes slow (a recorder stopping), and the wait ends as soon as it holds.
async function expectToast(page, msg) {
  await page.waitForFunction((m) => {
    const t = document.getElementById('toast');
    return t && t.classList.contains('show') && t.textContent === m;
  }, msg, { timeout: 30000 });
}

// A recording under way for at least `seconds` whole seconds, by the running clock the page
// shows ("录音中 0:01", "Recording 0:01"); its first tick comes once the recorder has run a while.
async function recordingRuns(page, seconds = 0) {
  await page.waitForFunction((least) => {
    const m = /^(?:录音中|Recording) (\d+):(\d\d)$/.exec(document.getElementById('recState').textContent);
    return !!m && Number(m[1]) * 60 + Number(m[2]) >= least;
  }, seconds, { timeout: 30000 });
}

async function screenshot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const file = path.join(SHOTS, name + '.png');
  await page.screenshot({ path: file, fullPage: false });
  return file;
}

// Markup that could run script: on* attributes, script-scheme links, script elements, and the
// flag every probe sets when it runs.
async function scriptTraces(page) {
  return page.evaluate(() => {
    const found = [];
    if (window.__xss !== undefined) found.push('ran: ' + window.__xss);
    for (const el of document.querySelectorAll('body *')) {
      for (const a of el.attributes) {
        if (/^on/i.test(a.name)) found.push(el.tagName + '[' + a.name + ']');
        if (/^\s*javascript:/i.test(a.value)) found.push(el.tagName + '[' + a.name + '=javascript:]');
      }
      if (el.tagName === 'SCRIPT' && !el.src) found.push('inline script in body');
    }
    return found;
  });
}

// A page with the given subject stored and entered at its first question.
async function enterSubject(env, subject, opts) {
  const t = await openPage(env, opts);
  const sid = await seedSubject(t.page, subject);
  await reload(t.page);
  await t.page.click(`.scard[data-k="${sid}"]`);
  await t.page.waitForSelector('#viewCh .qcard');
  return { ...t, sid };
}

// The layouts the screenshots of a view are taken in: light, dark and narrow.
const LAYOUTS = [['light', {}], ['dark', { colorScheme: 'dark' }], ['narrow', { viewport: { width: 390, height: 780 } }]];

// Puts a state snapshot into local storage before the page's scripts run on the next load, once:
// written from the running page it would be overwritten by the page's own save as it goes away.
function seedStateOnce(context, snapshot) {
  return context.addInitScript((s) => {
    if (sessionStorage.getItem('mirevol-test-seeded')) return;
    sessionStorage.setItem('mirevol-test-seeded', '1');
    localStorage.setItem('quorvane_v2', JSON.stringify(s));
  }, snapshot);
}

module.exports = {
  openBrowser, seedStateOnce, LAYOUTS, openPage, ready, reload, seedSubject, enterSubject, savedState, idle, quiet, frames, text,
  expectToast, recordingRuns, screenshot,
  scriptTraces,
  SHOTS, WIDE,
};
