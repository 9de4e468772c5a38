'use strict';
// MirWatermark (core/watermark.js): the install id from the desktop blob or local storage, one
// lookup per page, the watermark record, its time and sheet line, and the watermark switch.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');
const { FakeStorage } = require('../helpers/storage');
const { fakeBridge, fakeDurable } = require('../helpers/bridge');

const SCRIPTS = ['core/state.js', 'core/watermark.js'];
const HEX16 = /^[a-f0-9]{16}$/;

function page({ storage = new FakeStorage(), bridge, navigator, crypto = globalThis.crypto } = {}) {
  const w = loadPage({ scripts: SCRIPTS, storage, globals: { crypto } });
  const wm = w.MirWatermark.create({
    storage, durable: bridge ? fakeDurable(bridge) : null, navigator,
    subjectName: (sid) => ({ net: '网络/安全: 基础' })[sid] || '学习资料',
  });
  return { w, wm, storage, bridge };
}

function desktop(blob) {
  const bridge = fakeBridge();
  if (blob !== undefined) bridge.files.set('blobs/install.id', blob);
  return bridge;
}

test('installId takes the first valid stored id: desktop blob, then local storage, else a new one', async () => {
  const rows = [
    // name, blob text (undefined: none), local value, expected (NEW: a fresh id)
    ['blob', 'a1b2c3d4e5f60718', '0000000000000000', 'a1b2c3d4e5f60718'],
    ['blob with white space', '  0123abcd\n', null, '0123abcd'],
    ['blob of 32 digits', 'f'.repeat(32), null, 'f'.repeat(32)],
    ['upper-case blob, local taken', 'ABCDEF12', '1234abcd', '1234abcd'],
    ['blob too short', '1234567', '1234abcd', '1234abcd'],
    ['no blob', undefined, 'deadbeefdeadbeef', 'deadbeefdeadbeef'],
    ['upper-case local', undefined, 'ABCDEF12', 'NEW'],
    ['local of 33 digits', undefined, 'a'.repeat(33), 'NEW'],
    ['local with a non-hex letter', undefined, '1234abcg', 'NEW'],
    ['nothing stored', undefined, null, 'NEW'],
  ];
  for (const [name, blob, local, want] of rows) {
    const storage = new FakeStorage(local == null ? {} : { mirevol_install_v1: local });
    const { wm, bridge } = page({ storage, bridge: desktop(blob) });
    const id = await wm.installId();
    if (want === 'NEW') {
      assert.match(id, HEX16, name);
      assert.notEqual(id, local, name);
      assert.equal(storage.getItem('mirevol_install_v1'), id, name + ': a new id is kept in local storage');
    } else {
      assert.equal(id, want, name);
    }
    // On the desktop the id is written to the blob, also when it came from there.
    assert.equal(bridge.files.get('blobs/install.id'), id, name + ': blob');
  }
});

test('outside the desktop the id lives in local storage only and stays the same across pages', async () => {
  const storage = new FakeStorage();
  const first = await page({ storage }).wm.installId();
  assert.match(first, HEX16);
  assert.equal(await page({ storage }).wm.installId(), first);
});

test('concurrent callers share one lookup, so a page load makes one id', async () => {
  const storage = new FakeStorage();
  const { wm, bridge } = page({ storage, bridge: desktop() });
  const ids = await Promise.all([wm.installId(), wm.installId(), wm.installId()]);
  assert.equal(new Set(ids).size, 1);
  assert.equal(storage.writes, 1, 'one new id was stored');
  assert.equal(bridge.calls.filter(([c]) => c === 'blob_read').length, 1, 'one blob read');
  assert.equal(await wm.installId(), ids[0], 'kept once found');
  assert.equal(bridge.calls.filter(([c]) => c === 'blob_read').length, 1, 'no second read');
});

test('storage failures still give an id', async () => {
  const storage = new FakeStorage({ mirevol_install_v1: 'cafebabe' });
  const bridge = desktop('a1b2c3d4e5f60718');
  bridge.failing.add('blob_read');
  bridge.failing.add('blob_write');
  assert.equal(await page({ storage, bridge }).wm.installId(), 'cafebabe', 'an unreadable blob counts as none');
  const full = new FakeStorage();
  full.failWrites = true;
  assert.match(await page({ storage: full }).wm.installId(), HEX16, 'a full local storage');
  assert.match(await page({ storage: null, crypto: null }).wm.installId(), HEX16, 'no storage and no random source');
});

test('wmMake builds the watermark from the install id, the platform and the subject', async () => {
  const rows = [
    ['user-agent data first', { userAgentData: { platform: 'Linux' }, platform: 'Linux x86_64' }, 'Linux'],
    ['platform string', { platform: 'Linux x86_64' }, 'Linux x86_64'],
    ['nothing known', {}, ''],
  ];
  for (const [name, navigator, dev] of rows) {
    const storage = new FakeStorage({ mirevol_install_v1: 'a1b2c3d4e5f60718' });
    const { wm } = page({ storage, navigator });
    await wm.installId();
    const before = Date.now();
    const mark = plain(wm.wmMake('net', 42));
    assert.deepEqual(Object.keys(mark), ['at', 'inst', 'code', 'dev', 'subject', 'count'], name);
    assert.match(mark.at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/, name);
    assert.ok(Date.parse(mark.at) >= before - 1 && Date.parse(mark.at) <= Date.now(), name);
    assert.deepEqual({ ...mark, at: '' }, { at: '', inst: 'a1b2c3d4e5f60718', code: 'a1b2c3', dev, subject: '网络/安全: 基础', count: 42 }, name);
  }
  const { wm } = page({ storage: new FakeStorage({ mirevol_install_v1: 'a1b2c3d4e5f60718' }), navigator: {} });
  await wm.installId();
  for (const [count, want] of [['7', 7], ['many', 0], [undefined, 0], [NaN, 0]]) {
    assert.equal(wm.wmMake('net', count).count, want, String(count));
  }
});

test('wmAt gives the local date and time, or "—"', () => {
  const { wm } = page();
  const local = new Date(2024, 2, 5, 9, 7, 30).toISOString();
  const rows = [[local, '2024-03-05 09:07'], ['', '—'], [undefined, '—'], [null, '—'], ['not a time', '—'], ['2024-13-40T00:00:00Z', '—']];
  for (const [iso, want] of rows) assert.equal(wm.wmAt(iso), want, String(iso));
});

test('wmLine is the sheet line as plain text, with its defaults', () => {
  const { w } = page();
  const at = new Date(2024, 2, 5, 9, 7).toISOString();
  const full = { at, code: 'a1b2c3', dev: 'Linux', subject: '<b>网络</b>' };
  const rows = [
    ['with the subject', full, '未知设备', true, '水印码 a1b2c3 · 2024-03-05 09:07 · Linux · <b>网络</b>'],
    ['without the subject', full, '本机', false, '水印码 a1b2c3 · 2024-03-05 09:07 · Linux'],
    ['no device', { at, code: 'a1b2c3' }, '未知设备', true, '水印码 a1b2c3 · 2024-03-05 09:07 · 未知设备'],
    ['no code', { at, dev: '' }, '本机', false, '水印码 — · 2024-03-05 09:07 · 本机'],
    ['no time', { code: 'a1b2c3', dev: 'Mac' }, '本机', false, '水印码 a1b2c3 · — · Mac'],
    ['neither code nor time', { dev: 'Linux', subject: 'x' }, '本机', true, ''],
    ['no mark', null, '本机', true, ''],
  ];
  for (const [name, mark, dev, withSubject, want] of rows) assert.equal(w.MirWatermark.wmLine(mark, dev, withSubject), want, name);
});

test('the watermark switch is on unless stored as "0"', () => {
  const rows = [[null, true], ['0', false], ['1', true], ['off', true], ['', true]];
  for (const [stored, want] of rows) {
    const { wm } = page({ storage: new FakeStorage(stored == null ? {} : { mirevol_wm_v1: stored }) });
    assert.equal(wm.wmOn(), want, String(stored));
  }
  const { wm, storage } = page();
  wm.wmSet(false);
  assert.equal(storage.getItem('mirevol_wm_v1'), '0');
  assert.equal(wm.wmOn(), false);
  wm.wmSet(true);
  assert.equal(storage.getItem('mirevol_wm_v1'), '1');
  const full = new FakeStorage();
  full.failWrites = true;
  assert.doesNotThrow(() => page({ storage: full }).wm.wmSet(false));
});
