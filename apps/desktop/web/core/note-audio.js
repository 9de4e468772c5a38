// Adds: MirNoteAudio
// Needs: MirUtil, MirCore
/* MirNoteAudio: the note recordings' storage, as backups and imports need it. The browser
 * database keeps {blob, dur, mime} per note key (older entries a bare blob); on the desktop each
 * recording is also a blob file {dur, mime, b64} listed in "audio.index", and the file is
 * preferred. The notes view, backups and imports all store recordings through this module. */
(function (root) {
  'use strict';

  const DB_NAME = 'quorvane_note_audio_v1';
  const DB_STORE = 'audio';
  const INDEX_BLOB = 'audio.index';
  const BLOB_PREFIX = 'audio-';

  const { isObjectLike, parseJSON } = root.MirUtil;
  // A stored Blob: what has a numeric size.
  const isBlob = (v) => isObjectLike(v) && typeof v.size === 'number';

  /* opts: indexedDB (factory, default the global one), durable (the store client on the desktop,
   * else null), blobName (core/durable.js), b64ToBlob(b64, mime) and blobToB64(blob) (ui/files.js). */
  function create(opts) {
    const o = opts || {};
    const durable = o.durable || null;
    let db = null;
    let index = null;

    const store = () => db || (db = root.MirCore.idbStore({
      factory: o.indexedDB !== undefined ? o.indexedDB : root.indexedDB, name: DB_NAME, store: DB_STORE,
    }));

    // Runs act(store) in one transaction of mode and resolves with its request's result.
    const noteTx = (mode, act) => store().run(mode, act);

    // Loaded once per page; an unreadable index starts empty.
    function audioIndexLoad() {
      if (index) return index;
      index = (async () => {
        if (!durable) return new Set();
        const list = parseJSON(await durable.blobRead(INDEX_BLOB));
        return new Set(Array.isArray(list) ? list.filter((k) => typeof k === 'string') : []);
      })();
      return index;
    }

    async function fromDesktop(key) {
      if (!durable) return null;
      const d = parseJSON(await durable.blobRead(o.blobName(BLOB_PREFIX, key)));
      if (!isObjectLike(d) || typeof d.b64 !== 'string' || !d.b64) return null;
      const mime = typeof d.mime === 'string' ? d.mime : '';
      return { blob: o.b64ToBlob(d.b64, mime), dur: Number(d.dur) || 0, mime };
    }

    // {blob, dur, mime} or nothing; the desktop file first, then the browser database.
    async function audioGet(key) {
      try {
        const file = await fromDesktop(key);
        if (file) return file;
      } catch (e) { /* a damaged file falls back to the database */ }
      const v = await noteTx('readonly', (s) => s.get(key));
      if (isBlob(v)) return { blob: v, dur: 0, mime: v.type || '' };
      if (isObjectLike(v) && isBlob(v.blob)) return { blob: v.blob, dur: Number(v.dur) || 0, mime: v.mime || v.blob.type || '' };
      return undefined;
    }

    // Every recorded key: the database's and, on the desktop, the index's; failures count as none.
    async function audioKeys() {
      const keys = new Set();
      try {
        for (const k of await noteTx('readonly', (s) => s.getAllKeys())) keys.add(String(k));
      } catch (e) { /* no database */ }
      try {
        for (const k of await audioIndexLoad()) keys.add(k);
      } catch (e) { /* no index */ }
      return keys;
    }

    // Stores {blob, dur, mime} (or a bare blob: duration 0, the blob's type) under the key; on
    // the desktop also as a blob file listed in the index. The database write is the outcome: a
    // failed desktop copy is ignored.
    async function audioPut(key, value) {
      const v = isBlob(value) ? { blob: value, dur: 0, mime: value.type || '' }
        : { blob: value && value.blob, dur: Number(value && value.dur) || 0, mime: String((value && value.mime) || '') };
      if (!isBlob(v.blob)) throw new Error('没有录音数据');
      if (!v.mime) v.mime = v.blob.type || '';
      if (durable && durable.available()) {
        try {
          const b64 = await o.blobToB64(v.blob);
          if (await durable.blobWrite(o.blobName(BLOB_PREFIX, key), JSON.stringify({ dur: v.dur, mime: v.mime, b64 }))) {
            const keys = await audioIndexLoad();
            if (!keys.has(key)) {
              keys.add(key);
              await durable.blobWrite(INDEX_BLOB, JSON.stringify(Array.from(keys)));
            }
          }
        } catch (e) { /* the database copy below still counts */ }
      }
      return noteTx('readwrite', (s) => s.put(v, key));
    }

    // On the desktop the blob file and its index entry go first (failures ignored); the database
    // entry's deletion is the outcome.
    async function audioDel(key) {
      if (durable && durable.available()) {
        try {
          await durable.blobDelete(o.blobName(BLOB_PREFIX, key));
          const keys = await audioIndexLoad();
          if (keys.delete(key)) await durable.blobWrite(INDEX_BLOB, JSON.stringify(Array.from(keys)));
        } catch (e) { /* the database entry below still goes */ }
      }
      return noteTx('readwrite', (s) => s.delete(key));
    }

    return { noteTx, audioIndexLoad, audioGet, audioKeys, audioPut, audioDel };
  }

  root.MirNoteAudio = Object.freeze({ DB_NAME, DB_STORE, INDEX_BLOB, create });
})(typeof window !== 'undefined' ? window : globalThis);
