/* Mirevol application script. */
'use strict';

/* ---- Desktop bridge ------------------------------------------------------------------------
 * The desktop shell injects one frozen global, window.__MIREVOL__ ({core, event, app, dialog,
 * secret}). Outside the desktop application it is absent and both handles are null.
 *   DESKTOP_IPC.invoke(cmd, args)      -> promise of the result; rejects with an error text
 *   DESKTOP_EVENTS.listen(name, fn)    -> promise of a function that stops listening
 */
const DESKTOP_BRIDGE = (() => {
  try {
    const b = typeof window !== 'undefined' ? window.__MIREVOL__ : null;
    return b && typeof b === 'object' ? b : null;
  } catch (_) {
    return null;
  }
})();
const DESKTOP_IPC = DESKTOP_BRIDGE && DESKTOP_BRIDGE.core && typeof DESKTOP_BRIDGE.core.invoke === 'function'
  ? DESKTOP_BRIDGE.core : null;
const DESKTOP_EVENTS = DESKTOP_BRIDGE && DESKTOP_BRIDGE.event && typeof DESKTOP_BRIDGE.event.listen === 'function'
  ? DESKTOP_BRIDGE.event : null;

/* ---- Durable store client ------------------------------------------------------------------
 * The desktop's file store (state file, custom subjects, named blobs). Reads resolve to the
 * command's result or null; writes and deletes resolve true or false and run one after another
 * in the order they were issued. Nothing here ever rejects, and a name the store would refuse
 * is refused here without sending anything.
 */

// A blob name for an arbitrary key: prefix, 32-bit FNV-1a of the key's UTF-16 code units in
// hex, then "-" and the key's last 30 code units with everything outside [A-Za-z0-9_-] as '_'.
function blobName(prefix, key) {
  const text = key == null ? '' : String(key);
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  const tail = text.replace(/[^A-Za-z0-9_-]/g, '_').slice(-30);
  return prefix + hash.toString(16) + (tail ? '-' + tail : '');
}

const DURABLE = (() => {
  const SID_RE = /^[A-Za-z0-9_-]+$/;
  const NAME_RE = /^[A-Za-z0-9_-][A-Za-z0-9._-]*$/;
  const okSid = (sid) => typeof sid === 'string' && sid.length >= 1 && sid.length <= 80 && SID_RE.test(sid);
  const okName = (name) => typeof name === 'string' && name.length >= 1 && name.length <= 100 &&
    NAME_RE.test(name) && !name.includes('..');

  let chain = Promise.resolve();

  function read(cmd, args) {
    if (!DESKTOP_IPC) return Promise.resolve(null);
    try {
      return Promise.resolve(DESKTOP_IPC.invoke(cmd, args))
        .then((v) => (v === undefined ? null : v), () => null);
    } catch (_) {
      return Promise.resolve(null);
    }
  }

  // Each write starts only after the previous one settled, whether it succeeded or not.
  function write(cmd, args) {
    if (!DESKTOP_IPC) return Promise.resolve(false);
    const run = () => Promise.resolve(DESKTOP_IPC.invoke(cmd, args)).then(() => true, () => false);
    const result = chain.then(() => run()).catch(() => false);
    chain = result;
    return result;
  }

  return Object.freeze({
    available: () => !!DESKTOP_IPC,
    stateRead: () => read('state_read', {}),
    stateWrite: (text) => write('state_write', { contents: text }),
    subjectList: () => read('subject_list', {}),
    subjectRead: (sid) => (okSid(sid) ? read('subject_read', { sid }) : Promise.resolve(null)),
    subjectWrite: (sid, text) => (okSid(sid) ? write('subject_write', { sid, contents: text }) : Promise.resolve(false)),
    subjectDelete: (sid) => (okSid(sid) ? write('subject_delete', { sid }) : Promise.resolve(false)),
    blobRead: (name) => (okName(name) ? read('blob_read', { name }) : Promise.resolve(null)),
    blobWrite: (name, text) => (okName(name) ? write('blob_write', { name, contents: text }) : Promise.resolve(false)),
    blobDelete: (name) => (okName(name) ? write('blob_delete', { name }) : Promise.resolve(false)),
  });
})();

/* ---- The study interface ---------------------------------------------------------------
 * Everything below owns the interface state: the study state S, the current subject's bank,
 * the frame (render, top bar, sheets, toasts, confirmations), the views and the one click
 * dispatcher. Views are HTML builders over S; any change ends in save() and render().
 */
(function () {
  'use strict';

  const $ = (sel, root) => (root || document).querySelector(sel);
  const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

  const UI = window.MirUI;
  const { esc, safeHTML, rich, fmtAna, plain, mdInline, mdRich, chevR, starIco } = UI;
  const CORE = window.MirCore;
  const ST = window.MirCoreState;
  const AG = window.AGENT;
  const SRS = window.MirCoreSrs || null;
  const EDIT = window.EDIT || null;
  const I18N = window.MirI18n || null;

  // ---- environment and constants ------------------------------------------------------

  const IS_IOS = /iPad|iPhone|iPod/.test(navigator.userAgent || '') ||
    (navigator.platform === 'MacIntel' && (navigator.maxTouchPoints || 0) > 1);
  const AGENT_OK = !IS_IOS;

  const LETTERS = ['A', 'B', 'C', 'D'];
  // Option i carries the i-th letter; a fifth option gets E (and so on), never "undefined".
  const letterAt = (i) => (i < LETTERS.length ? LETTERS[i] : UI.optionLetter(i));
  const MAX_ROWS = 400;
  const SEARCH_TOKENS = 6;
  const SIDE_KEY = 'mirevol_side_collapsed';
  const TOAST_MS = 1600;
  const SEARCH_DELAY_MS = 150;
  const WIDE_QUERY = '(min-width: 901px)';
  const NARROW_MAX = 900;
  const TABS = ['home', 'ch', 'case', 'learn', 'wrong', 'fav', 'review', 'stats', 'plan'];
  const VIEW_OF = {
    home: 'viewHome', ch: 'viewCh', case: 'viewCase', learn: 'viewLearn', wrong: 'viewWrong',
    fav: 'viewFav', review: 'viewReview', plan: 'viewPlan', exam: 'viewExam', stats: 'viewStats',
    guide: 'viewGuide',
  };
  const THEME_ORDER = ['system', 'light', 'dark'];
  const THEME_LABEL = { system: '跟随系统', light: '浅色', dark: '深色' };
  const WEEKDAYS = ['日', '一', '二', '三', '四', '五', '六'];

  const storage = (() => { try { return window.localStorage; } catch (e) { return null; } })();
  const desktop = DURABLE.available();

  // Content edits keep their desktop copy as a blob through this hook.
  if (desktop && EDIT && typeof EDIT.durableHook === 'function') {
    window.MirEditDurable = EDIT.durableHook(DURABLE, blobName);
  }

  // ---- study state, bank and subjects ---------------------------------------------------

  const S = ST.create();
  const KB = window.KB;
  const RT = CORE.createRuntime({ base: window.BANK, more: window.BANKS, kb: KB, S, srs: SRS });
  const STORE = AG.createSubjectStore({ S, runtime: RT, kb: KB, durable: desktop ? DURABLE : null, storage });
  const SUBJECTS = STORE.SUBJECTS;
  const secretPart = DESKTOP_BRIDGE && DESKTOP_BRIDGE.secret && typeof DESKTOP_BRIDGE.secret.get === 'function'
    ? DESKTOP_BRIDGE.secret : null;
  const SESSION = ST.createSession({
    S, storage, durable: desktop ? DURABLE : null, secret: secretPart,
    order: () => SUBJECTS.map((s) => s.id),
  });
  const save = () => SESSION.save();
  const touch = (kind, key) => SESSION.touch(kind, key);
  const bury = (kind, key) => SESSION.bury(kind, key);
  const themeMode = () => (THEME_ORDER.includes(SESSION.theme) ? SESSION.theme : 'system');

  SESSION.restoreLocal();
  STORE.hideRemoved();
  STORE.orderSubjects();
  RT.indexBank();
  SESSION.bindPageHide(window, document);

  const own = CORE.own;
  const put = CORE.put;
  const normAns = CORE.normalizeAnswer;
  const qid = (q) => String(q[0]);
  const qType = (q) => q[8] || '单选';
  const isAnswered = (q) => ST.isAnswered(S, q);
  const isRight = (q) => ST.isRight(S, q);
  const isWrong = (q) => ST.isWrong(S, q);
  const isFav = (q) => ST.isFav(S, q);
  const stats = () => CORE.stats(RT.Q, S.ans, S.fav);
  const allIds = () => ST.allIds(RT.Q);
  const dueIds = () => ST.dueIds(S, RT.Q, SRS, Date.now());
  const dueCount = () => dueIds().length;
  const subjectId = () => STORE.subjectId();
  const subjectName = (sid) => STORE.subjectName(sid);
  const sidPrefix = () => subjectId() + '|';
  const secKey = (ci, si) => sidPrefix() + ci + '-' + si;
  const openKey = (ci) => sidPrefix() + ci;
  const chName = (ci) => RT.chName(ci);
  const secName = (ci, si) => RT.secName(ci, si);
  const sectionOf = (ci, si) => (RT.secQs[ci] && RT.secQs[ci][si]) || null;

  // Text for an answer's letters: judge questions read 正确 / 错误.
  function answerWords(q, letters) {
    const a = normAns(letters);
    if (qType(q) === '判断') return a === 'B' ? '错误' : '正确';
    return a.split('').join('、');
  }

  // ---- interface state of the frame ---------------------------------------------------

  let sheetMode = null;
  let searchTimer = null;
  let playerKey = null;
  let justAnswered = false;
  let toastTimer = null;
  let cfmResolve = null;
  let cfmSeq = 0;
  let guideFrom = 'home';
  const pending = Object.create(null);
  // Questions answered anew during the current review: until then a due question's card is
  // shown open, so the new answer is graded from its record and its box can rise.
  let reviewDone = new Set();
  const createOpen = () => false;

  const wrongIds = () => RT.Q.filter(isWrong).map(qid);
  const favIds = () => RT.Q.filter(isFav).map(qid);
  const playerMode = () => !!S.focus || (S.tab === 'ch' && !S.query.trim());

  function currentList() {
    if (S.focus) return S.focus.ids.map((id) => RT.byId[id]).filter(Boolean);
    return sectionOf(S.ci, S.si) || [];
  }

  function curId() {
    if (S.focus) return S.focus.qid;
    const list = sectionOf(S.ci, S.si) || [];
    return list[S.qi] ? qid(list[S.qi]) : null;
  }

  function curQuestion() {
    const id = curId();
    const list = currentList();
    return (id != null && list.find((q) => qid(q) === id)) || list[0] || null;
  }

  // The card takes an answer unless it holds one; in a review a due question is open again.
  function cardAnswered(q) {
    if (!isAnswered(q)) return false;
    if (S.focus && S.focus.kind === 'review' && SRS && !reviewDone.has(qid(q))) {
      return !SRS.isDue(own(S.srs, qid(q)), Date.now());
    }
    return true;
  }

  // ---- theme ----------------------------------------------------------------------------

  const darkQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;

  function syncThemeBtns() {
    const label = THEME_LABEL[themeMode()];
    for (const b of $$('.theme-btn')) {
      b.setAttribute('aria-label', '主题：' + label + '，点击切换');
      b.title = '主题：' + label;
    }
  }

  function applyTheme() {
    const mode = themeMode();
    const dark = mode === 'dark' || (mode === 'system' && !!darkQuery && darkQuery.matches);
    document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
    document.documentElement.setAttribute('data-tmode', mode);
    syncThemeBtns();
  }

  function cycleTheme() {
    const next = THEME_ORDER[(THEME_ORDER.indexOf(themeMode()) + 1) % THEME_ORDER.length];
    SESSION.theme = next;
    applyTheme();
    save();
    toast('主题：' + THEME_LABEL[next]);
  }

  if (darkQuery) {
    const follow = () => { if (themeMode() === 'system') applyTheme(); };
    if (typeof darkQuery.addEventListener === 'function') darkQuery.addEventListener('change', follow);
    else if (typeof darkQuery.addListener === 'function') darkQuery.addListener(follow);
  }

  // ---- frame: toast, confirmation, sheet, sidebar ---------------------------------------

  function toast(msg) {
    const el = $('#toast');
    if (!el) return;
    el.textContent = String(msg);
    el.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => el.classList.remove('show'), TOAST_MS);
  }

  // The features that later versions bring: their controls are in place and say so honestly.
  const notYet = (what) => toast('此版本尚未包含' + what);

  function confirmAsk(message, opts) {
    const box = $('#cfm');
    const o = opts || {};
    if (!box) return Promise.resolve(typeof window.confirm === 'function' ? window.confirm(message) : true);
    $('#cfmTitle').textContent = o.title || '确认操作';
    $('#cfmMsg').textContent = String(message);
    $('.cfm-btn.danger', box).textContent = o.ok || '删除';
    box.hidden = false;
    void box.offsetWidth;
    box.classList.add('on');
    if (cfmResolve) { const older = cfmResolve; cfmResolve = null; older(false); }
    cfmSeq++;
    return new Promise((resolve) => { cfmResolve = resolve; });
  }

  function cfmDone(ok) {
    if (!cfmResolve) return;
    const resolve = cfmResolve;
    cfmResolve = null;
    const box = $('#cfm');
    box.classList.remove('on');
    const seq = cfmSeq;
    setTimeout(() => { if (seq === cfmSeq && !cfmResolve) box.hidden = true; }, 170);
    resolve(!!ok);
  }

  function openSheet(title, html, mode) {
    sheetMode = mode;
    $('#sheetTitle').textContent = title;
    $('#sheetBody').innerHTML = html;
    $('#sheet').hidden = false;
    document.body.classList.add('sheet-open');
  }

  function closeSheet() {
    sheetMode = null;
    $('#sheet').hidden = true;
    document.body.classList.remove('sheet-open');
  }

  const scrollTop = () => window.scrollTo(0, 0);

  function sideCollapsed() {
    return document.documentElement.getAttribute('data-side') === 'collapsed';
  }

  function setSideCollapsed(collapsed) {
    if (collapsed) document.documentElement.setAttribute('data-side', 'collapsed');
    else document.documentElement.removeAttribute('data-side');
    try { if (storage) storage.setItem(SIDE_KEY, collapsed ? '1' : '0'); } catch (e) { /* kept for this run */ }
    const btn = $('#sideCollapse');
    if (btn) {
      const label = collapsed ? '展开侧栏' : '收起侧栏';
      btn.title = label;
      btn.setAttribute('aria-label', label);
      btn.setAttribute('aria-expanded', collapsed ? 'false' : 'true');
    }
  }

  // ---- navigation -----------------------------------------------------------------------

  function settle() { save(); render(); scrollTop(); }

  function remembered(ci, si) {
    const list = sectionOf(ci, si) || [];
    const p = own(S.pos, secKey(ci, si));
    return Number.isInteger(p) && p >= 0 && p < list.length ? p : 0;
  }

  function gotoSection(ci, si) {
    if (!sectionOf(ci, si)) return;
    S.ci = ci; S.si = si; S.qi = remembered(ci, si);
    put(S.open, openKey(ci), 1);
    S.tab = 'ch';
    S.focus = null;
    clearQuery();
    closeSheet();
    settle();
  }

  // Non-empty sections in reading order over all chapters.
  function readingOrder() {
    const out = [];
    RT.secQs.forEach((secs, ci) => secs.forEach((list, si) => { if (list.length) out.push({ ci, si, n: list.length }); }));
    return out;
  }

  function step(dir) {
    const list = currentList();
    if (!list.length) return;
    const id = curId();
    let at = list.findIndex((q) => qid(q) === id);
    if (at < 0) at = 0;
    const next = at + dir;
    if (next >= 0 && next < list.length) {
      if (S.focus) S.focus.qid = qid(list[next]);
      else { S.qi = next; put(S.pos, secKey(S.ci, S.si), next); }
      settle();
      return;
    }
    if (!S.focus) {
      const order = readingOrder();
      const here = order.findIndex((x) => x.ci === S.ci && x.si === S.si);
      let target = null;
      if (here >= 0) target = order[here + dir] || null;
      else target = dir > 0 ? order.find((x) => x.ci > S.ci || (x.ci === S.ci && x.si > S.si))
        : order.slice().reverse().find((x) => x.ci < S.ci || (x.ci === S.ci && x.si < S.si));
      if (target) {
        S.ci = target.ci; S.si = target.si; S.qi = dir > 0 ? 0 : target.n - 1;
        put(S.pos, secKey(S.ci, S.si), S.qi);
        put(S.open, openKey(S.ci), 1);
        clearQuery();
        toast('已切换：' + chName(S.ci) + ' · ' + secName(S.ci, S.si));
        settle();
        return;
      }
    }
    toast(dir > 0 ? '已经是最后一题' : '已经是第一题');
  }

  function jumpTo(id) {
    const key = String(id);
    if (S.focus) {
      if (!S.focus.ids.includes(key)) return;
      S.focus.qid = key;
    } else {
      const list = sectionOf(S.ci, S.si) || [];
      const at = list.findIndex((q) => qid(q) === key);
      if (at < 0) return;
      S.qi = at;
      put(S.pos, secKey(S.ci, S.si), at);
    }
    settle();
  }

  function focusList(kind) {
    if (kind === 'search') return searchIds();
    if (kind === 'wrong') return wrongIds();
    if (kind === 'fav') return favIds();
    if (kind === 'review') return dueIds();
    return [];
  }

  function openFocus(kind, id) {
    const ids = focusList(kind);
    if (!ids.length) return;
    const want = id == null ? null : String(id);
    if (kind === 'review') reviewDone = new Set();
    S.focus = { kind, qid: want && ids.includes(want) ? want : ids[0], ids };
    closeSheet();
    settle();
  }

  function exitFocus() {
    S.focus = null;
    settle();
  }

  function openQuestionById(id) {
    const q = RT.byId[String(id)];
    if (!q) return;
    const list = sectionOf(q[1], q[2]);
    if (!list) return;
    S.focus = null;
    S.tab = 'ch';
    S.ci = q[1]; S.si = q[2];
    S.qi = Math.max(0, list.indexOf(q));
    put(S.pos, secKey(S.ci, S.si), S.qi);
    put(S.open, openKey(S.ci), 1);
    clearQuery();
    settle();
  }

  function hasOpenChapter(sid) {
    const prefix = sid + '|';
    return Object.keys(S.open).some((k) => k.startsWith(prefix) && own(S.open, k));
  }

  function enterSubject(sid) {
    if (!SUBJECTS.some((s) => s.id === sid)) return;
    S.subject = sid;
    S.tab = 'ch';
    S.focus = null;
    S.learn = null; S.kg = ''; S.kgCh = 0; S.examOpen = ''; S.examShowAns = false;
    S.caseCat = ''; S.rkPlate = '';
    S.ci = 0; S.si = 0; S.qi = 0;
    clearQuery();
    RT.useBank(sid);
    if (!hasOpenChapter(sid)) put(S.open, openKey(0), 1);
    save();
    render();
    if (EDIT && typeof EDIT.load === 'function') {
      Promise.resolve().then(() => EDIT.load(sid)).then(() => {
        if (S.subject !== sid || !EDIT.hasEdits(sid)) return;
        EDIT.applyKB(KB, sid);
        RT.useBank(sid);
        render();
      }, () => { /* the unedited content stays */ });
    }
  }

  function goHome() {
    S.tab = 'home';
    S.focus = null;
    clearQuery();
    settle();
  }

  function openGuide() {
    if (S.tab !== 'guide') guideFrom = S.tab || 'home';
    S.tab = 'guide';
    S.focus = null;
    render();
    scrollTop();
  }

  function closeGuide() {
    S.tab = guideFrom || 'home';
    S.focus = null;
    settle();
  }

  // ---- search query ---------------------------------------------------------------------

  function syncQueryInputs() {
    for (const [input, clear] of [['#search', '#searchClear'], ['#searchM', '#searchClearM']]) {
      const el = $(input);
      if (el && el.value !== S.query) el.value = S.query;
      const c = $(clear);
      if (c) c.hidden = !S.query;
    }
  }

  function setQuery(v) {
    S.query = String(v == null ? '' : v);
    S.focus = null;
    S.tab = 'ch';
    syncQueryInputs();
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => { searchTimer = null; render(); scrollTop(); }, SEARCH_DELAY_MS);
  }

  function clearQuery() {
    S.query = '';
    syncQueryInputs();
  }

  function haystack(q) {
    const id = qid(q);
    let h = RT.hayCache[id];
    if (h === undefined) {
      const opts = Array.isArray(q[5]) ? q[5].join(' ') : '';
      h = plain(String(q[3] == null ? '' : q[3]) + ' ' + opts + ' ' + chName(q[1]) + ' ' + secName(q[1], q[2])).toLowerCase();
      RT.hayCache[id] = h;
    }
    return h;
  }

  function searchIds() {
    const tokens = S.query.trim().toLowerCase().split(/\s+/).filter(Boolean).slice(0, SEARCH_TOKENS);
    if (!tokens.length) return [];
    const hits = [];
    for (const q of RT.Q) {
      const h = haystack(q);
      if (tokens.every((t) => h.includes(t))) {
        hits.push(qid(q));
        if (hits.length >= MAX_ROWS) break;
      }
    }
    return hits;
  }

  // ---- subjects: removal, order, names --------------------------------------------------

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const wrapOf = (sid) => $$('.scard-wrap').find((w) => w.dataset.wrap === sid) || null;

  async function removeSubject(sid) {
    const entry = SUBJECTS.find((s) => s.id === sid);
    if (!entry) return;
    const name = entry.name;
    const ok = await confirmAsk('删除科目「' + name + '」？该科目的题库与学习资料会一起删除，无法恢复。', { title: '删除科目', ok: '删除' });
    if (!ok) return;
    const wrap = wrapOf(sid);
    if (wrap) { wrap.classList.add('gone'); await sleep(190); }
    const wasCurrent = S.subject === sid;
    const custom = STORE.CUSTOM_SIDS.has(sid);
    STORE.CUSTOM_SIDS.delete(sid);
    delete STORE.SUBJECT_META[sid];
    if (custom) await STORE.subjectDel(sid);
    else if (!S.hidden.includes(sid)) S.hidden.push(sid);
    STORE.purgeSubject(sid);
    const at = SUBJECTS.findIndex((s) => s.id === sid);
    if (at >= 0) SUBJECTS.splice(at, 1);
    S.order = SUBJECTS.map((s) => s.id);
    if (wasCurrent) S.subject = SUBJECTS.length ? SUBJECTS[0].id : '';
    save();
    if (!SUBJECTS.length) { S.subject = ''; RT.useBank(''); goHome(); }
    else if (wasCurrent) enterSubject(S.subject);
    else render();
    toast('已删除科目「' + name + '」');
  }

  function swapSubjects(fromSid, toSid) {
    if (!fromSid || !toSid || fromSid === toSid) return;
    const a = SUBJECTS.findIndex((s) => s.id === fromSid);
    const b = SUBJECTS.findIndex((s) => s.id === toSid);
    if (a < 0 || b < 0) return;
    const before = new Map($$('.scard-wrap').map((w) => [w.dataset.wrap, w.getBoundingClientRect()]));
    const tmp = SUBJECTS[a]; SUBJECTS[a] = SUBJECTS[b]; SUBJECTS[b] = tmp;
    S.order = SUBJECTS.map((s) => s.id);
    save();
    render();
    for (const w of $$('.scard-wrap')) {
      const old = before.get(w.dataset.wrap);
      if (!old) continue;
      const now = w.getBoundingClientRect();
      const dx = old.left - now.left, dy = old.top - now.top;
      if (!dx && !dy) continue;
      w.classList.add('flip');
      w.style.transition = 'none';
      w.style.transform = 'translate(' + dx + 'px,' + dy + 'px)';
      void w.offsetWidth;
      w.style.transition = '';
      requestAnimationFrame(() => { w.style.transform = ''; });
      setTimeout(() => { w.classList.remove('flip'); w.style.transform = ''; }, 320);
    }
  }

  function subRenameOpen(sid) {
    const entry = SUBJECTS.find((s) => s.id === sid);
    if (!entry) return;
    openSheet('重命名科目',
      '<div class="form"><label class="fld"><span>科目名称</span>' +
      '<input id="subName" type="text" maxlength="60" value="' + esc(entry.name) + '"></label>' +
      '<div class="form-row"><button class="btn pri" type="button" data-act="sub-name-save" data-k="' + esc(sid) + '">保存</button>' +
      '<button class="btn" type="button" data-act="edit-close">取消</button></div></div>', 'subname');
    setTimeout(() => { const i = $('#subName'); if (i) { i.focus(); i.select(); } }, 30);
  }

  function subRenameSave(sid) {
    const input = $('#subName');
    const name = input ? input.value.trim() : '';
    if (!name) { toast('科目名称不能为空'); return; }
    if (!STORE.renameSubject(sid, name)) return;
    closeSheet();
    save();
    render();
    toast('科目名称已修改');
  }

  // ---- file helpers shared by the export roads -----------------------------------------

  function errText(e) {
    if (e && typeof e === 'object' && e.message) return String(e.message);
    if (e != null && String(e)) return String(e);
    return '未知错误';
  }

  function safeFile(name) {
    const s = name == null || name === '' ? '科目' : String(name);
    return s.replace(/[\\/:*?"<>|]/g, '-');
  }

  function dlText(text, name, mime) {
    const blob = new Blob([text], { type: mime || 'text/plain' });
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 4000);
  }

  async function expSave(text, name, mime, title, ext) {
    const dialog = DESKTOP_BRIDGE && DESKTOP_BRIDGE.dialog;
    if (DESKTOP_IPC && dialog && !IS_IOS) {
      try {
        const path = await dialog.save({ title, defaultPath: name, filters: [{ name: String(ext).toUpperCase(), extensions: [ext] }] });
        if (!path) return;
        await DESKTOP_IPC.invoke('write_export_file', { path, contents: text });
        toast('已保存到 ' + String(path).split(/[\\/]/).pop());
        return;
      } catch (e) { /* the browser roads below */ }
    }
    if (IS_IOS && navigator.share && typeof File === 'function') {
      try {
        const file = new File([text], name, { type: mime });
        if (!navigator.canShare || navigator.canShare({ files: [file] })) {
          await navigator.share({ files: [file], title });
          return;
        }
      } catch (e) {
        if (e && e.name === 'AbortError') return;
      }
    }
    dlText(text, name, mime);
    toast('已导出 ' + name);
  }

  function blobToB64(blob) {
    return new Promise((resolve, reject) => {
      const r = new FileReader();
      r.onload = () => { const s = String(r.result); resolve(s.slice(s.indexOf(',') + 1)); };
      r.onerror = () => reject(r.error || new Error('录音读取失败'));
      r.readAsDataURL(blob);
    });
  }

  function b64ToBlob(b64, mime) {
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return new Blob([bytes], { type: mime || 'audio/webm' });
  }

  // ---- views: shared pieces -------------------------------------------------------------

  const emptyHTML = (title, desc) => UI.emptyHTML(title, desc);
  const pct = (a, b) => (b ? Math.round((a / b) * 100) : 0);
  const ICON_BACK = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="m15 6-6 6 6 6"/></svg>';
  const ICON_NEXT = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="m9 6 6 6-6 6"/></svg>';
  const ICON_NOTE = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M5 4h10l4 4v12H5z"/><path d="M9 12h6M9 16h4"/></svg>';
  const ICON_AI = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 3l1.8 4.7L18.5 9.5l-4.7 1.8L12 16l-1.8-4.7L5.5 9.5l4.7-1.8z"/><path d="M18 15l.9 2.1L21 18l-2.1.9L18 21l-.9-2.1L15 18l2.1-.9z"/></svg>';
  const ICON_EDIT = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M4 20h4L19 9l-4-4L4 16z"/><path d="m13.5 6.5 4 4"/></svg>';
  const ICON_REDO = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M4 12a8 8 0 1 0 2.3-5.6"/><path d="M4 4v4h4"/></svg>';
  const ICON_THEME = '<svg class="ti-sys" viewBox="0 0 24 24"><rect x="3.5" y="4.5" width="17" height="12" rx="2"/><path d="M9 20h6M12 16.5V20"/></svg>' +
    '<svg class="ti-light" viewBox="0 0 24 24"><circle cx="12" cy="12" r="4"/><path d="M12 3v2M12 19v2M3 12h2M19 12h2M5.6 5.6 7 7M17 17l1.4 1.4M5.6 18.4 7 17M17 7l1.4-1.4"/></svg>' +
    '<svg class="ti-dark" viewBox="0 0 24 24"><path d="M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z"/></svg>';
  const ICON_MORE = '<svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="6" cy="12" r="1.6"/><circle cx="12" cy="12" r="1.6"/><circle cx="18" cy="12" r="1.6"/></svg>';

  function focusTitle(kind) {
    if (kind === 'wrong') return '错题本';
    if (kind === 'fav') return '收藏';
    if (kind === 'review') return '今日复习';
    return '搜索';
  }

  // ---- chapter tree, rows, lists --------------------------------------------------------

  function treeHTML() {
    return UI.treeHTML({ CH: RT.CH, secQs: RT.secQs, S, isAnswered, openKey });
  }

  function rowsHTML(ids, kind) {
    return UI.rowsHTML({ ids, kind, byId: RT.byId, isAnswered, isRight, isFav, chName, secName });
  }

  const anyOpen = () => RT.CH.some((c, ci) => !!own(S.open, openKey(ci)));
  const collapseLabel = () => (anyOpen() ? '收起全部' : '展开全部');

  function chapterLayout(card) {
    return '<div class="ch-layout"><aside class="ch-tree"><div class="ch-tree-head"><b>章节</b>' +
      '<button class="link" type="button" data-act="collapse-all">' + collapseLabel() + '</button></div>' +
      '<div class="chapters">' + treeHTML() + '</div></aside><div class="player">' + card + '</div></div>';
  }

  function searchHTML() {
    const ids = searchIds();
    if (!ids.length) {
      return '<div class="list-head"><h2>未找到匹配的题目</h2></div>' +
        emptyHTML('换个关键词试试', '支持同时输入多个关键词，用空格分隔；也可搜索章节名。');
    }
    const capped = ids.length >= MAX_ROWS ? '（仅显示前 ' + MAX_ROWS + ' 题）' : '';
    return '<div class="list-head search-head"><h2>找到 <b>' + ids.length + '</b> 题' + capped + '</h2>' +
      '<button class="btn sm" type="button" data-act="clear">清空</button></div>' + rowsHTML(ids, 'search');
  }

  function listHTML(kind) {
    const ids = kind === 'wrong' ? wrongIds() : favIds();
    const title = kind === 'wrong' ? '错题本' : '我的收藏';
    const desc = kind === 'wrong' ? '答错的题会自动收进来，答对后自动移出。' : '标记收藏的题目会保存在本机，方便随时回看。';
    let html = '<div class="list-head"><div><h2>' + title + '</h2><p>' + desc + '</p></div>' +
      (ids.length ? '<button class="btn sm pri" type="button" data-act="start" data-kind="' + kind + '">开始复习</button>' : '') + '</div>';
    if (!ids.length) {
      return html + (kind === 'wrong' ? emptyHTML('暂无错题', '做错的题目会自动记录，答对后从错题本移除。')
        : emptyHTML('还没有收藏', '在题目右上角点星标即可收藏本题。'));
    }
    if (ids.length > MAX_ROWS) html += '<p class="list-cap">共 <b>' + ids.length + '</b> 题，仅显示前 ' + MAX_ROWS + ' 题</p>';
    return html + rowsHTML(ids.slice(0, MAX_ROWS), kind);
  }

  function noBankHTML() {
    return '<div class="list-head"><div><h2>' + esc(subjectName()) + '</h2><p>本科目还没有导入练习题。</p></div></div>' +
      emptyHTML('暂无练习题', '在资料里加入「#### 单选题」「#### 多选题」或「#### 判断题」后重新导入，即可在本学科刷题。') +
      '<div class="center-row"><button class="btn pri" type="button" data-act="go-learn">去看学习资料</button></div>';
  }

  // ---- the question card ----------------------------------------------------------------

  function optionClass(letter, answered, chosen, correct) {
    if (answered) {
      if (correct.includes(letter)) return 'right';
      if (chosen.includes(letter)) return 'wrong';
      return 'dim';
    }
    return chosen.includes(letter) ? 'sel' : '';
  }

  function cardHTML(list) {
    const want = curId();
    let at = list.findIndex((q) => qid(q) === want);
    if (at < 0) at = 0;
    const q = list[at];
    const id = qid(q);
    const type = qType(q);
    const multi = type === '多选';
    const answered = cardAnswered(q);
    const chosen = answered ? normAns(own(S.ans, id)) : (multi ? (pending[id] || '') : '');
    const correct = normAns(q[6]);
    const right = answered && chosen === correct;
    const kind = S.focus ? S.focus.kind : 'ch';
    const key = kind + ':' + id;
    const enter = key !== playerKey;
    playerKey = key;
    const noteKey = 'q:' + id;
    const hasNote = !!own(S.notes, noteKey);
    const edited = EDIT && typeof EDIT.qEdited === 'function' && EDIT.qEdited(subjectId(), id);
    const done = list.filter(isAnswered).length;
    const progress = pct(done, list.length);
    const opts = Array.isArray(q[5]) ? q[5] : [];

    let html = '<article class="qcard' + (enter ? ' enter' : '') + '" data-qid="' + esc(id) + '">';
    html += '<div class="qhead"><span class="qidx">第 ' + (at + 1) + ' / ' + list.length + ' 题' +
      (type !== '单选' ? ' · ' + esc(type) : '') + '</span><span class="qtools">' +
      (edited ? '<span class="tag edited">已编辑</span>' : '') +
      '<button class="chip2' + (hasNote ? ' on' : '') + '" type="button" data-act="note" data-key="' + esc(noteKey) + '">' + ICON_NOTE + (hasNote ? '笔记 ✓' : '笔记') + '</button>' +
      '<button class="chip2" type="button" data-act="ai">' + ICON_AI + '问 AI</button>' +
      '<button class="chip2" type="button" data-act="q-edit">' + ICON_EDIT + '编辑</button>' +
      (S.focus ? '<button class="chip2 back" type="button" data-act="back">' + ICON_BACK + '返回 ' + focusTitle(S.focus.kind) + '</button>' : '') +
      '</span></div>';
    html += '<div class="qprog" role="progressbar" aria-label="本节完成进度" aria-valuemin="0" aria-valuemax="100" aria-valuenow="' + progress + '"><i style="width:' + progress + '%"></i></div>';
    html += '<div class="qstem rich">' + rich(q[3]) + '</div>';
    html += '<div class="opts' + (justAnswered && answered ? ' pop' : '') + '">';
    opts.forEach((text, i) => {
      const letter = letterAt(i);
      const cls = optionClass(letter, answered, chosen, correct);
      html += '<button class="opt' + (cls ? ' ' + cls : '') + '" type="button" data-act="pick" data-k="' + letter + '" aria-pressed="' +
        (chosen.includes(letter) ? 'true' : 'false') + '"' + (answered ? ' disabled' : '') + '><span class="ol">' + letter +
        '</span><span class="ot rich">' + rich(text) + '</span></button>';
    });
    html += '</div>';
    if (multi && !answered) {
      html += '<div class="multi-row"><p class="multi-tip">多选题：选出全部正确项后提交</p>' +
        '<button class="btn pri" type="button" data-act="submit"' + (chosen ? '' : ' disabled') + '>提交答案</button></div>';
    }
    if (answered) {
      const fav = isFav(q);
      const ana = String(q[7] == null ? '' : q[7]).trim();
      html += '<div class="fb ' + (right ? 'ok' : 'bad') + '" aria-live="polite"><div class="verdict">' +
        (right ? '<b>回答正确</b><span>正确答案 ' + esc(answerWords(q, correct)) + '</span>'
          : '<b>回答错误</b><span>你选择了 ' + esc(answerWords(q, chosen)) + ' · 正确答案 ' + esc(answerWords(q, correct)) + '</span>') +
        '</div><div class="ana rich">' + (ana ? fmtAna(q[7]) : '<p>本题暂无解析，可结合教材对应章节复习。</p>') + '</div>' +
        '<div class="fb-chips"><button class="chip' + (fav ? ' on' : '') + '" type="button" data-act="fav">' + starIco + (fav ? '已收藏' : '收藏本题') + '</button>' +
        '<button class="chip" type="button" data-act="ai">' + ICON_AI + '问问 AI 这题</button>' +
        '<button class="chip" type="button" data-act="redo">' + ICON_REDO + '重做本题</button></div></div>';
    }
    const last = at === list.length - 1;
    html += '<div class="qfoot"><button class="btn prev" type="button" data-act="prev" aria-label="上一题">' + ICON_BACK + '<span>上一题</span></button>' +
      '<button class="btn pri next" type="button" data-act="next">' + (last ? (S.focus ? '完成' : '下一节') : '下一题') + ICON_NEXT + '</button></div>';
    return html + '</article>';
  }

  function playerHTML() {
    const list = currentList();
    const card = list.length ? cardHTML(list) : emptyHTML('本节暂无题目', '请从左侧章节列表选择其他小节。');
    if (!list.length) playerKey = null;
    return !S.focus && S.tab === 'ch' ? chapterLayout(card) : '<div class="player solo">' + card + '</div>';
  }

  // ---- home page ------------------------------------------------------------------------

  function bankStats(sid) {
    const bank = RT.bankFor(sid);
    const qs = Array.isArray(bank.questions) ? bank.questions : [];
    let done = 0, right = 0;
    for (const q of qs) {
      const given = own(S.ans, qid(q));
      if (given == null) continue;
      done++;
      if (normAns(given) === normAns(q[6])) right++;
    }
    return { total: qs.length, done, right, pct: pct(done, qs.length) };
  }

  const domainOf = (s) => (s && (s.domain === 'finance' || s.domain === 'traffic') ? s.domain : 'it');

  function initialOf(name) {
    const m = /[A-Za-z0-9\u4e00-\u9fa5]/.exec(String(name == null ? '' : name));
    return m ? m[0].toUpperCase() : '#';
  }

  function closeScMenus() {
    for (const m of $$('.sc-menu')) {
      if (m.hidden) continue;
      m.hidden = true;
      m.classList.remove('up');
      const wrap = m.closest('.scard-wrap');
      if (wrap) {
        wrap.classList.remove('menu-open');
        const more = $('.sc-more', wrap);
        if (more) more.setAttribute('aria-expanded', 'false');
      }
    }
  }

  function homeToolsHTML() {
    const lang = I18N && typeof I18N.lang === 'function' && I18N.lang() === 'en' ? 'EN' : '中';
    return '<div class="home-bar">' +
      '<button class="icon-btn home-lang" type="button" data-act="lang" aria-label="切换语言"><span class="lang-mark">' + lang + '</span></button>' +
      '<div class="home-tools">' +
      '<button class="btn sm ghost" type="button" data-act="qbank">题库市场</button>' +
      '<button class="btn sm ghost" type="button" data-act="guide">新手指南</button>' +
      '<button class="btn sm home-import' + (AGENT_OK ? '' : ' alone') + '" type="button" data-act="lib-import" title="导入备份或题目（JSON）">导入</button>' +
      (AGENT_OK ? '<button class="home-add" type="button" data-act="subject-new" aria-label="创建科目">＋</button>' : '') +
      '<button class="icon-btn theme-btn home-theme" type="button" data-act="theme" aria-label="主题：跟随系统" title="切换主题">' + ICON_THEME + '</button>' +
      '</div></div>';
  }

  function subjectCardHTML(s, st, current) {
    const sid = esc(s.id);
    const name = esc(s.name);
    const sub = st.total ? (st.done ? '已完成 ' + st.done + ' / ' + st.total + ' 题' : st.total + ' 题 · 未开始') : '暂无题目';
    const bar = st.pct ? 'max(3px,' + st.pct + '%)' : '0';
    const custom = STORE.CUSTOM_SIDS.has(s.id);
    return '<div class="scard-wrap" data-wrap="' + sid + '">' +
      '<div class="scard' + (current ? ' cur' : '') + '" role="button" tabindex="0" data-act="subject" data-k="' + sid + '" aria-label="进入 ' + name + '">' +
      '<span class="sc-av" data-dom="' + domainOf(s) + '">' + esc(initialOf(s.name)) + '</span>' +
      '<span class="sc-body"><span class="sc-name">' + name + '</span><span class="sc-sub">' + sub + '</span>' +
      '<span class="sc-bar"><i style="width:' + bar + '"></i></span></span>' +
      '<span class="sc-pct">' + (st.done ? st.pct + '%' : '—') + '</span></div>' +
      '<button class="sc-more" type="button" data-act="sc-menu" data-k="' + sid + '" aria-label="更多操作" title="更多操作" aria-haspopup="menu" aria-expanded="false">' + ICON_MORE + '</button>' +
      '<div class="sc-menu" role="menu" hidden>' +
      '<button type="button" role="menuitem" data-act="sub-rename" data-k="' + sid + '">重命名</button>' +
      (custom && AGENT_OK ? '<button type="button" role="menuitem" data-act="subject-ai" data-k="' + sid + '">AI 调整</button>' : '') +
      '<button type="button" role="menuitem" data-act="questions-export" data-k="' + sid + '">导出题目</button>' +
      '<button type="button" role="menuitem" data-act="bk-export" data-k="' + sid + '">备份</button>' +
      '<hr>' +
      '<button type="button" role="menuitem" class="danger" data-act="subject-del" data-k="' + sid + '">删除科目</button>' +
      '</div></div>';
  }

  function homeHTML() {
    const all = SUBJECTS.map((s) => ({ s, st: bankStats(s.id) }));
    const total = all.reduce((n, x) => n + x.st.total, 0);
    let html = '<div class="home"><header class="home-head"><div class="home-title"><h1>我的学习</h1><p>' +
      SUBJECTS.length + ' 个科目 · 共 ' + total + ' 题</p></div>' + homeToolsHTML() + '</header>';
    if (!SUBJECTS.length) {
      html += '<div class="home-empty">' + emptyHTML('还没有学习科目', AGENT_OK
        ? '点右上角的「＋」创建科目，或点「导入」载入 JSON 文件。'
        : 'iOS 版暂不支持生成学习库，请点右上角「导入」载入已有的 JSON 文件。') +
        '<div class="center-row"><button class="btn" type="button" data-act="qbank">题库市场</button>' +
        '<button class="btn" type="button" data-act="bk-export">备份</button>' +
        '<button class="btn" type="button" data-act="bk-import">导入备份</button></div></div>';
      return html + '</div>';
    }
    const curSid = subjectId();
    const cur = all.find((x) => x.s.id === curSid) || all[0];
    const st = cur.st;
    const curSub = st.total ? (st.done ? st.total + ' 题 · 已完成 ' + st.pct + '%' : st.total + ' 题 · 未开始') : '暂无题目';
    html += '<div class="home-cur"><span class="sc-av lg" data-dom="' + domainOf(cur.s) + '">' + esc(initialOf(cur.s.name)) + '</span>' +
      '<div class="hc-body"><span class="kicker">当前科目</span><b class="hc-name">' + esc(cur.s.name) + '</b><span class="hc-sub">' + curSub + '</span></div>' +
      '<span class="ring" style="--p:' + st.pct + '"><b>' + st.pct + '%</b></span>' +
      '<button class="btn pri sc-act" type="button" data-act="subject" data-k="' + esc(cur.s.id) + '">' + (st.done ? '继续学习' : '开始学习') + '</button></div>';
    html += '<div class="home-sec"><h2>全部科目</h2><span>' + SUBJECTS.length + ' 个 · 拖动可排序</span></div><div class="scards">';
    for (const x of all) html += subjectCardHTML(x.s, x.st, x.s.id === cur.s.id);
    return html + '</div></div>';
  }

  // ---- guide ----------------------------------------------------------------------------

  const GUIDE_FLOW = [
    ['选择科目', '在首页点科目卡片进入；卡片上会显示题量和刷题进度。'],
    ['选择题', '「选择题」页左侧选择章节和小节，右侧作答；选择题点选项即判分，解析区可以划重点、写笔记。'],
    ['案例题', '「案例题」页按章节浏览案例，含材料、小问、参考答案与所属小节。'],
    ['学习资料', '「学习」页直接展示知识图谱，按章节查看概念、流程与高频考点。'],
    ['错题与收藏', '答错的题自动进入错题本，点题目上的星标可收藏；错题本和收藏都能直接重做。'],
    ['复习、计划与统计', '「复习」按记忆曲线安排到期题目；「计划」按考试日期拆分每日任务；「统计」查看正确率和完成进度。'],
  ];
  const GUIDE_CREATE = [
    ['新建科目', '在首页点右上角「＋」，进入创建向导。'],
    ['填写基本信息', '填写科目名称、学习主题；资料可以选本地文件或填网页地址，留空则由 AI 联网检索。'],
    ['确认目录', 'AI 生成大纲后，可以按章、按节改名或增删，确认目录结构后再继续。'],
    ['设置生成数量', '设置选择题、案例题数量与补充要求；首次使用需要填写 DeepSeek API Key，只保存在本机。'],
    ['生成与调整', '生成完成后会自动进入新科目；以后在科目卡上点「AI 调整」，可按新要求重新生成（会覆盖该科目现有内容）。'],
  ];

  const stepsHTML = (rows) => '<ol class="g-steps">' +
    rows.map(([t, d]) => '<li><b>' + t + '</b>：' + d + '</li>').join('') + '</ol>';
  const goBtn = (k, label, pri) => '<button class="btn' + (pri ? ' pri' : '') + '" type="button" data-act="guide-go" data-k="' + k + '">' + label + '</button>';

  function guideHTML() {
    return '<div class="guide"><div class="g-head">' +
      '<button class="btn sm ghost" type="button" data-act="guide-back">← 返回</button>' +
      '<span class="kicker">新手指南</span><h1>5 分钟上手 Mirevol</h1>' +
      '<p>从选择科目到刷题、看资料、整理错题，再到用 AI 创建自己的科目。按下面的顺序操作即可，随时可以回到这里查看。</p>' +
      '<div class="g-quick">' + goBtn('home', '① 选择科目') + goBtn('ch', '② 开始刷题') + goBtn('learn', '③ 学习资料') +
      goBtn('wrong', '④ 错题复习') + goBtn('create', '⑤ 创建科目') + '</div></div>' +
      '<div class="g-card"><h2>核心学习流程</h2>' + stepsHTML(GUIDE_FLOW) +
      '<p class="tip">顶部搜索框可以搜题干和知识点；刷题页右上角的题号导航可以快速跳题。</p>' +
      '<div class="g-row">' + goBtn('ch', '去刷题', true) + goBtn('learn', '打开学习资料') + goBtn('wrong', '查看错题本') + '</div></div>' +
      '<div class="g-card"><h2>创建 / AI 调整科目</h2>' + stepsHTML(GUIDE_CREATE) +
      '<p class="tip">AI 生成需要联网；生成完成或安装题库后，刷题、错题、笔记和复习都可以离线使用。</p>' +
      '<div class="g-row">' + goBtn('create', '创建科目', true) +
      '<button class="btn" type="button" data-act="guide-back">返回科目列表</button></div></div>' +
      '<footer class="g-foot"><p>所有作答、笔记、录音和设置都保存在本机。</p><p>随时可从右上角「?」回到本页</p></footer></div>';
  }

  // ---- review and statistics ------------------------------------------------------------

  const DAY_EMPTY = (n) => Array.from({ length: n }, () => ({ key: '', count: 0 }));

  function weekdayOf(key) {
    const [y, m, d] = key.split('-').map(Number);
    return WEEKDAYS[new Date(y, m - 1, d).getDay()];
  }

  const figHTML = (label, value, note) => '<div class="fig"><span class="fig-l">' + label + '</span><b class="fig-v">' +
    value + '</b><span class="fig-n">' + note + '</span></div>';

  function reviewHTML() {
    if (!RT.Q.length) {
      return '<div class="list-head"><div><h2>今日复习</h2><p>本科目还没有练习题。</p></div></div>' +
        emptyHTML('暂无复习内容', '先在“选择题”里作答，答过的题会自动排进复习计划。');
    }
    const now = Date.now();
    const ids = allIds();
    const sum = SRS ? SRS.summary(S.srs, ids, now) : { due: 0, later: 0, mastered: 0, planned: 0, total: ids.length };
    const days = SRS ? SRS.upcoming(S.srs, ids, 7, now) : [];
    const max = Math.max(1, ...days.map((d) => d.count));
    const line = sum.due ? '先复习到期的题，答对后间隔会逐步拉长；答错回到当天重来。'
      : (sum.planned ? '今天没有到期的题，休息一下，或去错题本再看看。' : '还没有复习计划，作答后会自动排期。');
    let html = '<div class="rv-hero"><span class="kicker">间隔重复 · 今天</span><div class="rv-due"><b>' + sum.due + '</b><span>道题到期</span></div>' +
      '<p>' + line + '</p><button class="btn pri" type="button" data-act="review-start"' + (sum.due ? '' : ' disabled') + '>开始复习</button></div>';
    html += '<div class="figs">' + figHTML('今日到期', sum.due, '含之前遗漏的题') + figHTML('已排期', sum.planned, '共 ' + sum.total + ' 题') +
      figHTML('已掌握', sum.mastered, '连续答对 5 次以上') + figHTML('待复习', sum.later, '已排到未来') + '</div>';
    if (days.length) {
      html += '<div class="panel"><div class="panel-h"><b>未来 7 天</b><span>每天到期的题量</span></div><div class="rv-days">';
      days.forEach((d, i) => {
        const label = i === 0 ? '今天' : (i === 1 ? '明天' : '周' + weekdayOf(d.key));
        const w = d.count ? Math.max(3, (d.count / max) * 100) : 0;
        html += '<div class="rv-day"><span class="rv-dl">' + label + ' · ' + d.key.slice(5).replace('-', '/') + '</span>' +
          '<span class="rv-bar"><i style="width:' + w + '%"></i></span><span class="rv-dc">' + d.count + ' 题</span></div>';
      });
      html += '</div></div>';
    }
    html += '<div class="panel"><div class="panel-h"><b>复习节奏</b><span>答对升一档，答错回当天</span></div>' +
      '<p class="rv-gaps">间隔依次为 0 · 1 · 2 · 4 · 7 · 15 · 30 · 90 天；连续答对 5 次以上视为已掌握。</p></div>';
    return html;
  }

  function statsHTML() {
    const now = Date.now();
    const st = stats();
    const ids = allIds();
    const sum = SRS ? SRS.summary(S.srs, ids, now) : { due: 0, later: 0, mastered: 0, planned: 0, total: ids.length };
    const streak = SRS ? SRS.streak(S.ts.ans, now) : 0;
    const days = SRS ? SRS.activity(S.ts.ans, 7, now) : DAY_EMPTY(0);
    let html = '<div class="list-head"><div><h2>学习统计</h2><p>' + esc(subjectName()) + ' · 做题、复习与掌握情况都在这里。</p></div></div>';
    html += '<div class="figs">' +
      figHTML('已答题目', st.done, '共 ' + st.total + ' 题 · 覆盖率 ' + pct(st.done, st.total) + '%') +
      figHTML('正确率', st.acc == null ? '--' : st.acc + '%', '答对 ' + st.right + ' 题') +
      figHTML('错题', st.wrong, '答对后自动移出') +
      figHTML('连续学习', streak, '天 · 今日复习 ' + sum.due + ' 题') + '</div>';
    if (days.length) {
      const max = Math.max(1, ...days.map((d) => d.count));
      html += '<div class="panel"><div class="panel-h"><b>最近 7 天</b><span>按最后一次作答时间统计</span></div><div class="act-cols">';
      for (const d of days) {
        const h = d.count ? Math.max(4, (d.count / max) * 100) : 0;
        html += '<div class="act-col"><span class="act-bar"><i style="height:' + h + '%"></i></span><span class="act-d">' +
          weekdayOf(d.key) + '</span><span class="act-n">' + d.count + '</span></div>';
      }
      html += '</div></div>';
    }
    const rows = [];
    RT.CH.forEach((c, ci) => {
      const qs = (RT.secQs[ci] || []).flat();
      if (!qs.length) return;
      const done = qs.filter(isAnswered).length;
      const right = qs.filter(isRight).length;
      const name = esc(c && c.name);
      rows.push('<div class="mst-row"><span class="mst-name" title="' + name + '">' + name + '</span><span class="mst-bar"><i style="width:' +
        pct(done, qs.length) + '%"></i></span><span class="mst-n">' + done + '/' + qs.length + ' · ' + (done ? pct(right, done) + '%' : '--') + '</span></div>');
    });
    if (rows.length) {
      html += '<div class="panel"><div class="panel-h"><b>章节掌握</b><span>完成度 · 正确率</span></div><div class="mst">' + rows.join('') + '</div></div>';
    }
    html += '<div class="panel"><div class="panel-h"><b>复习计划</b><span>到期 ' + sum.due + ' · 已排期 ' + sum.planned + ' · 已掌握 ' + sum.mastered + '</span></div></div>';
    return html;
  }

  // Views whose features come with later versions: an honest notice in their place.
  function laterHTML(title, what) {
    return '<div class="list-head"><div><h2>' + title + '</h2></div></div>' + emptyHTML(title, '此版本尚未包含' + what + '。');
  }

  // ---- rendering ------------------------------------------------------------------------

  function setCount(attr, value) {
    for (const el of $$('[' + attr + ']')) {
      el.textContent = String(value);
      if (el.classList.contains('badge')) el.hidden = !value;
    }
  }

  function syncStats() {
    const st = stats();
    const due = dueCount();
    setCount('data-done', st.done);
    setCount('data-total', st.total);
    for (const el of $$('[data-bar]')) el.style.width = (st.total ? ((st.done / st.total) * 100).toFixed(1) : 0) + '%';
    for (const el of $$('[data-acc]')) el.textContent = st.acc == null ? '--' : st.acc + '%';
    setCount('data-wrong', st.wrong);
    setCount('data-fav', st.fav);
    setCount('data-due', due);
  }

  function sectionHTML(tab) {
    if (tab === 'home') return homeHTML();
    if (S.focus) return playerHTML();
    switch (tab) {
      case 'ch': return RT.Q.length ? (S.query.trim() ? searchHTML() : playerHTML()) : noBankHTML();
      case 'case': return RT.kbOK() ? laterHTML('案例题', '案例题视图') : emptyHTML('学习资料未加载', '缺少 kb.js，请重新构建应用。');
      case 'learn': return laterHTML('学习', '学习资料视图');
      case 'wrong': return listHTML('wrong');
      case 'fav': return listHTML('fav');
      case 'review': return reviewHTML();
      case 'plan': return laterHTML('学习计划', 'AI 学习计划');
      case 'exam': return laterHTML('模拟考卷', '模拟考卷');
      case 'stats': return statsHTML();
      case 'guide': return guideHTML();
      default: return RT.Q.length ? playerHTML() : noBankHTML();
    }
  }

  function relabelLang() {
    const en = I18N && typeof I18N.lang === 'function' && I18N.lang() === 'en';
    for (const m of $$('.lang-mark')) m.textContent = en ? 'EN' : '中';
  }

  function translate() {
    if (I18N && typeof I18N.apply === 'function') { try { I18N.apply(document.body); } catch (e) { /* Chinese stays */ } }
    relabelLang();
  }

  function render() {
    const bar = $('#hlBar');
    if (bar) bar.hidden = true;
    if (S.tab === 'learn') S.learn = 'kg';
    const body = document.body;
    body.classList.toggle('home-mode', S.tab === 'home');
    body.classList.toggle('mk-page-open', createOpen());
    body.classList.toggle('mk-adjust-open', false);
    body.classList.toggle('player-mode', playerMode());
    if (!playerMode()) playerKey = null;
    syncStats();
    const shown = VIEW_OF[S.tab] || 'viewCh';
    for (const id of Object.values(VIEW_OF)) $('#' + id).hidden = createOpen() || id !== shown;
    $('#viewCreate').hidden = !createOpen();
    syncThemeBtns();
    for (const t of $$('.tab')) {
      const on = t.dataset.tab === S.tab;
      t.classList.toggle('on', on);
      t.setAttribute('aria-selected', on ? 'true' : 'false');
    }
    if (createOpen()) { updateTop(); translate(); return; }
    $('#' + shown).innerHTML = sectionHTML(S.tab);
    updateTop();
    refreshChaptersSheet();
    refreshNumsSheet();
    justAnswered = false;
    translate();
  }

  function crumbs() {
    if (S.tab === 'home') return ['选择科目', SUBJECTS.length + ' 门学科'];
    if (S.tab === 'guide') return ['新手指南', '5 分钟上手 Mirevol'];
    if (S.focus) {
      const at = S.focus.ids.indexOf(S.focus.qid);
      return [focusTitle(S.focus.kind), at >= 0 ? '第 ' + (at + 1) + ' / ' + S.focus.ids.length + ' 题' : ''];
    }
    if (S.tab === 'ch' && S.query.trim()) return ['搜索结果', searchIds().length + ' 题'];
    if (S.tab === 'ch') return [chName(S.ci), secName(S.ci, S.si)];
    if (S.tab === 'case') return ['案例题', ''];
    if (S.tab === 'wrong') return ['错题本', wrongIds().length + ' 题'];
    if (S.tab === 'fav') return ['我的收藏', favIds().length + ' 题'];
    if (S.tab === 'review') { const n = dueCount(); return ['今日复习', n ? n + ' 题到期' : '暂无到期']; }
    if (S.tab === 'stats') { const st = stats(); return ['学习统计', '共 ' + st.total + ' 题 · 正确率 ' + (st.acc == null ? '--' : st.acc) + '%']; }
    if (S.tab === 'plan') return ['学习计划', subjectName() + ' · 按考试日期排每日任务'];
    if (S.tab === 'exam') {
      const papers = own(S.exam, subjectId());
      return ['模拟考卷', (Array.isArray(papers) ? papers.length : 0) + ' 份考卷 · 可导出 PDF / Word'];
    }
    if (S.tab === 'learn') return ['学习', ''];
    return ['', ''];
  }

  function updateTop() {
    const player = playerMode();
    $('#openNumbers').hidden = !player;
    $('#toggleFav').hidden = !player;
    $('#backBtn').hidden = !S.focus;
    const q = player ? curQuestion() : null;
    const fav = !!q && isFav(q);
    const star = $('#toggleFav');
    star.classList.toggle('active', fav);
    star.setAttribute('aria-label', fav ? '取消收藏' : '收藏本题');
    star.title = fav ? '取消收藏' : '收藏本题';
    const [main, sub] = crumbs();
    $('#crumbMain').textContent = main;
    $('#crumbSub').textContent = sub;
    const collapse = $('.ch-tree-head [data-act="collapse-all"]');
    if (collapse) collapse.textContent = collapseLabel();
    const name = S.tab === 'home' ? '选择科目' : (S.tab === 'guide' ? '新手指南' : subjectName());
    $('#spName').textContent = name;
    $('#mhSubj').textContent = S.tab === 'home' ? '选择科目' : (S.tab === 'guide' ? '新手指南 · 返回' : subjectName() + ' · 切换');
  }

  // ---- sheets of the frame --------------------------------------------------------------

  function chaptersSheetHTML() {
    let html = '<div class="ch-tree in-sheet"><div class="chapters">' + treeHTML() + '</div></div>';
    if (EDIT) {
      const sec = secName(S.ci, S.si) || '当前小节';
      html += '<div class="sheet-foot"><button class="btn sm" type="button" data-act="q-add">＋ 在「' + esc(sec) + '」新增题目</button>' +
        '<button class="btn sm ghost" type="button" data-act="mg-open">管理章节与小节</button></div>';
    }
    return html;
  }

  function numsSheetHTML() {
    const list = currentList();
    const cur = curId();
    const keep = {
      all: () => true,
      todo: (q) => !isAnswered(q),
      wrong: isWrong,
      fav: isFav,
    };
    const filter = keep[S.numFilter] ? S.numFilter : 'all';
    const labels = [['all', '全部'], ['todo', '未做'], ['wrong', '错题'], ['fav', '收藏']];
    let html = '<div class="seg nums-filter">' + labels.map(([k, label]) =>
      '<button type="button" class="' + (k === filter ? 'on' : '') + '" data-act="numfilter" data-k="' + k + '">' + label + ' ' +
      list.filter(keep[k]).length + '</button>').join('') + '</div>';
    const cells = [];
    list.forEach((q, i) => {
      if (!keep[filter](q)) return;
      const cls = [isAnswered(q) ? (isRight(q) ? 'ok' : 'bad') : '', isFav(q) ? 'fav' : '', qid(q) === cur ? 'cur' : ''].filter(Boolean).join(' ');
      cells.push('<button type="button" class="num' + (cls ? ' ' + cls : '') + '" data-act="jump" data-qid="' + esc(qid(q)) + '">' + (i + 1) + '</button>');
    });
    html += cells.length ? '<div class="nums">' + cells.join('') + '</div>' : '<p class="nums-empty">该分类下暂无题目</p>';
    return html;
  }

  function openChaptersSheet() { openSheet('选择章节', chaptersSheetHTML(), 'chapters'); }
  function openNumsSheet() { openSheet('题号', numsSheetHTML(), 'nums'); }
  function refreshChaptersSheet() { if (sheetMode === 'chapters') $('#sheetBody').innerHTML = chaptersSheetHTML(); }
  function refreshNumsSheet() { if (sheetMode === 'nums') $('#sheetBody').innerHTML = numsSheetHTML(); }

  // Chapter toggles redraw only the tree, the chapter sheet and the top bar.
  function redrawTree() {
    const host = $('.ch-layout .ch-tree .chapters');
    if (host) host.innerHTML = treeHTML();
    refreshChaptersSheet();
    updateTop();
  }

  // ---- answering ------------------------------------------------------------------------

  function commitAnswer(q, value) {
    const id = qid(q);
    delete pending[id];
    put(S.ans, id, value);
    if (SRS) put(S.srs, id, SRS.grade(own(S.srs, id) || null, normAns(value) === normAns(q[6])));
    touch('ans', id);
    if (S.focus && S.focus.kind === 'review') reviewDone.add(id);
    justAnswered = true;
    try { if (navigator.vibrate) navigator.vibrate(6); } catch (e) { /* no vibration here */ }
    save();
    render();
    const fb = $('.qcard .fb');
    const still = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    if (fb && typeof fb.scrollIntoView === 'function') fb.scrollIntoView({ block: 'nearest', behavior: still ? 'auto' : 'smooth' });
  }

  function pick(k) {
    const q = curQuestion();
    if (!q || cardAnswered(q)) return;
    const letter = String(k || '').toUpperCase();
    if (!letter) return;
    if (qType(q) !== '多选') { commitAnswer(q, letter); return; }
    const id = qid(q);
    const set = new Set((pending[id] || '').split('').filter(Boolean));
    if (set.has(letter)) set.delete(letter); else set.add(letter);
    const joined = Array.from(set).sort().join('');
    if (joined) pending[id] = joined; else delete pending[id];
    render();
  }

  function answer(k) {
    const q = curQuestion();
    if (q && !cardAnswered(q)) commitAnswer(q, k);
  }

  function submitMulti() {
    const q = curQuestion();
    if (!q || cardAnswered(q)) return;
    const sel = pending[qid(q)];
    if (!sel) { toast('请先选择答案'); return; }
    commitAnswer(q, sel);
  }

  function toggleFav() {
    const q = curQuestion();
    if (!q) return;
    const id = qid(q);
    const was = isFav(q);
    if (was) { delete S.fav[id]; bury('fav', id); } else { put(S.fav, id, 1); touch('fav', id); }
    save();
    render();
    toast(was ? '已取消收藏' : '已加入收藏');
  }

  function redo() {
    const q = curQuestion();
    if (!q) return;
    const id = qid(q);
    delete S.ans[id];
    delete pending[id];
    delete S.srs[id];
    reviewDone.delete(id);
    bury('ans', id);
    save();
    render();
    toast('已重置本题');
  }

  // ---- actions --------------------------------------------------------------------------

  const num = (el, name) => Number(el.dataset[name]);
  const numOr0 = (el, name) => (Number.isFinite(Number(el.dataset[name])) ? Number(el.dataset[name]) : 0);
  const later = (what) => () => notYet(what);

  function setTab(tab) {
    S.tab = tab;
    S.focus = null;
    if (tab === 'ch' || tab === 'home') clearQuery();
    settle();
  }

  function toggleChapter(ci) {
    const key = openKey(ci);
    if (own(S.open, key)) delete S.open[key]; else put(S.open, key, 1);
    save();
    redrawTree();
  }

  function collapseAll() {
    const open = anyOpen();
    RT.CH.forEach((c, ci) => { if (open) delete S.open[openKey(ci)]; else put(S.open, openKey(ci), 1); });
    save();
    redrawTree();
  }

  function setAndRender(mutate) {
    return (el) => { mutate(el); save(); render(); };
  }

  const ACTIONS = {
    // frame, subjects and navigation
    guide: () => openGuide(),
    'guide-back': () => closeGuide(),
    'guide-go': (el) => (el.dataset.k === 'create' ? notYet('创建科目向导') : setTab(el.dataset.k)),
    subject: (el) => enterSubject(el.dataset.k),
    'sub-rename': (el) => subRenameOpen(el.dataset.k),
    'sub-name-save': (el) => subRenameSave(el.dataset.k),
    'subject-del': (el) => removeSubject(el.dataset.k),
    'subject-ai': () => (IS_IOS ? toast('iOS 版暂不支持 AI 生成学习库') : notYet('AI 调整科目')),
    'subject-new': () => (IS_IOS ? toast('iOS 版暂不支持生成学习库') : notYet('创建科目向导')),
    theme: () => cycleTheme(),
    lang: (el) => {
      if (!I18N) { notYet('界面翻译'); return; }
      const to = el.dataset.k || (typeof I18N.lang === 'function' && I18N.lang() === 'en' ? 'zh' : 'en');
      if (typeof I18N.setLang === 'function') I18N.setLang(to);
      render();
    },
    ch: (el) => toggleChapter(num(el, 'ci')),
    'collapse-all': () => collapseAll(),
    sec: (el) => gotoSection(num(el, 'ci'), num(el, 'si')),
    open: (el) => openFocus(el.dataset.kind, el.dataset.qid),
    start: (el) => openFocus(el.dataset.kind),
    'review-start': () => openFocus('review'),
    back: () => exitFocus(),
    jump: (el) => { closeSheet(); jumpTo(el.dataset.qid); },
    numfilter: (el) => { S.numFilter = el.dataset.k || 'all'; refreshNumsSheet(); },
    clear: () => setQuery(''),

    // answering
    pick: (el) => pick(el.dataset.k),
    submit: () => submitMulti(),
    prev: () => step(-1),
    next: () => step(1),
    fav: () => toggleFav(),
    redo: () => redo(),

    // learning material: selections only; the views come with the learning-material version
    'go-learn': () => { S.tab = 'learn'; S.learn = null; settle(); },
    kg: setAndRender((el) => { S.kg = el.dataset.id || ''; }),
    kgch: setAndRender((el) => { S.kgCh = numOr0(el, 'i'); }),
    'kg-jump': (el) => {
      const id = el.dataset.id || '';
      S.learn = 'kg';
      S.kg = id;
      const at = RT.chaptersFor(subjectId()).findIndex((c) => c && c.plate === id);
      if (at >= 0) S.kgCh = at;
      settle();
    },
    casecat: setAndRender((el) => { S.caseCat = el.dataset.k || ''; }),
    'case-toggle': setAndRender((el) => {
      const k = el.dataset.cid || '';
      if (own(S.caseOpen, k)) delete S.caseOpen[k]; else put(S.caseOpen, k, 1);
    }),
    rkmode: setAndRender((el) => { S.rkMode = el.dataset.k || ''; }),
    rkplate: setAndRender((el) => { S.rkPlate = el.dataset.k || ''; }),

    // sheets that only close
    'edit-close': () => closeSheet(),
    'exam-cancel': () => closeSheet(),
    'bk-cancel': () => closeSheet(),
    'update-later': () => closeSheet(),
    'exp-cancel': () => closeSheet(),
    'sec-cancel': () => closeSheet(),
    'sec-eye': (el) => {
      const input = $('#secPass');
      if (!input) return;
      const show = input.type === 'password';
      input.type = show ? 'text' : 'password';
      el.textContent = show ? '隐藏' : '显示';
    },
  };

  // Controls of features that later versions build: each says so instead of pretending.
  const LATER = [
    ['题库市场', ['qbank', 'qbank-retry', 'qbank-src-save', 'qbank-install']],
    ['导入', ['lib-import', 'bk-import']],
    ['导出与备份', ['questions-export', 'bk-export', 'exp-go', 'sec-go']],
    ['应用更新', ['update-download', 'update-open', 'update-skip']],
    ['AI 助手', ['ai', 'ai-cfg', 'ai-clear', 'ai-ask', 'cfg-save', 'cfg-test', 'cfg-mock', 'cfg-clear', 'q-ocr', 'q-ocr-use',
      'clarify-pick', 'exam-clarify-go', 'exam-clarify-skip']],
    ['AI 学习计划', ['plan-new', 'plan-save', 'plan-clear', 'plan-start', 'plan-skip', 'plan-quota']],
    ['创建科目向导', ['mk-back', 'mk-pick', 'mk-clear-files', 'mk-file-remove', 'mk-step', 'mko-ch-add', 'mko-fold', 'mko-fold-all',
      'mko-ch-del', 'mko-sec-add', 'mko-sec-del', 'mko-retry', 'mkq-choice', 'mk-clarify', 'mk-clarify-write', 'mk-clarify-close',
      'mk-start', 'mk-key-save', 'mk-key-test']],
    ['笔记与录音', ['note', 'note-tab', 'note-undo', 'note-clear', 'note-save', 'note-del', 'rec', 'rec-del', 'mark', 'note-list', 'goto']],
    ['涂抹标记', ['pen', 'pen-colors', 'pen-pick']],
    ['模拟考卷', ['exam-new', 'exam-all', 'exam-none', 'exam-gen', 'exam-open', 'exam-close', 'exam-ans', 'exam-word', 'exam-pdf', 'exam-del']],
    ['内容编辑', ['q-edit', 'q-save', 'q-del', 'q-reset', 'q-add', 'mg-open', 'mg-ch-save', 'mg-ch-up', 'mg-ch-down', 'mg-ch-del',
      'mg-ch-add', 'mg-sec-save', 'mg-sec-up', 'mg-sec-down', 'mg-sec-del', 'mg-sec-add', 'kb-edit', 'kb-save', 'kb-reset',
      'case-edit', 'case-save', 'case-reset', 'essay-edit', 'essay-save', 'essay-reset']],
  ];
  for (const [what, names] of LATER) for (const n of names) if (!ACTIONS[n]) ACTIONS[n] = later(what);

  function toggleScMenu(btn) {
    const wrap = btn.closest('.scard-wrap');
    const menu = wrap && $('.sc-menu', wrap);
    if (!menu) return;
    const wasOpen = !menu.hidden;
    closeScMenus();
    if (wasOpen) return;
    menu.hidden = false;
    menu.classList.remove('up');
    btn.setAttribute('aria-expanded', 'true');
    wrap.classList.add('menu-open');
    if (menu.getBoundingClientRect().bottom > window.innerHeight - 8) menu.classList.add('up');
  }

  function onClick(e) {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const wrap = t.closest('.scard-wrap');
    if (wrap && wrap.dataset.dragged) return;
    if (t.closest('mark.hl-red')) return;
    if (t.closest('[data-close]')) { closeSheet(); return; }
    if (t.closest('[data-close-ai]')) { closeAiPanel(); return; }
    const cfm = t.closest('[data-cfm]');
    if (cfm) { cfmDone(cfm.dataset.cfm === 'yes'); return; }
    const menuBtn = t.closest('[data-act="sc-menu"]');
    if (menuBtn) { toggleScMenu(menuBtn); return; }
    closeScMenus();
    const pal = $('#penPal');
    if (pal && !pal.hidden && !t.closest('.pen-wrap')) pal.hidden = true;
    const el = t.closest('[data-act]');
    if (!el) return;
    const run = ACTIONS[el.dataset.act];
    if (!run) { console.warn('unknown action', el.dataset.act); return; }
    run(el);
  }

  function closeAiPanel() {
    const p = $('#aiPanel');
    if (p) p.hidden = true;
  }

  // ---- keyboard -------------------------------------------------------------------------

  const PICK_KEYS = { a: 'A', b: 'B', c: 'C', d: 'D', 1: 'A', 2: 'B', 3: 'C', 4: 'D' };

  function onKey(e) {
    const t = e.target instanceof Element ? e.target : document.body;
    if (/^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName)) return;
    const tab = t.closest('.tab');
    if (tab) {
      const tabs = $$('.tab');
      const at = tabs.indexOf(tab);
      let to = -1;
      if (e.key === 'ArrowRight') to = (at + 1) % tabs.length;
      else if (e.key === 'ArrowLeft') to = (at - 1 + tabs.length) % tabs.length;
      else if (e.key === 'Home') to = 0;
      else if (e.key === 'End') to = tabs.length - 1;
      if (to >= 0) { e.preventDefault(); tabs[to].focus(); tabs[to].click(); }
      return;
    }
    if ((e.key === 'Enter' || e.key === ' ') && t.matches('[data-act]')) {
      e.preventDefault();
      t.click();
      return;
    }
    if (e.key === 'Escape') {
      if ($$('.sc-menu').some((m) => !m.hidden)) closeScMenus();
      else if (cfmResolve) cfmDone(false);
      else if (sheetMode || !$('#sheet').hidden) closeSheet();
      else if (!$('#aiPanel').hidden) closeAiPanel();
      else if (S.focus) exitFocus();
      return;
    }
    if (e.key === '/' && !e.metaKey && !e.ctrlKey && !e.altKey) {
      e.preventDefault();
      if (window.innerWidth > NARROW_MAX) {
        if (sideCollapsed()) setSideCollapsed(false);
        $('#search').focus();
      } else {
        $('#searchM').focus();
      }
      return;
    }
    if (!playerMode() || e.metaKey || e.ctrlKey || e.altKey) return;
    const letter = PICK_KEYS[e.key.length === 1 ? e.key.toLowerCase() : ''];
    if (letter) { e.preventDefault(); pick(letter); return; }
    if (e.key === 'Enter') { e.preventDefault(); submitMulti(); return; }
    if (e.key === 'ArrowRight') { e.preventDefault(); step(1); return; }
    if (e.key === 'ArrowLeft') { e.preventDefault(); step(-1); }
  }

  // ---- subject-card drag on the home page ----------------------------------------------

  const DRAG_START_PX = 6;
  const DROP_HOT_PX = 96;
  const DROP_KEEP_PX = 128;
  const TILT_PER_PX = 0.05;
  const TILT_MAX = 3;
  let drag = null;

  function dragPaint() {
    const d = drag;
    if (!d) return;
    d.raf = 0;
    const tilt = Math.max(-TILT_MAX, Math.min(TILT_MAX, d.dx * TILT_PER_PX)).toFixed(2);
    d.wrap.style.transform = 'translate(' + d.dx + 'px,' + d.dy + 'px) rotate(' + tilt + 'deg)';
  }

  function dragSettle(d) {
    document.body.classList.remove('dragging');
    if (d.raf) cancelAnimationFrame(d.raf);
    d.raf = 0;
    const bar = $('#dropDel');
    bar.classList.remove('on', 'hot');
    if (d.target) d.target.classList.remove('swap-target');
    d.wrap.classList.remove('dragging');
    d.wrap.classList.add('settling');
    requestAnimationFrame(() => { d.wrap.style.transform = ''; });
    setTimeout(() => d.wrap.classList.remove('settling'), 300);
  }

  function onPointerDown(e) {
    if (e.pointerType === 'touch' || e.button !== 0) return;
    const t = e.target instanceof Element ? e.target : null;
    const card = t && t.closest('.scard-wrap .scard');
    if (!card || t.closest('.sc-act, .sc-more, .sc-menu')) return;
    const wrap = card.closest('.scard-wrap');
    drag = { sid: wrap.dataset.wrap, wrap, x0: e.clientX, y0: e.clientY, dx: 0, dy: 0, raf: 0, moved: false, target: null, hot: false };
  }

  function onPointerMove(e) {
    const d = drag;
    if (!d) return;
    d.dx = e.clientX - d.x0;
    d.dy = e.clientY - d.y0;
    if (!d.moved) {
      if (Math.abs(d.dx) + Math.abs(d.dy) < DRAG_START_PX) return;
      d.moved = true;
      d.wrap.classList.add('dragging');
      document.body.classList.add('dragging');
      $('#dropDel').classList.add('on');
    }
    d.hot = window.innerHeight - e.clientY < (d.hot ? DROP_KEEP_PX : DROP_HOT_PX);
    $('#dropDel').classList.toggle('hot', d.hot);
    let target = null;
    if (!d.hot) {
      for (const w of $$('.scard-wrap')) {
        if (w === d.wrap) continue;
        const r = w.getBoundingClientRect();
        if (e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom) { target = w; break; }
      }
    }
    if (target !== d.target) {
      if (d.target) d.target.classList.remove('swap-target');
      if (target) target.classList.add('swap-target');
      d.target = target;
    }
    if (!d.raf) d.raf = requestAnimationFrame(dragPaint);
  }

  function onPointerUp() {
    const d = drag;
    drag = null;
    if (!d || !d.moved) return;
    d.wrap.dataset.dragged = '1';
    setTimeout(() => { delete d.wrap.dataset.dragged; }, 0);
    dragSettle(d);
    if (d.hot) removeSubject(d.sid);
    else if (d.target) { d.wrap.style.transform = ''; swapSubjects(d.sid, d.target.dataset.wrap); }
  }

  function onPointerCancel() {
    const d = drag;
    drag = null;
    if (d && d.moved) dragSettle(d);
  }

  // ---- touch swipes and the sheet's drag-down ------------------------------------------

  const SWIPE_MS = 700;
  const SWIPE_PX = 60;
  const SWIPE_RATIO = 1.6;
  const SWIPE_SKIP = 'input, textarea, select, .sheet, .ai-panel, .hl-bar, .tabs, .learn-tabs, .nums, .seg, .qfoot, .icon-btn';
  let swipe = null;

  function onTouchStart(e) {
    swipe = null;
    if (e.touches.length !== 1) return;
    const t = e.target instanceof Element ? e.target : null;
    if (t && t.closest(SWIPE_SKIP)) return;
    swipe = { x: e.touches[0].clientX, y: e.touches[0].clientY, at: Date.now() };
  }

  function onTouchEnd(e) {
    const s = swipe;
    swipe = null;
    if (!s || !e.changedTouches.length) return;
    const dx = e.changedTouches[0].clientX - s.x;
    const dy = e.changedTouches[0].clientY - s.y;
    if (Date.now() - s.at > SWIPE_MS || Math.abs(dx) < SWIPE_PX || Math.abs(dx) < SWIPE_RATIO * Math.abs(dy)) return;
    if (!playerMode() || !$('#sheet').hidden || !$('#aiPanel').hidden) return;
    const sel = window.getSelection && window.getSelection();
    if (sel && String(sel).length) return;
    step(dx < 0 ? 1 : -1);
  }

  const SHEET_CLOSE_PX = 96;
  let sheetDrag = null;

  function onSheetPointerDown(e) {
    if (window.innerWidth > NARROW_MAX) return;
    const t = e.target instanceof Element ? e.target : null;
    if (!t || !t.closest('.sheet-head, .sheet-grip') || t.closest('button')) return;
    const panel = $('.sheet-panel');
    sheetDrag = { y0: e.clientY, dy: 0, panel, id: e.pointerId };
    try { t.setPointerCapture(e.pointerId); } catch (err) { /* follows without capture */ }
    panel.style.transition = 'none';
  }

  function onSheetPointerMove(e) {
    if (!sheetDrag || e.pointerId !== sheetDrag.id) return;
    sheetDrag.dy = Math.max(0, e.clientY - sheetDrag.y0);
    sheetDrag.panel.style.transform = 'translateY(' + sheetDrag.dy + 'px)';
  }

  function onSheetPointerEnd(e) {
    const d = sheetDrag;
    if (!d || e.pointerId !== d.id) return;
    sheetDrag = null;
    const panel = d.panel;
    if (e.type === 'pointerup' && d.dy > SHEET_CLOSE_PX) {
      panel.style.transition = 'transform .2s ease';
      panel.style.transform = 'translateY(100%)';
      setTimeout(() => { closeSheet(); panel.style.transition = ''; panel.style.transform = ''; }, 170);
    } else {
      panel.style.transition = '';
      panel.style.transform = '';
    }
  }

  // ---- main navigation placement -------------------------------------------------------

  function placeTabs() {
    const tabs = $('.tabs');
    if (!tabs) return;
    const slot = document.createElement('div');
    slot.className = 'tabs-slot';
    tabs.replaceWith(slot);
    const side = $('#sidebar');
    const links = $('.side-links', side);
    const wide = window.matchMedia ? window.matchMedia(WIDE_QUERY) : null;
    const place = () => {
      if (!wide || wide.matches) side.insertBefore(tabs, links);
      else slot.appendChild(tabs);
    };
    place();
    if (wide) {
      if (typeof wide.addEventListener === 'function') wide.addEventListener('change', place);
      else if (typeof wide.addListener === 'function') wide.addListener(place);
    }
    for (const t of $$('.tab', tabs)) {
      const label = $('span', t);
      if (!t.title && label) t.title = label.textContent.trim();
    }
  }

  // ---- bind -----------------------------------------------------------------------------

  function bind() {
    placeTabs();
    document.addEventListener('click', onClick);
    document.addEventListener('keydown', onKey);
    document.addEventListener('pointerdown', onPointerDown);
    document.addEventListener('pointermove', onPointerMove);
    document.addEventListener('pointerup', onPointerUp);
    document.addEventListener('pointercancel', onPointerCancel);
    document.addEventListener('touchstart', onTouchStart, { passive: true });
    document.addEventListener('touchend', onTouchEnd, { passive: true });
    const sheet = $('#sheet');
    sheet.addEventListener('pointerdown', onSheetPointerDown);
    sheet.addEventListener('pointermove', onSheetPointerMove);
    sheet.addEventListener('pointerup', onSheetPointerEnd);
    sheet.addEventListener('pointercancel', onSheetPointerEnd);
    sheet.addEventListener('click', (e) => { if (e.target === sheet) closeSheet(); });

    $('#sideCollapse').addEventListener('click', () => setSideCollapsed(!sideCollapsed()));
    setSideCollapsed(sideCollapsed());
    for (const t of $$('.tab')) {
      t.addEventListener('click', () => {
        S.tab = t.dataset.tab;
        S.focus = null;
        if (S.tab === 'ch' && S.query) clearQuery();
        settle();
      });
    }
    $('#openNumbers').addEventListener('click', openNumsSheet);
    $('#openChapters').addEventListener('click', openChaptersSheet);
    $('#toggleFav').addEventListener('click', toggleFav);
    $('#backBtn').addEventListener('click', exitFocus);
    $('#subjPill').addEventListener('click', goHome);
    $('#mhSubj').addEventListener('click', goHome);
    for (const [input, clear] of [['#search', '#searchClear'], ['#searchM', '#searchClearM']]) {
      $(input).addEventListener('input', (e) => setQuery(e.target.value));
      $(clear).addEventListener('click', () => { setQuery(''); $(input).focus(); });
    }
    const bar = $('#hlBar');
    bar.addEventListener('mousedown', (e) => e.preventDefault());
    bar.addEventListener('click', () => {
      bar.hidden = true;
      const sel = window.getSelection && window.getSelection();
      if (sel) sel.removeAllRanges();
    });
    window.addEventListener('scroll', () => { bar.hidden = true; }, { passive: true });
  }

  // ---- start ----------------------------------------------------------------------------

  // Every step is guarded: a failing store or module leaves its part out, never the page.
  async function attempt(f) {
    try { return await f(); } catch (e) { console.warn(e); return undefined; }
  }

  function repairView() {
    if (S.subject && !SUBJECTS.some((s) => s.id === S.subject)) S.subject = '';
    RT.useBank(S.subject);
    if (!S.subject || !TABS.includes(S.tab)) S.tab = S.subject ? 'ch' : 'home';
    if (!RT.CH[S.ci]) { S.ci = 0; S.si = 0; S.qi = 0; }
    else if (!sectionOf(S.ci, S.si)) S.si = 0;
    const list = sectionOf(S.ci, S.si) || [];
    S.qi = Math.max(0, Math.min(S.qi, list.length - 1));
    if (!hasOpenChapter(subjectId())) put(S.open, openKey(S.ci), 1);
    if (S.learn === 'case') { S.tab = 'case'; S.learn = null; }
    else if (S.learn !== null && S.learn !== 'kg' && S.learn !== 'rk') S.learn = null;
    if (!RT.kbOK() && (S.tab === 'learn' || S.tab === 'case')) { S.tab = S.subject ? 'ch' : 'home'; S.learn = null; }
  }

  async function init() {
    await attempt(() => SESSION.loadDurable());
    attempt(() => SESSION.loadSecret());
    applyTheme();
    if (I18N && typeof I18N.init === 'function') {
      await attempt(() => I18N.init());
      if (typeof I18N.t === 'function') document.title = I18N.t('Mirevol · AI 智能学习');
    }
    await attempt(() => STORE.bankLoad());
    await attempt(() => STORE.migrateSubjectsToDisk());
    await attempt(() => STORE.loadCustomSubjects());
    STORE.applySubNames();
    if (EDIT) {
      const sid = subjectId();
      await attempt(async () => { await EDIT.load(sid); EDIT.applyKB(KB, sid); });
    }
    repairView();
    syncQueryInputs();
    bind();
    render();
    // The browser tests and the desktop harness wait for this mark before they act.
    document.documentElement.setAttribute('data-ready', '1');
  }

  init();
})();
