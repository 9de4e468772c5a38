'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { IDBFactory } = require('fake-indexeddb');
const { loadPage, plain } = require('../helpers/page');
const { FakeStorage, failingIndexedDB } = require('../helpers/storage');
const { fakeBridge, fakeDurable } = require('../helpers/bridge');

// One page's subject store as the application script builds it, over the given platform.
function page({ bridge = fakeBridge(), indexedDB = new IDBFactory(), storage = new FakeStorage(), order = [], now } = {}) {
  const win = loadPage({ indexedDB, storage });
  const S = win.MirCoreState.create();
  S.order = order;
  const runtime = win.MirCore.createRuntime({ base: win.BANK, more: win.BANKS, kb: win.KB, S });
  const store = win.AGENT.createSubjectStore({
    S, runtime, kb: win.KB, durable: bridge ? fakeDurable(bridge) : null, indexedDB, storage, now,
  });
  return { win, S, runtime, store, bridge, indexedDB, storage };
}

function pack(win, sid, extra = {}) {
  const bank = { chapters: [{ name: 'c', sections: [{ name: 's', count: 2 }] }], questions: [[1], [2]], meta: { category: ' 网络 ', title: sid } };
  const kb = { meta: { slug: sid, counts: { cases: 3 } }, plates: [{ id: sid + '-p' }], kg: {}, cases: { pred: [{ q: 1 }] }, rk: { chapters: [], essays: [] }, ...extra };
  return win.AGENT.buildSubject(sid.toUpperCase(), bank, kb, []);
}

const record = (sid) => ({ sid, subject: { id: sid, name: sid, domain: 'it' }, bank: { chapters: [], questions: [], meta: {} }, kb: { plates: [], rk: { chapters: [] } } });

async function idbPut(factory, rec) {
  const probe = loadPage({ indexedDB: factory });
  await probe.MirCore.idbStore({ factory, name: 'quorvane_custom_v1', store: 'subjects', keyPath: 'sid' }).put(rec);
}

test('generation runs add up their cost, rounded after each run', async () => {
  let clock = 1000;
  const { win, S, store, bridge } = page({ now: () => clock++ });
  S.ai.model = 'deepseek-reasoner';
  const p = pack(win, 'net');
  const spentAfter = [];
  const runs = [
    { calls: 3, promptTokens: 10, completionTokens: 5, cost: 0.012345, model: 'deepseek-chat' },
    { calls: 1, promptTokens: 1, completionTokens: 1, cost: 0.00006 },
    { calls: 0, promptTokens: 0, completionTokens: 9 },
    { calls: 1, promptTokens: 1000000, completionTokens: 1000000 },
    { calls: 1, promptTokens: 0, cost: 'n/a' },
  ];
  for (const usage of runs) {
    assert.equal(await store.saveCustomSubject(p, { usage, topic: '网络', level: 'custom' }), true);
    spentAfter.push(store.SUBJECT_META.net.spent);
  }
  assert.deepEqual(spentAfter, [0.0123, 0.0124, 0.0124, 9.0124, 9.0124],
    'a run without calls or prompt tokens adds nothing; a missing cost comes from the price of the model');
  const rec = JSON.parse(bridge.files.get('subjects/net'));
  assert.deepEqual(Object.keys(rec), ['sid', 'subject', 'bank', 'kb', 'topic', 'sources', 'level', 'select', 'cases',
    'category', 'description', 'spent', 'runs', 'usage', 'updatedAt']);
  assert.equal(rec.runs.length, 4);
  assert.deepEqual(rec.runs[2], { at: rec.runs[2].at, model: 'deepseek-reasoner', cost: 9, promptTokens: 1000000, completionTokens: 1000000, calls: 1 });
  assert.deepEqual(rec.usage, { calls: 1, promptTokens: 0, cost: 0, model: 'deepseek-reasoner' });
  assert.deepEqual([rec.topic, rec.level, rec.select, rec.cases, rec.category], ['网络', 'custom', 2, 3, '网络']);
  assert.ok(store.CUSTOM_SIDS.has('net'));
});

test('the run list keeps the last 20; the total keeps counting the dropped ones', async () => {
  const { win, store } = page();
  const p = pack(win, 'net');
  for (let i = 1; i <= 21; i++) await store.saveCustomSubject(p, { usage: { calls: 1, cost: 0.5, promptTokens: i } });
  const meta = store.SUBJECT_META.net;
  assert.equal(meta.runs.length, 20);
  assert.equal(meta.runs[0].promptTokens, 2, 'the oldest went');
  assert.equal(meta.spent, 10.5);
  await store.saveCustomSubject(p, { topic: 'again', select: 'x' });
  assert.equal(store.SUBJECT_META.net.spent, 10.5, 'a save without usage keeps the total');
  assert.equal(store.SUBJECT_META.net.select, 0, 'a non-numeric count counts as 0');
});

test('rounding is half up on the decimal amount', async () => {
  const { win, store } = page();
  await store.saveCustomSubject(pack(win, 'r'), { usage: { calls: 1, cost: 1.00005 } });
  assert.equal(store.SUBJECT_META.r.spent, 1.0001);
});

test('a record goes to the desktop file, else IndexedDB; a failure of both is reported', async () => {
  const cases = [
    { name: 'desktop', bridge: true, idb: true, result: true, where: 'file' },
    { name: 'desktop write fails', bridge: true, fail: true, idb: true, result: true, where: 'idb' },
    { name: 'no desktop', bridge: false, idb: true, result: true, where: 'idb' },
    { name: 'both fail', bridge: true, fail: true, idb: false, result: false, where: 'none' },
    { name: 'no desktop, no IndexedDB', bridge: false, idb: false, result: false, where: 'none' },
  ];
  for (const c of cases) {
    const bridge = c.bridge ? fakeBridge() : null;
    if (c.fail) bridge.failing.add('subject_write');
    const indexedDB = c.idb ? new IDBFactory() : failingIndexedDB();
    const { win, store } = page({ bridge, indexedDB });
    assert.equal(await store.saveCustomSubject(pack(win, 'net'), {}), c.result, c.name);
    assert.ok(store.CUSTOM_SIDS.has('net'), c.name + ': custom for this run either way');
    const inFile = !!(bridge && bridge.files.has('subjects/net'));
    const inIdb = c.idb && !!(await page({ bridge: null, indexedDB }).store.subjectGet('net'));
    assert.equal(inFile ? 'file' : inIdb ? 'idb' : 'none', c.where, c.name);
  }
  const { store } = page();
  assert.equal(await store.subjectPut({ bank: {} }), false, 'no sid');
});

test('start-up: migrate old IndexedDB records, load every record, order the cards', async () => {
  const bridge = fakeBridge();
  const indexedDB = new IDBFactory();
  await idbPut(indexedDB, record('a'));
  await idbPut(indexedDB, { sid: 'half', bank: {} });
  bridge.files.set('subjects/c', JSON.stringify(record('c')));
  bridge.files.set('subjects/b', JSON.stringify({ ...record('b'), topic: 'T', select: 0, spent: 'x', sources: 'no' }));
  bridge.files.set('subjects/broken', '{"sid":');
  const { store, runtime, S, win } = page({ bridge, indexedDB, order: ['b', 'a'] });

  await store.bankLoad();
  await store.migrateSubjectsToDisk();
  assert.ok(bridge.files.has('subjects/a'), 'a record missing on disk is written once');
  assert.ok(!bridge.files.has('subjects/half'), 'an incomplete record is not');
  await store.loadCustomSubjects();
  store.applySubNames();
  assert.deepEqual(plain(store.SUBJECTS).map((s) => s.id), ['b', 'a', 'c'], 'saved order first, new ones after');
  assert.equal(store.SUBJECTS, win.KB.meta.subjects);
  assert.deepEqual([...store.CUSTOM_SIDS].sort(), ['a', 'b', 'c']);
  assert.ok(runtime.BANK_MORE.c);
  assert.deepEqual(plain(store.SUBJECT_META.b), {
    topic: 'T', sources: [], level: 'detail', select: 0, cases: 0, category: '', description: '',
    subject: '', title: '', spent: 0, runs: [], usage: null,
  });
  assert.equal(store.SUBJECT_META.a.topic, 'a', 'no topic: the subject name');
  S.subject = 'zz';
  assert.equal(store.subjectId(), 'b', 'an unknown current subject falls back to the first');
  S.subject = 'c';
  assert.equal(store.subjectId(), 'c');
  assert.equal(store.subjectName('nope'), '学习资料');
  assert.equal(store.subjectName(''), 'c');
});

test('a record whose id the desktop store refuses still comes back at the next start', async () => {
  const bridge = fakeBridge();
  const indexedDB = new IDBFactory();
  const first = page({ bridge, indexedDB });
  assert.equal(await first.store.subjectPut(record('旧.id')), true, 'kept in IndexedDB');
  const next = page({ bridge, indexedDB });
  await next.store.loadCustomSubjects();
  assert.deepEqual(plain(next.store.SUBJECTS).map((s) => s.id), ['旧.id']);
});

test('without the desktop the store is IndexedDB, and a failing IndexedDB gives nothing', async () => {
  const indexedDB = new IDBFactory();
  await idbPut(indexedDB, record('x'));
  const { store } = page({ bridge: null, indexedDB });
  assert.deepEqual(plain(await store.subjectAll()).map((r) => r.sid), ['x']);
  await store.subjectDel('x');
  assert.deepEqual(plain(await store.subjectAll()), []);
  const none = page({ bridge: null, indexedDB: failingIndexedDB() });
  assert.deepEqual(plain(await none.store.subjectAll()), []);
  assert.equal(await none.store.subjectGet('x'), null);
  await none.store.migrateSubjectsToDisk();
});

test('subjectDel removes the file and the IndexedDB record', async () => {
  const bridge = fakeBridge();
  const indexedDB = new IDBFactory();
  await idbPut(indexedDB, record('x'));
  bridge.files.set('subjects/x', JSON.stringify(record('x')));
  const { store } = page({ bridge, indexedDB });
  await store.subjectDel('x');
  assert.ok(!bridge.files.has('subjects/x'));
  assert.equal(await page({ bridge: null, indexedDB }).store.subjectGet('x'), null);
});

test('renames live in local storage; hidden built-in subjects stay removed', () => {
  const storage = new FakeStorage({ quorvane_subnames_v1: JSON.stringify({ a: '  甲  ', gone: '旧', b: ' ' }) });
  const { store, S } = page({ storage });
  store.SUBJECTS.push({ id: 'a', name: 'A' }, { id: 'b', name: 'B' }, { id: 'h', name: 'H' });
  S.hidden = ['h'];
  store.hideRemoved();
  store.applySubNames();
  assert.deepEqual(plain(store.SUBJECTS).map((s) => s.name), ['甲', 'B']);
  assert.equal(store.renameSubject('b', '   '), false, 'an empty name is refused');
  assert.equal(store.renameSubject('zz', '名'), false);
  assert.equal(store.renameSubject('b', ' 乙 '), true);
  assert.deepEqual(JSON.parse(storage.getItem('quorvane_subnames_v1')), { a: '  甲  ', gone: '旧', b: '乙' });
  storage.failWrites = true;
  assert.equal(store.renameSubject('a', '丙'), true, 'refused by storage: holds until the page is loaded again');
  assert.equal(store.subjectName('a'), '丙');
  storage.map.set('quorvane_subnames_v1', '[1]');
  assert.deepEqual(plain(store.subNamesLoad()), {});
});

test('bankLoad takes a valid snapshot from the blob, else from IndexedDB', async () => {
  const valid = { base: { chapters: [], questions: [[1]] }, more: { x: { chapters: [], questions: [] } } };
  const bridge = fakeBridge();
  bridge.files.set('blobs/bank.current', JSON.stringify({ base: { chapters: [], questions: [] } }));
  const indexedDB = new IDBFactory();
  const probe = loadPage({ indexedDB });
  await probe.MirCore.idbStore({ factory: indexedDB, name: 'quorvane_bank_v1', store: 'bank' }).put(valid, 'current');
  const { store, runtime } = page({ bridge, indexedDB });
  await store.bankLoad();
  assert.equal(plain(runtime.BANK_BASE).questions.length, 1, 'an empty blob snapshot is ignored');
  assert.ok(runtime.BANK_MORE.x);
  assert.equal(store.bankUse({ base: { chapters: {} } }), false);
  assert.equal(store.bankValid(null), false);
  const none = page({ bridge: null, indexedDB: failingIndexedDB() });
  await none.store.bankLoad();
  assert.equal(none.runtime.BANK_BASE, none.win.BANK, 'the built-in bank stays');
});

test('purgeSubject removes a subject\'s bank, papers and material but not its entry', () => {
  const { win, store, runtime, S } = page();
  const a = pack(win, 'a');
  store.applySubject(a);
  store.applySubject(pack(win, 'b'));
  S.exam.a = [{ id: 'e' }];
  store.purgeSubject('a');
  const KB = win.KB;
  assert.equal(runtime.BANK_MORE.a, undefined);
  assert.equal(S.exam.a, undefined);
  assert.deepEqual(plain(KB.plates).map((p) => p.id), ['b-p']);
  assert.deepEqual(plain(KB.cases.pred).map((c) => c.sid), ['b']);
  assert.equal(KB.meta.essayBy.a, undefined);
  assert.deepEqual(plain(store.SUBJECTS).map((s) => s.id), ['a', 'b'], 'the caller removes the entry');
  assert.equal(store.kbCaseCount(a.kb), 3);
  assert.equal(store.kbCaseCount({ cases: { pred: [1], fill: [], ai: [2, 3], plate: { p: [4] } } }), 4);
  assert.equal(store.bankChoiceCount(null), 0);
});
