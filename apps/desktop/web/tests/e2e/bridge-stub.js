'use strict';
// A stand-in for the desktop bridge inside the browser page, installed before the page's scripts
// (harness openPage's initScript). `answers` maps a command to its result; the word "hold" keeps
// the call pending until the test settles it; {error} rejects with that text. Storage commands
// keep files in memory; every call, dialog and event listener is recorded on window.__bridge.
// `persistent: false` makes the credential part say that it keeps the key for the session only.
// A storage command named in `failing` (window.__bridge.failing, a Set) rejects as a full disk does.

function installBridge(cfg) {
  const files = new Map(Object.entries(cfg.files || {}));
  const listeners = {};
  const held = {};
  const B = {
    calls: [], dialogs: [], key: cfg.key == null ? null : cfg.key, dialog: cfg.dialog == null ? null : cfg.dialog,
    answers: cfg.answers || {}, files, failing: new Set(cfg.failing || []),
    emit(name, payload) { for (const fn of (listeners[name] || []).slice()) fn({ event: name, payload }); },
    listening: (name) => (listeners[name] || []).length,
    settle(cmd, value, error) {
      const h = held[cmd];
      if (!h) throw new Error('no held call of ' + cmd);
      delete held[cmd];
      if (error) h.reject(error); else h.resolve(value);
    },
    held: (cmd) => !!held[cmd],
  };
  const list = (dir) => [...files.keys()].filter((k) => k.startsWith(dir + '/')).map((k) => k.slice(dir.length + 1)).sort();
  const read = (k) => (files.has(k) ? files.get(k) : null);
  const storage = {
    state_read: () => read('state'),
    state_write: (a) => { files.set('state', a.contents); return null; },
    subject_list: () => list('subjects'),
    subject_read: (a) => read('subjects/' + a.sid),
    subject_write: (a) => { files.set('subjects/' + a.sid, a.contents); return null; },
    subject_delete: (a) => { files.delete('subjects/' + a.sid); return null; },
    blob_list: () => list('blobs'),
    blob_read: (a) => read('blobs/' + a.name),
    blob_write: (a) => { files.set('blobs/' + a.name, a.contents); return null; },
    blob_delete: (a) => { files.delete('blobs/' + a.name); return null; },
  };
  window.__bridge = B;
  window.__MIREVOL__ = Object.freeze({
    core: Object.freeze({
      invoke(cmd, args) {
        B.calls.push([cmd, JSON.parse(JSON.stringify(args == null ? {} : args))]);
        if (storage[cmd] && B.failing.has(cmd)) return Promise.reject('No space left on device');
        if (storage[cmd]) return Promise.resolve(storage[cmd](args || {}));
        if (!(cmd in B.answers)) return Promise.reject('unknown command ' + cmd);
        const a = B.answers[cmd];
        if (a === 'hold') return new Promise((resolve, reject) => { held[cmd] = { resolve, reject }; });
        if (a && typeof a === 'object' && 'error' in a) return Promise.reject(a.error);
        return Promise.resolve(a === undefined ? null : JSON.parse(JSON.stringify(a)));
      },
    }),
    event: Object.freeze({
      listen(name, fn) {
        (listeners[name] = listeners[name] || []).push(fn);
        return Promise.resolve(() => { listeners[name] = (listeners[name] || []).filter((f) => f !== fn); });
      },
    }),
    dialog: Object.freeze({
      open(opts) { B.dialogs.push(opts); return Promise.resolve(B.dialog); },
      save() { return Promise.resolve(null); },
      message() { return Promise.resolve(null); },
    }),
    secret: Object.freeze({
      get: () => Promise.resolve(B.key),
      set: (v) => { B.key = v; return Promise.resolve(null); },
      delete: () => { B.key = null; return Promise.resolve(null); },
      status: () => Promise.resolve({ persistent: cfg.persistent !== false }),
    }),
    app: Object.freeze({ getVersion: () => Promise.resolve('1.0.8') }),
  });
}

const bridgeScript = (cfg) => ({ content: '(' + installBridge.toString() + ')(' + JSON.stringify(cfg || {}) + ');' });

module.exports = { bridgeScript };
