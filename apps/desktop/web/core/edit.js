// Adds: EDIT
// Needs: MirUtil, MirQuestion, MirCore
/* EDIT: the user's content edits of a subject, kept as an overlay over the untouched bank and
 * learning material. Every display rebuilds the edited content from the original plus the
 * overlay, so applying twice gives the same result and each change can be undone.
 * Overlays are stored as the desktop blob (through window.MirEditDurable) and in IndexedDB; local
 * storage holds a copy until IndexedDB has it, and keeps it when IndexedDB fails. */
(function (root) {
  'use strict';

  const QUESTION = root.MirQuestion;

  const DB_NAME = 'quorvane_edit_v1';
  const DB_STORE = 'edits';
  const LS_PREFIX = 'quorvane_edit_';
  const ADDED = 'u:';
  const Q_FIELDS = ['stem', 'material', 'options', 'answer', 'analysis', 'type', 'difficulty', 'tags'];
  // Positions in a BankQuestion of the patch members given as text.
  const Q_TEXT_AT = { stem: 3, material: 4, answer: 6, analysis: 7, type: 8 };
  const CASE_LISTS = ['pred', 'fill', 'ai', 'iot'];
  const NODE_FIELDS = ['lead', 'points', 'exam', 'diagramNote'];
  const NO_CHANGE = Symbol('no change');

  const core = () => root.MirCore;
  const own = (o, k) => core().own(o, k);
  const put = (o, k, v) => core().put(o, k, v);
  const { isRecord, parseJSON } = root.MirUtil;
  const blank = (s) => typeof s !== 'string' || s.trim() === '';
  const isAdded = (tok) => typeof tok === 'string' && tok.startsWith(ADDED);
  const secKey = (ct, st) => ct + ':' + st;
  const copyArr = (a) => (Array.isArray(a) ? a.slice() : []);
  const deepCopy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const now = () => Date.now();

  function uid() {
    return now().toString(36) + Math.random().toString(36).slice(2, 6);
  }

  function emptyOverlay() {
    return {
      v: 1, q: Object.create(null), qAdd: [], ch: Object.create(null), chAdd: [], chDel: [],
      sec: Object.create(null), secAdd: [], secDel: [], order: null,
      secOrder: Object.create(null), kb: Object.create(null), pack: null, updatedAt: 0,
    };
  }

  function normalize(stored) {
    const ov = emptyOverlay();
    if (!isRecord(stored)) return ov;
    for (const k of Object.keys(stored)) put(ov, k, stored[k]);
    for (const k of ['q', 'ch', 'sec', 'kb', 'secOrder']) ov[k] = core().dict(isRecord(ov[k]) ? ov[k] : null);
    for (const k of ['qAdd', 'chAdd', 'chDel', 'secAdd', 'secDel']) if (!Array.isArray(ov[k])) ov[k] = [];
    return ov;
  }

  const active = (p) => (isRecord(p) && !p.r ? p : null);

  function hasEditsOf(ov) {
    for (const k of Object.keys(ov.q)) if (active(ov.q[k])) return true;
    if (ov.qAdd.some((a) => a && !a.del)) return true;
    if (Object.keys(ov.ch).length || ov.chAdd.length || ov.chDel.length) return true;
    if (Object.keys(ov.sec).length || ov.secAdd.length || ov.secDel.length) return true;
    if (Array.isArray(ov.order)) return true;
    if (Object.keys(ov.secOrder).some((k) => Array.isArray(ov.secOrder[k]))) return true;
    for (const k of Object.keys(ov.kb)) if (active(ov.kb[k])) return true;
    return false;
  }

  // ---- storage --------------------------------------------------------------------------

  let idb = null;
  const db = () => idb || (idb = core().idbStore({ factory: root.indexedDB, name: DB_NAME, store: DB_STORE }));

  function localStore() {
    try { return root.localStorage || null; } catch (e) { return null; }
  }

  function hook() {
    const h = root.MirEditDurable;
    return h && typeof h === 'object' ? h : null;
  }

  const attempt = (f) => Promise.resolve().then(f).catch(() => null);

  // Every copy is read and the newest (by updatedAt) wins, the earlier place on a tie. The
  // blob write is not awaited and may fail unseen; reading it first regardless would bring back
  // an older overlay than the one IndexedDB or local storage holds.
  async function readStored(sid) {
    const h = hook();
    const found = [
      await attempt(() => (h && typeof h.read === 'function' ? h.read(sid) : null)),
      await attempt(() => db().get(sid)),
      await attempt(() => {
        const ls = localStore();
        const text = ls ? ls.getItem(LS_PREFIX + sid) : null;
        return text ? JSON.parse(text) : null;
      }),
    ].filter(isRecord);
    let best = null;
    for (const ov of found) {
      if (!best || (Number(ov.updatedAt) || 0) > (Number(best.updatedAt) || 0)) best = ov;
    }
    return best;
  }

  function writeLocal(sid, text) {
    try {
      const ls = localStore();
      if (ls) ls.setItem(LS_PREFIX + sid, text);
    } catch (e) { /* this copy is lost; the cached overlay stays in force */ }
  }

  // A page left before IndexedDB has committed loses the write (the transaction is aborted), so
  // local storage holds a copy until the record is in; it stays as the fallback when IndexedDB
  // fails. Only the copy of this very write is taken back: a later edit has written its own.
  function store(sid, value) {
    const h = hook();
    if (h && typeof h.write === 'function') {
      try { h.write(sid, deepCopy(value)); } catch (e) { /* blob copy lost; IndexedDB holds it */ }
    }
    const text = JSON.stringify(value);
    writeLocal(sid, text);
    attempt(() => db().put(value, sid).then(() => true)).then((ok) => {
      if (!ok) return;
      try {
        const ls = localStore();
        if (ls && ls.getItem(LS_PREFIX + sid) === text) ls.removeItem(LS_PREFIX + sid);
      } catch (e) { /* the copy stays; it is never newer than the record */ }
    });
  }

  // ---- cache and loading ----------------------------------------------------------------

  // Per subject: the overlay in force, whether the stored one has been read, the read in
  // progress, the edits made before it arrived (replayed onto it) and a generation that
  // setOverlay/reset bump so that a read they overtook is dropped.
  const entries = new Map();
  const sidOf = (sid) => (sid == null ? '' : String(sid));

  function entry(sid) {
    const key = sidOf(sid);
    let e = entries.get(key);
    if (!e) {
      e = { sid: key, ov: emptyOverlay(), loaded: false, loading: null, pending: [], gen: 0 };
      entries.set(key, e);
    }
    return e;
  }

  function saveEntry(e) {
    e.ov.updatedAt = now();
    store(e.sid, deepCopy(e.ov));
  }

  function load(sid) {
    const e = entry(sid);
    if (e.loaded) return Promise.resolve(e.ov);
    if (e.loading) return e.loading;
    const gen = e.gen;
    e.loading = readStored(e.sid).then((stored) => {
      if (e.gen !== gen) return e.ov;
      const ov = normalize(stored);
      const queued = e.pending;
      e.pending = [];
      for (const op of queued) op(ov);
      e.ov = ov;
      e.loaded = true;
      e.loading = null;
      if (queued.length) saveEntry(e);
      return ov;
    });
    return e.loading;
  }

  // Runs an edit on the overlay in force. Before the stored overlay has been read the edit is
  // also queued and replayed onto the stored one when it arrives, and nothing is written until
  // then, so an early edit can never replace the stored edits.
  function mutate(sid, op) {
    const e = entry(sid);
    const result = op(e.ov);
    if (result === NO_CHANGE) return undefined;
    if (e.loaded) saveEntry(e);
    else { e.pending.push(op); load(e.sid); }
    return result;
  }

  function overlayOf(sid) {
    const e = entries.get(sidOf(sid));
    return e ? e.ov : emptyOverlay();
  }

  // ---- order of chapters and sections ---------------------------------------------------

  function ordered(stored, candidates, dropped) {
    const known = new Set(candidates);
    const seen = new Set();
    const out = [];
    for (const t of Array.isArray(stored) ? stored : candidates) {
      if (known.has(t) && !seen.has(t)) { seen.add(t); out.push(t); }
    }
    for (const t of candidates) if (!seen.has(t)) { seen.add(t); out.push(t); }
    return out.filter((t) => !dropped(t));
  }

  const baseChapters = (base) => (base && Array.isArray(base.chapters) ? base.chapters : []);

  function chOrder(ov, base) {
    const cands = baseChapters(base).map((_, i) => String(i))
      .concat(ov.chAdd.filter(isRecord).map((c) => c.id));
    const del = new Set(ov.chDel);
    return ordered(ov.order, cands, (t) => del.has(t));
  }

  function secOrderOf(ov, base, ct) {
    const bch = isAdded(ct) ? null : baseChapters(base)[Number(ct)];
    const baseSecs = bch && Array.isArray(bch.sections) ? bch.sections.map((_, i) => String(i)) : [];
    const cands = baseSecs.concat(ov.secAdd.filter((s) => isRecord(s) && s.ch === ct).map((s) => s.id));
    const del = new Set(ov.secDel);
    return ordered(own(ov.secOrder, ct), cands, (st) => del.has(secKey(ct, st)));
  }

  // ---- applying to a bank ---------------------------------------------------------------

  function patched(q, patch, ci, si) {
    const material = QUESTION.material(q);
    const analysis = QUESTION.analysis(q);
    const out = [QUESTION.id(q), ci, si, QUESTION.stem(q), material == null ? '' : material, copyArr(QUESTION.options(q)),
      QUESTION.answer(q), analysis == null ? '' : analysis, QUESTION.type(q) || '单选'];
    if (patch) {
      for (const f of Object.keys(Q_TEXT_AT)) if (typeof patch[f] === 'string') out[Q_TEXT_AT[f]] = patch[f];
      if (Array.isArray(patch.options)) out[5] = patch.options.slice();
    }
    return out;
  }

  function applyBank(base, sid) {
    if (!base || !Array.isArray(base.chapters)) return base;
    const ov = overlayOf(sid);
    if (!hasEditsOf(ov)) return base;
    const chapters = [];
    const tokens = { ch: [], sec: [] };
    // New [chapter, section] of each base section, by base chapter and section index.
    const basePos = base.chapters.map(() => []);
    const tokPos = new Map();
    for (const ct of chOrder(ov, base)) {
      const bch = isAdded(ct) ? null : base.chapters[Number(ct)];
      const added = isAdded(ct) ? ov.chAdd.find((c) => isRecord(c) && c.id === ct) : null;
      const renamed = own(ov.ch, ct);
      const ci = chapters.length;
      const chapter = {
        name: (renamed && renamed.name) || (bch && bch.name) || (added && added.name) || '',
        sections: [],
      };
      const secToks = secOrderOf(ov, base, ct);
      for (const st of secToks) {
        const key = secKey(ct, st);
        const re = own(ov.sec, key);
        let name;
        if (isAdded(st)) {
          const s = ov.secAdd.find((x) => isRecord(x) && x.id === st && x.ch === ct);
          name = (re && re.name) || (s && s.name) || '未命名小节';
        } else {
          const bs = bch && bch.sections[Number(st)];
          name = (re && re.name) || (bs && bs.name) || '';
        }
        const pos = [ci, chapter.sections.length];
        tokPos.set(key, pos);
        if (bch && !isAdded(st)) basePos[Number(ct)][Number(st)] = pos;
        chapter.sections.push({ name, count: 0 });
      }
      chapters.push(chapter);
      tokens.ch.push(ct);
      tokens.sec.push(secToks);
    }
    const questions = [];
    const place = (q, patch, pos) => {
      questions.push(patched(q, patch, pos[0], pos[1]));
      chapters[pos[0]].sections[pos[1]].count++;
    };
    const patchOf = core().reader(ov.q);
    for (const q of Array.isArray(base.questions) ? base.questions : []) {
      const pos = basePos[QUESTION.chapter(q)] && basePos[QUESTION.chapter(q)][QUESTION.section(q)];
      if (!pos) continue;
      const patch = patchOf(QUESTION.id(q));
      if (isRecord(patch) && patch.del && !patch.r) continue;
      place(q, active(patch), pos);
    }
    for (const a of ov.qAdd) {
      if (!isRecord(a) || a.del) continue;
      const pos = tokPos.get(secKey(a.ch, a.sec));
      if (pos) place([a.id, 0, 0, '', '', [], '', '', '单选'], a, pos);
    }
    return { chapters, questions, meta: base.meta, tokens };
  }

  // ---- applying to the learning material ------------------------------------------------

  // The unedited content of each area, knowledge node, case and essay list, keyed by the very
  // object it was taken from. A subject re-generated, reinstalled, removed or added brings new
  // objects, which get their own copy the first time they are met, so restoring never puts
  // another subject's or an older version's text into a record.
  const pristine = new WeakMap();

  function restoreFields(obj, fields) {
    const p = pristine.get(obj);
    if (!p) {
      const copy = {};
      for (const f of fields) if (Object.prototype.hasOwnProperty.call(obj, f)) copy[f] = deepCopy(obj[f]);
      pristine.set(obj, copy);
      return;
    }
    for (const f of fields) {
      if (Object.prototype.hasOwnProperty.call(p, f)) obj[f] = deepCopy(p[f]);
      else delete obj[f];
    }
  }

  function restoreList(list) {
    const p = pristine.get(list);
    if (!p) { pristine.set(list, list.slice()); return; }
    list.length = 0;
    for (const x of p) list.push(x);
  }

  const objects = (list) => (Array.isArray(list) ? list.filter(isRecord) : []);
  const values = (map) => (isRecord(map) ? Object.keys(map).map((k) => map[k]) : []);

  function caseLists(kb) {
    const cases = isRecord(kb.cases) ? kb.cases : {};
    const lists = CASE_LISTS.map((l) => ({ prefix: 'case:' + l + ':', list: objects(cases[l]) }));
    const plate = isRecord(cases.plate) ? cases.plate : {};
    for (const id of Object.keys(plate)) lists.push({ prefix: 'pcase:' + id + ':', list: objects(plate[id]) });
    return lists;
  }

  const essayLists = (kb) => {
    const by = isRecord(kb.meta) && isRecord(kb.meta.essayBy) ? kb.meta.essayBy : {};
    return Object.keys(by).filter((s) => Array.isArray(by[s])).map((s) => ({ sid: s, list: by[s] }));
  };

  function restoreKB(kb) {
    for (const a of objects(kb.plates)) restoreFields(a, ['name']);
    for (const n of values(kb.kg).filter(isRecord)) restoreFields(n, NODE_FIELDS);
    for (const { list } of caseLists(kb)) for (const c of list) restoreFields(c, ['q', 'a', 'k']);
    for (const { list } of essayLists(kb)) restoreList(list);
  }

  function setText(obj, patch, f) { if (typeof patch[f] === 'string') obj[f] = patch[f]; }
  function setArr(obj, patch, f) { if (Array.isArray(patch[f])) obj[f] = patch[f].slice(); }

  function applyKB(kb, sid) {
    if (!isRecord(kb)) return kb;
    restoreKB(kb);
    const ov = overlayOf(sid);
    if (!hasEditsOf(ov)) return kb;
    const key = sidOf(sid);
    for (const a of objects(kb.plates)) {
      const p = active(own(ov.kb, 'plate:' + a.id));
      if (!p) continue;
      setText(a, p, 'name');
      const node = own(kb.kg, a.id);
      if (!isRecord(node)) continue;
      setText(node, p, 'lead');
      setArr(node, p, 'points');
      setArr(node, p, 'exam');
      setText(node, p, 'diagramNote');
    }
    for (const { prefix, list } of caseLists(kb)) {
      let i = 0;
      for (const c of list) {
        if (c.sid && c.sid !== key) continue;
        const p = active(own(ov.kb, prefix + i++));
        if (p) ['q', 'a', 'k'].forEach((f) => setText(c, p, f));
      }
    }
    for (const { sid: s, list } of essayLists(kb)) {
      list.forEach((_, i) => {
        const p = active(own(ov.kb, 'essay:' + s + ':' + i));
        if (p && typeof p.text === 'string') list[i] = p.text;
      });
    }
    return kb;
  }

  // ---- question operations --------------------------------------------------------------

  function pickFields(patch) {
    const out = {};
    if (!isRecord(patch)) return out;
    for (const f of Q_FIELDS) {
      if (patch[f] !== undefined) out[f] = Array.isArray(patch[f]) ? patch[f].slice() : patch[f];
    }
    return out;
  }

  const addedQ = (ov, qid) => ov.qAdd.find((a) => isRecord(a) && a.id === qid);

  function qSet(sid, qid, patch) {
    const fields = pickFields(patch);
    const t = now();
    return mutate(sid, (ov) => {
      const a = addedQ(ov, qid);
      if (a) {
        Object.assign(a, fields);
        a.t = t;
      } else {
        const merged = Object.assign({}, isRecord(own(ov.q, qid)) ? own(ov.q, qid) : {}, fields);
        delete merged.r;
        delete merged.del;
        merged.t = t;
        put(ov.q, String(qid), merged);
      }
      return ov;
    });
  }

  function qDelete(sid, qid) {
    const t = now();
    return mutate(sid, (ov) => {
      const a = addedQ(ov, qid);
      if (a) {
        a.del = 1;
        a.t = t;
      } else {
        const p = Object.assign({}, isRecord(own(ov.q, qid)) ? own(ov.q, qid) : {});
        delete p.r;
        p.del = 1;
        p.t = t;
        put(ov.q, String(qid), p);
      }
      return ov;
    });
  }

  function qRestore(sid, qid) {
    const t = now();
    return mutate(sid, (ov) => {
      const a = addedQ(ov, qid);
      if (a) { a.del = 1; a.t = t; } else put(ov.q, String(qid), { t, r: 1 });
      return ov;
    });
  }

  function qAdd(sid, chTok, secTok, data) {
    const rec = Object.assign({
      id: 'u_q_' + uid(), ch: String(chTok), sec: String(secTok), stem: '', material: '',
      options: [], answer: 'A', analysis: '', type: '单选', difficulty: '中', tags: [],
    }, pickFields(data));
    rec.t = now();
    return mutate(sid, (ov) => {
      ov.qAdd.push(deepCopy(rec));
      return rec.id;
    });
  }

  function qEdited(sid, qid) {
    const ov = overlayOf(sid);
    if (active(own(ov.q, String(qid)))) return true;
    const a = addedQ(ov, qid);
    return !!(a && !a.del);
  }

  // ---- chapter and section operations ---------------------------------------------------

  function chRename(sid, tok, name) {
    if (blank(name)) return undefined;
    const n = name.trim();
    return mutate(sid, (ov) => {
      if (isAdded(tok)) {
        const c = ov.chAdd.find((x) => isRecord(x) && x.id === tok);
        if (!c) return NO_CHANGE;
        c.name = n;
      } else {
        put(ov.ch, String(tok), { name: n });
      }
      return ov;
    });
  }

  function chAdd(sid, name) {
    const id = ADDED + uid();
    const n = blank(name) ? '新章节' : name.trim();
    return mutate(sid, (ov) => { ov.chAdd.push({ id, name: n }); return id; });
  }

  function chDelete(sid, tok) {
    return mutate(sid, (ov) => {
      if (isAdded(tok)) {
        ov.chAdd = ov.chAdd.filter((c) => !(isRecord(c) && c.id === tok));
        ov.secAdd = ov.secAdd.filter((s) => !(isRecord(s) && s.ch === tok));
        delete ov.secOrder[tok];
      } else {
        const t = String(tok);
        if (!ov.chDel.includes(t)) ov.chDel.push(t);
        delete ov.ch[t];
      }
      return ov;
    });
  }

  function swapped(list, tok, dir) {
    const i = list.indexOf(tok);
    const j = i + (Number(dir) < 0 ? -1 : 1);
    if (i < 0 || j < 0 || j >= list.length) return null;
    const out = list.slice();
    out[i] = list[j];
    out[j] = tok;
    return out;
  }

  function chMove(sid, tok, dir, base) {
    return mutate(sid, (ov) => {
      const next = swapped(chOrder(ov, base), String(tok), dir);
      if (!next) return NO_CHANGE;
      ov.order = next;
      return ov;
    });
  }

  function secRename(sid, chTok, secTok, name) {
    if (blank(name)) return undefined;
    const n = name.trim();
    return mutate(sid, (ov) => {
      put(ov.sec, secKey(chTok, secTok), { name: n });
      if (isAdded(secTok)) {
        const s = ov.secAdd.find((x) => isRecord(x) && x.id === secTok && x.ch === chTok);
        if (s) s.name = n;
      }
      return ov;
    });
  }

  function secAdd(sid, chTok, name) {
    const id = ADDED + uid();
    const n = blank(name) ? '新小节' : name.trim();
    return mutate(sid, (ov) => { ov.secAdd.push({ id, ch: String(chTok), name: n }); return id; });
  }

  function secDelete(sid, chTok, secTok) {
    return mutate(sid, (ov) => {
      if (isAdded(secTok)) {
        ov.secAdd = ov.secAdd.filter((s) => !(isRecord(s) && s.id === secTok && s.ch === chTok));
      } else {
        const key = secKey(chTok, secTok);
        if (!ov.secDel.includes(key)) ov.secDel.push(key);
        delete ov.sec[key];
      }
      return ov;
    });
  }

  function secMove(sid, chTok, secTok, dir, base) {
    const ct = String(chTok);
    return mutate(sid, (ov) => {
      const next = swapped(secOrderOf(ov, base, ct), String(secTok), dir);
      if (!next) return NO_CHANGE;
      put(ov.secOrder, ct, next);
      return ov;
    });
  }

  // ---- learning-material operations -----------------------------------------------------

  function kbSet(sid, key, patch) {
    const fields = isRecord(patch) ? deepCopy(patch) : {};
    delete fields.r;
    delete fields.t;
    const t = now();
    return mutate(sid, (ov) => {
      const merged = Object.assign({}, isRecord(own(ov.kb, key)) ? own(ov.kb, key) : {}, fields);
      delete merged.r;
      merged.t = t;
      put(ov.kb, String(key), merged);
      return ov;
    });
  }

  function kbRestore(sid, key) {
    const t = now();
    return mutate(sid, (ov) => { put(ov.kb, String(key), { t, r: 1 }); return ov; });
  }

  const kbEdited = (sid, key) => !!active(own(overlayOf(sid).kb, String(key)));

  // ---- maintenance ----------------------------------------------------------------------

  function replace(sid, ov) {
    const e = entry(sid);
    e.ov = ov;
    e.loaded = true;
    e.loading = null;
    e.pending = [];
    e.gen++;
    return e;
  }

  function setOverlay(sid, data) {
    const prev = overlayOf(sid);
    const ov = normalize(data);
    if (!isRecord(data) || data.pack == null) ov.pack = prev.pack;
    const e = replace(sid, ov);
    store(e.sid, deepCopy(ov));
    return Promise.resolve(true);
  }

  function reset(sid) {
    const e = replace(sid, emptyOverlay());
    try {
      const ls = localStore();
      if (ls) ls.removeItem(LS_PREFIX + e.sid);
    } catch (e2) { /* nothing stored there */ }
    store(e.sid, null);
    return Promise.resolve(true);
  }

  function stats(sid) {
    const ov = overlayOf(sid);
    const qs = Object.keys(ov.q).map((k) => ov.q[k]).filter(isRecord);
    const kbActive = Object.keys(ov.kb).filter((k) => active(ov.kb[k]));
    const out = {
      questions: qs.filter((p) => !p.del && !p.r).length,
      deletedQuestions: qs.filter((p) => p.del && !p.r).length,
      addedQuestions: ov.qAdd.filter((a) => isRecord(a) && !a.del).length,
      addedChapters: ov.chAdd.length,
      addedSections: ov.secAdd.length,
      editedChapters: Object.keys(ov.ch).length,
      editedSections: Object.keys(ov.sec).length,
      deletedChapters: ov.chDel.length,
      deletedSections: ov.secDel.length,
      editedKB: kbActive.filter((k) => k.startsWith('plate:')).length,
      editedCases: kbActive.filter((k) => k.startsWith('case:') || k.startsWith('pcase:')).length,
      editedEssays: kbActive.filter((k) => k.startsWith('essay:')).length,
    };
    out.total = out.questions + out.deletedQuestions + out.addedQuestions + out.addedChapters +
      out.addedSections + out.editedChapters + out.editedSections + out.deletedChapters +
      out.deletedSections + kbActive.length;
    return out;
  }

  /* The MirEditDurable hook over the page's store client: blobName(prefix, key) forms the blob's
   * safe name. read resolves to the parsed overlay or null; write is fire-and-forget. */
  function durableHook(durable, blobName) {
    return {
      read(sid) {
        return Promise.resolve(durable.blobRead(blobName('edit-', sidOf(sid)))).then((text) => {
          if (typeof text !== 'string') return null;
          return parseJSON(text, null);
        }, () => null);
      },
      write(sid, data) {
        if (!durable.available()) return;
        durable.blobWrite(blobName('edit-', sidOf(sid)), JSON.stringify(data === undefined ? null : data));
      },
    };
  }

  root.EDIT = {
    load, applyBank, applyKB, qSet, qDelete, qRestore, qAdd, qEdited,
    chRename, chAdd, chDelete, chMove, secRename, secAdd, secDelete, secMove,
    kbSet, kbRestore, kbEdited, setOverlay, stats, reset,
    hasEdits: (sid) => hasEditsOf(overlayOf(sid)),
    overlay: (sid) => overlayOf(sid),
    chOrder: (sid, base) => chOrder(overlayOf(sid), base),
    secOrderOf: (sid, base, chTok) => secOrderOf(overlayOf(sid), base, String(chTok)),
    durableHook,
  };
})(typeof window !== 'undefined' ? window : globalThis);
