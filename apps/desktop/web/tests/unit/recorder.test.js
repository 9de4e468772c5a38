'use strict';
// The note recorder over fake microphone and MediaRecorder objects, and the recordings' store
// (browser database plus, on the desktop, a blob file listed in audio.index).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../helpers/page');
const { fakeBridge, fakeDurable, blobName } = require('../helpers/bridge');

// A microphone whose answer the test gives, and a MediaRecorder that emits the chunks it is
// told to when stopped.
function fakeMedia(opts = {}) {
  const media = { tracksStopped: 0, asked: [], recorders: [] };
  media.answer = null; // {stream} or {error}; null: the request stays pending until media.grant()
  const stream = { getTracks: () => [{ stop: () => { media.tracksStopped++; } }] };
  let pending = null;
  media.grant = () => pending && pending.resolve(stream);
  const navigator = {
    mediaDevices: {
      getUserMedia(c) {
        media.asked.push(c);
        if (opts.answer === 'deny') return Promise.reject(Object.assign(new Error('no'), { name: 'NotAllowedError' }));
        if (opts.answer === 'grant') return Promise.resolve(stream);
        return new Promise((resolve, reject) => { pending = { resolve, reject }; });
      },
    },
  };
  class MediaRecorder {
    static isTypeSupported(t) { return (opts.types || ['audio/webm']).includes(t); }
    constructor(s, o) {
      if (opts.failCreate) throw new Error('cannot');
      this.mimeType = o && o.mimeType;
      this.state = 'inactive';
      media.recorders.push(this);
    }
    start() { if (opts.failStart) throw new Error('cannot'); this.state = 'recording'; }
    stop() {
      this.state = 'inactive';
      setTimeout(() => {
        for (const c of opts.chunks === undefined ? [new Blob([new Uint8Array([1, 2, 3])], { type: 'audio/webm' })] : opts.chunks) {
          this.ondataavailable({ data: c });
        }
        this.onstop();
      }, 0);
    }
  }
  return { media, globals: { navigator, MediaRecorder, Blob } };
}

function recorderPage(opts) {
  const { media, globals } = fakeMedia(opts);
  const w = loadPage({ scripts: ['core/recorder.js'], globals });
  return { R: w.MirRecorder, media, w };
}

const rejection = async (p) => { try { await p; } catch (e) { return [e.name, e.message]; } return null; };

test('the web recorder picks the first recordable type, records, and stops once', async () => {
  const { R, media } = recorderPage({ answer: 'grant', types: ['audio/mp4', 'audio/webm'] });
  assert.equal(R.supported(), true);
  assert.equal(R.pickMime(), 'audio/webm');
  const handle = await R.start({ timeout: 1000 });
  assert.deepEqual(JSON.parse(JSON.stringify(media.asked)), [{ audio: true, video: false }]);
  assert.equal(media.recorders[0].mimeType, 'audio/webm');
  assert.equal(handle.active, true);
  assert.equal(typeof handle.startedAt, 'number');
  const result = await handle.stop();
  // Under half a second still counts as one second.
  assert.deepEqual([result.dur, result.mime, result.size], [1, 'audio/webm', 3]);
  assert.equal(handle.active, false);
  assert.equal(media.tracksStopped, 1);
  assert.equal(await handle.stop(), undefined, 'a second stop gives nothing');
});

test('the recordable type follows the preference list', () => {
  for (const [engine, types, want] of [
    ['Chromium', ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4;codecs=opus', 'audio/mp4'], 'audio/webm;codecs=opus'],
    // WebKitGTK with GStreamer's bad plugins: MP4 only, and only Opus in it records anything.
    ['WebKitGTK', ['audio/mp4;codecs=opus', 'audio/mp4'], 'audio/mp4;codecs=opus'],
    ['AAC only', ['audio/mp4'], 'audio/mp4'],
    ['Ogg only', ['audio/ogg;codecs=opus'], 'audio/ogg;codecs=opus'],
    ['none', [], ''],
  ]) {
    assert.equal(recorderPage({ types }).R.pickMime(), want, engine);
  }
});

test('a discarded or empty recording gives nothing, and the microphone is released', async () => {
  for (const [name, opts, stop] of [['discard', {}, { discard: true }], ['no chunk', { chunks: [] }, {}],
    ['empty chunk', { chunks: [new Blob([])] }, {}]]) {
    const { R, media } = recorderPage({ answer: 'grant', ...opts });
    const handle = await R.start();
    assert.equal(await handle.stop(stop), undefined, name);
    assert.equal(media.tracksStopped, 1, name);
  }
});

test('start failures carry the names the note sheet tells apart', async () => {
  const cases = [
    ['denied', { answer: 'deny' }, ['NotAllowedError', 'no']],
    ['recorder cannot be made', { answer: 'grant', failCreate: true }, ['RecorderError', '录音启动失败']],
    ['recorder cannot start', { answer: 'grant', failStart: true }, ['RecorderError', '录音启动失败']],
  ];
  for (const [name, opts, want] of cases) {
    const { R, media } = recorderPage(opts);
    assert.deepEqual(await rejection(R.start({ timeout: 1000 })), want, name);
    if (opts.answer === 'grant') assert.equal(media.tracksStopped, 1, name + ': the stream is stopped');
  }
  const none = loadPage({ scripts: ['core/recorder.js'], globals: { navigator: {} } }).MirRecorder;
  assert.equal(none.supported(), false);
  assert.deepEqual(await rejection(none.start()), ['Unsupported', '当前环境不支持录音']);
});

test('no answer within the time-out rejects, and a stream that comes later is stopped at once', async () => {
  const { R, media } = recorderPage({});
  assert.deepEqual(await rejection(R.start({ timeout: 20 })), ['Timeout', '没有等到麦克风授权']);
  media.grant();
  await new Promise((r) => setTimeout(r, 5));
  assert.equal(media.tracksStopped, 1);
  assert.equal(media.recorders.length, 0);
});

test('a plugged-in recorder answers first; its failing check falls back to the web check', async () => {
  const { R } = recorderPage({ answer: 'grant' });
  const started = [];
  R.setBackend({ supported: () => false, start: (o) => { started.push(o.timeout); return { active: true, startedAt: 1, stop: async () => undefined }; } });
  assert.equal(R.supported(), false);
  assert.equal((await R.start({ timeout: 7 })).startedAt, 1);
  assert.deepEqual(started, [7]);
  R.setBackend({ supported: () => { throw new Error('x'); }, start: () => null });
  assert.equal(R.supported(), true);
});

// The recordings' store over fake-indexeddb and, for the desktop, the in-memory bridge.
function audioStore(bridge) {
  const w = loadPage({ scripts: ['core/model.js', 'core/note-audio.js'], globals: { Blob } });
  const b64 = (blob) => blob.arrayBuffer().then((buf) => Buffer.from(buf).toString('base64'));
  const audio = w.MirNoteAudio.create({
    durable: bridge ? fakeDurable(bridge) : null, blobName,
    b64ToBlob: (s, mime) => new Blob([Buffer.from(s, 'base64')], { type: mime }), blobToB64: b64,
  });
  return audio;
}

const bytes = async (blob) => Array.from(new Uint8Array(await blob.arrayBuffer()));

test('a recording is put as {blob, dur, mime} or as a bare blob and reads back the same', async () => {
  const audio = audioStore(null);
  await audio.audioPut('q:1', { blob: new Blob([new Uint8Array([9, 8])], { type: 'audio/webm' }), dur: 4, mime: 'audio/webm;codecs=opus' });
  await audio.audioPut('q:2', new Blob([new Uint8Array([7])], { type: 'audio/ogg' }));
  const one = await audio.audioGet('q:1');
  assert.deepEqual([one.dur, one.mime, await bytes(one.blob)], [4, 'audio/webm;codecs=opus', [9, 8]]);
  const two = await audio.audioGet('q:2');
  assert.deepEqual([two.dur, two.mime, await bytes(two.blob)], [0, 'audio/ogg', [7]]);
  await assert.rejects(audio.audioPut('q:3', { dur: 1 }));
  await audio.audioDel('q:1');
  assert.equal(await audio.audioGet('q:1'), undefined);
});

test('on the desktop a recording is also a blob file in audio.index, and deleting removes both', async () => {
  const bridge = fakeBridge();
  const audio = audioStore(bridge);
  await audio.audioPut('q:1', { blob: new Blob([new Uint8Array([1, 2])], { type: 'audio/webm' }), dur: 3, mime: 'audio/webm' });
  await audio.audioPut('case:x:0', new Blob([new Uint8Array([5])], { type: 'audio/mp4' }));
  const file = 'blobs/' + blobName('audio-', 'q:1');
  assert.deepEqual(JSON.parse(bridge.files.get(file)), { dur: 3, mime: 'audio/webm', b64: 'AQI=' });
  assert.deepEqual(JSON.parse(bridge.files.get('blobs/audio.index')), ['q:1', 'case:x:0']);

  await audio.audioDel('q:1');
  assert.equal(bridge.files.has(file), false);
  assert.deepEqual(JSON.parse(bridge.files.get('blobs/audio.index')), ['case:x:0']);
  assert.equal(await audio.audioGet('q:1'), undefined);

  // A failing desktop store leaves the database copy, which still counts.
  bridge.failing.add('blob_write');
  await audio.audioPut('q:9', new Blob([new Uint8Array([4])], { type: 'audio/webm' }));
  assert.deepEqual(await bytes((await audio.audioGet('q:9')).blob), [4]);
});
