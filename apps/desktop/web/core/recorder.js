// Adds: MirRecorder
// Needs: none
/* MirRecorder: voice recordings for notes over the web view's microphone and MediaRecorder.
 * start() resolves a handle {active, startedAt, stop({discard})}; stop resolves
 * {blob, dur, mime, size} or nothing. Another recorder with the same shape can be plugged in
 * with setBackend (a native one, say); the web recorder serves when there is none. */
(function (root) {
  'use strict';

  // Opus in MP4 goes before plain MP4: WebKitGTK offers "audio/mp4" but then picks AAC, which
  // its GStreamer pipeline cannot encode here, and the recording comes out empty.
  const MIME_PREFERENCE = ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4;codecs=opus', 'audio/mp4', 'audio/ogg;codecs=opus'];
  const DEFAULT_TIMEOUT_MS = 15000;

  let backend = null;

  function named(name, message) {
    const e = new Error(message);
    e.name = name;
    return e;
  }

  const nav = () => root.navigator || null;
  const Recorder = () => root.MediaRecorder || null;

  function webSupported() {
    const n = nav();
    return !!(n && n.mediaDevices && typeof n.mediaDevices.getUserMedia === 'function' && typeof Recorder() === 'function');
  }

  function supported() {
    if (backend && typeof backend.supported === 'function') {
      try { return !!backend.supported(); } catch (e) { /* the web check answers instead */ }
    }
    return webSupported();
  }

  function pickMime() {
    const R = Recorder();
    if (!R || typeof R.isTypeSupported !== 'function') return '';
    for (const t of MIME_PREFERENCE) {
      try { if (R.isTypeSupported(t)) return t; } catch (e) { /* next type */ }
    }
    return '';
  }

  const stopStream = (stream) => {
    try { for (const t of stream.getTracks()) t.stop(); } catch (e) { /* already gone */ }
  };

  // The microphone stream, or the platform's refusal; a stream that arrives after the time-out
  // is stopped at once.
  function askMicrophone(timeout) {
    return new Promise((resolve, reject) => {
      let late = false;
      const timer = setTimeout(() => { late = true; reject(named('Timeout', '没有等到麦克风授权')); }, timeout);
      Promise.resolve().then(() => nav().mediaDevices.getUserMedia({ audio: true, video: false })).then(
        (stream) => {
          if (late) { stopStream(stream); return; }
          clearTimeout(timer);
          resolve(stream);
        },
        (e) => {
          if (late) return;
          clearTimeout(timer);
          reject(e);
        });
    });
  }

  async function webStart(opts) {
    if (!webSupported()) throw named('Unsupported', '当前环境不支持录音');
    const o = opts || {};
    const timeout = Number(o.timeout) > 0 ? Number(o.timeout) : DEFAULT_TIMEOUT_MS;
    const stream = await askMicrophone(timeout);
    const mime = pickMime();
    let rec;
    try {
      const R = Recorder();
      rec = mime ? new R(stream, { mimeType: mime }) : new R(stream);
    } catch (e) {
      stopStream(stream);
      throw named('RecorderError', '录音启动失败');
    }
    const chunks = [];
    const startedAt = Date.now();
    let settled = null;
    const handle = { active: true, startedAt, stop };
    rec.ondataavailable = (e) => { if (e && e.data && e.data.size > 0) chunks.push(e.data); };
    const finished = new Promise((resolve) => {
      rec.onstop = () => {
        handle.active = false;
        stopStream(stream);
        if (!chunks.length) { resolve(undefined); return; }
        const blob = new Blob(chunks, { type: mime || chunks[0].type || 'audio/webm' });
        const dur = Math.max(1, Math.round((Date.now() - startedAt) / 1000));
        resolve({ blob, dur, mime: blob.type, size: blob.size });
      };
    });
    try {
      rec.start();
    } catch (e) {
      stopStream(stream);
      throw named('RecorderError', '录音启动失败');
    }

    // The first call resolves the recording (nothing when discarding); later calls nothing.
    function stop(so) {
      if (settled) return Promise.resolve(undefined);
      const discard = !!(so && so.discard);
      if (rec.state === 'inactive') {
        handle.active = false;
        stopStream(stream);
        settled = Promise.resolve(undefined);
        return settled;
      }
      try {
        rec.stop();
      } catch (e) {
        handle.active = false;
        stopStream(stream);
        settled = Promise.resolve(undefined);
        return settled;
      }
      settled = finished.then((r) => (discard ? undefined : r));
      return settled;
    }

    return handle;
  }

  function start(opts) {
    if (backend && typeof backend.start === 'function') return Promise.resolve().then(() => backend.start(opts || {}));
    return webStart(opts);
  }

  function setBackend(next) { backend = next || null; }

  root.MirRecorder = Object.freeze({ MIME_PREFERENCE, DEFAULT_TIMEOUT_MS, supported, pickMime, start, setBackend });
})(typeof window !== 'undefined' ? window : globalThis);
