// Adds: AGENT
// Needs: MirUtil, MirNet, MirCore, MirCoreState
/* AGENT: subject packs from the learning agent's data.js / kb.js texts, merged into (and removed
 * from) the page's runtime data, and the custom-subject store that keeps them across runs
 * (desktop subject files first, IndexedDB elsewhere) together with the subject list's order,
 * its renames and the imported-bank snapshot of earlier versions. */
(function (root) {
  'use strict';

  const CASE_LISTS = ['pred', 'fill', 'ai', 'iot'];
  const SID_RULE = /^[A-Za-z0-9_-]{1,80}$/;
  const SID_MAX = 80;
  const RUNS_KEPT = 20;
  const UNLISTED_RANK = 9999;
  const SUBNAMES_KEY = 'quorvane_subnames_v1';

  const core = () => root.MirCore;
  // Local storage goes through the state module's readers and writers.
  const local = () => root.MirCoreState;
  const own = (o, k) => core().own(o, k);
  const put = (o, k, v) => core().put(o, k, v);
  const { isRecord, parseJSON } = root.MirUtil;
  const text = (v) => (typeof v === 'string' ? v : '');
  const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

  // Removes the matching entries in place: SUBJECTS is shared with KB.meta.subjects.
  function prune(list, drop) {
    if (!Array.isArray(list)) return [];
    const gone = [];
    for (let i = list.length - 1; i >= 0; i--) if (drop(list[i])) gone.unshift(list.splice(i, 1)[0]);
    return gone;
  }

  // ---- the agent's output ---------------------------------------------------------------

  // The agent writes one comment, then `window.NAME=` and one JSON value. The value is parsed,
  // never run; the comment is skipped so that a title quoting the assignment cannot be taken
  // for it.
  function assignedJSON(src, name) {
    const s = String(src == null ? '' : src);
    let from = 0;
    const lead = /^\s*\/\*/.exec(s);
    if (lead) {
      const end = s.indexOf('*/', lead[0].length);
      if (end >= 0) from = end + 2;
    }
    const re = new RegExp('window\\.' + name + '\\s*=', 'g');
    re.lastIndex = from;
    const m = re.exec(s);
    if (!m) throw new Error('产物里缺少 window.' + name);
    let end = s.length;
    while (end > m.index && /[\s;]/.test(s[end - 1])) end--;
    const body = s.slice(m.index + m[0].length, end).trim();
    try {
      return JSON.parse(body);
    } catch (e) {
      throw new Error('window.' + name + ' 不是合法 JSON');
    }
  }

  function parseAppData(dataText, kbText) {
    const bank = assignedJSON(dataText, 'BANK');
    const kb = assignedJSON(kbText, 'KB');
    if (!isRecord(bank) || !Array.isArray(bank.chapters) || !Array.isArray(bank.questions)) {
      throw new Error('题库产物结构不正确');
    }
    if (!isRecord(kb) || !Array.isArray(kb.plates) || !isRecord(kb.rk) || !Array.isArray(kb.rk.chapters)) {
      throw new Error('学习资料产物结构不正确');
    }
    return { bank, kb };
  }

  function parseSources(t) {
    return String(t == null ? '' : t).split(/[\r\n]+/).map((l) => l.trim()).filter(Boolean);
  }

  // A subject id from outside (a slug) in the store's id rule, so that its subject file can be
  // written and is listed again at the next start. Valid ids are returned unchanged.
  function safeSid(raw) {
    const s = String(raw == null ? '' : raw);
    if (SID_RULE.test(s)) return s;
    const cleaned = s.replace(/[^A-Za-z0-9_-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, SID_MAX);
    return cleaned || 'subject';
  }

  function numbered(slug, taken) {
    if (!taken.has(slug)) return slug;
    for (let n = 2; ; n++) {
      const tail = '-' + n;
      const id = slug.slice(0, SID_MAX - tail.length) + tail;
      if (!taken.has(id)) return id;
    }
  }

  function eachCase(kb, f) {
    const cases = isRecord(kb.cases) ? kb.cases : {};
    for (const l of CASE_LISTS) if (Array.isArray(cases[l])) cases[l].forEach(f);
    if (isRecord(cases.plate)) {
      for (const id of Object.keys(cases.plate)) if (Array.isArray(cases.plate[id])) cases.plate[id].forEach(f);
    }
  }

  function buildSubject(name, bank, kb, existing, sid) {
    const slug = text(kb && kb.meta && kb.meta.slug) || text(bank && bank.meta && bank.meta.slug) || 'subject';
    const id = sid ? safeSid(sid) : numbered(safeSid(slug), new Set(Array.isArray(existing) ? existing : []));
    if (!isRecord(bank.meta)) bank.meta = {};
    bank.meta.sid = id;
    for (const a of Array.isArray(kb.plates) ? kb.plates : []) if (isRecord(a)) a.sid = id;
    eachCase(kb, (c) => { if (isRecord(c)) c.sid = id; });
    for (const c of isRecord(kb.rk) && Array.isArray(kb.rk.chapters) ? kb.rk.chapters : []) if (isRecord(c)) c.sid = id;
    const display = typeof name === 'string' && name.trim() ? name.trim() : slug;
    return { sid: id, subject: { id, name: display, domain: 'it' }, bank, kb };
  }

  function ensureBase(kb) {
    if (!isRecord(kb.meta)) kb.meta = {};
    if (!isRecord(kb.meta.essayBy)) kb.meta.essayBy = Object.create(null);
    if (!Array.isArray(kb.plates)) kb.plates = [];
    if (!isRecord(kb.kg)) kb.kg = Object.create(null);
    if (!isRecord(kb.cases)) kb.cases = {};
    for (const l of CASE_LISTS) if (!Array.isArray(kb.cases[l])) kb.cases[l] = [];
    if (!isRecord(kb.cases.plate)) kb.cases.plate = Object.create(null);
    if (!isRecord(kb.rk)) kb.rk = {};
    if (!Array.isArray(kb.rk.chapters)) kb.rk.chapters = [];
    if (!isRecord(kb.rk.plateName)) kb.rk.plateName = Object.create(null);
    if (!isRecord(kb.rk.casePlate)) kb.rk.casePlate = Object.create(null);
  }

  // Areas, knowledge nodes, cases and essay lists enter the base as copies: the content-edit
  // overlay patches the base's records in place, and those edits must never reach the pack,
  // which is what the custom-subject store writes to disk.
  const copyRec = (x) => (isRecord(x) ? Object.assign({}, x) : x);

  function applySubject(env, pack) {
    if (!env || !pack || !pack.sid || !pack.bank || !pack.kb) return false;
    const sid = pack.sid;
    if (Array.isArray(env.subjects) && !env.subjects.some((s) => s && s.id === sid)) env.subjects.push(pack.subject);
    if (env.banks) put(env.banks, sid, pack.bank);
    const base = env.kb;
    if (!base) return true;
    ensureBase(base);
    const kb = pack.kb;
    for (const a of Array.isArray(kb.plates) ? kb.plates : []) base.plates.push(copyRec(a));
    if (isRecord(kb.kg)) for (const id of Object.keys(kb.kg)) put(base.kg, id, copyRec(kb.kg[id]));
    const cases = isRecord(kb.cases) ? kb.cases : {};
    for (const l of CASE_LISTS) {
      if (Array.isArray(cases[l])) for (const c of cases[l]) base.cases[l].push(copyRec(c));
    }
    if (isRecord(cases.plate)) {
      for (const id of Object.keys(cases.plate)) {
        if (!Array.isArray(cases.plate[id])) continue;
        const list = Array.isArray(own(base.cases.plate, id)) ? own(base.cases.plate, id) : put(base.cases.plate, id, []);
        for (const c of cases.plate[id]) list.push(copyRec(c));
      }
    }
    const rk = isRecord(kb.rk) ? kb.rk : {};
    if (Array.isArray(rk.chapters)) for (const c of rk.chapters) base.rk.chapters.push(c);
    for (const m of ['plateName', 'casePlate']) {
      if (isRecord(rk[m])) for (const k of Object.keys(rk[m])) put(base.rk[m], k, rk[m][k]);
    }
    put(base.meta.essayBy, sid, Array.isArray(rk.essays) ? rk.essays.slice() : []);
    return true;
  }

  const ofSubject = (sid) => (x) => isRecord(x) && x.sid === sid;

  // Removes the subject's cases from the special lists and from the area lists named (all of
  // them when areaIds is null), deleting area lists left empty.
  function pruneCases(kb, sid, areaIds) {
    if (!isRecord(kb.cases)) return;
    for (const l of CASE_LISTS) prune(kb.cases[l], ofSubject(sid));
    const plate = kb.cases.plate;
    if (!isRecord(plate)) return;
    for (const id of areaIds || Object.keys(plate)) {
      const list = own(plate, id);
      if (!Array.isArray(list)) continue;
      prune(list, ofSubject(sid));
      if (!list.length) delete plate[id];
    }
  }

  function removeSubject(env, sid) {
    if (!env || !sid) return false;
    prune(env.subjects, (s) => s && s.id === sid);
    if (env.banks) delete env.banks[sid];
    const kb = env.kb;
    if (!kb) return true;
    const areaIds = prune(kb.plates, ofSubject(sid)).map((a) => a.id);
    if (isRecord(kb.kg)) {
      for (const id of Object.keys(kb.kg)) if (isRecord(kb.kg[id]) && kb.kg[id].sid === sid) delete kb.kg[id];
    }
    pruneCases(kb, sid, null);
    const chapters = isRecord(kb.rk) ? prune(kb.rk.chapters, ofSubject(sid)) : [];
    if (isRecord(kb.rk)) {
      const plates = Array.isArray(kb.plates) ? kb.plates : [];
      const rkChs = Array.isArray(kb.rk.chapters) ? kb.rk.chapters : [];
      const used = (id) => plates.some((a) => a && a.id === id) || rkChs.some((c) => c && c.plate === id);
      for (const id of areaIds.concat(chapters.map((c) => c.plate))) {
        if (used(id)) continue;
        if (isRecord(kb.rk.plateName)) delete kb.rk.plateName[id];
        if (isRecord(kb.rk.casePlate)) delete kb.rk.casePlate[id];
      }
    }
    if (isRecord(kb.meta) && isRecord(kb.meta.essayBy)) delete kb.meta.essayBy[sid];
    return true;
  }

  function cliArgs(opts) {
    const o = opts || {};
    const out = ['generate', '--topic', text(o.topic)];
    for (const s of Array.isArray(o.sources) ? o.sources : []) out.push('--source', s);
    if (o.mock) out.push('--mock');
    const outDir = text(o.out);
    const appDir = o.appDir != null ? String(o.appDir) : (outDir ? outDir + '/app' : '');
    out.push('--out', outDir, '--emit', 'app', '--app-dir', appDir, '--json-progress', '--force');
    return out;
  }

  // ---- the custom-subject store ---------------------------------------------------------

  function bankChoiceCount(bank) {
    return bank && Array.isArray(bank.questions) ? bank.questions.length : 0;
  }

  function kbCaseCount(kb) {
    if (!isRecord(kb)) return 0;
    const counted = isRecord(kb.meta) && isRecord(kb.meta.counts) ? kb.meta.counts.cases : undefined;
    if (typeof counted === 'number' && Number.isFinite(counted)) return counted;
    let n = 0;
    eachCase(kb, () => { n++; });
    return n;
  }

  // Money in yuan to 4 decimals, half up. toPrecision drops the binary noise of the product
  // first (1.00005 × 10000 is 10000.499999… in binary).
  const round4 = (x) => Math.round(Number((x * 10000).toPrecision(12))) / 10000;
  const nonZeroNumber = (v) => typeof v === 'number' && Number.isFinite(v) && v !== 0;

  function bankValid(snap) {
    return isRecord(snap) && isRecord(snap.base) && Array.isArray(snap.base.chapters) &&
      Array.isArray(snap.base.questions) && snap.base.questions.length > 0;
  }

  /* The page's subject store, bound to its data and platform:
   *   S        the study state (order, hidden, exam, ai.model);
   *   runtime  the current-subject runtime of MirCore.createRuntime (BANK_BASE, BANK_MORE);
   *   kb       the merged KnowledgeBase (KB);
   *   durable  the page's store client (DURABLE) or null;
   *   indexedDB, storage, now: the platform (default: the page's). */
  function createSubjectStore(env) {
    const S = env.S;
    const rt = env.runtime;
    const KB = env.kb || null;
    const durable = env.durable || null;
    const storage = env.storage !== undefined ? env.storage : local().pageStorage();
    const now = env.now || (() => Date.now());
    const factory = env.indexedDB !== undefined ? env.indexedDB : root.indexedDB;
    const customDb = core().idbStore({ factory, name: 'quorvane_custom_v1', store: 'subjects', keyPath: 'sid' });
    const bankDb = core().idbStore({ factory, name: 'quorvane_bank_v1', store: 'bank' });

    if (KB && isRecord(KB.meta) && !Array.isArray(KB.meta.subjects)) KB.meta.subjects = [];
    const SUBJECTS = KB && isRecord(KB.meta) ? KB.meta.subjects : [];
    const CUSTOM_SIDS = new Set();
    const SUBJECT_META = Object.create(null);
    const runtimeEnv = () => ({ subjects: SUBJECTS, banks: rt.BANK_MORE, kb: KB });
    const desktop = () => !!(durable && durable.available());
    const usable = (rec) => isRecord(rec) && rec.sid && rec.bank && rec.kb;

    async function idbAll() {
      try { return (await customDb.getAll()) || []; } catch (e) { return null; }
    }

    async function subjectAll() {
      if (desktop()) {
        const ids = await durable.subjectList();
        if (Array.isArray(ids)) {
          const recs = [];
          for (const id of ids) {
            const rec = parseJSON(await durable.subjectRead(id), null);
            if (isRecord(rec)) recs.push(rec);
          }
          // A record whose id the desktop store cannot take lives in IndexedDB only; without
          // this it would vanish at the next desktop start.
          const stranded = ((await idbAll()) || []).filter((r) => isRecord(r) && !SID_RULE.test(String(r.sid)));
          return recs.concat(stranded);
        }
      }
      return (await idbAll()) || [];
    }

    async function subjectGet(sid) {
      if (desktop()) {
        const rec = parseJSON(await durable.subjectRead(sid), null);
        if (isRecord(rec)) return rec;
      }
      try { return (await customDb.get(sid)) || null; } catch (e) { return null; }
    }

    async function subjectPut(rec) {
      if (!isRecord(rec) || !rec.sid) return false;
      if (desktop() && (await durable.subjectWrite(rec.sid, JSON.stringify(rec)))) return true;
      try { await customDb.put(JSON.parse(JSON.stringify(rec))); return true; } catch (e) { return false; }
    }

    async function subjectDel(sid) {
      if (desktop()) await durable.subjectDelete(sid);
      try { await customDb.delete(sid); } catch (e) { /* nothing kept there */ }
    }

    async function migrateSubjectsToDisk() {
      if (!desktop()) return;
      const recs = await idbAll();
      if (!recs || !recs.length) return;
      const ids = await durable.subjectList();
      const onDisk = new Set(Array.isArray(ids) ? ids : []);
      for (const rec of recs) {
        if (usable(rec) && !onDisk.has(rec.sid)) await durable.subjectWrite(rec.sid, JSON.stringify(rec));
      }
    }

    function metaOf(rec) {
      const bm = isRecord(rec.bank.meta) ? rec.bank.meta : {};
      return {
        topic: rec.topic || (rec.subject && rec.subject.name) || '',
        sources: Array.isArray(rec.sources) ? rec.sources : [],
        level: rec.level || 'detail',
        select: nonZeroNumber(rec.select) ? rec.select : bankChoiceCount(rec.bank),
        cases: nonZeroNumber(rec.cases) ? rec.cases : kbCaseCount(rec.kb),
        category: rec.category || text(bm.category),
        description: rec.description || text(bm.description),
        subject: text(bm.subject),
        title: text(bm.title),
        spent: typeof rec.spent === 'number' && Number.isFinite(rec.spent) ? rec.spent : 0,
        runs: Array.isArray(rec.runs) ? rec.runs : [],
        usage: isRecord(rec.usage) ? rec.usage : null,
      };
    }

    async function loadCustomSubjects() {
      for (const rec of await subjectAll()) {
        if (!usable(rec)) continue;
        CUSTOM_SIDS.add(rec.sid);
        put(SUBJECT_META, rec.sid, metaOf(rec));
        const subject = isRecord(rec.subject) ? rec.subject : { id: rec.sid, name: rec.sid, domain: 'it' };
        applySubject(runtimeEnv(), { sid: rec.sid, subject, bank: rec.bank, kb: rec.kb });
      }
      orderSubjects();
    }

    function usageCost(usage, model) {
      return root.MirNet && typeof root.MirNet.usageCost === 'function' ? root.MirNet.usageCost(usage, model) : 0;
    }

    // Resolves to true when the record was stored, false when neither the desktop file nor
    // IndexedDB took it: the caller must not report a subject as saved that is not.
    async function saveCustomSubject(pack, extra) {
      const x = extra || {};
      const sid = pack.sid;
      const prev = own(SUBJECT_META, sid) || null;
      const prevRuns = prev && Array.isArray(prev.runs) ? prev.runs : [];
      let spent = prev && nonZeroNumber(prev.spent) ? prev.spent : prevRuns.reduce((s, r) => s + num(r && r.cost), 0);
      let usage = (prev && prev.usage) || null;
      let runs = prevRuns;
      const u = x.usage;
      if (isRecord(u) && (num(u.calls) > 0 || num(u.promptTokens) > 0)) {
        const model = u.model || (S.ai && S.ai.model) || '';
        const cost = u.cost != null ? num(u.cost) : usageCost(u, model);
        usage = Object.assign({}, u, { model, cost });
        runs = prevRuns.concat([{
          at: now(), model, cost,
          promptTokens: num(u.promptTokens), completionTokens: num(u.completionTokens), calls: num(u.calls),
        }]).slice(-RUNS_KEPT);
        spent = round4(spent + cost);
      }
      const bm = isRecord(pack.bank.meta) ? pack.bank.meta : {};
      const kbCounts = isRecord(pack.kb.meta) && isRecord(pack.kb.meta.counts) ? pack.kb.meta.counts : {};
      const pick = (k, fallback) => (x[k] !== undefined ? num(x[k]) : (prev && prev[k] != null ? prev[k] : fallback));
      const meta = {
        topic: x.topic || (prev && prev.topic) || '',
        sources: Array.isArray(x.sources) ? x.sources : (prev && prev.sources) || [],
        level: x.level || (prev && prev.level) || 'detail',
        select: pick('select', bankChoiceCount(pack.bank)),
        cases: pick('cases', num(kbCounts.cases)),
        category: String(x.category || (prev && prev.category) || bm.category || '').trim(),
        description: String(x.description || (prev && prev.description) || bm.description || '').trim(),
        subject: String(bm.subject || (prev && prev.subject) || '').trim(),
        title: String(bm.title || (prev && prev.title) || '').trim(),
        spent, runs, usage,
      };
      CUSTOM_SIDS.add(sid);
      put(SUBJECT_META, sid, meta);
      return subjectPut({
        sid, subject: pack.subject, bank: pack.bank, kb: pack.kb,
        topic: meta.topic, sources: meta.sources, level: meta.level, select: meta.select, cases: meta.cases,
        category: meta.category, description: meta.description, spent, runs, usage, updatedAt: now(),
      });
    }

    function purgeSubject(sid) {
      delete rt.BANK_MORE[sid];
      if (isRecord(S.exam)) delete S.exam[sid];
      if (!KB) return;
      const areaIds = prune(KB.plates, ofSubject(sid)).map((a) => a.id);
      if (isRecord(KB.kg)) for (const id of areaIds) delete KB.kg[id];
      pruneCases(KB, sid, areaIds);
      if (isRecord(KB.rk)) prune(KB.rk.chapters, ofSubject(sid));
      if (isRecord(KB.meta) && isRecord(KB.meta.essayBy)) delete KB.meta.essayBy[sid];
    }

    function subjectId() {
      if (S.subject && SUBJECTS.some((s) => s && s.id === S.subject)) return S.subject;
      return SUBJECTS.length && SUBJECTS[0] ? SUBJECTS[0].id : '';
    }

    function subjectName(sid) {
      const id = sid || subjectId();
      const entry = SUBJECTS.find((s) => s && s.id === id);
      return entry && entry.name ? entry.name : '学习资料';
    }

    function subNamesLoad() {
      try {
        const d = JSON.parse(local().readLocal(storage, SUBNAMES_KEY));
        return core().dict(isRecord(d) ? d : null);
      } catch (e) {
        return core().dict();
      }
    }

    function applySubNames() {
      const names = subNamesLoad();
      for (const s of SUBJECTS) {
        const n = s ? own(names, s.id) : undefined;
        if (typeof n === 'string' && n.trim()) s.name = n.trim();
      }
    }

    function renameSubject(sid, name) {
      const entry = SUBJECTS.find((s) => s && s.id === sid);
      const n = typeof name === 'string' ? name.trim() : '';
      if (!entry || !n) return false;
      entry.name = n;
      const names = subNamesLoad();
      put(names, sid, n);
      local().writeLocal(storage, SUBNAMES_KEY, JSON.stringify(names)); // when refused, holds until reload
      return true;
    }

    function hideRemoved() {
      const hidden = new Set(Array.isArray(S.hidden) ? S.hidden : []);
      prune(SUBJECTS, (s) => s && hidden.has(s.id));
    }

    function orderSubjects() {
      const order = Array.isArray(S.order) ? S.order : [];
      if (!order.length) return;
      const rank = new Map();
      order.forEach((id, i) => { if (!rank.has(id)) rank.set(id, i); });
      const at = (s) => (s && rank.has(s.id) ? rank.get(s.id) : UNLISTED_RANK);
      SUBJECTS.sort((a, b) => at(a) - at(b));
    }

    function bankUse(snap) {
      if (!bankValid(snap)) return false;
      rt.BANK_BASE = snap.base;
      if (isRecord(snap.more)) for (const id of Object.keys(snap.more)) put(rt.BANK_MORE, id, snap.more[id]);
      return true;
    }

    async function bankLoad() {
      if (durable) {
        const blob = parseJSON(await durable.blobRead('bank.current'), null);
        if (bankUse(blob)) return;
      }
      try { bankUse(await bankDb.get('current')); } catch (e) { /* the built-in banks stay */ }
    }

    return {
      SUBJECTS, CUSTOM_SIDS, SUBJECT_META,
      subjectAll, subjectGet, subjectPut, subjectDel, migrateSubjectsToDisk, loadCustomSubjects,
      saveCustomSubject, purgeSubject, bankChoiceCount, kbCaseCount,
      subjectId, subjectName, subNamesLoad, applySubNames, renameSubject,
      hideRemoved, orderSubjects, bankLoad, bankValid, bankUse,
      applySubject: (pack) => applySubject(runtimeEnv(), pack),
      removeSubject: (sid) => removeSubject(runtimeEnv(), sid),
    };
  }

  root.AGENT = {
    parseAppData, parseSources, buildSubject, applySubject, removeSubject, cliArgs,
    safeSid, createSubjectStore, eachCase,
  };
})(typeof window !== 'undefined' ? window : globalThis);
