'use strict';
// MirBackup (core/backup.js) with the note recordings' store (core/note-audio.js): which keys
// belong to a subject, what a backup gathers, its JSON Lines form read back, and its sealed payload.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');
const { FakeStorage, failingIndexedDB } = require('../helpers/storage');
const { fakeBridge, fakeDurable, blobName } = require('../helpers/bridge');

const SCRIPTS = ['core/base64.js', 'core/durable.js', 'core/state.js', 'core/model.js', 'core/chat.js', 'core/secure.js', 'core/note-audio.js', 'core/backup.js',
  'ui/views.js', 'ui/files.js'];

function load(opts = {}) {
  return loadPage({
    scripts: SCRIPTS, storage: opts.storage, indexedDB: opts.indexedDB,
    globals: { Blob, atob, btoa, TextEncoder, TextDecoder, crypto: globalThis.crypto },
  });
}

// FileReader is the page's road to base64 and Node has none: read the bytes directly.
const blobToB64 = async (blob) => Buffer.from(await blob.arrayBuffer()).toString('base64');

const q = (id, ci, stem) => [id, ci, 0, stem, '', ['甲', '乙', '丙', '丁'], 'A', '解析', '单选'];
const BANK = {
  chapters: [{ name: '第一章', sections: [{ name: '1.1', count: 3 }] }],
  questions: [q(12, 0, '题 12'), q(17, 0, '题 17'), q('a-1', 0, '题 a-1')],
  meta: { sid: 'net', total: 3 },
};

function gatherer(w, { S = {}, storage = new FakeStorage(), bridge = null, bank = BANK, subjects } = {}) {
  const audio = w.MirNoteAudio.create({ durable: bridge ? fakeDurable(bridge) : null, blobName: w.blobName,
    b64ToBlob: w.MirViews.get('files').b64ToBlob });
  return w.MirBackup.create({
    S, subjects: subjects || [{ id: 'net', name: '网络', domain: 'net-sec' }],
    bankFor: (sid) => (sid === 'net' ? bank : { chapters: [], questions: [], meta: { sid } }),
    subjectName: (sid) => '名称 ' + sid, audio, blobToB64, storage, now: () => Date.UTC(2024, 2, 5, 1, 7),
  });
}

async function putAudio(w, entries) {
  const store = w.MirCore.idbStore({ factory: w.indexedDB, name: 'quorvane_note_audio_v1', store: 'audio' });
  for (const [key, value] of entries) await store.put(value, key);
}

const audioBlob = (text, type) => new Blob([text], { type });

test('bkHasQid: an id itself or "q:" + id, alone or followed by ":"', () => {
  const { MirBackup } = load();
  const ids = MirBackup.bkQids(BANK);
  assert.deepEqual([...ids], ['12', '17', 'a-1']);
  const rows = [
    ['17', true], ['q:17', true], ['q:17:3', true], ['q:17:stem', true], ['q:a-1:x', true], ['a-1', true],
    ['170', false], ['q:170', false], ['q:1', false], ['1', false], ['plate:os', false], ['case:17', false],
    ['q:', false], ['q', false], ['17:3', false], ['q17', false], ['Q:17', false], ['', false],
  ];
  for (const [key, want] of rows) assert.equal(MirBackup.bkHasQid(key, ids), want, key);
});

test('bkPickQ keeps the entries of the subject\'s questions, values unchanged', () => {
  const { MirBackup } = load();
  const ids = MirBackup.bkQids(BANK);
  const srs = { b: 2, d: '2024-03-06' };
  const map = JSON.parse('{"12":"A","q:12":{"t":"笔记"},"q:12:stem":[[1,2]],"17":' + JSON.stringify(srs) +
    ',"170":"B","plate:os":{"t":"x"},"__proto__":{"t":"y"},"q:99":1}');
  const picked = MirBackup.bkPickQ(map, ids);
  assert.deepEqual(Object.keys(picked), ['12', '17', 'q:12', 'q:12:stem']);
  assert.equal(picked['17'], map['17'], 'the value itself, not a copy');
  for (const bad of [null, undefined, [], 'x']) assert.deepEqual(plain(MirBackup.bkPickQ(bad, ids)), {}, String(bad));
});

test('bkBuild gathers the subject\'s bank, records, recordings and tutor threads', async () => {
  const w = load();
  const S = {
    ans: { 12: 'A', 17: 'B', 99: 'C' },
    fav: { 17: 1 },
    srs: { 12: { b: 1, d: '2024-03-06', t: 1, n: 1 }, 99: { b: 0 } },
    notes: { 'q:12': { t: '笔记', a: { dur: 3, mime: 'audio/webm', size: 5 } }, 'plate:os': { t: '板块' }, 'q:99': { t: 'x' } },
    marks: { 'q:17': 1, 'case:3': 1 },
    hl: { 'q:12:stem': ['词'], 'q:120:stem': ['x'] },
  };
  await putAudio(w, [
    ['q:12', { blob: audioBlob('hello', 'audio/webm'), dur: 3, mime: 'audio/webm' }],
    ['q:17', audioBlob('bare', 'audio/ogg')],
    ['plate:os', audioBlob('plate', 'audio/webm')],
    ['q:99', audioBlob('other', 'audio/webm')],
    ['q:a-1', { dur: 1, mime: 'audio/webm' }],
  ]);
  const threads = {
    q12: { msgs: [{ role: 'u', text: '问' }], at: 5 }, q120: { msgs: [], at: 1 }, p12: { msgs: [], at: 2 }, none: { msgs: [], at: 3 },
  };
  const storage = new FakeStorage({ quorvane_ai_chat_v1: JSON.stringify({ v: 2, threads }) });
  const r = await gatherer(w, { S, storage }).bkBuild('net');
  assert.deepEqual(Object.keys(r), ['app', 'kind', 'v', 'exportedAt', 'subject', 'state', 'audio', 'bank', 'chat']);
  assert.equal(r.bank, BANK, 'the bank as stored');
  assert.deepEqual(plain(r), {
    app: 'quorvane', kind: 'backup', v: 2, exportedAt: '2024-03-05T01:07:00.000Z',
    subject: { name: '网络', domain: 'net-sec' },
    state: {
      ans: { 12: 'A', 17: 'B' }, fav: { 17: 1 }, srs: { 12: { b: 1, d: '2024-03-06', t: 1, n: 1 } },
      notes: { 'q:12': S.notes['q:12'] }, marks: { 'q:17': 1 }, hl: { 'q:12:stem': ['词'] },
    },
    audio: [
      { key: 'q:12', mime: 'audio/webm', b64: Buffer.from('hello').toString('base64') },
      { key: 'q:17', mime: 'audio/ogg', b64: Buffer.from('bare').toString('base64') },
    ],
    bank: BANK,
    chat: { v: 2, threads: { q12: threads.q12 } },
  });
});

test('a subject without recordings, records or threads gives empty parts and no chat', async () => {
  const w = load();
  const rows = [
    ['no thread store', new FakeStorage()],
    ['unparseable store', new FakeStorage({ quorvane_ai_chat_v1: '{"v":2,' })],
    ['old single conversation', new FakeStorage({ quorvane_ai_chat_v1: JSON.stringify({ msgs: [], at: 1 }) })],
    ['threads of other questions', new FakeStorage({ quorvane_ai_chat_v1: JSON.stringify({ v: 2, threads: { q99: {}, c12: {} } }) })],
  ];
  for (const [name, storage] of rows) {
    const r = plain(await gatherer(w, { storage, subjects: [] }).bkBuild('net'));
    assert.deepEqual(r.audio, [], name);
    assert.deepEqual(r.state, { ans: {}, fav: {}, srs: {}, notes: {}, marks: {}, hl: {} }, name);
    assert.equal('chat' in r, false, name);
    assert.deepEqual(r.subject, { name: '名称 net', domain: 'it' }, name + ': a subject not in the list');
  }
});

test('recordings come from the desktop file first, then the browser database; failures leave them out', async () => {
  const w = load();
  const bridge = fakeBridge();
  bridge.files.set('blobs/audio.index', JSON.stringify(['q:12', 'q:17', 'q:a-1']));
  bridge.files.set('blobs/' + blobName('audio-', 'q:12'), JSON.stringify({ dur: 4, mime: 'audio/mp4', b64: Buffer.from('disk').toString('base64') }));
  bridge.files.set('blobs/' + blobName('audio-', 'q:17'), '{damaged');
  bridge.files.set('blobs/' + blobName('audio-', 'q:a-1'), JSON.stringify({ dur: 1, mime: 'audio/mp4' }));
  await putAudio(w, [['q:12', audioBlob('db', 'audio/webm')], ['q:17', audioBlob('db17', 'audio/webm')]]);
  const list = plain(await gatherer(w, { bridge }).bkAudio());
  assert.deepEqual(list.sort((a, b) => a.key.localeCompare(b.key)), [
    { key: 'q:12', mime: 'audio/mp4', b64: Buffer.from('disk').toString('base64') },
    { key: 'q:17', mime: 'audio/webm', b64: Buffer.from('db17').toString('base64') },
  ]);

  // No browser database and no desktop: no recordings, no error.
  const none = load({ indexedDB: failingIndexedDB() });
  assert.deepEqual(plain(await gatherer(none).bkAudio()), []);
});

test('bkToJSONL writes the head line, then one line per question; the reader gives the record back', async () => {
  const w = load();
  const { MirBackup } = w;
  const r = plain(await gatherer(w, { S: { ans: { 12: 'A' }, notes: { 'q:17': { t: '注' } } } }).bkBuild('net'));
  const text = MirBackup.bkToJSONL(r);
  const lines = text.split('\n');
  assert.equal(lines.length, 1 + BANK.questions.length);
  assert.ok(!text.endsWith('\n'));
  assert.equal(lines[0], '{"app":"quorvane","kind":"backup","v":2,"exportedAt":"2024-03-05T01:07:00.000Z",' +
    '"subject":{"name":"网络","domain":"net-sec"},"state":{"ans":{"12":"A"},"fav":{},"srs":{},"notes":{"q:17":{"t":"注"}},' +
    '"marks":{},"hl":{}},"audio":[],"bank":{"meta":{"sid":"net","total":3},"chapters":[{"name":"第一章","sections":[{"name":"1.1","count":3}]}]},' +
    '"format":"jsonl"}');
  assert.deepEqual(lines.slice(1).map((l) => JSON.parse(l)), BANK.questions);
  assert.deepEqual(plain(MirBackup.bkParseJSONL(text)), r);

  const full = { ...r, chat: { v: 2, threads: { q12: { msgs: [{ role: 'a', text: '答' }], at: 9 } } },
    mark: { at: '2024-03-05T01:07:00.000Z', inst: 'a1b2c3d4e5f60718', code: 'a1b2c3', dev: '', subject: '网络', count: 3 } };
  assert.deepEqual(plain(MirBackup.bkParseJSONL(MirBackup.bkToJSONL(full))), full);
  // Line ends of another system and blank lines are read too.
  assert.deepEqual(plain(MirBackup.bkParseJSONL('\r\n' + text.replace(/\n/g, '\r\n\r\n') + '\n')), r);
});

test('bkParseJSONL answers nothing for text that is not a backup in JSON Lines form', () => {
  const { MirBackup } = load();
  const head = { app: 'quorvane', kind: 'backup', v: 2, bank: { meta: {}, chapters: [] }, format: 'jsonl' };
  const line = (o) => JSON.stringify(o);
  const question = line(q(1, 0, '题'));
  const rows = [
    ['empty', ''],
    ['blank lines', '\n \r\n'],
    ['not text', null],
    ['head not JSON', '{app\n' + question],
    ['head an array', line(['quorvane']) + '\n' + question],
    ['another app', line({ ...head, app: 'mirevol' }) + '\n' + question],
    ['another kind', line({ ...head, kind: 'progress' }) + '\n' + question],
    ['no format', line({ ...head, format: undefined }) + '\n' + question],
    ['head only', line(head)],
    ['one malformed question line', [line(head), question, '[2,0,0,"题",', question].join('\n')],
  ];
  for (const [name, text] of rows) assert.equal(MirBackup.bkParseJSONL(text), undefined, name);
  const ok = plain(MirBackup.bkParseJSONL(line(head) + '\n' + question));
  assert.deepEqual(ok, { app: 'quorvane', kind: 'backup', v: 2, bank: { meta: {}, chapters: [], questions: [q(1, 0, '题')] } });
});

test('the sealed payload carries the JSON Lines text and opens back to the record', async () => {
  const w = load();
  const { MirBackup, MirSecure } = w;
  const mark = { at: '2024-03-05T01:07:00.000Z', inst: 'a1b2c3d4e5f60718', code: 'a1b2c3', dev: 'Linux', subject: '网络', count: 3 };
  const r = plain(await gatherer(w).bkBuild('net'));
  const bare = MirBackup.bkSealedPayload(r, 'text');
  assert.deepEqual(Object.keys(bare), ['app', 'kind', 'v', 'exportedAt', 'subject', 'jsonl']);
  const marked = { ...r, mark };
  const payload = MirBackup.bkSealedPayload(marked, MirBackup.bkToJSONL(marked));
  assert.deepEqual(Object.keys(payload), ['app', 'kind', 'v', 'exportedAt', 'subject', 'mark', 'jsonl']);
  assert.deepEqual([payload.app, payload.kind, payload.v], ['quorvane', 'backup-jsonl', 1]);
  const env = await MirSecure.seal(payload, 'secret1', mark);
  const opened = await MirSecure.open(JSON.parse(JSON.stringify(env)), 'secret1');
  assert.deepEqual(plain(MirBackup.bkParseJSONL(opened.jsonl)), marked);
});
