'use strict';
// The update flow of the page: version order, picking the platform's entry, the current version
// from its sources, the notes, the file name, and the offer, skip, download and failure roads
// against a desktop bridge that answers from a table.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');
const { FakeStorage } = require('../helpers/storage');

const SCRIPTS = ['core/base64.js', 'core/durable.js', 'core/version.js', 'ui/sanitize.js', 'ui/views.js', 'ui/files.js',
  'views/update.js'];
const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15';
const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15';

// answers: command name → value, or a function (args) → value; a thrown error rejects with its text.
// marketKey: what the bridge's app.getMarketKey() answers; undefined leaves the query out.
function loadUpdate({ ua = LINUX, answers = {}, storage = new FakeStorage(), bridge = true, timers, marketKey } = {}) {
  const calls = [];
  const invoke = async (cmd, args) => {
    calls.push([cmd, args]);
    const a = answers[cmd];
    try { return typeof a === 'function' ? await a(args) : (a === undefined ? null : a); } catch (e) { throw String(e.message); }
  };
  const bridgeObj = bridge ? { core: { invoke }, event: { listen: async () => () => {} } } : null;
  if (bridgeObj && marketKey !== undefined) bridgeObj.app = { getMarketKey: async () => marketKey };
  const globals = { navigator: { userAgent: ua } };
  if (timers) globals.setTimeout = (f, ms) => { timers.push(ms); f(); };
  const ctx = loadPage({ scripts: SCRIPTS, storage, bridge: bridgeObj, indexedDB: null, globals });
  const app = {
    storage, renders: 0, toasts: [], sheets: [], saves: 0,
    render() { this.renders++; }, toast(m) { this.toasts.push(m); }, save() { this.saves++; calls.push(['save']); },
    openSheet(title, html, mode) { this.sheets.push({ title, html, mode }); }, closeSheet() { this.sheets.push('closed'); },
  };
  ctx.MirViews.start(app);
  return { U: ctx.MirViews.get('update'), actions: ctx.MirViews.actions(), V: ctx.MirVersion, app, calls, storage };
}

const manifestB64 = (m) => Buffer.from(JSON.stringify(m)).toString('base64');

// The same table as the shell's test of its update check: one order on both sides.
const VERSION_ORDER = require('../fixtures/version-order.json').cases;

test('versions order segment by segment, digits as numbers, a pre-release below its release', () => {
  const { V } = loadUpdate();
  for (const [a, b, want] of VERSION_ORDER) {
    assert.equal(V.compareVersion(a, b), want, a + ' vs ' + b);
    assert.equal(V.compareVersion(b, a), 0 - want || 0, b + ' vs ' + a);
  }
});

test('the entry of the platform is picked, and a bad one gives no offer', () => {
  const top = { version: '1.2.0', url: 'https://h/u/Mirevol.exe', notes: 'top notes' };
  const cases = [
    ['top-level on Linux', LINUX, top, { version: '1.2.0', url: top.url, notes: 'top notes' }],
    ['top-level only on macOS', MAC, top, null],
    ['macos when mac is empty', MAC, { ...top, mac: {}, macos: { version: '1.3.0', url: 'http://h/m.dmg' } },
      { version: '1.3.0', url: 'http://h/m.dmg', notes: 'top notes' }],
    ['mac before macos, own notes', MAC, { mac: { version: '1.4', url: 'HTTPS://h/a.dmg', notes: 'mac' }, macos: top },
      { version: '1.4', url: 'HTTPS://h/a.dmg', notes: 'mac' }],
    ['version as a number', LINUX, { version: 2, url: 'http://h/x.exe' }, { version: '2', url: 'http://h/x.exe', notes: '' }],
    ['version zero', LINUX, { version: 0, url: 'http://h/x.exe' }, null],
    ['version empty', LINUX, { version: '', url: 'http://h/x.exe' }, null],
    ['not http', LINUX, { version: '1.2', url: 'ftp://h/x.exe' }, null],
    ['no url', LINUX, { version: '1.2' }, null],
    ['not an object', LINUX, ['1.2'], null],
  ];
  for (const [name, ua, manifest, want] of cases) {
    const got = loadUpdate({ ua }).U.updatePick(manifest);
    if (!want) { assert.equal(got, null, name); continue; }
    assert.deepEqual({ version: got.version, url: got.url, notes: got.notes }, want, name);
  }
  const picked = loadUpdate({ ua: MAC }).U.updatePick({ mac: { version: '1', url: 'http://h/a', file: 'A.dmg', signature: 's' } });
  assert.equal(picked.file, 'A.dmg');
  assert.equal(picked.entry.signature, 's', 'the entry itself goes along for the desktop side');
});

test('the current version is the highest plain version of its sources', async () => {
  const cases = [
    ['installed version raises it', '1.0.8', { mirevol_installed_version: '1.2.0' }, '1.2.0'],
    ['a suffixed installed version is ignored', '1.0.8', { mirevol_installed_version: '1.2.0-beta' }, '1.0.8'],
    ['a lower installed version does not lower it', '1.0.8', { mirevol_installed_version: ' 1.0.2 ' }, '1.0.8'],
    ['a failing app_version is skipped', () => { throw new Error('x'); }, {}, '1.0.0'],
    ['a malformed app_version is skipped', 'v2', {}, '1.0.0'],
  ];
  for (const [name, appVersion, stored, want] of cases) {
    const { U } = loadUpdate({ answers: { app_version: appVersion }, storage: new FakeStorage(stored) });
    assert.equal(await U.updateCurrentVersion(), want, name);
  }
});

test('release notes: markers dropped, eight lines at most, every text escaped', () => {
  const { U } = loadUpdate();
  const twelve = Array.from({ length: 12 }, (_, i) => 'line ' + i).join('\n');
  assert.equal((U.updateNotesHTML(twelve).match(/<li>/g) || []).length, 8);
  assert.equal(U.updateNotesHTML('- 修复 A\r\n\r\n  • 新增 B'), '<ul class="update-notes"><li>修复 A</li><li>新增 B</li></ul>');
  assert.match(U.updateNotesHTML(''), /<em>建议更新以获得最新功能与修复<\/em>/);
  assert.equal(U.updateNotesHTML('<img src=x onerror=alert(1)>'),
    '<ul class="update-notes"><li>&lt;img src=x onerror=alert(1)&gt;</li></ul>');
});

test('the package name comes from file, else the version and the address', () => {
  const cases = [
    [LINUX, { version: '1.2', url: 'https://h/d/SETUP.EXE?x=1' }, 'Mirevol-1.2.exe'],
    [LINUX, { version: '1.2 beta', url: 'https://h/d/download' }, 'Mirevol-1.2beta.exe'],
    [MAC, { version: '1.2 beta', url: 'https://h/d/download' }, 'Mirevol-1.2beta.dmg'],
    [MAC, { version: '1.3', url: 'https://h/a.zip.exe/x.Zip' }, 'Mirevol-1.3.zip'],
    [LINUX, { version: '1.3', url: 'https://h/x.msi', file: 'Given Name.msi' }, 'Given Name.msi'],
    [LINUX, { version: '1.3', url: 'https://h/x.msi', file: '' }, 'Mirevol-1.3.msi'],
  ];
  for (const [ua, info, want] of cases) assert.equal(loadUpdate({ ua }).U.updateFileName(info), want, JSON.stringify(info));
});

test('the start-up check offers a newer unskipped version and stays silent otherwise', async () => {
  const signed = { version: '1.2.1', url: 'https://h/Mirevol-1.2.1.exe', sha256: 'a'.repeat(64), signature: 'c2ln' };
  const cases = [
    ['newer than the installed version', { ...signed }, { mirevol_installed_version: '1.2.0' }, true],
    ['equal to the installed version', { ...signed, version: '1.2.0' }, { mirevol_installed_version: '1.2.0' }, false],
    ['skipped exactly', { ...signed }, { mirevol_update_skip: '1.2.1' }, false],
    ['another version than the skipped one', { ...signed, version: '1.3.1' }, { mirevol_update_skip: '1.3.0' }, true],
    ['a lower version than the running one', { ...signed, version: '1.0.7' }, {}, false],
    ['a pre-release of the running version', { ...signed, version: '1.0.8-beta.1' }, {}, false],
    ['a release candidate of the running version', { ...signed, version: '1.0.8-rc' }, {}, false],
    ['a pre-release of the next version', { ...signed, version: '1.0.9-rc' }, {}, true],
    ['two-digit patch above the running one', { ...signed, version: '1.0.10' }, {}, true],
    ['an old version written with a "v"', { ...signed, version: 'v1.0.0' }, {}, false],
    ['the running version with build metadata', { ...signed, version: '1.0.8+1' }, {}, false],
    ['a newer version written with a "v"', { ...signed, version: 'v1.0.9' }, {}, true],
  ];
  for (const [name, manifest, stored, offered] of cases) {
    const storage = new FakeStorage({ mirevol_update_src: ' https://h/update.json ', ...stored });
    const { U, app, calls } = loadUpdate({ storage, answers: { app_version: '1.0.8', http_fetch_b64: manifestB64(manifest) } });
    await U.updateCheck();
    assert.deepEqual(plain(calls.find((c) => c[0] === 'http_fetch_b64')[1]), { url: 'https://h/update.json' }, name);
    assert.equal(!!U.updateState.info, offered, name);
    assert.deepEqual(app.toasts, offered ? ['发现新版本 v' + manifest.version + '，可在首页下载'] : [], name);
    assert.equal(U.updateEntryHTML().includes('data-act="update-download"'), offered, name);
  }
  const broken = loadUpdate({ storage: new FakeStorage({ mirevol_update_src: 'https://h/u.json' }), answers: { http_fetch_b64: 'bm90IGpzb24=' } });
  await broken.U.updateCheck();
  assert.equal(broken.U.updateState.info, null);
  assert.deepEqual(broken.app.toasts, []);
  const browser = loadUpdate({ bridge: false, storage: new FakeStorage({ mirevol_update_src: 'https://h/u.json' }) });
  await browser.U.updateCheck();
  assert.equal(browser.U.updateEntryHTML(), '');
});

async function offered(opts) {
  const entry = { version: '1.2.1', url: 'https://h/Mirevol-1.2.1.' + (opts.ua === MAC ? 'dmg' : 'exe'), notes: '<b>x</b>', sha256: 'a'.repeat(64), signature: 'c2ln' };
  const storage = new FakeStorage({ mirevol_update_src: 'https://h/update.json' });
  const answers = { app_version: '1.0.8', http_fetch_b64: manifestB64(opts.ua === MAC ? { mac: entry } : entry), ...opts.answers };
  const t = loadUpdate({ ...opts, storage, answers });
  await t.U.updateCheck();
  assert.ok(t.U.updateState.info);
  return { ...t, entry };
}

test('a build without the update key says so with the offer and offers no download', async () => {
  const UNKEYED = '此版本未配置更新签名公钥，不能在应用内安装更新';
  const unkeyed = await offered({ marketKey: '' });
  assert.deepEqual(unkeyed.app.toasts, ['发现新版本 v1.2.1：' + UNKEYED]);
  const html = unkeyed.U.updateEntryHTML();
  assert.ok(html.includes(UNKEYED), html);
  assert.doesNotMatch(html, /data-act="update-download"|下载并安装/);
  assert.match(html, /data-act="update-skip"/, 'the offer can still be put aside');
  await unkeyed.actions['update-download']();
  assert.equal(unkeyed.calls.filter((c) => c[0] === 'download_update').length, 0);
  assert.equal(unkeyed.app.toasts.at(-1), UNKEYED);
  const keyed = await offered({ marketKey: 'a'.repeat(43) + '=' });
  assert.deepEqual(keyed.app.toasts, ['发现新版本 v1.2.1，可在首页下载']);
  assert.match(keyed.U.updateEntryHTML(), /data-act="update-download">下载并安装/);
});

test('skipping forgets the offer and remembers that exact version', async () => {
  const { U, actions, storage } = await offered({});
  actions['update-skip']();
  assert.equal(U.updateEntryHTML(), '');
  assert.equal(storage.getItem('mirevol_update_skip'), '1.2.1');
});

test('download and open on Linux hand the signed entry along and record the installation', async () => {
  let release;
  const gate = new Promise((r) => { release = r; });
  const { U, actions, app, calls, storage, entry } = await offered({
    answers: { download_update: async () => { await gate; return '/home/u/Downloads/Mirevol-1.2.1.exe'; } },
  });
  storage.setItem('mirevol_update_skip', '1.1.0');
  const first = actions['update-download']();
  actions['update-download']();
  assert.match(U.updateEntryHTML(), /disabled>下载并安装中…/);
  release();
  await first;
  const downloads = calls.filter((c) => c[0] === 'download_update');
  assert.equal(downloads.length, 1, 'a second press while busy starts nothing');
  assert.deepEqual(plain(downloads[0][1]), { url: entry.url, name: 'Mirevol-1.2.1.exe', entry });
  assert.deepEqual(plain(calls.find((c) => c[0] === 'open_update')[1]), { path: '/home/u/Downloads/Mirevol-1.2.1.exe', entry });
  assert.equal(storage.getItem('mirevol_installed_version'), '1.2.1');
  assert.equal(storage.getItem('mirevol_update_skip'), null);
  assert.equal(U.updateEntryHTML(), '');
  assert.deepEqual(app.toasts.slice(1), ['更新已下载，正在启动安装程序…', '安装程序已启动，按提示完成后重新打开 Mirevol']);
});

test('a failed download keeps the offer; a failure after it opens the sheet with the saved path', async () => {
  const refused = await offered({ answers: { download_update: () => { throw new Error('更新包没有可信的签名，已拒绝'); } } });
  await refused.actions['update-download']();
  assert.equal(refused.app.toasts.pop(), '更新下载失败：更新包没有可信的签名，已拒绝');
  assert.match(refused.U.updateEntryHTML(), /data-act="update-download"/);
  assert.deepEqual(refused.app.sheets, []);

  const path = '/home/u/Downloads/<Mirevol>.exe';
  const t = await offered({ answers: { download_update: path, open_update: () => { throw new Error('x'); } } });
  await t.actions['update-download']();
  const sheet = t.app.sheets[0];
  assert.equal(sheet.title, '更新未能自动安装');
  assert.equal(sheet.mode, 'update');
  assert.match(sheet.html, /更新包已保存到：<\/p><p class="update-path">\/home\/u\/Downloads\/&lt;Mirevol&gt;\.exe</);
  assert.match(sheet.html, /data-act="update-open">打开更新包<.*data-act="update-later">稍后</);
  assert.match(t.U.updateEntryHTML(), /data-act="update-open">打开安装包</);
  assert.equal(t.storage.getItem('mirevol_installed_version'), null);
  await t.actions['update-open']();
  assert.equal(t.app.toasts.pop(), '无法打开更新包：x');
});

test('on macOS the package is installed, recorded and saved before the app quits a second later', async () => {
  const timers = [];
  const { U, actions, calls, storage } = await offered({ ua: MAC, timers, answers: { download_update: '/Users/u/Downloads/Mirevol-1.2.1.dmg' } });
  await actions['update-download']();
  await new Promise((r) => setImmediate(r));
  const order = calls.map((c) => c[0]).filter((c) => ['download_update', 'install_update_mac', 'save', 'quit_app'].includes(c));
  assert.deepEqual(order, ['download_update', 'install_update_mac', 'save', 'quit_app']);
  assert.deepEqual(calls.find((c) => c[0] === 'download_update')[1].name, 'Mirevol-1.2.1.dmg');
  assert.deepEqual(timers, [1000]);
  assert.equal(storage.getItem('mirevol_installed_version'), '1.2.1');
  assert.equal(U.updateEntryHTML(), '');
});
