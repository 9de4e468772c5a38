'use strict';
// The page's store client DURABLE and blobName, loaded from core/durable.js with a fake bridge whose
// answers the test releases one by one.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

// The bridge and store sections of core/durable.js, up to the end of DURABLE.
const APP = (() => {
  const text = fs.readFileSync(path.join(__dirname, '..', '..', 'core', 'durable.js'), 'utf8');
  const start = text.indexOf('\nconst DURABLE = (() => {');
  const end = text.indexOf('\n})();', start);
  if (start < 0 || end < 0) throw new Error('core/durable.js has no DURABLE section');
  return text.slice(0, end + '\n})();'.length);
})();

function load(bridge) {
  const window = bridge === undefined ? {} : { __MIREVOL__: bridge };
  const ctx = vm.createContext({ window, console, setTimeout, Promise });
  return vm.runInContext(APP + '\n;({ DURABLE, blobName, DESKTOP_IPC, DESKTOP_EVENTS })', ctx);
}

// A bridge whose calls wait until the test answers them: pending[i].ok(value) / .fail(text).
function heldBridge() {
  const pending = [];
  const bridge = {
    pending,
    core: {
      invoke(cmd, args) {
        return new Promise((resolve, reject) => pending.push({ cmd, args, ok: resolve, fail: reject }));
      },
    },
    event: { listen: async () => () => {} },
  };
  return bridge;
}

const tick = () => new Promise((r) => setImmediate(r));
// Values made inside the script's context have that context's prototypes; compare them as data.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('blobName: FNV-1a of the UTF-16 units in hex, then the sanitised tail', () => {
  const { blobName } = load();
  const rows = [
    ['edit-', 'abc', 'edit-1a47e90b-abc'],
    ['edit-', '', 'edit-811c9dc5'],
    ['edit-', undefined, 'edit-811c9dc5'],
    ['edit-', null, 'edit-811c9dc5'],
    ['audio-', 'a', 'audio-e40c292c-a'],
    ['x-', 'a/b c', 'x-' + fnv('a/b c') + '-a_b_c'],
    ['x-', '学习', 'x-' + fnv('学习') + '-__'],
    ['x-', '😀', 'x-' + fnv('😀') + '-__'],                      // two code units, two underscores
    ['x-', 'k'.repeat(40) + 'END', 'x-' + fnv('k'.repeat(40) + 'END') + '-' + 'k'.repeat(27) + 'END'],
    ['x-', 12, 'x-' + fnv('12') + '-12'],
  ];
  for (const [prefix, key, want] of rows) assert.equal(blobName(prefix, key), want, `${prefix} ${String(key)}`);
  // Whatever the key, the name passes the store's own rule.
  const NAME = /^[A-Za-z0-9_-][A-Za-z0-9._-]*$/;
  for (const key of ['..', '../../etc', '.hidden', 'a'.repeat(500), '\u0000', '\ud800']) {
    const n = blobName('audio-', key);
    assert.ok(NAME.test(n) && n.length <= 100 && !n.includes('..'), n);
  }
});

// Reference FNV-1a written straight from the definition, with BigInt arithmetic.
function fnv(text) {
  let h = 0x811c9dc5n;
  for (const unit of Array.from({ length: text.length }, (_, i) => text.charCodeAt(i))) {
    h ^= BigInt(unit);
    h = (h * 0x01000193n) % 0x100000000n;
  }
  return h.toString(16);
}

test('without the bridge every read gives null, every write false, and nothing is sent', async () => {
  const { DURABLE, DESKTOP_IPC, DESKTOP_EVENTS } = load();
  assert.equal(DESKTOP_IPC, null);
  assert.equal(DESKTOP_EVENTS, null);
  assert.equal(DURABLE.available(), false);
  for (const r of [DURABLE.stateRead(), DURABLE.subjectList(), DURABLE.subjectRead('a'), DURABLE.blobRead('a')]) {
    assert.equal(await r, null);
  }
  for (const w of [DURABLE.stateWrite('x'), DURABLE.subjectWrite('a', 'x'), DURABLE.subjectDelete('a'),
    DURABLE.blobWrite('a', 'x'), DURABLE.blobDelete('a')]) {
    assert.equal(await w, false);
  }
});

test('a bridge without the expected parts counts as absent', () => {
  for (const b of [null, 5, {}, { core: {} }, { core: { invoke: 1 } }]) {
    assert.equal(load(b).DURABLE.available(), false, JSON.stringify(b));
  }
});

test('commands, arguments and the null/false mapping of answers and failures', async () => {
  const b = heldBridge();
  const { DURABLE } = load(b);
  assert.equal(DURABLE.available(), true);
  const read = DURABLE.subjectRead('abc');
  const missing = DURABLE.blobRead('gone');
  const broken = DURABLE.stateRead();
  const list = DURABLE.subjectList();
  await tick();
  assert.deepEqual(plain(b.pending.map((p) => [p.cmd, p.args])), [
    ['subject_read', { sid: 'abc' }], ['blob_read', { name: 'gone' }], ['state_read', {}], ['subject_list', {}],
  ]);
  b.pending[0].ok('{"sid":"abc"}');
  b.pending[1].ok(null);
  b.pending[2].fail('Permission denied');
  b.pending[3].ok(['abc']);
  assert.equal(await read, '{"sid":"abc"}');
  assert.equal(await missing, null);
  assert.equal(await broken, null);
  assert.deepEqual(plain(await list), ['abc']);

  const w = DURABLE.blobWrite('a.b', 'text');
  await tick();
  assert.deepEqual(plain([b.pending[4].cmd, b.pending[4].args]), ['blob_write', { name: 'a.b', contents: 'text' }]);
  b.pending[4].fail('No space left on device');
  assert.equal(await w, false);
});

test('writes and deletes run one at a time in issue order; reads are not queued', async () => {
  const b = heldBridge();
  const { DURABLE } = load(b);
  const first = DURABLE.stateWrite('1');
  const second = DURABLE.subjectDelete('abc');
  const third = DURABLE.blobWrite('k', '3');
  await tick();
  assert.deepEqual(b.pending.map((p) => p.cmd), ['state_write'], 'the second write waits for the first');

  const read = DURABLE.stateRead();
  await tick();
  assert.deepEqual(b.pending.map((p) => p.cmd), ['state_write', 'state_read'], 'reads go at once');
  b.pending[1].ok('0');
  assert.equal(await read, '0');

  b.pending[0].fail('disk full');  // a failed write does not stop the chain
  assert.equal(await first, false);
  await tick();
  assert.deepEqual(b.pending.map((p) => p.cmd), ['state_write', 'state_read', 'subject_delete']);
  b.pending[2].ok(null);
  assert.equal(await second, true);
  await tick();
  assert.equal(b.pending[3].cmd, 'blob_write');
  b.pending[3].ok(null);
  assert.equal(await third, true);
});

test('a bridge that throws instead of rejecting still gives false and keeps the chain going', async () => {
  let n = 0;
  const { DURABLE } = load({ core: { invoke() { n++; if (n === 1) throw new Error('boom'); return Promise.resolve(null); } } });
  assert.equal(await DURABLE.stateWrite('a'), false);
  assert.equal(await DURABLE.stateWrite('b'), true);
  assert.equal(await DURABLE.blobRead('x'), null);
});

test('ids and names the store would refuse are refused before anything is sent', async () => {
  const b = heldBridge();
  const { DURABLE } = load(b);
  const badSids = ['', 'a'.repeat(81), 'a.b', 'a/b', 'a b', '科', 5, null, undefined];
  const badNames = ['', 'x'.repeat(101), '.a', 'a..b', 'a/b', 'a b', 'é', 7, null];
  for (const sid of badSids) {
    assert.equal(await DURABLE.subjectRead(sid), null, String(sid));
    assert.equal(await DURABLE.subjectWrite(sid, 'x'), false, String(sid));
    assert.equal(await DURABLE.subjectDelete(sid), false, String(sid));
  }
  for (const name of badNames) {
    assert.equal(await DURABLE.blobRead(name), null, String(name));
    assert.equal(await DURABLE.blobWrite(name, 'x'), false, String(name));
    assert.equal(await DURABLE.blobDelete(name), false, String(name));
  }
  assert.equal(b.pending.length, 0);
  // The longest accepted id and name are sent.
  DURABLE.subjectRead('a'.repeat(80));
  DURABLE.blobRead('x'.repeat(100));
  DURABLE.blobRead('a.b');
  await tick();
  assert.equal(b.pending.length, 3);
});

test('saving health: only the changes of the state and blob writes are told, with the failure text', async () => {
  let failing = new Set();
  const { DURABLE } = load({ core: { invoke: (cmd) => (failing.has(cmd) ? Promise.reject('No space left on device') : Promise.resolve(null)) } });
  const told = [];
  DURABLE.onSaveHealth((h) => told.push(plain(h)));
  await DURABLE.stateWrite('a');
  assert.deepEqual(told, [], 'working saves say nothing');
  failing = new Set(['state_write', 'blob_write', 'subject_write', 'blob_delete']);
  assert.equal(await DURABLE.stateWrite('b'), false);
  assert.equal(await DURABLE.blobWrite('k', 'x'), false);
  assert.equal(await DURABLE.stateWrite('c'), false);
  assert.equal(await DURABLE.subjectWrite('s', 'x'), false);
  assert.equal(DURABLE.savingWorks(), false);
  assert.deepEqual(told, [{ ok: false, error: 'No space left on device' }], 'a full disk is told once');
  failing = new Set();
  await DURABLE.blobDelete('k');
  assert.equal(told.length, 1, 'a delete is not a save');
  assert.equal(await DURABLE.blobWrite('k', 'y'), true);
  await DURABLE.stateWrite('d');
  assert.deepEqual(told, [{ ok: false, error: 'No space left on device' }, { ok: true, error: '' }]);
  assert.equal(DURABLE.savingWorks(), true);
});
