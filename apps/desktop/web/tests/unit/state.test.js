'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');
const { FakeStorage } = require('../helpers/storage');
const { fakeBridge, fakeDurable } = require('../helpers/bridge');
const { fakeClock } = require('../helpers/clock');

const w = loadPage();
const { MirCoreState: ST, MirCoreSrs: SRS } = w;
const { until } = require('../helpers/wait');

// Lets a write through the fake bridge land: its one timer turn comes before this one's.
const flush = () => new Promise((r) => setTimeout(r, 5));

const SNAPSHOT_ORDER = ['v', 'tab', 'ci', 'si', 'qi', 'ans', 'fav', 'srs', 'pos', 'open', 'learn', 'subject', 'kg',
  'kgCh', 'exam', 'examOpen', 'examShowAns', 'caseCat', 'rkMode', 'rkPlate', 'caseOpen', 'notes', 'marks', 'hl',
  'pen', 'penColor', 'ai', 'plan', 'hidden', 'theme', 'order', 'ts', 'del'];

function setup({ storage = new FakeStorage(), bridge = fakeBridge(), secret, clock = fakeClock() } = {}) {
  const S = ST.create();
  const durable = bridge ? fakeDurable(bridge) : null;
  const session = ST.createSession({
    S, storage, durable, secret: secret === undefined && bridge ? bridge.secret : secret,
    order: () => ['b', 'a'], now: clock.now, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout,
  });
  return { S, storage, bridge, durable, session, clock };
}

const stateFile = (bridge) => JSON.parse(bridge.files.get('state'));

test('a first start with empty storage keeps the defaults', async () => {
  const { S, session } = setup();
  assert.deepEqual(plain(session.restoreLocal()), { theme: 'system' });
  assert.equal(await session.loadDurable(), null);
  assert.equal(S.tab, 'home');
  assert.equal(S.ai.model, 'deepseek-chat');
  assert.notEqual(ST.create().ans, ST.create().ans, 'a new object each call');
  assert.equal(Object.getPrototypeOf(S.srs), null);
});

test('hydrate takes each field only in its expected form', () => {
  const cases = [
    { name: 'fraction, false pen, mixed hidden', d: { ci: 1.5, pen: false, hidden: ['x', 3] }, pre: { pen: true },
      want: { ci: 0, pen: true, hidden: ['x'] } },
    { name: 'whole numbers and texts', d: { ci: 2, qi: 4, kgCh: 1, tab: 'stats', subject: 'net', rkMode: 5 },
      want: { ci: 2, qi: 4, kgCh: 1, tab: 'stats', subject: 'net', rkMode: 'case' } },
    { name: 'objects: arrays count for ans, not for srs/exam/plan', d: { ans: ['A'], srs: [1], exam: [], plan: 'x' },
      want: { ans: { 0: 'A' }, srs: {}, exam: {}, plan: {} } },
    { name: 'learn null or text; boolean examShowAns', d: { learn: null, examShowAns: 'yes' }, pre: { learn: 'kg' },
      want: { learn: null, examShowAns: false } },
    { name: 'learn of another form', d: { learn: 3, examShowAns: true }, pre: { learn: 'rk' },
      want: { learn: 'rk', examShowAns: true } },
    { name: 'stamps per kind', d: { ts: { ans: 'x', fav: { 7: 5 } }, del: { hl: { k: 1 } } },
      want: { ts: { ans: {}, fav: { 7: 5 }, notes: {}, marks: {}, hl: {} }, del: { ans: {}, fav: {}, notes: {}, marks: {}, hl: { k: 1 } } } },
    { name: 'pen true, empty colour', d: { pen: true, penColor: '' }, want: { pen: true, penColor: '#ff6363' } },
    { name: 'order keeps texts', d: { order: [1, 'b', null, 'a'] }, want: { order: ['b', 'a'] } },
    { name: 'ai: key as text, empty model ignored', d: { ai: { key: 'sk-1', model: '', base: 'http://x' } },
      want: { ai: { key: 'sk-1', model: 'deepseek-chat', base: 'http://x' } } },
    { name: 'not an object at all', d: 'tab', want: { tab: 'home' } },
    { name: 'an array', d: [1, 2], want: { tab: 'home', ci: 0 } },
  ];
  for (const c of cases) {
    const S = Object.assign(ST.create(), c.pre || {});
    ST.hydrate(S, c.d);
    const got = plain(Object.fromEntries(Object.keys(c.want).map((k) => [k, S[k]])));
    assert.deepEqual(got, c.want, c.name);
  }
  const themes = [['dark', 'dark'], ['light', 'light'], ['system', 'system'], ['blue', 'system'], [undefined, 'system']];
  for (const [theme, want] of themes) assert.equal(ST.hydrate(ST.create(), { theme }).theme, want, String(theme));
});

test('ids that name Object members stay plain keys through hydrate, touch and ensureSrs', () => {
  const S = ST.create();
  ST.hydrate(S, JSON.parse('{"ans":{"__proto__":"A","constructor":"B"},"srs":{"__proto__":{"b":1}}}'));
  for (const m of [S.ans, S.srs]) assert.equal(Object.getPrototypeOf(m), null);
  assert.equal(S.ans.__proto__, 'A');
  ST.touch(S, 'ans', '__proto__', 5);
  assert.equal(Object.getPrototypeOf(S.ts.ans), null);
  assert.equal(S.ts.ans.__proto__, 5);
  const S2 = ST.create();
  S2.ans = JSON.parse('{"__proto__":"A"}'); // a plain object, as older code may leave it
  S2.srs = {};
  ST.ensureSrs(S2, [['__proto__', 0, 0, '', '', [], 'A', '', '单选']], SRS, 1000);
  assert.equal(S2.srs.b, undefined, 'the record did not become the map\'s prototype');
  assert.equal(Object.getOwnPropertyDescriptor(S2.srs, '__proto__').value.b, 1);
  assert.match(JSON.stringify(ST.snapshot(S, 'system')), /"__proto__":"A"/);
});

test('snapshot has the fixed member order and never the API key', () => {
  const S = ST.create();
  S.ai.key = 'sk-secret';
  const snap = ST.snapshot(S, 'dark', ['b']);
  assert.deepEqual(Object.keys(snap), SNAPSHOT_ORDER);
  assert.equal(snap.v, 2);
  assert.deepEqual(plain(snap.ai), { model: 'deepseek-chat', base: 'https://api.deepseek.com' });
  assert.equal(snap.ans, S.ans, 'members are S\'s own values');
  assert.deepEqual(plain(ST.snapshot(S, 'light').order), []);
  assert.doesNotMatch(JSON.stringify(snap), /sk-secret/);
});

test('the state file replaces the local copy unless it is not newer', async () => {
  const local = { tab: 'learn', theme: 'light' };
  const disk = { tab: 'stats', theme: 'dark' };
  const cases = [
    { name: 'same time', localAt: '1000', file: { at: 1000, data: disk }, tab: 'learn' },
    { name: 'file one later', localAt: '1000', file: { at: 1001, data: disk }, tab: 'stats' },
    { name: 'file older', localAt: '2000', file: { at: 1000, data: disk }, tab: 'learn' },
    { name: 'no local time', localAt: null, file: { at: 1, data: disk }, tab: 'stats' },
    { name: 'local time not a number', localAt: 'soon', file: { at: 1, data: disk }, tab: 'stats' },
    { name: 'file without time', localAt: '1000', file: { data: disk }, tab: 'stats' },
    { name: 'file time as text', localAt: '1000', file: { at: '999', data: disk }, tab: 'learn' },
    { name: 'bare snapshot', localAt: '1000', file: disk, tab: 'stats' },
    { name: 'file not JSON', localAt: null, raw: '{"at":', tab: 'learn' },
    { name: 'data not an object', localAt: null, file: { at: 5, data: 'x' }, tab: 'learn' },
    { name: 'no file', localAt: null, raw: null, tab: 'learn' },
  ];
  for (const c of cases) {
    const storage = new FakeStorage({ quorvane_v2: JSON.stringify(local) });
    if (c.localAt !== null) storage.setItem('quorvane_v2_at', c.localAt);
    const bridge = fakeBridge();
    const raw = 'raw' in c ? c.raw : JSON.stringify(c.file);
    if (raw !== null) bridge.files.set('state', raw);
    const { S, session } = setup({ storage, bridge });
    session.restoreLocal();
    const r = await session.loadDurable();
    assert.equal(S.tab, c.tab, c.name);
    assert.equal(session.theme, c.tab === 'stats' ? 'dark' : 'light', c.name + ' theme');
    assert.equal(r === null, c.tab === 'learn', c.name + ' result');
  }
});

test('save is debounced: a burst gives one write 250 ms after its first call', async () => {
  const { S, storage, bridge, session, clock } = setup();
  for (let i = 0; i < 10; i++) {
    S.ans[String(i)] = 'A';
    session.save();
    clock.advance(10);
  }
  assert.equal(storage.writes, 0);
  clock.advance(100); // 200 ms after the first call
  S.qi = 7;
  clock.advance(49);
  assert.equal(storage.writes, 0);
  clock.advance(1);
  assert.equal(storage.writes, 2, 'snapshot and its time, once');
  const snap = JSON.parse(storage.getItem('quorvane_v2'));
  assert.equal(snap.qi, 7, 'holds the changes made up to its moment');
  assert.equal(Object.keys(snap.ans).length, 10);
  assert.equal(storage.getItem('quorvane_v2_at'), String(clock.now()));
  await until(() => bridge.files.has('state'), 'the desktop file');
  const file = stateFile(bridge);
  assert.equal(file.at, clock.now());
  assert.deepEqual(Object.keys(file), ['at', 'data']);
  assert.deepEqual(Object.keys(file.data), SNAPSHOT_ORDER);
  assert.deepEqual(file.data.order, ['b', 'a']);
  session.save();
  clock.advance(250);
  assert.equal(storage.writes, 4, 'a later change saves again');
});

test('hiding the page persists at once', () => {
  const listeners = {};
  const target = () => ({ addEventListener: (type, f) => { listeners[type] = f; } });
  const win = target();
  const doc = Object.assign(target(), { visibilityState: 'visible' });
  const { S, storage, session, clock } = setup();
  session.bindPageHide(win, doc);
  S.tab = 'review';
  session.save();
  listeners.visibilitychange();
  assert.equal(storage.writes, 0, 'still visible');
  doc.visibilityState = 'hidden';
  listeners.visibilitychange();
  assert.equal(JSON.parse(storage.getItem('quorvane_v2')).tab, 'review');
  assert.equal(clock.pending(), 0, 'the pending timer is spent');
  S.tab = 'fav';
  listeners.pagehide();
  assert.equal(JSON.parse(storage.getItem('quorvane_v2')).tab, 'fav');
});

test('a refusing local storage still lets the desktop file be written', async () => {
  const storage = new FakeStorage();
  storage.failWrites = true;
  const { S, bridge, session } = setup({ storage });
  S.tab = 'stats';
  assert.doesNotThrow(() => session.persist());
  await flush();
  assert.equal(stateFile(bridge).data.tab, 'stats');
  const broken = new FakeStorage();
  broken.getItem = () => { throw new Error('denied'); };
  assert.deepEqual(plain(setup({ storage: broken }).session.restoreLocal()), { theme: 'system' });
});

test('the DeepSeek key stays out of every snapshot and moves out of an older one', async () => {
  const older = { tab: 'ch', ai: { key: 'sk-old', model: 'deepseek-reasoner', base: 'https://x' } };
  const storage = new FakeStorage({ quorvane_v2: JSON.stringify(older) });
  const { S, bridge, session } = setup({ storage });
  session.restoreLocal();
  assert.equal(S.ai.key, 'sk-old', 'an older snapshot still fills the key');
  await session.loadSecret();
  assert.equal(S.ai.key, 'sk-old', 'nothing stored yet: the old key stays in force');
  session.persist();
  await flush();
  assert.equal(bridge.secret.peek(), 'sk-old', 'moved into the credential part');
  for (const text of [storage.getItem('quorvane_v2'), bridge.files.get('state')]) {
    assert.doesNotMatch(text, /sk-old/);
    assert.match(text, /deepseek-reasoner/);
  }
  const calls = bridge.secretCalls.length;
  session.persist();
  await flush();
  assert.equal(bridge.secretCalls.length, calls, 'an unchanged key is not written again');
  S.ai.key = '';
  session.persist();
  await flush();
  assert.equal(bridge.secret.peek(), null, 'clearing the key deletes the stored one');
});

test('the stored key is read back at start; a failed store is tried again', async () => {
  const bridge = fakeBridge();
  bridge.secret.put('sk-stored');
  const { S, session } = setup({ bridge });
  session.persist();
  await flush();
  assert.equal(bridge.secret.peek(), 'sk-stored', 'a save before the read never clears the stored key');
  await session.loadSecret();
  assert.equal(S.ai.key, 'sk-stored');
  bridge.failing.add('secret.set');
  S.ai.key = 'sk-new';
  session.persist();
  await flush();
  assert.equal(bridge.secret.peek(), 'sk-stored');
  bridge.failing.delete('secret.set');
  session.persist();
  await flush();
  assert.equal(bridge.secret.peek(), 'sk-new');

  const typed = setup({ bridge });
  const reading = typed.session.loadSecret();
  typed.S.ai.key = 'sk-typed';
  await reading;
  assert.equal(typed.S.ai.key, 'sk-typed', 'a key typed while reading is kept');
});

test('touch and bury stamp changes and deletions', () => {
  const S = ST.create();
  ST.touch(S, 'ans', 12, 100);
  ST.bury(S, 'ans', 12, 200);
  assert.equal(S.ts.ans['12'], 200, 'the stamp is set twice');
  assert.equal(S.del.ans['12'], 1, 'the redo leaves a tombstone');
  ST.touch(S, 'ans', 12, 300);
  assert.equal(S.del.ans['12'], undefined, 'a new answer lifts it');
  S.ts.notes = 'broken';
  S.del = null;
  ST.bury(S, 'notes', 'k', 400);
  assert.equal(S.ts.notes.k, 400);
  assert.equal(S.del.notes.k, 1);
  assert.deepEqual([...ST.KINDS], ['ans', 'fav', 'notes', 'marks', 'hl']);
});

test('ensureSrs gives answered questions a record as of their answer time', () => {
  const day = (d, h = 10) => new Date(2024, 4, d, h).getTime();
  const qs = [[1, 0, 0, 's', '', [], 'A', '', '单选'], [2, 0, 0, 's', '', [], 'BC', '', '多选'],
    [3, 0, 0, 's', '', [], 'A', '', '单选'], [4, 0, 0, 's', '', [], 'A', '', '单选']];
  const S = ST.create();
  S.ans = { 1: 'a', 2: 'B', 3: 'A', 4: null };
  S.ts.ans = { 1: day(3), 2: day(3) };
  S.srs = 'damaged';
  ST.ensureSrs(S, qs, SRS, day(9));
  assert.deepEqual(plain(S.srs), {
    1: { b: 1, d: '2024-05-04', t: day(3), n: 1 },
    2: { b: 0, d: '2024-05-03', t: day(3), n: 1 },
    3: { b: 1, d: '2024-05-10', t: day(9), n: 1 },
  });
  S.srs['1'] = { b: 6, d: '2030-01-01', t: 1, n: 9 };
  ST.ensureSrs(S, qs, SRS, day(9));
  assert.equal(S.srs['1'].b, 6, 'an existing record is kept');
  const states = qs.map((q) => [ST.isAnswered(S, q), ST.isRight(S, q), ST.isWrong(S, q)]);
  assert.deepEqual(states, [[true, true, false], [true, false, true], [true, true, false], [false, false, false]]);
  S.fav = { 3: 1 };
  assert.deepEqual(qs.map((q) => ST.isFav(S, q)), [false, false, true, false]);
  S.srs = { 1: { d: '2024-05-01' }, 3: { d: '2024-06-01' } };
  assert.deepEqual(plain(ST.dueIds(S, qs, SRS, day(9))), ['1']);
  assert.deepEqual(plain(ST.dueIds(S, qs, null, day(9))), [], 'without the review module the plan is empty');
});
