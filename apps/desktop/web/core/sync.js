// Adds: SYNC
// Needs: MirUtil, MirCoreSrs, MirCore
/* SYNC: study progress and one subject's content edits as a readable snapshot
 * (quorvane-sync/v1) that two devices exchange as a file, merged record by record so that the
 * newest change wins and either device, merging in either direction, reaches the same result. */
(function (root) {
  'use strict';

  const SCHEMA = 'quorvane-sync/v1';
  const KINDS = ['ans', 'fav', 'notes', 'marks', 'hl'];
  const DEVICE_KEY = 'quorvane_device';
  const EDIT_MAPS = ['q', 'ch', 'sec', 'secOrder', 'kb'];
  const EDIT_LISTS = ['qAdd', 'chAdd', 'chDel', 'secAdd', 'secDel'];
  // The structure that one side gives whole, so that chapters and sections never mix.
  const STRUCTURE = ['ch', 'chAdd', 'chDel', 'sec', 'secAdd', 'secDel', 'order', 'secOrder'];

  const { isRecord } = root.MirUtil;
  const own = (o, k) => root.MirCore.own(o, k);
  const put = (o, k, v) => root.MirCore.put(o, k, v);
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const str = (v) => (typeof v === 'string' ? v : '');

  /* ---- device id ------------------------------------------------------------------------- */

  let deviceInMemory = '';

  function localStore() {
    try { return root.localStorage || null; } catch (e) { return null; }
  }

  function newDeviceId() {
    let tail = '';
    for (let i = 0; i < 6; i++) tail += Math.floor(Math.random() * 36).toString(36);
    return 'd_' + Date.now().toString(36) + tail;
  }

  // Stored on first use; where local storage refuses it (private mode) the id made then holds
  // for as long as the page runs.
  function deviceId() {
    const ls = localStore();
    let stored = '';
    try { stored = ls ? str(ls.getItem(DEVICE_KEY)) : ''; } catch (e) { stored = ''; }
    if (stored) return stored;
    if (!deviceInMemory) deviceInMemory = newDeviceId();
    try { if (ls) ls.setItem(DEVICE_KEY, deviceInMemory); } catch (e) { /* kept in memory */ }
    return deviceInMemory;
  }

  /* ---- reading a snapshot ---------------------------------------------------------------- */

  function emptyEdits() {
    return {
      updatedAt: 0, q: {}, qAdd: [], ch: {}, chAdd: [], chDel: [], sec: {}, secAdd: [], secDel: [],
      order: null, secOrder: {}, kb: {},
    };
  }

  function editsOf(src) {
    const out = emptyEdits();
    if (!isRecord(src)) return out;
    out.updatedAt = num(src.updatedAt);
    for (const k of EDIT_MAPS) out[k] = isRecord(src[k]) ? copy(src[k]) : {};
    for (const k of EDIT_LISTS) out[k] = Array.isArray(src[k]) ? copy(src[k]) : [];
    out.order = Array.isArray(src.order) ? copy(src.order) : null;
    return out;
  }

  // A copy of a snapshot with every member in its expected form, or null for anything else.
  function normalize(snap) {
    if (!isRecord(snap) || snap.schema !== SCHEMA) return null;
    const progress = {};
    const from = isRecord(snap.progress) ? snap.progress : {};
    for (const kind of KINDS) progress[kind] = isRecord(own(from, kind)) ? copy(from[kind]) : {};
    return {
      schema: SCHEMA,
      device: str(snap.device),
      updatedAt: num(snap.updatedAt),
      library: { slug: isRecord(snap.library) ? str(snap.library.slug) : '' },
      progress,
      edits: editsOf(snap.edits),
    };
  }

  /* ---- collecting ------------------------------------------------------------------------ */

  const stampOf = (map, key, now) => {
    const t = own(map, key);
    return typeof t === 'number' && Number.isFinite(t) ? t : now;
  };

  /* snapshot({device, library: {slug} | slug, progress, ts, del, edits, picked}) */
  function snapshot(src) {
    const s = isRecord(src) ? src : {};
    const now = Date.now();
    const picked = isRecord(s.picked) ? s.picked : {};
    const values = isRecord(s.progress) ? s.progress : {};
    const progress = {};
    for (const kind of KINDS) {
      const out = {};
      progress[kind] = out;
      if (picked[kind] === false) continue;
      const map = own(values, kind);
      const ts = isRecord(s.ts) ? own(s.ts, kind) : undefined;
      const del = isRecord(s.del) ? own(s.del, kind) : undefined;
      if (isRecord(map)) for (const key of Object.keys(map)) put(out, key, { v: copy(map[key]), t: stampOf(ts, key, now) });
      if (isRecord(del)) for (const key of Object.keys(del)) if (del[key]) put(out, key, { t: stampOf(ts, key, now), d: 1 });
    }
    const slug = isRecord(s.library) && typeof s.library.slug === 'string' ? s.library.slug : str(s.slug);
    return {
      schema: SCHEMA,
      device: str(s.device) || deviceId(),
      updatedAt: now,
      library: { slug },
      progress,
      edits: picked.edits === false ? emptyEdits() : editsOf(s.edits),
    };
  }

  /* ---- merging --------------------------------------------------------------------------- */

  const deleted = (e) => !!(e.d || e.del);

  // The newer of two entries: later time, then a deletion over a live entry, then the greater
  // device id. Two devices with the same id (or none) would still disagree on a full tie, so the
  // greater JSON text decides last: every rule looks only at the two entries, never at which
  // side runs the merge.
  function newer(a, devA, b, devB) {
    if (!isRecord(b)) return isRecord(a) ? a : undefined;
    if (!isRecord(a)) return b;
    const ta = num(a.t);
    const tb = num(b.t);
    if (ta !== tb) return ta > tb ? a : b;
    if (deleted(a) !== deleted(b)) return deleted(a) ? a : b;
    if (devA !== devB) return devA > devB ? a : b;
    return JSON.stringify(a) >= JSON.stringify(b) ? a : b;
  }

  function mergeMap(a, devA, b, devB) {
    const out = {};
    const keys = Array.from(new Set(Object.keys(a).concat(Object.keys(b)))).sort();
    for (const key of keys) {
      const win = newer(own(a, key), devA, own(b, key), devB);
      if (win !== undefined) put(out, key, copy(win));
    }
    return out;
  }

  // Added questions by id, the newer entry of each id kept. They are listed by id, which grows
  // with the time a question was added: the order of the lists the two sides met in would
  // differ between the devices.
  function mergeAdded(a, devA, b, devB) {
    const byId = new Map();
    const meet = (list, dev) => {
      for (const e of list) {
        if (!isRecord(e) || typeof e.id !== 'string' || !e.id) continue;
        const had = byId.get(e.id);
        byId.set(e.id, had ? (newer(e, dev, had.e, had.dev) === e ? { e, dev } : had) : { e, dev });
      }
    };
    meet(a, devA);
    meet(b, devB);
    return Array.from(byId.keys()).sort().map((id) => copy(byId.get(id).e));
  }

  function structureOf(ed) {
    const out = {};
    for (const k of STRUCTURE) out[k] = ed[k];
    return out;
  }

  function mergeEdits(local, remote) {
    const sl = local.library.slug;
    const sr = remote.library.slug;
    if (sl && sr && sl !== sr) return local.edits;
    const a = local.edits;
    const b = remote.edits;
    let structural;
    if (a.updatedAt !== b.updatedAt) structural = b.updatedAt > a.updatedAt ? b : a;
    else if (local.device !== remote.device) structural = remote.device > local.device ? b : a;
    else structural = JSON.stringify(structureOf(b)) > JSON.stringify(structureOf(a)) ? b : a;
    const out = emptyEdits();
    for (const k of STRUCTURE) out[k] = copy(structural[k]);
    out.q = mergeMap(a.q, local.device, b.q, remote.device);
    out.kb = mergeMap(a.kb, local.device, b.kb, remote.device);
    out.qAdd = mergeAdded(a.qAdd, local.device, b.qAdd, remote.device);
    out.updatedAt = structural.updatedAt;
    return out;
  }

  function merge(localSnap, remoteSnap) {
    const local = normalize(localSnap);
    const remote = normalize(remoteSnap);
    if (!local || !remote) return local || remote;
    const progress = {};
    for (const kind of KINDS) progress[kind] = mergeMap(local.progress[kind], local.device, remote.progress[kind], remote.device);
    return {
      schema: SCHEMA,
      device: local.device || deviceId(),
      updatedAt: Math.max(local.updatedAt, remote.updatedAt),
      library: { slug: local.library.slug || remote.library.slug },
      progress,
      edits: mergeEdits(local, remote),
    };
  }

  /* ---- splitting ------------------------------------------------------------------------- */

  function progressOf(snap) {
    const s = normalize(snap);
    const out = {};
    const stamps = {};
    const tombs = {};
    for (const kind of KINDS) {
      const values = {};
      const ts = {};
      const del = {};
      const entries = s ? s.progress[kind] : {};
      for (const key of Object.keys(entries)) {
        const e = entries[key];
        if (!isRecord(e)) continue;
        put(ts, key, num(e.t));
        if (deleted(e)) put(del, key, 1);
        else if (e.v !== undefined) put(values, key, copy(e.v));
      }
      out[kind] = values;
      stamps[kind] = ts;
      tombs[kind] = del;
    }
    out.ts = stamps;
    out.del = tombs;
    return out;
  }

  function filename(device) {
    const id = str(device === undefined ? deviceId() : device).replace(/[^A-Za-z0-9_-]/g, '').slice(-12);
    return 'quorvane-sync-' + id + '-' + root.MirCoreSrs.dayKey(Date.now()) + '.json';
  }

  root.SYNC = { SCHEMA, deviceId, snapshot, merge, progressOf, filename };
})(typeof window !== 'undefined' ? window : globalThis);
