'use strict';
// SYNC: collecting a snapshot, merging two of them so that the newest change wins whichever device
// merges, and splitting the result back into the maps of the study state.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');
const { FakeStorage } = require('../helpers/storage');

const NOW = new Date(2024, 4, 6, 23, 30).getTime(); // a local date: 2024-05-06

// Date.now() and new Date() read the given instant.
function fixedDate(at) {
  return class extends Date {
    constructor(...args) { super(...(args.length ? args : [at])); }
    static now() { return at; }
  };
}

function sync({ storage = new FakeStorage(), now = NOW } = {}) {
  return loadPage({ scripts: ['core/model.js', 'core/srs.js', 'core/sync.js'], storage, globals: { Date: fixedDate(now) } }).SYNC;
}

const SYNC = sync();
const KINDS = ['ans', 'fav', 'notes', 'marks', 'hl'];

// A valid snapshot from a few progress entries and edits.
function snap(device, progress = {}, edits = {}, extra = {}) {
  const p = {};
  for (const k of KINDS) p[k] = progress[k] || {};
  return Object.assign({ schema: 'quorvane-sync/v1', device, updatedAt: 1, library: { slug: 'net' }, progress: p,
    edits: Object.assign({ updatedAt: 0, q: {}, qAdd: [], ch: {}, chAdd: [], chDel: [], sec: {}, secAdd: [], secDel: [],
      order: null, secOrder: {}, kb: {} }, edits) }, extra);
}

// The merged entry of one answer both ways round: the two devices must agree.
function bothWays(local, remote) {
  const ab = plain(SYNC.merge(local, remote));
  const ba = plain(SYNC.merge(remote, local));
  assert.deepEqual(ab.progress, ba.progress, 'both devices reach the same progress');
  return ab.progress.ans.q1;
}

test('the newer entry wins on both devices', () => {
  const cases = [
    { name: 'later time', l: { v: 'A', t: 100 }, r: { v: 'B', t: 200 }, want: { v: 'B', t: 200 } },
    { name: 'later time, local side', l: { v: 'A', t: 300 }, r: { v: 'B', t: 200 }, want: { v: 'A', t: 300 } },
    { name: 'deletion at the same time', l: { t: 100, d: 1 }, r: { v: 'B', t: 100 }, want: { t: 100, d: 1 } },
    { name: 'deletion written as del', l: { v: 'A', t: 100 }, r: { t: 100, del: 1 }, want: { t: 100, del: 1 } },
    { name: 'same time, greater device', l: { v: 'A', t: 100 }, r: { v: 'B', t: 100 }, dl: 'd_a', dr: 'd_b', want: { v: 'B', t: 100 } },
    { name: 'same time, same device', l: { v: 'A', t: 100 }, r: { v: 'B', t: 100 }, dl: 'd_a', dr: 'd_a', want: { v: 'B', t: 100 } },
    { name: 'missing time counts as 0', l: { v: 'A' }, r: { v: 'B', t: 1 }, want: { v: 'B', t: 1 } },
    { name: 'text time counts as 0', l: { v: 'A', t: '500' }, r: { v: 'B', t: 1 }, want: { v: 'B', t: 1 } },
    { name: 'only one side', l: { v: 'A', t: 5 }, r: undefined, want: { v: 'A', t: 5 } },
  ];
  for (const c of cases) {
    const local = snap(c.dl || 'd_a', { ans: c.l ? { q1: c.l } : {} });
    const remote = snap(c.dr || 'd_b', { ans: c.r ? { q1: c.r } : {} });
    assert.deepEqual(bothWays(local, remote), c.want, c.name);
  }
});

test('merge keeps the local device and slug, the later time, and changes neither argument', () => {
  const local = snap('d_a', { fav: { q1: { v: 1, t: 5 } } }, {}, { updatedAt: 10, library: { slug: '' } });
  const remote = snap('d_b', { fav: { q2: { v: 1, t: 6 } } }, {}, { updatedAt: 20, library: { slug: 'os' } });
  const before = [structuredClone(local), structuredClone(remote)];
  const m = plain(SYNC.merge(local, remote));
  assert.deepEqual([local, remote], before);
  assert.equal(m.device, 'd_a');
  assert.equal(m.updatedAt, 20);
  assert.deepEqual(m.library, { slug: 'os' });
  assert.deepEqual(Object.keys(m.progress.fav), ['q1', 'q2']);
  assert.deepEqual(Object.keys(m), ['schema', 'device', 'updatedAt', 'library', 'progress', 'edits']);
});

test('a side that is no snapshot yields the other one, normalised', () => {
  const good = snap('d_a', { ans: { q1: { v: 'A', t: 1 } } });
  good.progress.hl = 'not a map';
  good.edits.order = 'x';
  good.edits.chDel = {};
  delete good.updatedAt;
  for (const bad of [null, 'text', [], { schema: 'quorvane-sync/v2' }, { progress: {} }]) {
    for (const m of [SYNC.merge(good, bad), SYNC.merge(bad, good)]) {
      const p = plain(m);
      assert.equal(p.updatedAt, 0);
      assert.deepEqual(p.progress.hl, {});
      assert.equal(p.edits.order, null);
      assert.deepEqual(p.edits.chDel, []);
      assert.deepEqual(p.progress.ans, { q1: { v: 'A', t: 1 } });
    }
  }
  assert.equal(SYNC.merge(null, { schema: 'x' }), null);
});

test('edits: structure from one side whole, patches and added questions entry by entry', () => {
  const local = snap('d_a', {}, {
    updatedAt: 100, ch: { 0: { name: '本地章' } }, chDel: ['2'], order: ['1', '0'],
    q: { 1: { stem: '本地', t: 50 }, 2: { t: 90, del: 1 } },
    qAdd: [{ id: 'u_q_b', stem: '本地 b', t: 10 }, { id: 'u_q_c', stem: '只在本地', t: 10 }, { stem: '没有 id' }],
    kb: { 'plate:os': { name: '本地', t: 5 } },
  });
  const remote = snap('d_b', {}, {
    updatedAt: 200, ch: { 1: { name: '远端章' } }, chAdd: [{ id: 'u:x', name: '新' }],
    q: { 1: { stem: '远端', t: 40 }, 2: { stem: '远端改', t: 90 } },
    qAdd: [{ id: 'u_q_a', stem: '只在远端', t: 1 }, { id: 'u_q_b', stem: '远端 b', t: 20 }],
    kb: { 'plate:os': { name: '远端', t: 6 } },
  });
  for (const m of [SYNC.merge(local, remote), SYNC.merge(remote, local)]) {
    const e = plain(m).edits;
    assert.deepEqual([e.ch, e.chAdd, e.chDel, e.order, e.updatedAt], [{ 1: { name: '远端章' } }, [{ id: 'u:x', name: '新' }], [], null, 200]);
    assert.deepEqual(e.q, { 1: { stem: '本地', t: 50 }, 2: { t: 90, del: 1 } });
    assert.deepEqual(e.qAdd.map((a) => a.stem), ['只在远端', '远端 b', '只在本地']);
    assert.deepEqual(e.kb['plate:os'].name, '远端');
  }
});

test('edits of another subject leave the local edits unchanged', () => {
  const local = snap('d_a', {}, { updatedAt: 1, ch: { 0: { name: '本地' } } }, { library: { slug: 'net' } });
  const remote = snap('d_b', {}, { updatedAt: 9, ch: { 0: { name: '远端' } }, q: { 1: { stem: 'x', t: 9 } } }, { library: { slug: 'os' } });
  assert.deepEqual(plain(SYNC.merge(local, remote)).edits, plain(local.edits));
  // An unnamed side takes part in the merge.
  remote.library.slug = '';
  assert.deepEqual(plain(SYNC.merge(local, remote)).edits.ch, { 0: { name: '远端' } });
});

/* ---- property: order-independent and idempotent ------------------------------------------ */

// mulberry32: a small generator, seeded so that a failure can be replayed.
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function randomSnapshot(r, slug) {
  const pick = (list) => list[Math.floor(r() * list.length)];
  // Few keys, devices and times, so that the two sides share keys and tie often.
  const device = pick(['d_a', 'd_b', 'd_b', '']);
  const entry = () => (r() < 0.3 ? { t: pick([1, 2, 3]), d: 1 } : { v: pick(['A', 'B', 1, { text: 'n' }, [1, 2]]), t: pick([1, 2, 3]) });
  const map = (keys) => {
    const out = {};
    for (const k of keys) if (r() < 0.6) out[k] = entry();
    return out;
  };
  const progress = {};
  for (const k of KINDS) progress[k] = map(['1', '2', '3', 'x|0-1']);
  // Added questions carry ids that grow with the time they were added, as the page makes them.
  const qAdd = ['u_q_1', 'u_q_2', 'u_q_3'].filter(() => r() < 0.5).map((id) => ({ id, stem: pick(['s', 't']), t: pick([1, 2]) }));
  const edits = {
    updatedAt: pick([0, 5, 9]), q: map(['1', '2', '3']), qAdd, ch: r() < 0.5 ? { 0: { name: pick(['甲', '乙']) } } : {},
    chAdd: [], chDel: r() < 0.3 ? ['1'] : [], sec: {}, secAdd: [], secDel: [], order: r() < 0.3 ? ['1', '0'] : null,
    secOrder: {}, kb: map(['plate:a', 'case:pred:0']),
  };
  return { schema: 'quorvane-sync/v1', device, updatedAt: pick([1, 2, 3]), library: { slug }, progress, edits };
}

test('merge is order-independent and idempotent over random snapshot pairs', () => {
  const r = rng(20240506);
  for (let i = 0; i < 300; i++) {
    const a = randomSnapshot(r, i % 3 ? 'net' : '');
    const b = randomSnapshot(r, i % 2 ? 'net' : '');
    const ab = plain(SYNC.merge(a, b));
    const ba = plain(SYNC.merge(b, a));
    const agreed = (m) => ({ updatedAt: m.updatedAt, progress: m.progress, edits: m.edits });
    assert.deepEqual(agreed(ab), agreed(ba), 'pair ' + i + ': ' + JSON.stringify([a, b]));
    if (a.device) assert.deepEqual(plain(SYNC.merge(a, a)), a, 'merge(a, a) = a for snapshot ' + i);
    assert.deepEqual(plain(SYNC.merge(ab, ab)), ab, 'a merged snapshot merged with itself ' + i);
    assert.deepEqual(plain(SYNC.merge(ab, b)), ab, 'merging the remote side again changes nothing ' + i);
  }
});

/* ---- collecting and splitting ------------------------------------------------------------ */

test('snapshot collects values with their stamps, tombstones over values, and the picked kinds', () => {
  const s = plain(SYNC.snapshot({
    device: 'd_me', slug: 'net',
    progress: { ans: { 1: 'A', 2: 'B' }, fav: { 1: 1 }, notes: { 'n|1': { text: '笔记' } }, marks: {}, hl: {} },
    ts: { ans: { 1: 100, 2: 200 }, fav: {} },
    del: { ans: { 2: 1, 3: 1, 4: 0 } },
    edits: { v: 1, pack: { slug: 'x' }, updatedAt: 7, ch: { 0: { name: '改' } }, q: 'broken' },
    picked: { fav: false },
  }));
  assert.deepEqual(Object.keys(s), ['schema', 'device', 'updatedAt', 'library', 'progress', 'edits']);
  assert.deepEqual([s.schema, s.device, s.updatedAt, s.library], ['quorvane-sync/v1', 'd_me', NOW, { slug: 'net' }]);
  assert.deepEqual(s.progress.ans, { 1: { v: 'A', t: 100 }, 2: { t: 200, d: 1 }, 3: { t: NOW, d: 1 } });
  assert.deepEqual(s.progress.fav, {}, 'a kind not picked is left out');
  assert.deepEqual(s.progress.notes, { 'n|1': { v: { text: '笔记' }, t: NOW } });
  assert.equal('v' in s.edits || 'pack' in s.edits, false, 'the overlay version and the package record stay home');
  assert.deepEqual([s.edits.updatedAt, s.edits.ch, s.edits.q, s.edits.order], [7, { 0: { name: '改' } }, {}, null]);

  const none = plain(SYNC.snapshot({ library: { slug: 'os' }, slug: 'net', edits: { ch: { 0: { name: 'x' } } }, picked: { edits: false } }));
  assert.equal(none.library.slug, 'os', 'library.slug before slug');
  assert.deepEqual(none.edits.ch, {});
  assert.match(none.device, /^d_/, 'this device when none is given');
});

test('progressOf splits a snapshot into values, stamps and tombstones', () => {
  const s = snap('d_a', {
    ans: { q1: { v: 'A', t: 100 }, q2: { t: 100, d: 1 }, q3: { v: 'C' }, q4: 'not an entry' },
    hl: { 'b|1': { v: [{ s: 0, e: 3 }], t: 7 } },
  });
  const p = plain(SYNC.progressOf(s));
  assert.deepEqual(Object.keys(p), ['ans', 'fav', 'notes', 'marks', 'hl', 'ts', 'del']);
  assert.deepEqual(p.ans, { q1: 'A', q3: 'C' });
  assert.deepEqual(p.ts.ans, { q1: 100, q2: 100, q3: 0 });
  assert.deepEqual(p.del.ans, { q2: 1 });
  assert.deepEqual([p.hl, p.ts.hl, p.del.hl, p.fav], [{ 'b|1': [{ s: 0, e: 3 }] }, { 'b|1': 7 }, {}, {}]);
  // The merged tombstone of the same time gives no value.
  const m = SYNC.merge(snap('d_a', { ans: { q1: { t: 100, d: 1 } } }), snap('d_b', { ans: { q1: { v: 'B', t: 100 } } }));
  const split = plain(SYNC.progressOf(m));
  assert.deepEqual([split.ans, split.ts.ans, split.del.ans], [{}, { q1: 100 }, { q1: 1 }]);
  assert.deepEqual(plain(SYNC.progressOf({ schema: 'other' })).ans, {});
});

test('the device id is made once, kept in local storage, or in memory when storage refuses', () => {
  const storage = new FakeStorage();
  const s = sync({ storage });
  const id = s.deviceId();
  assert.match(id, /^d_[0-9a-z]+[0-9a-z]{6}$/);
  assert.equal(id.slice(2, -6), NOW.toString(36));
  assert.equal(storage.getItem('quorvane_device'), id);
  assert.equal(s.deviceId(), id);
  assert.equal(sync({ storage }).deviceId(), id, 'a later page run reads the stored id');

  const refusing = new FakeStorage();
  refusing.failWrites = true;
  const p = sync({ storage: refusing });
  const kept = p.deviceId();
  assert.equal(p.deviceId(), kept);
  assert.equal(refusing.getItem('quorvane_device'), null);
});

test('filename: the cleaned last 12 characters of the device id and the local date', () => {
  const cases = [
    ['d_x/y', 'quorvane-sync-d_xy-2024-05-06.json'],
    ['d_lmnopqrstuvwxyz123', 'quorvane-sync-rstuvwxyz123-2024-05-06.json'],
    ['设备 d_a.b-c', 'quorvane-sync-d_ab-c-2024-05-06.json'],
    ['', 'quorvane-sync--2024-05-06.json'],
  ];
  for (const [device, want] of cases) assert.equal(SYNC.filename(device), want, device);
  // Late in the evening the local date, not the UTC one, even where they differ.
  const late = new Date(2024, 11, 31, 23, 59).getTime();
  assert.equal(sync({ now: late }).filename('d_a'), 'quorvane-sync-d_a-2024-12-31.json');
});
