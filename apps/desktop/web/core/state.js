// Adds: MirCoreState
// Needs: MirUtil, MirQuestion, MirNet, MirCore
/* MirCoreState: the study state S, its snapshot (version 2) and its persistence.
 * The snapshot goes to local storage under KEY (with its save time under AT_KEY) and, on the
 * desktop, to the state file as {at, data} through the page's store client (DURABLE). The
 * DeepSeek key never enters a snapshot: it lives in the bridge's credential part.
 * The platform (storage, store client, credential part, timers, clock) is passed in. */
(function (root) {
  'use strict';

  const QUESTION = root.MirQuestion;

  const KEY = 'quorvane_v2';
  const AT_KEY = 'quorvane_v2_at';
  const KINDS = ['ans', 'fav', 'notes', 'marks', 'hl'];
  const THEMES = ['light', 'dark', 'system'];
  const SAVE_DELAY_MS = 250;
  const DEFAULT_MODEL = 'deepseek-chat';
  // Used only when the DeepSeek client is not loaded; the client's own DEFAULT_BASE wins.
  const FALLBACK_BASE = 'https://api.deepseek.com';

  // Map helpers live in the model module (loaded before this one); they are looked up when
  // called, by which time every page script has run.
  const core = () => root.MirCore;
  const dict = (src) => core().dict(src);

  const defaultBase = () => (root.MirNet && root.MirNet.DEFAULT_BASE) || FALLBACK_BASE;
  const perKind = () => {
    const o = {};
    for (const k of KINDS) o[k] = Object.create(null);
    return o;
  };

  function create() {
    return {
      tab: 'home', ci: 0, si: 0, qi: 0, query: '', focus: null,
      ans: dict(), fav: dict(), srs: dict(), pos: dict(), open: dict(),
      numFilter: 'all', learn: null, subject: '', kg: 'os', kgCh: 0,
      exam: dict(), examOpen: '', examShowAns: false, caseCat: '', rkMode: 'case', rkPlate: '',
      caseOpen: dict(), notes: dict(), marks: dict(), hl: dict(),
      ts: perKind(), del: perKind(),
      pen: false, penColor: '#ff6363', hidden: [], order: [], plan: dict(),
      ai: { key: '', model: DEFAULT_MODEL, base: defaultBase() },
    };
  }

  const { isObjectLike, isRecord, parseJSON } = root.MirUtil;
  const nonEmptyText = (v) => typeof v === 'string' && v !== '';
  const texts = (list) => list.filter((x) => typeof x === 'string');

  const TEXT_FIELDS = ['tab', 'subject', 'kg', 'examOpen', 'caseCat', 'rkMode', 'rkPlate'];
  const WHOLE_FIELDS = ['ci', 'si', 'qi', 'kgCh'];
  const OBJECT_FIELDS = ['ans', 'fav', 'pos', 'open', 'caseOpen', 'notes', 'marks', 'hl'];
  const MAP_FIELDS = ['srs', 'exam', 'plan'];

  // Each field is taken only in its expected form; anything else leaves S's value, so one
  // damaged field never costs the others.
  function hydrate(S, d) {
    if (!isObjectLike(d)) return { theme: 'system' };
    for (const f of TEXT_FIELDS) if (typeof d[f] === 'string') S[f] = d[f];
    for (const f of WHOLE_FIELDS) if (Number.isInteger(d[f])) S[f] = d[f];
    for (const f of OBJECT_FIELDS) if (isObjectLike(d[f])) S[f] = dict(d[f]);
    for (const f of MAP_FIELDS) if (isRecord(d[f])) S[f] = dict(d[f]);
    if (typeof d.learn === 'string' || d.learn === null) S.learn = d.learn;
    if (typeof d.examShowAns === 'boolean') S.examShowAns = d.examShowAns;
    if (!isRecord(S.ts)) S.ts = perKind();
    if (!isRecord(S.del)) S.del = perKind();
    for (const k of KINDS) {
      if (isObjectLike(d.ts) && isObjectLike(d.ts[k])) S.ts[k] = dict(d.ts[k]);
      if (isObjectLike(d.del) && isObjectLike(d.del[k])) S.del[k] = dict(d.del[k]);
    }
    if (d.pen === true) S.pen = true;
    if (nonEmptyText(d.penColor)) S.penColor = d.penColor;
    if (Array.isArray(d.hidden)) S.hidden = texts(d.hidden);
    if (Array.isArray(d.order)) S.order = texts(d.order);
    if (isObjectLike(d.ai)) {
      if (!isRecord(S.ai)) S.ai = { key: '', model: DEFAULT_MODEL, base: defaultBase() };
      if (typeof d.ai.key === 'string') S.ai.key = d.ai.key;
      if (nonEmptyText(d.ai.model)) S.ai.model = d.ai.model;
      if (nonEmptyText(d.ai.base)) S.ai.base = d.ai.base;
    }
    return { theme: THEMES.includes(d.theme) ? d.theme : 'system' };
  }

  // Members in the fixed order of the format; values are S's own (no copies), so serialising
  // a snapshot costs about as much as serialising S.
  function snapshot(S, theme, order) {
    const ai = S.ai || {};
    return {
      v: 2, tab: S.tab, ci: S.ci, si: S.si, qi: S.qi,
      ans: S.ans, fav: S.fav, srs: S.srs, pos: S.pos, open: S.open,
      learn: S.learn, subject: S.subject, kg: S.kg, kgCh: S.kgCh,
      exam: S.exam, examOpen: S.examOpen, examShowAns: S.examShowAns,
      caseCat: S.caseCat, rkMode: S.rkMode, rkPlate: S.rkPlate, caseOpen: S.caseOpen,
      notes: S.notes, marks: S.marks, hl: S.hl, pen: S.pen, penColor: S.penColor,
      ai: { model: ai.model, base: ai.base }, plan: S.plan, hidden: S.hidden,
      theme, order: Array.isArray(order) ? order : [], ts: S.ts, del: S.del,
    };
  }

  function kindMap(S, group, kind) {
    if (!isRecord(S[group])) S[group] = perKind();
    if (!isObjectLike(S[group][kind])) S[group][kind] = Object.create(null);
    return S[group][kind];
  }

  function touch(S, kind, key, now) {
    core().put(kindMap(S, 'ts', kind), String(key), now === undefined ? Date.now() : now);
    delete kindMap(S, 'del', kind)[String(key)];
  }

  function bury(S, kind, key, now) {
    core().put(kindMap(S, 'ts', kind), String(key), now === undefined ? Date.now() : now);
    core().put(kindMap(S, 'del', kind), String(key), 1);
  }

  // Answer state of a BankQuestion (keyed by its id as text).
  const answerOf = (S, q) => core().own(S.ans, QUESTION.key(q));
  const isAnswered = (S, q) => answerOf(S, q) != null;
  const isRight = (S, q) => isAnswered(S, q) && QUESTION.isRightAnswer(q, answerOf(S, q));
  const isWrong = (S, q) => isAnswered(S, q) && !isRight(S, q);
  const isFav = (S, q) => !!core().own(S.fav, QUESTION.key(q));

  const allIds = (questions) => (questions || []).map((q) => QUESTION.key(q));
  const dueIds = (S, questions, srs, now) => (srs ? srs.dueIds(S.srs, allIds(questions), now) : []);

  // Gives every answered question without a review record one, as if graded when answered:
  // a right answer due the day after, a wrong one that day. Does not save.
  function ensureSrs(S, questions, srs, now) {
    if (!srs || !Array.isArray(questions) || !questions.length) return;
    if (!isRecord(S.srs)) S.srs = Object.create(null);
    const answerOf = core().reader(S.ans);
    const recordOf = core().reader(S.srs);
    const stampOf = core().reader(isRecord(S.ts) ? S.ts.ans : null);
    for (const q of questions) {
      const id = QUESTION.id(q);
      const given = answerOf(id);
      if (given == null || recordOf(id)) continue;
      const stamp = stampOf(id);
      const at = typeof stamp === 'number' && stamp ? stamp : (now === undefined ? Date.now() : now);
      core().put(S.srs, String(id), srs.grade(null, QUESTION.isRightAnswer(q, given), at));
    }
  }

  function numericTime(v) {
    const n = typeof v === 'number' ? v : (typeof v === 'string' && v.trim() !== '' ? Number(v) : 0);
    return Number.isFinite(n) ? n : 0;
  }

  /* Local storage is reached only through this module, the subject store and the edit overlay.
   * pageStorage() is the page's own, or null where the browser refuses it; readLocal and
   * writeLocal never throw: a refused or full storage reads null and keeps nothing. */
  function pageStorage() {
    try { return root.localStorage || null; } catch (e) { return null; }
  }

  function readLocal(storage, key) {
    try { return storage ? storage.getItem(key) : null; } catch (e) { return null; }
  }

  function writeLocal(storage, key, text) {
    try {
      if (!storage) return false;
      storage.setItem(key, text);
      return true;
    } catch (e) { return false; }
  }

  const hasLegacyKey = (d) => isObjectLike(d) && isObjectLike(d.ai) && nonEmptyText(d.ai.key);

  /* One page's persistence, bound to its S and platform:
   *   S        the study state;
   *   storage  local storage (may be missing or throw);
   *   durable  the page's store client (DURABLE), or null;
   *   secret   the bridge's credential part {get(), set(value), delete()} (promises; a
   *            rejection or a false result is a failure), or null: the key then lasts for
   *            the session only;
   *   order    () → the subject ids in card order;
   *   now, setTimeout, clearTimeout: the clock and timers (default: the page's). */
  function createSession(opts) {
    const S = opts.S;
    const storage = opts.storage || null;
    const durable = opts.durable || null;
    const secret = opts.secret || null;
    const now = opts.now || (() => Date.now());
    const setT = opts.setTimeout || ((f, ms) => root.setTimeout(f, ms));
    const clearT = opts.clearTimeout || ((h) => root.clearTimeout(h));
    const order = opts.order || (() => []);

    // What the credential part is known to hold: undefined until read. legacyKey is set when a
    // snapshot from an older version carried the key: the next save moves it out.
    let storedKey;
    let legacyKey = false;
    let timer = null;

    const session = { theme: 'system' };

    function take(d) {
      if (hasLegacyKey(d)) legacyKey = true;
      const r = hydrate(S, d);
      session.theme = r.theme;
      return r;
    }

    // Synchronous restore from local storage at script start; damaged data keeps the defaults.
    session.restoreLocal = function () {
      const text = readLocal(storage, KEY);
      const d = text ? parseJSON(text) : undefined;
      return isObjectLike(d) ? take(d) : { theme: session.theme };
    };

    // The state file replaces the local copy unless both carry a time and the file's is not
    // later. Resolves to {theme} when the file was taken, else null.
    session.loadDurable = async function () {
      if (!durable) return null;
      let text;
      try { text = await durable.stateRead(); } catch (e) { return null; }
      if (typeof text !== 'string' || !text) return null;
      const file = parseJSON(text);
      if (!isObjectLike(file)) return null;
      const data = file.data ? file.data : file;
      if (!isRecord(data)) return null;
      const diskAt = numericTime(file.at);
      const localAt = numericTime(readLocal(storage, AT_KEY));
      if (diskAt && localAt && diskAt <= localAt) return null;
      return take(data);
    };

    // Reads the key from the credential part into S.ai.key. A key typed meanwhile is kept.
    session.loadSecret = async function () {
      if (!secret) return;
      const before = S.ai.key;
      let got;
      try { got = await secret.get(); } catch (e) { return; }
      const key = typeof got === 'string' ? got : '';
      storedKey = key;
      if (key && S.ai.key === before) {
        S.ai.key = key;
        legacyKey = false;
      }
    };

    function syncSecret() {
      if (!secret) return;
      const key = typeof S.ai.key === 'string' ? S.ai.key : '';
      if (!legacyKey && (storedKey === undefined || key === storedKey)) return;
      const prev = { storedKey, legacyKey };
      storedKey = key;
      legacyKey = false;
      const undo = () => {
        if (storedKey === key) { storedKey = prev.storedKey; legacyKey = prev.legacyKey; }
      };
      // An emptied key removes the stored entry where the part can delete one.
      Promise.resolve()
        .then(() => (key === '' && typeof secret.delete === 'function' ? secret.delete() : secret.set(key)))
        .then((ok) => { if (ok === false) undo(); }, undo);
    }

    session.persist = function () {
      if (timer !== null) { clearT(timer); timer = null; }
      const text = JSON.stringify(snapshot(S, session.theme, order()));
      const at = now();
      try {
        if (storage) {
          storage.setItem(KEY, text);
          storage.setItem(AT_KEY, String(at));
        }
      } catch (e) { /* storage full or private mode: the desktop file still gets it */ }
      if (durable) durable.stateWrite('{"at":' + at + ',"data":' + text + '}');
      syncSecret();
    };

    session.save = function () {
      if (timer !== null) return;
      timer = setT(() => { timer = null; session.persist(); }, SAVE_DELAY_MS);
    };

    session.pending = () => timer !== null;
    session.touch = (kind, key) => touch(S, kind, key, now());
    session.bury = (kind, key) => bury(S, kind, key, now());

    session.bindPageHide = function (win, doc) {
      win.addEventListener('pagehide', () => session.persist());
      doc.addEventListener('visibilitychange', () => {
        if (doc.visibilityState === 'hidden') session.persist();
      });
    };

    return session;
  }

  root.MirCoreState = {
    KEY, AT_KEY, KINDS, SAVE_DELAY_MS,
    create, hydrate, snapshot, touch, bury,
    isAnswered, isRight, isWrong, isFav, allIds, dueIds, ensureSrs,
    createSession, pageStorage, readLocal, writeLocal,
  };
})(typeof window !== 'undefined' ? window : globalThis);
