// Adds: DESKTOP_BRIDGE, DESKTOP_EVENTS, DESKTOP_IPC, DURABLE, blobName
// Needs: none
/* The desktop bridge and the durable store client, shared by the whole page. */
'use strict';

/* ---- Desktop bridge ------------------------------------------------------------------------
 * The desktop shell injects one frozen global, window.__MIREVOL__ ({core, event, app, dialog,
 * secret}). Outside the desktop application it is absent and both handles are null.
 *   DESKTOP_IPC.invoke(cmd, args)      -> promise of the result; rejects with an error text
 *   DESKTOP_EVENTS.listen(name, fn)    -> promise of a function that stops listening
 */
const DESKTOP_BRIDGE = (() => {
  try {
    const b = typeof window !== 'undefined' ? window.__MIREVOL__ : null;
    return b && typeof b === 'object' ? b : null;
  } catch (_) {
    return null;
  }
})();
const DESKTOP_IPC = DESKTOP_BRIDGE && DESKTOP_BRIDGE.core && typeof DESKTOP_BRIDGE.core.invoke === 'function'
  ? DESKTOP_BRIDGE.core : null;
const DESKTOP_EVENTS = DESKTOP_BRIDGE && DESKTOP_BRIDGE.event && typeof DESKTOP_BRIDGE.event.listen === 'function'
  ? DESKTOP_BRIDGE.event : null;

/* ---- Durable store client ------------------------------------------------------------------
 * The desktop's file store (state file, custom subjects, named blobs). Reads resolve to the
 * command's result or null; writes and deletes resolve true or false and run one after another
 * in the order they were issued. Nothing here ever rejects, and a name the store would refuse
 * is refused here without sending anything. onSaveHealth tells when writing the state or a blob
 * starts failing (a full disk) and when it works again.
 */

// A blob name for an arbitrary key: prefix, 32-bit FNV-1a of the key's UTF-16 code units in
// hex, then "-" and the key's last 30 code units with everything outside [A-Za-z0-9_-] as '_'.
function blobName(prefix, key) {
  const text = key == null ? '' : String(key);
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  const tail = text.replace(/[^A-Za-z0-9_-]/g, '_').slice(-30);
  return prefix + hash.toString(16) + (tail ? '-' + tail : '');
}

const DURABLE = (() => {
  const SID_RE = /^[A-Za-z0-9_-]+$/;
  const NAME_RE = /^[A-Za-z0-9_-][A-Za-z0-9._-]*$/;
  const okSid = (sid) => typeof sid === 'string' && sid.length >= 1 && sid.length <= 80 && SID_RE.test(sid);
  const okName = (name) => typeof name === 'string' && name.length >= 1 && name.length <= 100 &&
    NAME_RE.test(name) && !name.includes('..');

  let chain = Promise.resolve();

  // Whether the last write of the study state or a blob reached the disk. Listeners hear only the
  // changes (failing, then working again), so a full disk is told once, not at every answer.
  const SAVES = new Set(['state_write', 'blob_write']);
  let saving = true;
  const saveListeners = [];
  function noteSave(cmd, ok, error) {
    if (!SAVES.has(cmd) || ok === saving) return;
    saving = ok;
    for (const fn of saveListeners.slice()) {
      try { fn({ ok, error: ok ? '' : String(error == null ? '' : error) }); } catch (_) { /* a listener's own fault */ }
    }
  }

  function read(cmd, args) {
    if (!DESKTOP_IPC) return Promise.resolve(null);
    try {
      return Promise.resolve(DESKTOP_IPC.invoke(cmd, args))
        .then((v) => (v === undefined ? null : v), () => null);
    } catch (_) {
      return Promise.resolve(null);
    }
  }

  // Each write starts only after the previous one settled, whether it succeeded or not.
  function write(cmd, args) {
    if (!DESKTOP_IPC) return Promise.resolve(false);
    const run = () => Promise.resolve(DESKTOP_IPC.invoke(cmd, args))
      .then(() => { noteSave(cmd, true); return true; }, (e) => { noteSave(cmd, false, e); return false; });
    const result = chain.then(() => run()).catch(() => false);
    chain = result;
    return result;
  }

  return Object.freeze({
    available: () => !!DESKTOP_IPC,
    stateRead: () => read('state_read', {}),
    stateWrite: (text) => write('state_write', { contents: text }),
    subjectList: () => read('subject_list', {}),
    subjectRead: (sid) => (okSid(sid) ? read('subject_read', { sid }) : Promise.resolve(null)),
    subjectWrite: (sid, text) => (okSid(sid) ? write('subject_write', { sid, contents: text }) : Promise.resolve(false)),
    subjectDelete: (sid) => (okSid(sid) ? write('subject_delete', { sid }) : Promise.resolve(false)),
    blobRead: (name) => (okName(name) ? read('blob_read', { name }) : Promise.resolve(null)),
    blobWrite: (name, text) => (okName(name) ? write('blob_write', { name, contents: text }) : Promise.resolve(false)),
    blobDelete: (name) => (okName(name) ? write('blob_delete', { name }) : Promise.resolve(false)),
    // fn({ok, error}) when saving to disk starts failing and when it works again.
    onSaveHealth(fn) { if (typeof fn === 'function') saveListeners.push(fn); },
    savingWorks: () => saving,
  });
})();
