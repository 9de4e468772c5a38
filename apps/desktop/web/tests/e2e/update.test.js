'use strict';
// The update offer in Chromium with a stand-in desktop bridge: a newer signed entry of
// update.json is offered on the home page with its notes as plain text, "忽略" keeps that version
// away across reloads, a refused download says why, and a failure after the download opens the
// sheet that offers the saved package.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

const ENTRY = {
  version: '1.2.1',
  url: 'https://updates.invalid/Mirevol-1.2.1.exe',
  notes: '- 修复同步时偶尔丢失笔记\r\n\r\n• 新增 <img src=x onerror="window.__xss=1">\n题库市场支持文件树',
  sha256: 'ab'.repeat(32),
  signature: 'c2lnbmVk',
};

// The bridge the desktop program injects, answering from a table; every call is recorded in
// window.__calls. `fail` names commands that reject with their text.
function bridgeStub({ entry, fail }) {
  window.__calls = [];
  // Every toast shown, so that a short-lived one is not missed.
  window.__toasts = [];
  document.addEventListener('DOMContentLoaded', () => {
    const el = document.getElementById('toast');
    new MutationObserver(() => { if (el.classList.contains('show')) window.__toasts.push(el.textContent); })
      .observe(el, { attributes: true, childList: true, characterData: true, subtree: true });
  });
  const manifest = btoa(String.fromCharCode(...new TextEncoder().encode(JSON.stringify(entry))));
  const answers = {
    app_version: '1.0.8', subject_list: [], blob_list: [], http_fetch_b64: manifest,
    download_update: '/home/learner/Downloads/Mirevol-1.2.1.exe',
  };
  window.__MIREVOL__ = Object.freeze({
    core: Object.freeze({
      invoke: async (cmd, args) => {
        window.__calls.push([cmd, args]);
        if (fail[cmd]) throw fail[cmd];
        return cmd in answers ? answers[cmd] : null;
      },
    }),
    event: Object.freeze({ listen: async () => () => {} }),
    app: Object.freeze({ getVersion: async () => '1.0.8' }),
  });
  // The page's own fetch of the manifest fails here, so the desktop road answers.
  if (!localStorage.getItem('mirevol_update_src')) localStorage.setItem('mirevol_update_src', 'http://127.0.0.1:9/update.json');
}

async function openDesktopPage({ entry = ENTRY, fail = {} } = {}) {
  const context = await env.browser.newContext({ locale: 'zh-CN', viewport: h.WIDE, colorScheme: 'light', reducedMotion: 'reduce' });
  await context.addInitScript(bridgeStub, { entry, fail });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e && e.message || e)));
  await page.goto(env.server.url);
  await h.ready(page);
  return { page, errors, close: () => context.close() };
}

// The start-up check has ended, with an offer or without: the page marks it, after asking for
// the feed.
const updateChecked = async (page) => {
  await page.waitForSelector('html[data-update-checked="1"]', { state: 'attached' });
  assert.ok(await page.evaluate(() => window.__calls.some((c) => c[0] === 'http_fetch_b64')), 'the feed was asked for');
};
const toastSeen = (page, msg) => page.waitForFunction((m) => window.__toasts.includes(m), msg, { timeout: 30000 });

const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x[0] === c).map((x) => x[1]), cmd);

test('a newer signed version is offered with its notes as text, and not again after 忽略', async () => {
  const t = await openDesktopPage();
  const { page } = t;
  try {
    await page.waitForSelector('#viewHome .update-card');
    await toastSeen(page, '发现新版本 v1.2.1，可在首页下载');
    assert.equal(await h.text(page, '.update-card .update-text b'), '发现新版本 v1.2.1');
    const notes = await page.$$eval('.update-card .update-notes li', (els) => els.map((e) => e.textContent));
    assert.deepEqual(notes, ['修复同步时偶尔丢失笔记', '新增 <img src=x onerror="window.__xss=1">', '题库市场支持文件树']);
    assert.deepEqual(await h.scriptTraces(page), []);
    const buttons = await page.$$eval('.update-card .update-acts .btn', (els) => els.map((e) => e.textContent));
    assert.deepEqual(buttons, ['下载并安装', '忽略']);
    await h.screenshot(page, 'update-offer');

    await page.click('.update-card [data-act="update-skip"]');
    assert.equal(await page.$('.update-card'), null);
    assert.equal(await page.evaluate(() => localStorage.getItem('mirevol_update_skip')), '1.2.1');
    await h.reload(page);
    await updateChecked(page);
    assert.equal(await page.$('.update-card'), null, 'the skipped version is not offered after a reload');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('the same version as the running one is not offered', async () => {
  const t = await openDesktopPage({ entry: { ...ENTRY, version: '1.0.8' } });
  try {
    await updateChecked(t.page);
    assert.equal(await t.page.$('.update-card'), null);
  } finally { await t.close(); }
});

test('a refused download says why and keeps the offer; a failure after it opens the sheet', async () => {
  const refused = await openDesktopPage({ fail: { download_update: '更新包没有可信的签名，已拒绝' } });
  try {
    await refused.page.click('.update-card [data-act="update-download"]');
    await toastSeen(refused.page, '更新下载失败：更新包没有可信的签名，已拒绝');
    assert.equal(await h.text(refused.page, '.update-card [data-act="update-download"]'), '下载并安装');
    const [args] = await calls(refused.page, 'download_update');
    assert.deepEqual(args, { url: ENTRY.url, name: 'Mirevol-1.2.1.exe', entry: ENTRY });
  } finally { await refused.close(); }

  const t = await openDesktopPage({ fail: { open_update: '更新包校验失败（SHA-256 不符），已拒绝' } });
  const { page } = t;
  try {
    await page.click('.update-card [data-act="update-download"]');
    await page.waitForSelector('#sheet:not([hidden])');
    assert.equal(await h.text(page, '#sheetTitle'), '更新未能自动安装');
    assert.match(await h.text(page, '#sheetBody'), /更新包已保存到：\s*\/home\/learner\/Downloads\/Mirevol-1\.2\.1\.exe\s*可以手动打开更新包完成安装。/);
    await h.screenshot(page, 'update-failed-sheet');
    await page.click('#sheetBody [data-act="update-open"]');
    await toastSeen(page, '无法打开更新包：更新包校验失败（SHA-256 不符），已拒绝');
    await page.click('#sheetBody [data-act="update-later"]');
    assert.equal(await page.isVisible('#sheet'), false);
    assert.equal(await h.text(page, '.update-card [data-act="update-open"]'), '打开安装包');
    assert.equal(await page.evaluate(() => localStorage.getItem('mirevol_installed_version')), null);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});
