// Adds: none
// Needs: DESKTOP_EVENTS, DESKTOP_IPC, MirViews
/* Imports handed over by mirevol://import?path=… links. The desktop side keeps the latest path
 * until the page takes it (a link that starts the program arrives before the page listens) and
 * also sends it as an event; a link that arrives while the page runs comes both ways, so a path
 * handled in the last 15 seconds is not imported again. */
(function () {
  'use strict';

  const SEEN_MS = 15000;
  const EVENT = 'mirevol://import';

  let app, files, imports;
  const deepLinkSeen = new Set();
  // Marks for the tests of a link that must change nothing: how many link events have been taken
  // up and how many handled to their end, imported or not.
  let linksBegun = 0;
  let linksEnded = 0;
  function markLinks() {
    if (typeof document === 'undefined') return;  // the module also runs without a page
    document.documentElement.dataset.deepLinksBegun = String(linksBegun);
    document.documentElement.dataset.deepLinksEnded = String(linksEnded);
  }
  const linkEnded = () => { linksEnded++; markLinks(); };

  const ipc = () => (typeof DESKTOP_IPC !== 'undefined' ? DESKTOP_IPC : null);
  const events = () => (typeof DESKTOP_EVENTS !== 'undefined' ? DESKTOP_EVENTS : null);

  const b64Bytes = (text) => files.b64Bytes(text);

  // A listed file's bytes, fetched once through its single-use address on the app's own scheme
  // (the command's answer carries no bytes, so a large package never crosses the bridge whole).
  // The desktop side answers a failed read with its error text.
  async function fileBytes(rec) {
    if (typeof rec.url !== 'string') throw new Error('读取 ' + rec.path + ' 失败');
    let res;
    try {
      res = await fetch(rec.url, { cache: 'no-store' });
    } catch (e) {
      throw new Error('读取 ' + rec.path + ' 失败');
    }
    if (!res.ok) throw new Error((await res.text().catch(() => '')) || '读取 ' + rec.path + ' 失败');
    return new Uint8Array(await res.arrayBuffer());
  }

  // The folder's or file's own name: its last non-empty segment.
  const labelOf = (dir) => String(dir).split(/[\\/]/).filter(Boolean).pop() || '学习库';

  // A link names its path in full: a relative one would be read against whatever folder the
  // program was started in.
  const isAbsolute = (p) => p.startsWith('/') || /^[A-Za-z]:[\\/]/.test(p) || p.startsWith('\\\\');

  async function importFromDeepLink(dir) {
    const bridge = ipc();
    if (!bridge || deepLinkSeen.has(dir)) return;
    if (!isAbsolute(dir)) { app.toast('导入失败：导入路径必须是完整路径（从根目录开始）'); return; }
    deepLinkSeen.add(dir);
    setTimeout(() => deepLinkSeen.delete(dir), SEEN_MS);
    // Reading a large package takes a while: say so at once, until the import's own messages follow.
    app.toast('正在导入「' + labelOf(dir) + '」…', { hold: true });
    let map;
    try {
      const list = await bridge.invoke('read_import_path', { root: dir });
      map = Object.create(null);
      const records = Array.isArray(list) ? list : [];
      // One file at a time: only one file's bytes are ever on their way at once.
      for (const rec of records) {
        if (rec && typeof rec.path === 'string') map[rec.path] = await fileBytes(rec);
      }
      if (!Object.keys(map).length) throw new Error('目录里没有可导入的文件');
    } catch (e) {
      app.toast('导入失败：' + files.errText(e));
      return;
    }
    await imports.importLibraryInput(map, labelOf(dir));
  }

  async function initDeepLink() {
    const bridge = ipc();
    if (!bridge) return;
    const ev = events();
    if (ev) {
      try {
        await ev.listen(EVENT, (e) => {
          const p = e && e.payload ? e.payload.path : '';
          if (typeof p !== 'string' || !p) return;
          // The same path waits in the desktop's keeping too; taking it here keeps the start-up
          // take of a later page load from importing it again.
          Promise.resolve().then(() => bridge.invoke('take_pending_import', {})).catch(() => {});
          linksBegun++;
          markLinks();
          importFromDeepLink(p).then(linkEnded, linkEnded);
        });
      } catch (e) { /* without the event the start-up take below still runs */ }
    }
    try {
      const p = await bridge.invoke('take_pending_import', {});
      if (typeof p === 'string' && p) await importFromDeepLink(p);
    } catch (e) { /* nothing kept */ }
  }

  MirViews.define('deeplink', {
    uses: ['toast'],
    start(ctx) {
      app = ctx;
      files = MirViews.get('files');
      imports = MirViews.get('import');
    },
    initDeepLink, importFromDeepLink, b64Bytes,
  });
})();
