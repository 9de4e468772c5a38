'use strict';
// The shared banks and the updates in a keyed build of the real desktop program (WebKitGTK under
// Xvfb, through WebKitWebDriver). The build trusts the public half of a key pair made in its
// build folder; this test signs with the private half, so the key the page and the shell check
// with is the build's own, never one handed to the page. Against a loopback market without the
// CORS header (the shell's own download carries the bytes): a signed bank installs as a subject
// and a forged one is refused before any download; a forged update is refused, and a signed
// newer one is downloaded into Downloads, unpacked and handed to the system's opener, here a
// stand-in on PATH that records what it got.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { createPrivateKey, webcrypto } = require('node:crypto');
const { execFileSync } = require('node:child_process');
const { startDriver, Session, waitingUpTo } = require('../../../shell/tests/gui/webdriver.js');
const M = require('../helpers/market');

const WAIT_MS = 60000;
const waitFor = waitingUpTo(WAIT_MS);
const BIN = process.env.MIREVOL_BIN;
const KEY_FILE = process.env.MIREVOL_MARKET_PRIVATE_KEY;

let root, market, keys, forger, opened, driver, session, stateDir;

// The build's private half, as a Web Crypto key the publisher helper signs with.
async function buildKeys() {
  const der = createPrivateKey(fs.readFileSync(KEY_FILE)).export({ format: 'der', type: 'pkcs8' });
  return { privateKey: await webcrypto.subtle.importKey('pkcs8', der, { name: 'Ed25519' }, false, ['sign']) };
}

// The system's opener, stood in for: it writes what it was handed beside the record and renames
// it into place, so the record is whole once it exists.
function fakeOpener(dir, record) {
  fs.mkdirSync(dir, { recursive: true });
  const bin = path.join(dir, 'xdg-open');
  fs.writeFileSync(bin, `#!/bin/sh\nprintf '%s\\n' "$@" > '${record}.part' && mv '${record}.part' '${record}'\n`, { mode: 0o755 });
}

const run = (body, ...args) => session.inPage(body, ...args);

const pageReady = () => session.pageReady(WAIT_MS);
const reloadPage = async () => {
  await session.run('document.documentElement.removeAttribute("data-ready"); location.reload()');
  await pageReady();
};

// Every toast shown from now on, so that a short one is not missed.
const watchToasts = () => session.run(`window.__toasts = [];
  const t = document.getElementById('toast');
  new MutationObserver(() => { if (t.classList.contains('show')) window.__toasts.push(t.textContent); })
    .observe(t, { attributes: true, childList: true, characterData: true, subtree: true });
  return true;`);
const toastSeen = (want) => waitFor('the toast ' + want, async () => (await session.run('return window.__toasts')).includes(want));

before(async () => {
  assert.ok(BIN, 'MIREVOL_BIN names the desktop program');
  assert.ok(KEY_FILE && fs.existsSync(KEY_FILE), 'MIREVOL_MARKET_PRIVATE_KEY names the build\'s private key');
  keys = await buildKeys();
  forger = await M.makeKeys();
  market = await M.startMarket({ cors: false });
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-e2e-market-'));
  opened = path.join(root, 'opened.txt');
  fakeOpener(path.join(root, 'bin'), opened);
  const env = {
    ...process.env, XDG_DATA_HOME: path.join(root, 'data'), XDG_RUNTIME_DIR: path.join(root, 'run'), HOME: root,
    PATH: path.join(root, 'bin') + ':' + process.env.PATH,
  };
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  stateDir = path.join(env.XDG_DATA_HOME, 'com.mirevol.app', 'state');
  driver = await startDriver(env);
  session = await Session.create(driver, BIN);
  await session.setTimeouts(60000);
  await pageReady();
  // The market's address, as the sheet's 题库源 field keeps it; update.json is read beside it.
  await session.run('localStorage.setItem("mirevol_qbank_src", arguments[0])', `${market.url}/qb/manifest.json`);
  await reloadPage();
});

after(async () => {
  if (session) await session.close();
  if (driver) driver.proc.kill();
  if (market) await market.close();
});

test('the build carries its market key, and the page checks with it', async () => {
  const key = await run('return await window.__MIREVOL__.app.getMarketKey();');
  const pub = createPrivateKey(fs.readFileSync(KEY_FILE)).export({ format: 'jwk' }).x;
  assert.equal(Buffer.from(key, 'base64').toString('base64url'), pub);
});

test('a bank signed with the build\'s key installs as a subject; a forged one is refused before any download', async () => {
  const packages = [];
  for (const [id, name, signer] of [['net', '计算机网络', keys], ['forged', '伪造的题库', forger]]) {
    const files = { 'content/library.json': M.libraryText(name, 3, id) };
    market.routes.set(`/qb/${id}/content/library.json`, files['content/library.json']);
    packages.push(await M.packageOf({ id, name, baseUrl: `${market.url}/qb/${id}` }, files, signer.privateKey));
  }
  market.routes.set('/qb/manifest.json', M.manifestOf(packages));

  await watchToasts();
  await session.run('document.querySelector(\'[data-act="qbank"]\').click()');
  // Both cards, checked: the forged one refused, the signed one offered.
  await waitFor('the bank cards', () => session.run(
    'return !!document.querySelector(\'#sheetBody .qb-card[data-qb="forged"] .qb-bad\') && !!document.querySelector(\'#sheetBody .qb-card[data-qb="net"] button\')'));
  const forged = await session.run(`const c = document.querySelector('.qb-card[data-qb="forged"]');
    return { bad: c.querySelector('.qb-bad').textContent, button: c.querySelector('button').textContent, disabled: c.querySelector('button').disabled };`);
  assert.deepEqual(forged, { bad: '签名校验失败，已阻止下载', button: '不可安装', disabled: true });

  const net = await session.run(`const c = document.querySelector('.qb-card[data-qb="net"]');
    return { text: c.textContent, button: c.querySelector('button').textContent };`);
  assert.equal(net.button, '下载安装', net.text);
  await session.run('document.querySelector(\'.qb-card[data-qb="net"] button[data-act="qbank-install"]\').click()');
  await toastSeen('已安装「计算机网络」：3 题');
  assert.ok(market.hits.includes('/qb/net/content/library.json'));
  assert.ok(!market.hits.some((h) => h.startsWith('/qb/forged/')), 'nothing of the forged bank was downloaded');
  // The subject is stored in the program's data folder.
  const subjects = await waitFor('the subject file', () => {
    try {
      const names = fs.readdirSync(path.join(stateDir, 'subjects')).filter((n) => n.endsWith('.json'));
      return names.length ? names : null;
    } catch (_) { return null; }
  });
  assert.equal(subjects.length, 1);
  const stored = JSON.parse(fs.readFileSync(path.join(stateDir, 'subjects', subjects[0]), 'utf8'));
  assert.match(JSON.stringify(stored), /计算机网络 第 3 题/);
});

// An update entry for this platform beside the market's manifest, and its package: a ZIP with
// the installer inside.
async function publishUpdate(version, signer) {
  const dir = path.join(root, 'pkg-' + version);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `Mirevol-${version}-setup.exe`), `installer ${version}`);
  const zip = path.join(dir, `Mirevol-${version}.zip`);
  execFileSync('zip', ['-q', '-j', zip, path.join(dir, `Mirevol-${version}-setup.exe`)]);
  const bytes = fs.readFileSync(zip);
  market.routes.set(`/dl/Mirevol-${version}.zip`, bytes);
  const entry = await M.sign({ version, url: `${market.url}/dl/Mirevol-${version}.zip`, notes: '修复若干问题', sha256: M.sha256(bytes) },
    signer.privateKey);
  market.routes.set('/qb/update.json', JSON.stringify(entry));
}

// The page reads update.json at start: a reload offers what the market now publishes.
async function offered(version) {
  await reloadPage();
  await watchToasts();
  // The offer is on the home page (the installed bank's subject is open).
  await session.run('document.getElementById("subjPill").click()');
  await waitFor('the update offer', () => session.run('return !!document.querySelector("#viewHome .update-card [data-act=\\"update-download\\"]")'));
  assert.equal(await session.run('return document.querySelector(".update-card .update-text b").textContent'), '发现新版本 v' + version);
}

test('a forged update is refused before its download; a signed newer one is downloaded and handed to the opener', async () => {
  const downloads = path.join(root, 'Downloads');
  await publishUpdate('1.0.9', forger);
  await offered('1.0.9');
  const before = market.hits.length;
  await session.run('document.querySelector(".update-card [data-act=\\"update-download\\"]").click()');
  await toastSeen('更新下载失败：更新清单的签名校验失败，已拒绝');
  assert.ok(!market.hits.slice(before).includes('/dl/Mirevol-1.0.9.zip'), 'the forged package was not downloaded');
  assert.equal(fs.existsSync(path.join(downloads, 'Mirevol-1.0.9.zip')), false);
  assert.equal(fs.existsSync(opened), false, 'nothing was opened');

  await publishUpdate('1.0.10', keys);
  await offered('1.0.10');
  await session.run('document.querySelector(".update-card [data-act=\\"update-download\\"]").click()');
  await toastSeen('安装程序已启动，按提示完成后重新打开 Mirevol');
  const installer = path.join(downloads, 'Mirevol-1.0.10', 'Mirevol-1.0.10-setup.exe');
  const record = await waitFor('the opener\'s record', () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8') : null));
  assert.deepEqual(record.split('\n'), [installer, '']);
  assert.equal(fs.readFileSync(installer, 'utf8'), 'installer 1.0.10');
  assert.equal(fs.readFileSync(path.join(downloads, 'Mirevol-1.0.10.zip')).equals(market.routes.get('/dl/Mirevol-1.0.10.zip')), true);
  assert.equal(await session.run('return localStorage.getItem("mirevol_installed_version")'), '1.0.10');
});
