/* MirNoteAudio: where note recordings are stored. The browser database "quorvane_note_audio_v1"
 * (store "audio", keyed by note key, values {blob, dur, mime}) holds every recording; on the
 * desktop each one is also the blob "audio-…" ({dur, mime, b64}) listed in the blob
 * "audio.index". This is the writing side that imports need; the platform (IndexedDB factory,
 * store client, blob-to-base64 reader) is passed in. */
(function (root) {
  'use strict';

  const DB_NAME = 'quorvane_note_audio_v1';
  const STORE = 'audio';
  const INDEX_BLOB = 'audio.index';

  const isBlobLike = (v) => v !== null && typeof v === 'object' && typeof v.size === 'number';

  function create(opts) {
    const o = opts || {};
    const durable = o.durable || null;
    const toB64 = o.blobToB64;
    const db = root.MirCore.idbStore({ factory: o.indexedDB, name: DB_NAME, store: STORE });
    const desktop = () => !!(durable && durable.available());
    let index = null;

    // The desktop index, read once per page; an unreadable one starts empty.
    async function audioIndexLoad() {
      if (index) return index;
      let keys = [];
      if (desktop()) {
        try { keys = JSON.parse((await durable.blobRead(INDEX_BLOB)) || '[]'); } catch (e) { keys = []; }
      }
      index = new Set(Array.isArray(keys) ? keys.filter((k) => typeof k === 'string') : []);
      return index;
    }

    // value: {blob, dur, mime} or a bare blob (duration 0, the blob's own type). The database
    // write is the outcome; the desktop copy is best effort.
    async function audioPut(key, value) {
      const k = String(key);
      const v = isBlobLike(value) ? { blob: value, dur: 0, mime: value.type || '' }
        : { blob: value && value.blob, dur: Number(value && value.dur) || 0, mime: String((value && value.mime) || '') };
      if (desktop() && isBlobLike(v.blob) && typeof toB64 === 'function') {
        try {
          const b64 = await toB64(v.blob);
          if (await durable.blobWrite(root.blobName('audio-', k), JSON.stringify({ dur: v.dur, mime: v.mime, b64 }))) {
            const keys = await audioIndexLoad();
            if (!keys.has(k)) {
              keys.add(k);
              await durable.blobWrite(INDEX_BLOB, JSON.stringify(Array.from(keys)));
            }
          }
        } catch (e) { /* the database copy below still counts */ }
      }
      return db.put(v, k);
    }

    return { audioPut, audioIndexLoad, audioDb: db };
  }

  root.MirNoteAudio = Object.freeze({ DB_NAME, STORE, INDEX_BLOB, create });
})(typeof window !== 'undefined' ? window : globalThis);
