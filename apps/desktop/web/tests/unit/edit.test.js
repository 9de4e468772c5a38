'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');
const { FakeStorage, failingIndexedDB } = require('../helpers/storage');
const { fakeBridge, fakeDurable, blobName } = require('../helpers/bridge');
// Saves are not awaited by the page: wait until a store holds what is expected.
const { until } = require('../helpers/wait');

// A page with the desktop blob hook wired as the application script wires it.
function page({ indexedDB, storage = new FakeStorage(), bridge = fakeBridge() } = {}) {
  const win = loadPage({ indexedDB, storage });
  if (bridge) win.MirEditDurable = win.EDIT.durableHook(fakeDurable(bridge), blobName);
  return { win, EDIT: win.EDIT, storage, bridge };
}

const question = (id, ci, si) => [id, ci, si, '题干' + id, '', ['<p>A</p>', '<p>B</p>'], 'A', '', '单选'];
function bank() {
  return {
    chapters: [
      { name: '第一章', sections: [{ name: '1.1', count: 2 }, { name: '1.2', count: 1 }] },
      { name: '第二章', sections: [{ name: '2.1', count: 1 }] },
      { name: '第三章', sections: [{ name: '3.1', count: 2 }] },
    ],
    questions: [question(1, 0, 0), question(2, 0, 0), question(3, 0, 1), question(4, 1, 0), question(5, 2, 0), question(6, 2, 0)],
    meta: { sid: 'net' },
  };
}
const layout = (b) => plain(b.chapters).map((c) => c.name + '[' + c.sections.map((s) => s.name + ':' + s.count).join(',') + ']');
const where = (b) => plain(b.questions).map((q) => q[0] + '@' + q[1] + '.' + q[2]);
const blobOf = (bridge, sid) => JSON.parse(bridge.files.get('blobs/' + blobName('edit-', sid)) || 'null');
const blobHas = (bridge, sid, f) => () => { const b = blobOf(bridge, sid); return !!b && f(b); };
const recordOf = (win, factory, sid) => win.MirCore.idbStore({ factory, name: 'quorvane_edit_v1', store: 'edits' }).get(sid);

test('bank edits, each against the untouched bank', async (t) => {
  const cases = [
    { name: 'no edit: the very same bank', edit: () => {}, same: true },
    {
      name: 'renaming chapter 0 only', edit: (E) => E.chRename('net', '0', '  新名字 '),
      layout: ['新名字[1.1:2,1.2:1]', '第二章[2.1:1]', '第三章[3.1:2]'],
      where: ['1@0.0', '2@0.0', '3@0.1', '4@1.0', '5@2.0', '6@2.0'],
    },
    {
      name: 'deleting base chapter 1 of three', edit: (E) => E.chDelete('net', '1'),
      layout: ['第一章[1.1:2,1.2:1]', '第三章[3.1:2]'], where: ['1@0.0', '2@0.0', '3@0.1', '5@1.0', '6@1.0'],
    },
    {
      name: 'moving a section down is an edit by itself', edit: (E, b) => E.secMove('net', '0', '0', 1, b),
      layout: ['第一章[1.2:1,1.1:2]', '第二章[2.1:1]', '第三章[3.1:2]'],
      where: ['1@0.1', '2@0.1', '3@0.0', '4@1.0', '5@2.0', '6@2.0'],
    },
    {
      name: 'moving a chapter up', edit: (E, b) => E.chMove('net', '2', -1, b),
      layout: ['第一章[1.1:2,1.2:1]', '第三章[3.1:2]', '第二章[2.1:1]'],
      where: ['1@0.0', '2@0.0', '3@0.1', '4@2.0', '5@1.0', '6@1.0'],
    },
    {
      name: 'an added question in an added section, then the section deleted',
      edit: (E) => { const s = E.secAdd('net', '1', ''); E.qAdd('net', '1', s, { stem: '新题' }); E.secDelete('net', '1', s); },
      layout: ['第一章[1.1:2,1.2:1]', '第二章[2.1:1]', '第三章[3.1:2]'],
      where: ['1@0.0', '2@0.0', '3@0.1', '4@1.0', '5@2.0', '6@2.0'],
    },
    {
      name: 'an added chapter with an added section and question',
      edit: (E) => { const c = E.chAdd('net', ' '); const s = E.secAdd('net', c, '第一节'); E.qAdd('net', c, s, { answer: 'B' }); },
      layout: ['第一章[1.1:2,1.2:1]', '第二章[2.1:1]', '第三章[3.1:2]', '新章节[第一节:1]'],
      added: { at: [3, 0], answer: 'B', type: '单选' },
    },
    {
      name: 'deleting a base section and renaming another',
      edit: (E) => { E.secDelete('net', '0', '0'); E.secRename('net', '2', '0', '改名'); E.secRename('net', '2', '0', '  '); },
      layout: ['第一章[1.2:1]', '第二章[2.1:1]', '第三章[改名:2]'], where: ['3@0.0', '4@1.0', '5@2.0', '6@2.0'],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const { EDIT } = page();
      const base = bank();
      const before = JSON.stringify(base);
      c.edit(EDIT, base);
      const out = EDIT.applyBank(base, 'net');
      assert.equal(JSON.stringify(base), before, 'the base is never changed');
      if (c.same) { assert.equal(out, base); assert.equal(out.tokens, undefined); return; }
      assert.ok(out.tokens, 'an edited bank carries tokens');
      assert.equal(out.meta, base.meta);
      if (c.layout) assert.deepEqual(layout(out), c.layout);
      if (c.where) assert.deepEqual(where(out), c.where);
      if (c.added) {
        const q = plain(out.questions).find((x) => String(x[0]).startsWith('u_q_'));
        assert.deepEqual([q[1], q[2], q[6], q[8]], [...c.added.at, c.added.answer, c.added.type]);
      }
    });
  }
});

test('question patches: edit, delete, edit again, restore', async () => {
  const { EDIT, bridge } = page();
  const base = bank();
  await EDIT.load('net');
  EDIT.qSet('net', 2, { stem: '<p>改</p>', options: ['x', 'y'], answer: 'B', difficulty: '难', del: 1 });
  let q = plain(EDIT.applyBank(base, 'net').questions).find((x) => x[0] === 2);
  assert.deepEqual(q, [2, 0, 0, '<p>改</p>', '', ['x', 'y'], 'B', '', '单选']);
  EDIT.qDelete('net', 2);
  assert.equal(plain(EDIT.applyBank(base, 'net').questions).find((x) => x[0] === 2), undefined);
  assert.equal(EDIT.qEdited('net', 2), true);
  EDIT.qSet('net', 2, { analysis: '解析' });
  q = plain(EDIT.applyBank(base, 'net').questions).find((x) => x[0] === 2);
  assert.deepEqual([q[3], q[7]], ['<p>改</p>', '解析'], 'editing a deleted question brings it back with the edit');
  EDIT.qRestore('net', 2);
  assert.equal(EDIT.qEdited('net', 2), false);
  assert.equal(EDIT.hasEdits('net'), false);
  assert.equal(EDIT.applyBank(base, 'net'), base, 'only a restored patch: the unedited bank');
  assert.deepEqual(Object.keys(EDIT.overlay('net').q['2']).sort(), ['r', 't'], 'the {t, r} patch stays');
  EDIT.qSet('net', 999, { stem: 'x' });
  assert.equal(EDIT.applyBank(base, 'net').questions.length, 6, 'a patch for an unknown id is kept but never applied');
  EDIT.qSet('net', '__proto__', { stem: 'p' });
  assert.equal(Object.getPrototypeOf(EDIT.overlay('net').q), null);
  await until(blobHas(bridge, 'net', (b) => b.q['999'] && b.q['999'].stem === 'x'), 'every operation is saved');
});

test('added questions take their fields and disappear when removed', () => {
  const { EDIT } = page();
  const base = bank();
  const id = EDIT.qAdd('net', '0', '1', { stem: 'S', options: ['a', 'b', 'c', 'd'], answer: 'C', tags: ['t'] });
  assert.match(id, /^u_q_[0-9a-z]+$/);
  assert.equal(EDIT.qEdited('net', id), true);
  const rec = plain(EDIT.overlay('net').qAdd[0]);
  assert.deepEqual([rec.ch, rec.sec, rec.material, rec.difficulty, rec.type], ['0', '1', '', '中', '单选']);
  EDIT.qSet('net', id, { answer: 'D' });
  const q = plain(EDIT.applyBank(base, 'net').questions).find((x) => x[0] === id);
  assert.deepEqual(q, [id, 0, 1, 'S', '', ['a', 'b', 'c', 'd'], 'D', '', '单选']);
  assert.equal(layout(EDIT.applyBank(base, 'net'))[0], '第一章[1.1:2,1.2:2]');
  EDIT.qRestore('net', id);
  assert.equal(EDIT.qEdited('net', id), false, 'restoring an added question removes it');
  assert.equal(EDIT.applyBank(base, 'net'), base);
});

test('a chapter move past the end changes and saves nothing', async () => {
  const { EDIT, bridge } = page();
  const base = bank();
  EDIT.chMove('net', '2', 1, base);
  EDIT.chMove('net', 'nope', -1, base);
  EDIT.secMove('net', '1', '0', -1, base);
  // An edit reads the stored overlay first and saves once the read is done; after this read
  // (its own, or one those moves started) a save of theirs has been sent.
  await EDIT.load('net');
  assert.equal(EDIT.overlay('net').order, null);
  assert.equal(EDIT.hasEdits('net'), false);
  assert.deepEqual(bridge.calls.filter(([cmd]) => cmd !== 'blob_read'), [], 'nothing was written');
  assert.equal(bridge.files.size, 0, 'nothing was written');
});

test('overlays are stored as blob and in IndexedDB, else in local storage', async () => {
  const { IDBFactory } = require('fake-indexeddb');
  const idb = new IDBFactory();
  const first = page({ indexedDB: idb });
  first.EDIT.chRename('os', '0', '进程');
  await until(blobHas(first.bridge, 'os', (b) => b.ch['0'] && b.ch['0'].name === '进程'), 'the blob');
  await until(async () => (await recordOf(first.win, idb, 'os')) !== undefined, 'the IndexedDB record');
  await until(() => first.storage.getItem('quorvane_edit_os') === null, 'IndexedDB took it: the local copy gone');

  // A page left right after an edit, before IndexedDB committed it: the next page finds the
  // edit in what local storage held at that moment.
  const left = page({ indexedDB: new IDBFactory(), bridge: null });
  await left.EDIT.load('os');
  left.EDIT.chRename('os', '0', '调度');
  const atLeaving = new FakeStorage(Object.fromEntries(left.storage.map));
  const next = loadPage({ indexedDB: new IDBFactory(), storage: atLeaving });
  assert.equal((await next.EDIT.load('os')).ch['0'].name, '调度', 'the edit outlived the page');

  const noIdb = page({ indexedDB: failingIndexedDB(), bridge: null });
  noIdb.EDIT.chRename('os', '0', '线程');
  await until(() => noIdb.storage.getItem('quorvane_edit_os') !== null, 'the local copy');
  assert.equal(JSON.parse(noIdb.storage.getItem('quorvane_edit_os')).ch['0'].name, '线程');
  const again = loadPage({ indexedDB: failingIndexedDB(), storage: noIdb.storage });
  const ov = await again.EDIT.load('os');
  assert.equal(ov.ch['0'].name, '线程', 'read back from local storage');
});

test('reading takes the newest copy; a blob of null falls through', async () => {
  const bridge = fakeBridge();
  const storage = new FakeStorage();
  const { IDBFactory } = require('fake-indexeddb');
  const idb = new IDBFactory();
  const named = (name) => async () => {
    const rec = await recordOf(one.win, idb, 'os');
    return !!rec && rec.ch['0'].name === name && blobHas(bridge, 'os', (b) => b.ch['0'].name === name)();
  };
  const one = page({ bridge, storage, indexedDB: idb });
  one.EDIT.chRename('os', '0', '旧');
  await until(named('旧'), 'the first save');
  const stale = bridge.files.get('blobs/' + blobName('edit-', 'os'));
  one.EDIT.chRename('os', '0', '新');
  await until(named('新'), 'the second save');
  bridge.files.set('blobs/' + blobName('edit-', 'os'), stale); // that blob write was lost
  const two = page({ bridge, storage, indexedDB: idb });
  assert.equal((await two.EDIT.load('os')).ch['0'].name, '新', 'IndexedDB is newer than the blob');

  await two.EDIT.reset('os');
  await until(async () => bridge.files.get('blobs/' + blobName('edit-', 'os')) === 'null' &&
    (await recordOf(two.win, idb, 'os')) === null, 'null in both places');
  storage.setItem('quorvane_edit_os', JSON.stringify({ ch: { 0: { name: '本地' } }, updatedAt: 1 }));
  const three = page({ bridge, storage, indexedDB: idb });
  assert.equal((await three.EDIT.load('os')).ch['0'].name, '本地', 'null blob and null record: local storage');
  const four = page({ bridge, storage: new FakeStorage(), indexedDB: idb });
  assert.equal(four.EDIT.hasEdits('os'), false);
  assert.deepEqual(plain((await four.EDIT.load('os')).ch), {});
});

test('load reads once; a bad stored value normalises to an empty overlay', async () => {
  const bridge = fakeBridge();
  bridge.files.set('blobs/' + blobName('edit-', 'x'), JSON.stringify({ q: [1], chAdd: 'no', order: ['1', '0'], extra: 7 }));
  const { EDIT } = page({ bridge });
  const a = EDIT.load('x');
  assert.equal(EDIT.load('x'), a, 'a second call shares the read');
  const ov = await a;
  assert.deepEqual(plain(ov.q), {});
  assert.deepEqual(plain(ov.chAdd), []);
  assert.equal(ov.extra, 7, 'other members are kept');
  assert.deepEqual(layout(EDIT.applyBank(bank(), 'x')).map((s) => s.slice(0, 3)), ['第二章', '第一章', '第三章']);
  const reads = bridge.calls.filter(([c]) => c === 'blob_read').length;
  await EDIT.load('x');
  assert.equal(bridge.calls.filter(([c]) => c === 'blob_read').length, reads);
  bridge.files.set('blobs/' + blobName('edit-', 'bad'), '{not json');
  assert.equal((await EDIT.load('bad')).v, 1);
});

test('a subject entered later shows its edits once loaded, and a later edit keeps them', async () => {
  const bridge = fakeBridge();
  const writer = page({ bridge });
  writer.EDIT.chRename('net', '0', '已改');
  writer.EDIT.qDelete('net', 1);
  await until(blobHas(bridge, 'net', (b) => b.q['1'] && b.ch['0']), 'the stored edits');

  const later = page({ bridge });
  const base = bank();
  assert.equal(later.EDIT.applyBank(base, 'net'), base, 'before its overlay is read: unedited');
  await later.EDIT.load('net');
  assert.equal(layout(later.EDIT.applyBank(base, 'net'))[0], '已改[1.1:1,1.2:1]');
  later.EDIT.chRename('net', '1', '二');
  await until(blobHas(bridge, 'net', (b) => b.ch['1']), 'the later edit');
  const stored = blobOf(bridge, 'net');
  assert.deepEqual([stored.ch['0'].name, stored.ch['1'].name, stored.q['1'].del], ['已改', '二', 1]);
});

test('an edit made before the overlay was read never drops the stored edits', async () => {
  const bridge = fakeBridge();
  const writer = page({ bridge });
  writer.EDIT.chRename('net', '0', '已存');
  const added = writer.EDIT.chAdd('net', '旧章');
  await until(blobHas(bridge, 'net', (b) => b.chAdd.length === 1 && b.ch['0']), 'the stored edits');

  const early = page({ bridge });
  early.EDIT.qSet('net', 3, { stem: '抢先' });
  const tok = early.EDIT.secAdd('net', added, '早节');
  assert.equal(plain(early.EDIT.applyBank(bank(), 'net').questions).find((q) => q[0] === 3)[3], '抢先',
    'the early edit shows at once');
  await early.EDIT.load('net');
  await until(blobHas(bridge, 'net', (b) => b.q['3']), 'the early edit saved');
  const stored = blobOf(bridge, 'net');
  assert.equal(stored.ch['0'].name, '已存');
  assert.equal(stored.q['3'].stem, '抢先');
  assert.deepEqual(stored.secAdd.map((s) => s.id), [tok]);
  assert.deepEqual(layout(early.EDIT.applyBank(bank(), 'net')).slice(-1), ['旧章[早节:0]']);
});

test('setOverlay keeps the previous pack; stats counts the active edits', async () => {
  const { EDIT, bridge } = page();
  await EDIT.load('m');
  EDIT.kbSet('m', 'plate:p0', { name: 'N' });
  await EDIT.setOverlay('m', { v: 1, pack: { base: 'b', slug: 's', version: '1.0.1' }, updatedAt: 5 });
  await EDIT.setOverlay('m', {
    q: { 1: { stem: 'x', t: 1 }, 2: { del: 1, t: 1 }, 3: { t: 1, r: 1 } },
    qAdd: [{ id: 'u_q_a' }, { id: 'u_q_b', del: 1 }], chAdd: [{ id: 'u:c', name: 'c' }], chDel: ['1'],
    ch: { 0: { name: 'n' } }, sec: { '0:0': { name: 's' } }, secAdd: [{ id: 'u:s', ch: '0', name: 's' }], secDel: ['2:0'],
    kb: { 'plate:p0': { name: 'x' }, 'case:pred:0': { q: 'q' }, 'pcase:p0:1': { a: 'a' }, 'essay:m:0': { text: 't' }, 'plate:p9': { t: 1, r: 1 } },
    updatedAt: 42,
  });
  assert.equal(EDIT.overlay('m').pack.version, '1.0.1');
  assert.equal(EDIT.overlay('m').updatedAt, 42, 'stored without a new time');
  await until(blobHas(bridge, 'm', (b) => b.updatedAt === 42), 'stored as given');
  assert.deepEqual(plain(EDIT.stats('m')), {
    questions: 1, deletedQuestions: 1, addedQuestions: 1, addedChapters: 1, addedSections: 1, editedChapters: 1,
    editedSections: 1, deletedChapters: 1, deletedSections: 1, editedKB: 1, editedCases: 2, editedEssays: 1, total: 13,
  });
});

function material() {
  return {
    meta: { subjects: [], essayBy: { net: ['论述一', '论述二'], os: ['操作系统论述'] } },
    plates: [{ id: 'p0', name: '网络层', sid: 'net' }, { id: 'p1', name: '进程', sid: 'os' }],
    kg: { p0: { lead: '导语', points: ['a', 'b'], exam: ['e'], diagram: '', diagramNote: '' }, p1: { lead: 'os', points: [], exam: [] } },
    cases: {
      pred: [{ q: 'os-q', a: 'os-a', k: '', sid: 'os' }, { q: 'net-q', a: 'net-a', k: '', sid: 'net' }],
      fill: [], ai: [], iot: [],
      plate: { p0: [{ q: 'pc0', a: '', k: '', sid: 'net' }, { q: 'pc1', a: '', k: '', sid: 'net' }] },
    },
    rk: { overview: {}, chapters: [], plateName: {} },
  };
}

test('applyKB patches areas, nodes, own cases and essays, and undoes them on restore', async () => {
  const { EDIT } = page();
  const kb = material();
  EDIT.kbSet('net', 'plate:p0', { name: '新层', lead: 7, points: ['x'], diagramNote: '注' });
  EDIT.kbSet('net', 'case:pred:0', { q: '改题' });
  EDIT.kbSet('net', 'pcase:p0:1', { a: '答' });
  EDIT.kbSet('net', 'essay:net:1', { text: '新论述' });
  assert.equal(EDIT.applyKB(kb, 'net'), kb);
  assert.equal(kb.plates[0].name, '新层');
  assert.deepEqual(plain(kb.kg.p0), { lead: '导语', points: ['x'], exam: ['e'], diagram: '', diagramNote: '注' },
    'a member of the wrong type is ignored');
  assert.deepEqual(plain(kb.cases.pred).map((c) => c.q), ['os-q', '改题'], 'cases are numbered among the subject\'s own');
  assert.equal(kb.cases.plate.p0[1].a, '答');
  assert.deepEqual(plain(kb.meta.essayBy.net), ['论述一', '新论述']);
  EDIT.applyKB(kb, 'net');
  assert.equal(kb.plates[0].name, '新层', 'applying twice gives the same result');

  EDIT.applyKB(kb, 'os');
  assert.deepEqual(plain(kb), material(), 'another subject shows everything unedited');
  EDIT.kbRestore('net', 'plate:p0');
  EDIT.applyKB(kb, 'net');
  assert.equal(kb.plates[0].name, '网络层');
  assert.equal(EDIT.kbEdited('net', 'plate:p0'), false);
  assert.equal(EDIT.kbEdited('net', 'case:pred:0'), true);
});

test('restoring never brings back another subject\'s or an older version\'s content', () => {
  const { win, EDIT } = page();
  const KB = material();
  const env = { subjects: KB.meta.subjects, banks: {}, kb: KB };
  EDIT.kbSet('net', 'plate:p0', { name: '用户改名' });
  EDIT.applyKB(KB, 'net');

  // The subject is re-generated under its id: its old records leave, new ones come in at the
  // same places in the lists.
  win.AGENT.removeSubject(env, 'net');
  const fresh = {
    plates: [{ id: 'p0', name: '重新生成的层', sid: 'net' }],
    kg: { p0: { lead: '新导语', points: ['n'], exam: [], diagram: '', diagramNote: '' } },
    cases: { pred: [{ q: 'new-q', a: 'new-a', k: '', sid: 'net' }], fill: [], ai: [], iot: [], plate: {} },
    rk: { chapters: [], essays: ['新一'] },
  };
  win.AGENT.applySubject(env, { sid: 'net', subject: { id: 'net', name: 'net' }, bank: {}, kb: fresh });
  EDIT.kbRestore('net', 'plate:p0');
  EDIT.applyKB(KB, 'os');
  assert.deepEqual(plain(KB.plates).map((p) => p.name), ['进程', '重新生成的层']);
  assert.equal(KB.kg.p0.lead, '新导语');
  assert.deepEqual(plain(KB.cases.pred).map((c) => c.q), ['os-q', 'new-q']);
  assert.deepEqual(plain(KB.meta.essayBy.net), ['新一']);
});
