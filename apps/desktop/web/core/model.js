// Adds: MirCore
// Needs: MirQuestion, MirCoreSrs
/* MirCore: the question bank and learning-material model.
 * A BankQuestion is a nine-value array: id, chapter index, section index, stem, material,
 * options, answer letters, analysis, type label ("单选", "多选", "判断"; empty counts as "单选").
 * Per-question records are keyed by the id taken as text. */
(function (root) {
  'use strict';

  const QUESTION = root.MirQuestion;

  // Maps keyed by outside ids (question ids, subject ids, area ids) have no prototype, so an id
  // such as "__proto__" or "constructor" is an ordinary key: it can neither replace the map's
  // prototype nor find an inherited function.
  function dict(src) {
    const out = Object.create(null);
    if (src && typeof src === 'object') {
      for (const k of Object.keys(src)) out[k] = src[k];
    }
    return out;
  }

  // Reads a key only when the object holds it itself (plain objects from JSON or older code).
  function own(obj, key) {
    return obj != null && Object.prototype.hasOwnProperty.call(obj, key) ? obj[key] : undefined;
  }

  // A lookup function for one map: direct reads on a map without prototype (the fast path for
  // the large per-question maps), own-property reads on any other object.
  function reader(obj) {
    if (obj == null || typeof obj !== 'object') return () => undefined;
    if (Object.getPrototypeOf(obj) === null) return (key) => obj[key];
    return (key) => own(obj, key);
  }

  // Writes an own property even when the key is "__proto__" on an ordinary object.
  function put(obj, key, value) {
    Object.defineProperty(obj, key, { value, writable: true, enumerable: true, configurable: true });
    return value;
  }

  const normalizeAnswer = QUESTION.normalizeAnswer;

  /* The stored answer when the learner grades a question without options themselves. Every
   * reader compares normalised letters, so "right" stores the question's own answer and "wrong"
   * a mark whose letters differ from it: stats, review and other versions read it alike. */
  function selfGradeAnswer(q, right) {
    const own = String(q && QUESTION.answer(q) != null ? QUESTION.answer(q) : '');
    if (right) return own || '✓';
    return normalizeAnswer(own) === 'X' ? '✗Y' : '✗X';
  }

  function answerText(q) {
    const a = normalizeAnswer(q && QUESTION.answer(q));
    if (q && QUESTION.type(q) === '判断') return a === 'B' ? '错误' : '正确';
    return a.split('').join('、');
  }

  // id → question. The property key is the id's text whatever its type, so the id goes in as it
  // is, without a text conversion per question; a later question with the same id wins.
  function idTable(questions) {
    const byId = Object.create(null);
    for (const q of Array.isArray(questions) ? questions : []) {
      if (Array.isArray(q)) byId[QUESTION.id(q)] = q;
    }
    return byId;
  }

  /* secQs is built at once: entering a subject draws its chapter tree from it. The id table is
   * built on its first read: only lists, focus sets and opening a question by id use it, and a
   * large table costs the engine more than its share (a hash table of 10,000 ids, grown key by
   * key, takes several hundred times one of 100), so a subject entered and left without such a lookup
   * never pays for it. A bank's question list is never changed in place (an edit makes a new
   * bank), so the late table is the one an early build would have given. */
  function buildIndex(chapters, questions) {
    const secQs = (Array.isArray(chapters) ? chapters : []).map((c) =>
      (c && Array.isArray(c.sections) ? c.sections : []).map(() => []));
    for (const q of Array.isArray(questions) ? questions : []) {
      if (!Array.isArray(q)) continue;
      const list = secQs[QUESTION.chapter(q)] && secQs[QUESTION.chapter(q)][QUESTION.section(q)];
      if (Array.isArray(list)) list.push(q);
    }
    let byId = null;
    return {
      secQs,
      get byId() { return byId || (byId = idTable(questions)); },
    };
  }

  function stats(questions, ans, fav) {
    let done = 0, right = 0, favs = 0, total = 0;
    const answerOf = reader(ans);
    const favOf = reader(fav);
    for (const q of Array.isArray(questions) ? questions : []) {
      total++;
      const id = QUESTION.id(q);
      const given = answerOf(id);
      if (given != null) {
        done++;
        if (QUESTION.isRightAnswer(q, given)) right++;
      }
      if (favOf(id)) favs++;
    }
    return {
      done, right, wrong: done - right, fav: favs, total,
      acc: done ? Math.round((right / done) * 100) : null,
    };
  }

  function emptyBank(sid) {
    return { chapters: [], questions: [], meta: { sid, total: 0 } };
  }

  /* The page's current-subject variables and their lookups, kept in one object so the page
   * and the tests share them: BANK_BASE, BANK_MORE, BANK, CH, Q, TOTAL, byId, secQs, hayCache.
   * opts: base (built-in bank), more (subject id → bank), kb (the merged KnowledgeBase),
   * edit (the EDIT module or null), S and srs (for the review back-fill), now. */
  function createRuntime(opts) {
    const o = opts || {};
    const rt = {
      BANK_BASE: o.base || { chapters: [], questions: [], meta: {} },
      BANK_MORE: dict(o.more),
      KB: o.kb || null,
      BANK: null, CH: [], Q: [], TOTAL: 0,
      secQs: [], hayCache: Object.create(null),
    };
    let index = buildIndex([], []);
    Object.defineProperty(rt, 'byId', { enumerable: true, get: () => index.byId });
    const editOf = () => (o.edit !== undefined ? o.edit : root.EDIT || null);

    rt.indexBank = function () {
      index = buildIndex(rt.CH, rt.Q);
      rt.secQs = index.secQs;
      rt.hayCache = Object.create(null);
    };

    rt.bankFor = function (sid) {
      const more = own(rt.BANK_MORE, sid);
      if (more) return more;
      if (!sid || sid === 'sa-architect') return rt.BANK_BASE;
      return emptyBank(sid);
    };

    rt.overlayKey = function (sid) {
      if (sid) return sid;
      const subs = rt.KB && rt.KB.meta && Array.isArray(rt.KB.meta.subjects) ? rt.KB.meta.subjects : [];
      return subs.length && subs[0] && subs[0].id ? subs[0].id : '';
    };

    // The bank as the learner sees it: the stored one with the subject's edits applied. Every
    // count of a subject is taken from it, so a deleted question is gone from all of them.
    rt.shownBank = function (sid) {
      const raw = rt.bankFor(sid || '');
      const edit = editOf();
      return edit && Array.isArray(raw.chapters) ? edit.applyBank(raw, rt.overlayKey(sid)) : raw;
    };

    rt.useBank = function (sid) {
      rt.BANK = rt.shownBank(sid);
      rt.CH = Array.isArray(rt.BANK.chapters) ? rt.BANK.chapters : [];
      rt.Q = Array.isArray(rt.BANK.questions) ? rt.BANK.questions : [];
      rt.TOTAL = rt.Q.length;
      rt.indexBank();
      if (o.S && root.MirCoreState) {
        root.MirCoreState.ensureSrs(o.S, rt.Q, o.srs !== undefined ? o.srs : root.MirCoreSrs || null,
          o.now ? o.now() : Date.now());
      }
      return rt.BANK;
    };

    rt.chName = (ci) => (rt.CH[ci] && rt.CH[ci].name) || '';
    rt.secName = (ci, si) => {
      const c = rt.CH[ci];
      return (c && Array.isArray(c.sections) && c.sections[si] && c.sections[si].name) || '';
    };

    rt.kbOK = () => !!(rt.KB && rt.KB.plates && rt.KB.kg && rt.KB.cases && rt.KB.rk);

    const mine = (list, sid) => (Array.isArray(list) ? list : []).filter((x) => x && (!x.sid || x.sid === sid));
    rt.platesFor = (sid) => mine(rt.KB && rt.KB.plates, sid);
    rt.chaptersFor = (sid) => mine(rt.KB && rt.KB.rk && rt.KB.rk.chapters, sid);

    rt.pname = function (id) {
      const plates = (rt.KB && Array.isArray(rt.KB.plates)) ? rt.KB.plates : [];
      const p = plates.find((x) => x && x.id === id);
      if (p) return p.name;
      const named = own(rt.KB && rt.KB.rk && rt.KB.rk.plateName, id);
      return named != null ? named : id;
    };

    return rt;
  }

  /* One IndexedDB object store behind promises. The database is opened once; when it is
   * missing, fails or is blocked it counts as unavailable until the page is loaded again, and
   * every call then rejects. opts: factory (window.indexedDB), name, store, keyPath.
   * run(mode, act) resolves with the result of the request act(store) makes, in one transaction. */
  function idbStore(opts) {
    let opening = null;
    function open() {
      if (opening) return opening;
      opening = new Promise((resolve, reject) => {
        const factory = opts.factory !== undefined ? opts.factory : root.indexedDB;
        if (!factory) { reject(new Error('indexedDB unavailable')); return; }
        let req;
        try { req = factory.open(opts.name, 1); } catch (e) { reject(e); return; }
        req.onupgradeneeded = () => {
          const db = req.result;
          if (!db.objectStoreNames.contains(opts.store)) {
            db.createObjectStore(opts.store, opts.keyPath ? { keyPath: opts.keyPath } : undefined);
          }
        };
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => reject(req.error || new Error('indexedDB open failed'));
        req.onblocked = () => reject(new Error('indexedDB blocked'));
      });
      return opening;
    }
    function run(mode, act) {
      return open().then((db) => new Promise((resolve, reject) => {
        const tx = db.transaction(opts.store, mode);
        const req = act(tx.objectStore(opts.store));
        let result;
        req.onsuccess = () => { result = req.result; };
        tx.oncomplete = () => resolve(result);
        tx.onerror = () => reject(tx.error || req.error || new Error('indexedDB request failed'));
        tx.onabort = () => reject(tx.error || new Error('indexedDB transaction aborted'));
      }));
    }
    return {
      run,
      get: (key) => run('readonly', (s) => s.get(key)),
      getAll: () => run('readonly', (s) => s.getAll()),
      put: (value, key) => run('readwrite', (s) => (key === undefined ? s.put(value) : s.put(value, key))),
      delete: (key) => run('readwrite', (s) => s.delete(key)),
    };
  }

  root.MirCore = { normalizeAnswer, selfGradeAnswer, answerText, buildIndex, stats, createRuntime, idbStore, dict, own, reader, put };
})(typeof window !== 'undefined' ? window : globalThis);
