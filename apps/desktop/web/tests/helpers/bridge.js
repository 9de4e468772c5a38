'use strict';
// The desktop bridge (window.__MIREVOL__) in memory: core.invoke answers the store's ten
// commands from a map of files, secret keeps the DeepSeek key. `failing` names commands that
// fail with an error text ("secret.get" / "secret.set" the credential part); every call is
// recorded in `calls`. The parts answer as the shell's bridge does: promises that reject on failure.
const SID = /^[A-Za-z0-9_-]{1,80}$/;
const NAME = /^[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}$/;

function fakeBridge() {
  const files = new Map(); // 'state', 'subjects/<sid>', 'blobs/<name>' → text
  const failing = new Set();
  const calls = [];
  let key = null;
  const secretCalls = [];

  const checkSid = (sid) => { if (typeof sid !== 'string' || !SID.test(sid)) throw '非法的科目 id'; };
  const checkName = (n) => { if (typeof n !== 'string' || !NAME.test(n) || n.includes('..')) throw '非法的存储名'; };
  const list = (dir) => [...files.keys()].filter((k) => k.startsWith(dir + '/')).map((k) => k.slice(dir.length + 1)).sort();
  const read = (k) => (files.has(k) ? files.get(k) : null);

  const commands = {
    state_read: () => read('state'),
    state_write: (a) => { files.set('state', String(a.contents)); return null; },
    subject_list: () => list('subjects'),
    subject_read: (a) => { checkSid(a.sid); return read('subjects/' + a.sid); },
    subject_write: (a) => { checkSid(a.sid); files.set('subjects/' + a.sid, String(a.contents)); return null; },
    subject_delete: (a) => { checkSid(a.sid); files.delete('subjects/' + a.sid); return null; },
    blob_list: () => list('blobs'),
    blob_read: (a) => { checkName(a.name); return read('blobs/' + a.name); },
    blob_write: (a) => { checkName(a.name); files.set('blobs/' + a.name, String(a.contents)); return null; },
    blob_delete: (a) => { checkName(a.name); files.delete('blobs/' + a.name); return null; },
  };

  const bridge = {
    files, failing, calls, secretCalls,
    core: {
      invoke(cmd, args = {}) {
        calls.push([cmd, args]);
        return new Promise((resolve, reject) => {
          setTimeout(() => {
            if (failing.has(cmd)) return reject('磁盘已满');
            if (!commands[cmd]) return reject('unknown command ' + cmd);
            try { resolve(commands[cmd](args)); } catch (e) { reject(e); }
          }, 0);
        });
      },
    },
    secret: {
      get() { secretCalls.push(['get']); return failing.has('secret.get') ? Promise.reject(new Error('locked')) : Promise.resolve(key); },
      set(v) {
        secretCalls.push(['set', v]);
        if (failing.has('secret.set')) return Promise.reject('locked');
        key = v;
        return Promise.resolve(null);
      },
      delete() {
        secretCalls.push(['delete']);
        if (failing.has('secret.set')) return Promise.reject('locked');
        key = null;
        return Promise.resolve(null);
      },
      peek: () => key,
      put: (v) => { key = v; },
    },
  };
  return bridge;
}

// The page's store client over a bridge, to its contract: reads resolve to the result or null,
// writes to true or false, never rejecting; writes and deletes run one after another; ids and
// names are checked before anything is sent. No bridge: every read null, every write false.
function fakeDurable(bridge) {
  let chain = Promise.resolve();
  const invoke = (cmd, args) => (bridge ? bridge.core.invoke(cmd, args) : Promise.reject('no bridge'));
  const readCmd = (cmd, args, ok = true) => (ok && bridge ? invoke(cmd, args).then((r) => r, () => null) : Promise.resolve(null));
  const writeCmd = (cmd, args, ok = true) => {
    if (!ok || !bridge) return Promise.resolve(false);
    const run = chain.then(() => invoke(cmd, args).then(() => true, () => false));
    chain = run;
    return run;
  };
  const sidOk = (s) => typeof s === 'string' && SID.test(s);
  const nameOk = (n) => typeof n === 'string' && NAME.test(n) && !n.includes('..');
  return {
    available: () => !!bridge,
    stateRead: () => readCmd('state_read', {}),
    stateWrite: (contents) => writeCmd('state_write', { contents }),
    subjectList: () => readCmd('subject_list', {}),
    subjectRead: (sid) => readCmd('subject_read', { sid }, sidOk(sid)),
    subjectWrite: (sid, contents) => writeCmd('subject_write', { sid, contents }, sidOk(sid)),
    subjectDelete: (sid) => writeCmd('subject_delete', { sid }, sidOk(sid)),
    blobRead: (name) => readCmd('blob_read', { name }, nameOk(name)),
    blobWrite: (name, contents) => writeCmd('blob_write', { name, contents }, nameOk(name)),
    blobDelete: (name) => writeCmd('blob_delete', { name }, nameOk(name)),
    settled: () => chain,
  };
}

// The page's rule for blob names from any key: FNV-1a of the key's UTF-16 units, then its last
// 30 units with everything outside [A-Za-z0-9_-] as '_'.
function blobName(prefix, key) {
  const k = key == null ? '' : String(key);
  let h = 0x811c9dc5;
  for (let i = 0; i < k.length; i++) { h ^= k.charCodeAt(i); h = Math.imul(h, 0x01000193) >>> 0; }
  const tail = k.replace(/[^A-Za-z0-9_-]/g, '_').slice(-30);
  return prefix + h.toString(16) + (tail ? '-' + tail : '');
}

module.exports = { fakeBridge, fakeDurable, blobName };
