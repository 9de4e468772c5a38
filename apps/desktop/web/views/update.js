// Adds: none
// Needs: MirUtil, MirUI, DESKTOP_BRIDGE, DESKTOP_IPC, MirVersion, MirViews
/* The update flow: once at start the page reads update.json next to the market's manifest,
 * picks its platform's entry and offers a newer version on the home page; on request the desktop
 * side downloads the package into Downloads, then installs it (macOS) or opens it with the system.
 * The picked entry travels with the package to the desktop side, which opens nothing on Linux
 * that does not match an entry signed with the market's key. Only inside the desktop app. */
(function () {
  'use strict';

  const { esc } = window.MirUI;
  const V = window.MirVersion;

  // The built-in manifest address: a setting of the build, none as shipped.
  const UPDATE_MANIFEST = '';
  const KEY_SRC = 'mirevol_update_src';
  const KEY_SKIP = 'mirevol_update_skip';
  const KEY_INSTALLED = 'mirevol_installed_version';
  const QUIT_AFTER_MS = 1000;
  const MAX_NOTES = 8;
  const FIRST_VERSION = '1.0.0';
  // A build made without the market's public key refuses every update package: it says so with
  // the offer and offers no download.
  const UNKEYED_TEXT = '此版本未配置更新签名公钥，不能在应用内安装更新';

  let app, files;
  const updateState = { info: null, busy: false, downloaded: '' };

  const ipc = () => (typeof DESKTOP_IPC !== 'undefined' ? DESKTOP_IPC : null);
  const bridge = () => (typeof DESKTOP_BRIDGE !== 'undefined' ? DESKTOP_BRIDGE : null);
  const { isRecord } = window.MirUtil;
  const market = () => MirViews.get('qbank');

  // Local storage may be missing or throw: a read then counts as absent, a write is dropped.
  function readKey(key) {
    try { const v = app.storage ? app.storage.getItem(key) : null; return v == null ? null : String(v); } catch (e) { return null; }
  }
  function writeKey(key, value) { try { if (app.storage) app.storage.setItem(key, value); } catch (e) { /* dropped */ } }
  function dropKey(key) { try { if (app.storage) app.storage.removeItem(key); } catch (e) { /* dropped */ } }

  function isMacApp() { return /mac/i.test(String((typeof navigator !== 'undefined' && navigator.userAgent) || '')); }

  // The override, the built-in address, else update.json in the folder of the market's manifest.
  function updateSource() {
    const own = String(readKey(KEY_SRC) || '').trim();
    if (own) return own;
    if (UPDATE_MANIFEST) return UPDATE_MANIFEST;
    const m = market();
    const src = m ? String((typeof m.srcUsed === 'function' && m.srcUsed()) ||
      (typeof m.qbankSource === 'function' && m.qbankSource()) || '') : '';
    const cut = src.lastIndexOf('/');
    return cut > 0 ? src.slice(0, cut + 1) + 'update.json' : '';
  }

  // The market's fetch when it is there; else the web view's fetch, then the desktop's curl.
  async function fetchBytes(url) {
    const m = market();
    if (m && typeof m.qbankFetch === 'function') return m.qbankFetch(url);
    try {
      const res = await fetch(url, { cache: 'no-store' });
      if (res.ok) return new Uint8Array(await res.arrayBuffer());
    } catch (e) { /* the second road below */ }
    return files.b64Bytes(await ipc().invoke('http_fetch_b64', { url }));
  }

  function updatePick(m) {
    if (!isRecord(m)) return null;
    const mac = isMacApp();
    const filled = (v) => isRecord(v) && Object.keys(v).length > 0;
    const entry = !mac ? m : (filled(m.mac) ? m.mac : (filled(m.macos) ? m.macos : null));
    if (!entry) return null;
    const version = entry.version;
    if (version == null || version === '' || version === 0) return null;
    const url = String(entry.url == null ? '' : entry.url);
    if (!/^https?:\/\//i.test(url)) return null;
    const notes = entry.notes != null ? entry.notes : (mac && m.notes != null ? m.notes : '');
    return { version: String(version), url, file: entry.file, notes: String(notes), entry };
  }

  const plainVersion = (t) => /^\d+(\.\d+)*$/.test(t);

  // Each source can only raise the version; a failing or malformed one is passed over.
  async function updateCurrentVersion() {
    let current = FIRST_VERSION;
    const offer = (v) => {
      const t = String(v == null ? '' : v).trim();
      if (plainVersion(t) && V.compareVersion(t, current) > 0) current = t;
    };
    try { offer(await ipc().invoke('app_version', {})); } catch (e) { /* skipped */ }
    try {
      const b = bridge();
      if (b && b.app && typeof b.app.getVersion === 'function') offer(await b.app.getVersion());
    } catch (e) { /* skipped */ }
    offer(readKey(KEY_INSTALLED));
    return current;
  }

  // Whether the shell holds the key that update entries are signed with; a shell that cannot
  // say is taken at its word later, when it checks the package.
  async function buildHasUpdateKey() {
    const b = bridge();
    if (!b || !b.app || typeof b.app.getMarketKey !== 'function') return true;
    try { return String((await b.app.getMarketKey()) || '') !== ''; } catch (e) { return true; }
  }

  async function updateCheck() {
    if (!V || !ipc()) return;
    try {
      const src = updateSource();
      if (!src) return;
      const bytes = await fetchBytes(src);
      const info = updatePick(JSON.parse(new TextDecoder().decode(bytes)));
      if (!info) return;
      if (V.compareVersion(info.version, await updateCurrentVersion()) <= 0) return;
      if (readKey(KEY_SKIP) === info.version) return;
      info.unkeyed = !(await buildHasUpdateKey());
      updateState.info = info;
      app.render();
      app.toast('发现新版本 v' + info.version + (info.unkeyed ? '：' + UNKEYED_TEXT : '，可在首页下载'));
    } catch (e) { /* the check is silent */ }
  }

  function updateNotesHTML(notes) {
    const lines = String(notes == null ? '' : notes).split(/\r?\n/)
      .map((l) => l.replace(/^\s*[-•]\s*/, '').trim()).filter(Boolean).slice(0, MAX_NOTES);
    if (!lines.length) return '<p><em>建议更新以获得最新功能与修复</em></p>';
    return '<ul class="update-notes">' + lines.map((l) => '<li>' + esc(l) + '</li>').join('') + '</ul>';
  }

  function updateEntryHTML() {
    const info = updateState.info;
    if (!info) return '';
    let main;
    if (info.unkeyed) main = '<p class="update-unkeyed">' + UNKEYED_TEXT + '</p>';
    else if (updateState.busy) main = '<button class="btn pri" type="button" disabled>下载并安装中…</button>';
    else if (updateState.downloaded) {
      main = '<button class="btn pri" type="button" data-act="update-open">' + (isMacApp() ? '打开磁盘映像' : '打开安装包') + '</button>';
    } else main = '<button class="btn pri" type="button" data-act="update-download">下载并安装</button>';
    return '<div class="update-card"><div class="update-text"><b>发现新版本 v' + esc(info.version) + '</b>' +
      updateNotesHTML(info.notes) + '</div><div class="update-acts">' + main +
      '<button class="btn" type="button" data-act="update-skip">忽略</button></div></div>';
  }

  // The name the package is saved under: the entry's `file`, else one made of the version.
  function updateFileName(info) {
    if (info.file != null && String(info.file) !== '') return String(info.file);
    const version = String(info.version).replace(/[^A-Za-z0-9_.-]/g, '');
    const fromUrl = /\.(dmg|zip|exe|msi)(?=\?|$)/i.exec(info.url);
    const ext = (fromUrl ? fromUrl[1] : (isMacApp() ? 'dmg' : 'exe')).toLowerCase();
    return 'Mirevol-' + version + '.' + ext;
  }

  function markUpdateInstalled(version) {
    writeKey(KEY_INSTALLED, String(version));
    dropKey(KEY_SKIP);
  }

  function failedSheet(path) {
    app.openSheet('更新未能自动安装', '<div class="form"><p>更新包已保存到：</p><p class="update-path">' + esc(path) + '</p>' +
      '<p>可以手动打开更新包完成安装。</p><div class="form-row">' +
      '<button class="btn pri" type="button" data-act="update-open">打开更新包</button>' +
      '<button class="btn" type="button" data-act="update-later">稍后</button></div></div>', 'update');
  }

  async function updateDownload() {
    const info = updateState.info;
    if (!info || updateState.busy) return;
    if (info.unkeyed) { app.toast(UNKEYED_TEXT); return; }
    const bridgeIpc = ipc();
    if (!bridgeIpc) { app.toast('请在桌面端下载更新'); return; }
    updateState.busy = true;
    app.render();
    let path = '';
    try {
      path = await bridgeIpc.invoke('download_update', { url: info.url, name: updateFileName(info), entry: info.entry });
      updateState.downloaded = String(path);
      app.render();
      if (isMacApp()) {
        app.toast('更新已下载，正在安装并重启…');
        await bridgeIpc.invoke('install_update_mac', { path: updateState.downloaded });
        markUpdateInstalled(info.version);
        Promise.resolve().then(() => app.save()).catch(() => {});
        updateState.busy = false;
        updateState.info = null;
        app.render();
        app.toast('安装完成后 App 会自动重启');
        setTimeout(() => { Promise.resolve().then(() => bridgeIpc.invoke('quit_app', {})).catch(() => {}); }, QUIT_AFTER_MS);
      } else {
        app.toast('更新已下载，正在启动安装程序…');
        await bridgeIpc.invoke('open_update', { path: updateState.downloaded, entry: info.entry });
        markUpdateInstalled(info.version);
        updateState.busy = false;
        updateState.info = null;
        app.render();
        app.toast('安装程序已启动，按提示完成后重新打开 Mirevol');
      }
    } catch (e) {
      updateState.busy = false;
      app.render();
      if (path) failedSheet(updateState.downloaded);
      else app.toast('更新下载失败：' + files.errText(e));
    }
  }

  async function updateOpen() {
    const bridgeIpc = ipc();
    if (!bridgeIpc || !updateState.downloaded) return;
    try {
      const entry = updateState.info ? updateState.info.entry : undefined;
      await bridgeIpc.invoke('open_update', { path: updateState.downloaded, entry });
      app.closeSheet();
    } catch (e) {
      app.toast('无法打开更新包：' + files.errText(e));
    }
  }

  function updateSkip() {
    if (!updateState.info) return;
    writeKey(KEY_SKIP, updateState.info.version);
    updateState.info = null;
    app.render();
  }

  MirViews.define('update', {
    uses: ['closeSheet', 'openSheet', 'render', 'save', 'storage', 'toast'],
    start(ctx) { app = ctx; files = MirViews.get('files'); },
    actions: {
      'update-download': () => updateDownload(),
      'update-open': () => updateOpen(),
      'update-skip': () => updateSkip(),
    },
    updateCheck, updateEntryHTML, updatePick, updateNotesHTML, updateCurrentVersion, updateFileName, updateSource,
    markUpdateInstalled, isMacApp, updateState,
  });
})();
