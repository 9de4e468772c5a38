// Adds: none
// Needs: MirUtil, MirUI, DESKTOP_BRIDGE, DESKTOP_IPC, AGENT, LIB, MirQBank, MirViews
/* The market sheet: loads the shared-bank manifest, checks every package (structure and
 * signature) before it is shown as installable, arranges the packages by the optional tree index
 * and installs one at a time. Nothing from the manifest or the index is trusted as markup: every
 * name, tag, path and reason is escaped. A failed download or check changes no subject. */
(function () {
  'use strict';

  const { esc } = window.MirUI;

  // The makers' addresses, fixed with the build; the fall-back is their cloud storage.
  const DEFAULT_SRC = 'https://www.mirevol.com/qbank/manifest.json';
  const FALLBACK_SRC = 'https://static.mirevol.com/qbank/manifest.json';
  const SRC_KEY = 'mirevol_qbank_src';
  const INSTALLED_KEY = 'mirevol_qbank_installed_v1';
  const MISSING = '题库市场未加载，请更新 App 后重试';
  const NONE_MATCH = '没有匹配的题库，换个关键词试试。';
  const MB = 1048576;

  let app, ST, STORE, SUBJECTS, $;
  let srcOverride = null; // a source the storage refused, kept for this page load
  let state = freshState();

  const QB = () => window.MirQBank || null;
  const { isRecord } = window.MirUtil;
  const list = (v) => (Array.isArray(v) ? v : []);
  const msgOf = (e) => MirViews.get('files').errText(e);

  function freshState() {
    return {
      loading: true, error: '', manifest: null, packages: [], trees: [], subjectTags: {},
      status: Object.create(null), busy: '', srcUsed: '', query: '', folder: '',
    };
  }

  // ---- source and fetching ----------------------------------------------------------------

  function qbankSource() {
    if (srcOverride !== null) return srcOverride;
    const raw = ST.readLocal(app.storage, SRC_KEY);
    return raw === null ? DEFAULT_SRC : String(raw).trim();
  }

  // Every download has a time limit: it fails when nothing arrives for STALL_MS, or when it has
  // not ended after TOTAL_MS (the shell's own download ends after 60 s).
  const STALL_MS = 30000;
  const TOTAL_MS = 600000;

  function timedOut() {
    const e = new Error('下载超时');
    e.timeout = true;
    return e;
  }

  // The body a piece at a time, never more than `limit` bytes and one: past that the download is
  // stopped, and the bytes so far come back (their length tells the caller).
  async function readBody(res, limit, arm) {
    if (!res.body || typeof res.body.getReader !== 'function') return new Uint8Array(await res.arrayBuffer());
    const reader = res.body.getReader();
    const parts = [];
    let got = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      arm();
      if (value.length > limit - got) {
        parts.push(value.subarray(0, limit + 1 - got));
        got = limit + 1;
        reader.cancel().catch(() => {});
        break;
      }
      parts.push(value);
      got += value.length;
    }
    const out = new Uint8Array(got);
    let at = 0;
    for (const p of parts) { out.set(p, at); at += p.length; }
    return out;
  }

  // The page's fetch first; inside the desktop shell it may be refused, and the shell's own
  // download answers instead. `limit` bounds the bytes taken (a package file's declared size).
  async function qbankFetch(url, limit = QB().MAX_FILE_SIZE) {
    if (typeof window.fetch === 'function') {
      // A page without AbortController cannot stop a download; its fetch then runs unbounded.
      const controller = typeof AbortController === 'function' ? new AbortController() : null;
      let late = false;
      let stall = 0;
      const stop = () => { late = true; if (controller) controller.abort(); };
      const arm = () => { clearTimeout(stall); stall = setTimeout(stop, STALL_MS); };
      const total = setTimeout(stop, TOTAL_MS);
      arm();
      try {
        const res = await window.fetch(url, controller ? { cache: 'no-store', signal: controller.signal } : { cache: 'no-store' });
        if (res.ok) return await readBody(res, limit, arm);
        if (controller) controller.abort();
      } catch (e) {
        if (late) throw timedOut();
        /* the next road */
      } finally {
        clearTimeout(stall);
        clearTimeout(total);
      }
    }
    if (typeof DESKTOP_IPC !== 'undefined' && DESKTOP_IPC) {
      return QB().b64ToBytes(await DESKTOP_IPC.invoke('http_fetch_b64', { url, maxBytes: limit }));
    }
    throw new Error('当前环境无法访问题库源');
  }

  function qbankSubjectsUrl(src) {
    const base = String(src || '').split(/[?#]/)[0];
    return /(?:^|\/)manifest\.json$/.test(base) ? base.replace(/manifest\.json$/, 'subjects.json') : '';
  }

  function qbankInstalled() {
    return QB().installedParse(ST.readLocal(app.storage, INSTALLED_KEY));
  }

  // ---- loading ------------------------------------------------------------------------------

  const decodeJSON = (bytes) => JSON.parse(new TextDecoder('utf-8').decode(bytes));

  async function readManifest(src) {
    let bytes;
    let used = src;
    try {
      bytes = await qbankFetch(src);
    } catch (e) {
      if (src !== DEFAULT_SRC || !FALLBACK_SRC) throw e;
      used = FALLBACK_SRC;
      bytes = await qbankFetch(FALLBACK_SRC);
    }
    let m;
    try { m = decodeJSON(bytes); } catch (e) { throw new Error('题库清单不是有效的 JSON'); }
    if (!QB().isManifest(m)) throw new Error('题库清单格式不正确');
    if (m.packages.length > QB().MAX_PACKAGES) throw new Error('题库数量超出上限');
    return { manifest: m, used };
  }

  async function markPackage(pkg) {
    const check = QB().checkPackage(pkg);
    if (!check.ok) return check.error;
    try {
      return (await QB().verifyPackage(pkg)) ? '' : '签名校验失败，已阻止下载';
    } catch (e) {
      return (e && e.message) || '签名校验失败';
    }
  }

  async function readIndex(src) {
    const url = qbankSubjectsUrl(src);
    if (!url) return;
    try {
      const d = decodeJSON(await qbankFetch(url));
      if (!isRecord(d) || d.schema !== QB().INDEX_SCHEMA || !Array.isArray(d.trees)) return;
      state.trees = d.trees.filter(isRecord);
      state.subjectTags = isRecord(d.subjectTags) ? d.subjectTags : {};
    } catch (e) { /* the flat list stays */ }
  }

  async function qbankLoad() {
    if (!QB()) { app.toast(MISSING); return; }
    const mine = state;
    const src = qbankSource();
    Object.assign(mine, { packages: [], trees: [], subjectTags: {}, srcUsed: '', manifest: null, error: '' });
    if (!src) {
      mine.loading = false;
      mine.error = '还没有配置题库源地址，请在上方填写 manifest.json 的地址';
      qbankPaint();
      return;
    }
    mine.loading = true;
    qbankPaint();
    try {
      const { manifest, used } = await readManifest(src);
      const packages = [];
      for (const pkg of manifest.packages) packages.push({ pkg, bad: await markPackage(pkg) });
      if (state !== mine) return;
      Object.assign(mine, { manifest, packages, srcUsed: used });
      await readIndex(used);
    } catch (e) {
      if (state !== mine) return;
      mine.error = '题库列表读取失败：' + msgOf(e);
    }
    if (state !== mine) return;
    mine.loading = false;
    qbankPaint();
  }

  function qbankOpen() {
    if (!QB()) { app.toast(MISSING); return; }
    // An installation still running keeps its mark and its status in the sheet opened again.
    const busy = state.busy;
    const status = busy ? state.status[busy] : '';
    state = freshState();
    if (busy) {
      state.busy = busy;
      state.status[busy] = status;
    }
    app.openSheet('题库市场', qbankHTML(), 'qbank');
    qbankLoad();
  }

  function qbankSaveSource() {
    const input = $('#qbankSrc');
    const src = input ? input.value.trim() : '';
    if (src && !/^https?:\/\//i.test(src)) { app.toast('请填写 http(s) 地址'); return; }
    srcOverride = ST.writeLocal(app.storage, SRC_KEY, src) ? null : src;
    qbankLoad();
  }

  // ---- installing ---------------------------------------------------------------------------

  function setStatus(id, text) {
    state.status[id] = text;
    qbankPaint();
  }

  async function downloadFiles(pkg) {
    const files = new Map();
    const n = pkg.files.length;
    for (let i = 0; i < n; i++) {
      const f = pkg.files[i];
      setStatus(pkg.id, '下载 ' + (i + 1) + ' / ' + n + '：' + f.path);
      let bytes;
      try {
        bytes = await qbankFetch(QB().fileUrl(pkg.baseUrl, f.path), f.size);
      } catch (e) {
        throw e && e.timeout ? new Error('下载超时：' + f.path) : e;
      }
      if (bytes.length !== f.size) throw new Error('文件大小不一致：' + f.path);
      if (!(await QB().verifyFile(bytes, f.sha256))) throw new Error('文件校验失败：' + f.path);
      files.set(f.path, bytes);
    }
    return files;
  }

  async function installPackage(pkg) {
    const files = await downloadFiles(pkg);
    setStatus(pkg.id, '正在导入…');
    const r = await window.LIB.parseFiles(files);
    const src = r && r.pack ? r.pack : r;
    const imports = MirViews.get('import');
    const prior = qbankInstalled()[pkg.id];
    const sid = prior && typeof prior.sid === 'string' && prior.sid ? prior.sid : '';
    const base = [src.name, isRecord(src.subject) ? src.subject.name : '', pkg.name]
      .find((v) => typeof v === 'string' && v.trim()) || '题库';
    const name = imports.importName(base, sid || undefined);
    const ids = SUBJECTS.map((s) => s.id).filter((id) => id !== sid);
    const pack = window.AGENT.buildSubject(name, src.bank, src.kb || imports.importKb(name), ids, sid || undefined);
    if (sid) STORE.removeSubject(sid);
    STORE.applySubject(pack);
    const saved = await STORE.saveCustomSubject(pack, { topic: '题库市场', sources: [pkg.name || pkg.id], level: 'detail' });
    if (!saved) throw new Error('科目未能保存到本机');
    const map = QB().installedRecord(qbankInstalled(), pkg, { at: Date.now(), sid: pack.sid, name: pack.subject.name });
    ST.writeLocal(app.storage, INSTALLED_KEY, JSON.stringify(map));
    return pack;
  }

  async function qbankInstall(id) {
    if (!QB() || !window.LIB || !window.AGENT) { app.toast(MISSING); return; }
    const item = state.packages.find((p) => p.pkg && p.pkg.id === id);
    if (!item || item.bad) return;
    if (state.busy) { app.toast('正在安装其他题库，请稍候'); return; }
    // `state` rather than the state of this sheet: the sheet may have been opened again since.
    state.busy = id;
    setStatus(id, '准备下载…');
    try {
      const pack = await installPackage(item.pkg);
      state.busy = '';
      delete state.status[id];
      app.closeSheet();
      app.enterSubject(pack.sid);
      const n = Array.isArray(pack.bank.questions) ? pack.bank.questions.length : 0;
      app.toast('已安装「' + pack.subject.name + '」：' + n + ' 题');
    } catch (e) {
      state.busy = '';
      const text = '安装失败：' + msgOf(e);
      state.status[id] = text;
      qbankPaint();
      app.toast(text);
    }
  }

  // ---- the view -----------------------------------------------------------------------------

  function qbankSize(n) {
    const b = Number(n) || 0;
    if (b >= MB) return (b / MB).toFixed(1) + ' MB';
    if (b >= 1024) return Math.round(b / 1024) + ' KB';
    return b + ' B';
  }

  function qbankDate(t) {
    const m = /^\d{4}-\d{2}-\d{2}/.exec(typeof t === 'string' ? t : '');
    return m ? m[0] : '';
  }

  const tagsOf = (id) => list(state.subjectTags[id]).filter((t) => typeof t === 'string' && t);
  const pkgName = (pkg) => (typeof pkg.name === 'string' && pkg.name.trim() ? pkg.name : String(pkg.id == null ? '' : pkg.id));

  function buttonHTML(item, installed) {
    const { pkg, bad } = item;
    const dis = (label) => '<button class="btn sm" type="button" disabled>' + esc(label) + '</button>';
    if (bad) return dis('不可安装');
    if (state.busy === pkg.id) return dis('安装中…');
    let label = '下载安装';
    if (installed) {
      const c = QB().compareVersion(pkg.version, installed.version);
      if (c === 0) return dis('已是最新');
      label = c > 0 ? '更新至 v' + pkg.version : '重新下载';
    }
    return '<button class="btn sm pri" type="button" data-act="qbank-install" data-k="' + esc(pkg.id) + '"' +
      (state.busy ? ' disabled' : '') + '>' + esc(label) + '</button>';
  }

  function qbankCardHTML(item, keywords, pathLabel) {
    const { pkg, bad } = item;
    const installed = isRecord(pkg) && typeof pkg.id === 'string' ? qbankInstalled()[pkg.id] : null;
    const files = list(pkg && pkg.files);
    const size = files.reduce((s, f) => s + (isRecord(f) && Number.isFinite(f.size) ? f.size : 0), 0);
    const q = isRecord(pkg.stats) ? Number(pkg.stats.questions) : 0;
    let detail = (q > 0 ? q + ' 题 · ' : '') + files.length + ' 个文件 · ' + qbankSize(size);
    if (installed) detail += ' · 已安装 v' + installed.version;
    const date = qbankDate(pkg.updatedAt);
    if (date) detail += ' · ' + date + ' 更新';
    const tags = tagsOf(pkg.id).map((t) => '<span class="tag">' + esc(t) + '</span>').join('');
    const status = state.status[pkg.id];
    return '<div class="qb-card' + (bad ? ' bad' : '') + '" data-qb="' + esc(pkg.id) + '" data-find="' + esc(keywords) + '">' +
      '<div class="qb-main"><div class="qb-head"><b>' + esc(pkgName(pkg)) + '</b><span class="qb-ver">v' + esc(pkg.version) + '</span></div>' +
      (pathLabel ? '<div class="qb-path">' + esc(pathLabel) + '</div>' : '') +
      (tags ? '<div class="qb-tags">' + tags + '</div>' : '') +
      (typeof pkg.changelog === 'string' && pkg.changelog ? '<p class="qb-log">' + esc(pkg.changelog) + '</p>' : '') +
      (bad ? '<p class="qb-bad">' + esc(bad) + '</p>' : '') +
      (status ? '<p class="qb-status">' + esc(status) + '</p>' : '') +
      '<div class="qb-detail">' + esc(detail) + '</div></div>' +
      '<div class="qb-act">' + buttonHTML(item, installed) + '</div></div>';
  }

  // ---- the tree index -----------------------------------------------------------------------

  function qbankTreeIndex() {
    const byId = new Map();
    const trees = [];
    const walk = (nodes, tree, parent, trail, depth) => {
      for (const node of list(nodes)) {
        if (!isRecord(node) || node.id == null) continue;
        const id = String(node.id);
        if (byId.has(id) || id.startsWith('tree:') || id === 'all' || id === 'rest') continue;
        const name = typeof node.name === 'string' && node.name ? node.name : '未命名';
        const rec = { key: id, node, tree, parent, trail: trail.concat([name]), name, depth, children: [] };
        byId.set(id, rec);
        (parent ? parent.children : tree.children).push(rec);
        walk(node.children, tree, rec, rec.trail, depth + 1);
      }
    };
    for (const t of state.trees) {
      if (t.id == null) continue;
      const name = typeof t.name === 'string' && t.name ? t.name : '未命名文件树';
      const tree = { key: 'tree:' + t.id, name, trail: [name], children: [], depth: 0 };
      if (byId.has(tree.key)) continue;
      byId.set(tree.key, tree);
      trees.push(tree);
      walk(t.nodes, tree, null, tree.trail, 1);
    }
    return { byId, trees };
  }

  // Distinct package ids below a folder that the manifest has.
  function subtreeIds(rec, known) {
    const out = new Set();
    const add = (r) => {
      if (r.node) for (const id of list(r.node.subjectIds)) if (known.has(String(id))) out.add(String(id));
      for (const c of r.children) add(c);
    };
    add(rec);
    return out;
  }

  function qbankSubtreeCount(node, known) {
    return subtreeIds(node, known).size;
  }

  function qbankExplorerParts() {
    const idx = qbankTreeIndex();
    const byPkg = new Map(state.packages.map((p) => [String(p.pkg && p.pkg.id), p]));
    const known = new Set(byPkg.keys());
    const live = idx.trees.filter((t) => qbankSubtreeCount(t, known) > 0);
    const listedBy = new Map();
    const note = (rec) => {
      for (const id of list(rec.node && rec.node.subjectIds)) if (!listedBy.has(String(id))) listedBy.set(String(id), rec);
      for (const c of rec.children) note(c);
    };
    for (const t of idx.trees) for (const c of t.children) note(c);
    const rest = state.packages.filter((p) => !listedBy.has(String(p.pkg && p.pkg.id)));
    const label = (id) => {
      const rec = listedBy.get(id);
      return rec ? rec.trail.slice(0, -1).join(' / ') : '未归类';
    };
    const fallback = live.length ? live[0].key : 'all';
    const key = state.folder;
    const exists = key === 'all' || (key === 'rest' && rest.length > 0) ||
      (idx.byId.has(key) && live.includes(idx.byId.get(key).tree || idx.byId.get(key)));
    const folder = exists ? key : fallback;
    state.folder = folder;
    return { idx, byPkg, known, live, rest, label, folder };
  }

  const folderBtn = (key, inner, on, extra) => '<button class="qb-folder' + (on ? ' on' : '') + '" type="button" data-act="qbank-folder" data-k="' +
    esc(key) + '"' + (extra || '') + '>' + inner + '</button>';

  function sideHTML(x) {
    const row = (key, name, n, depth) => folderBtn(key, '<span>' + esc(name) + '</span><i>' + n + '</i>', x.folder === key,
      ' style="padding-left:' + (8 + 13 * depth) + 'px"');
    const nodes = (rec) => rec.children.map((c) => row(c.key, c.name, qbankSubtreeCount(c, x.known), c.depth) + nodes(c)).join('');
    return '<div class="qb-side"><b class="qb-side-title">文件树</b>' + row('all', '全部题库', state.packages.length, 0) +
      x.live.map((t) => row(t.key, t.name, qbankSubtreeCount(t, x.known), 0) + nodes(t)).join('') +
      (x.rest.length ? row('rest', '未归类', x.rest.length, 0) : '') + '</div>';
  }

  function trailOf(x) {
    if (x.folder === 'all') return [];
    if (x.folder === 'rest') return [['rest', '未归类']];
    const rec = x.idx.byId.get(x.folder);
    const out = [];
    for (let r = rec; r; r = r.parent) out.unshift([r.key, r.name]);
    if (rec.tree) out.unshift([rec.tree.key, rec.tree.name]);
    return out;
  }

  function pathHTML(x) {
    if (state.query.trim()) return '<span class="qb-crumb">搜索结果</span>';
    const parts = [['all', '全部题库']].concat(trailOf(x));
    return parts.map(([k, n], i) => (i < parts.length - 1 ? folderBtn(k, esc(n), false) + '<span class="qb-sep">/</span>'
      : '<span class="qb-crumb">' + esc(n) + '</span>')).join('');
  }

  const keywordsOf = (item, extra) => [pkgName(item.pkg), String(item.pkg.id)].concat(tagsOf(item.pkg.id), extra ? [extra] : [])
    .join(' ').toLowerCase();

  function countHTML(text) { return '<div class="qb-count" id="qbankCount">' + esc(text) + '</div>'; }

  function paneHTML(x) {
    const q = state.query.trim().toLowerCase();
    if (q) {
      const hits = state.packages.filter((p) => keywordsOf(p, x.label(String(p.pkg.id))).includes(q));
      return countHTML('找到 ' + hits.length + ' 个') + (hits.length
        ? hits.map((p) => qbankCardHTML(p, keywordsOf(p), x.label(String(p.pkg.id)))).join('')
        : '<p class="qb-empty">' + NONE_MATCH + '</p>');
    }
    let tiles = [];
    let items = [];
    let count = state.packages.length;
    let name = '';
    if (x.folder === 'all') {
      tiles = x.live.map((t) => [t.key, t.name, qbankSubtreeCount(t, x.known)]);
      if (x.rest.length) tiles.push(['rest', '未归类', x.rest.length]);
    } else if (x.folder === 'rest') {
      items = x.rest;
      count = x.rest.length;
      name = '未归类';
    } else {
      const rec = x.idx.byId.get(x.folder);
      tiles = rec.children.map((c) => [c.key, c.name, qbankSubtreeCount(c, x.known)]);
      const own = new Set(list(rec.node && rec.node.subjectIds).map(String));
      items = Array.from(own).filter((id) => x.byPkg.has(id)).map((id) => x.byPkg.get(id));
      count = qbankSubtreeCount(rec, x.known);
      name = rec.name;
    }
    const tilesHTML = tiles.map(([k, n, c]) => folderBtn(k, '<b>' + esc(n) + '</b><span>' + c + ' 个题库</span>', false)
      .replace('class="qb-folder', 'class="qb-folder qb-tile')).join('');
    const cards = items.map((p) => qbankCardHTML(p, keywordsOf(p), name)).join('');
    return countHTML('共 ' + count + ' 个') + (tilesHTML ? '<div class="qb-tiles">' + tilesHTML + '</div>' : '') + cards +
      (!tilesHTML && !cards ? '<p class="qb-empty">这个文件夹还没有题库。</p>' : '');
  }

  function flatHTML() {
    return state.packages.map((p) => qbankCardHTML(p, keywordsOf(p), '')).join('');
  }

  function searchHTML() {
    return '<input class="qb-q" id="qbankQ" type="search" placeholder="搜索题库名称、ID、标签或文件夹" autocomplete="off" value="' +
      esc(state.query) + '">';
  }

  function bodyHTML() {
    if (state.loading) return '<p class="qb-note">正在读取题库列表…</p>';
    if (state.error) {
      const retry = qbankSource() ? '<button class="btn sm" type="button" data-act="qbank-retry">重试</button>' : '';
      return '<div class="qb-error"><p>' + esc(state.error) + '</p>' + retry + '</div>';
    }
    if (!state.packages.length) return '<p class="qb-note">题库源里还没有可用的题库。</p>';
    if (!state.trees.length) {
      return searchHTML() + countHTML('共 ' + state.packages.length + ' 个') + '<div class="qb-list" id="qbankList">' + flatHTML() +
        '</div><p class="qb-empty" id="qbankNone" hidden>' + NONE_MATCH + '</p>';
    }
    const x = qbankExplorerParts();
    return searchHTML() + '<div class="qb-explorer">' + sideHTML(x) + '<div class="qb-main-pane"><div class="qb-pathbar" id="qbankPath">' +
      pathHTML(x) + '</div><div class="qb-pane" id="qbankPane">' + paneHTML(x) + '</div></div></div>';
  }

  function qbankHTML() {
    const src = qbankSource();
    return '<div class="qbank"><details class="qb-src"><summary>题库源</summary><div class="qb-src-row">' +
      '<input id="qbankSrc" type="url" placeholder="https://…/qbank/manifest.json" value="' + esc(src) + '" autocomplete="off">' +
      '<button class="btn sm" type="button" data-act="qbank-src-save">保存并刷新</button></div>' +
      '<p class="qb-hint">题库由超级管理员发布到 CDN；下载前会校验 Ed25519 签名与每个文件的 SHA-256。</p></details>' +
      '<div class="qb-body" id="qbankBody">' + bodyHTML() + '</div></div>';
  }

  function qbankPaint() {
    if (app.sheetMode() !== 'qbank') return;
    const body = $('#qbankBody');
    if (!body) return;
    body.innerHTML = bodyHTML();
  }

  // Typing filters in place, so the search field keeps its focus and caret.
  function qbankFilter() {
    const input = $('#qbankQ');
    state.query = input ? input.value : '';
    if (!state.trees.length) {
      const q = state.query.trim().toLowerCase();
      let n = 0;
      for (const card of app.$$('#qbankList .qb-card')) {
        const on = !q || (card.dataset.find || '').includes(q);
        card.hidden = !on;
        if (on) n++;
      }
      const count = $('#qbankCount');
      if (count) count.textContent = (q ? '找到 ' : '共 ') + n + ' 个';
      const none = $('#qbankNone');
      if (none) none.hidden = n > 0;
      return;
    }
    const x = qbankExplorerParts();
    $('#qbankPath').innerHTML = pathHTML(x);
    $('#qbankPane').innerHTML = paneHTML(x);
  }

  // One listener on the sheet's body, bound with the page's events.
  function qbankBind() {
    const body = $('#sheetBody');
    if (!body) return;
    body.addEventListener('input', (e) => {
      if (app.sheetMode() === 'qbank' && e.target && e.target.id === 'qbankQ') qbankFilter();
    });
  }

  function openFolder(key) {
    if (key === state.folder && !state.query.trim()) return;
    state.folder = key;
    state.query = '';
    qbankPaint();
  }

  // The key the application was built with, from the desktop's configuration.
  async function loadBuiltInKey() {
    const part = typeof DESKTOP_BRIDGE !== 'undefined' && DESKTOP_BRIDGE && DESKTOP_BRIDGE.app;
    if (!QB() || !part || typeof part.getMarketKey !== 'function') return;
    try { QB().setBuiltInKey(await part.getMarketKey()); } catch (e) { /* every package then shows 未配置题库公钥 */ }
  }

  MirViews.define('qbank', {
    uses: ['$', '$$', 'closeSheet', 'enterSubject', 'openSheet', 'sheetMode', 'ST', 'storage', 'STORE',
      'SUBJECTS', 'toast'],
    start(ctx) {
      app = ctx;
      ({ ST, STORE, SUBJECTS, $ } = ctx);
      loadBuiltInKey();
    },
    bind: () => qbankBind(),
    actions: {
      qbank: () => qbankOpen(),
      'qbank-retry': () => qbankLoad(),
      'qbank-src-save': () => qbankSaveSource(),
      'qbank-install': (el) => qbankInstall(el.dataset.k || ''),
      'qbank-folder': (el) => openFolder(el.dataset.k || ''),
    },
    DEFAULT_SRC, FALLBACK_SRC,
    qbankOpen, qbankLoad, qbankSaveSource, qbankInstall, qbankSource, qbankFetch, qbankPaint, qbankHTML,
    qbankExplorerParts, qbankCardHTML, qbankFilter, qbankBind, qbankTreeIndex, qbankSubtreeCount, qbankSubjectsUrl,
    qbankInstalled, qbankSize, qbankDate,
    qbankState: () => state,
  });
})();
