/* MirChat: the tutor's stored conversations (ChatThreads), one thread per context key, kept as
 * text in local storage under AI_STORE and, on the desktop, as the blob "ai_chat". Only the store
 * lives here; the panel that shows the threads is the tutor's. The platform (storage, store
 * client, clock) is passed in; storage failures are ignored. */
(function (root) {
  'use strict';

  const AI_STORE = 'quorvane_ai_chat_v1';
  const AI_BLOB = 'ai_chat';
  const AI_MAX_MSGS = 20;
  const AI_MAX_THREADS = 30;
  const VERSION = 2;

  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const state = () => root.MirCoreState;
  const dict = (src) => root.MirCore.dict(src);

  function create(opts) {
    const o = opts || {};
    const storage = o.storage !== undefined ? o.storage : state().pageStorage();
    const durable = o.durable || null;
    const now = o.now || (() => Date.now());

    // The stored threads; an empty or damaged text gives none, and the single conversation of
    // earlier versions ({msgs, at}) reads as the thread "none".
    function aiThreadStore() {
      let d = null;
      try { d = JSON.parse(state().readLocal(storage, AI_STORE) || 'null'); } catch (e) { d = null; }
      if (!isObj(d)) return dict();
      if (isObj(d.threads)) return dict(d.threads);
      if (Array.isArray(d.msgs)) {
        const at = Number(d.at);
        return dict({ none: { msgs: d.msgs, at: Number.isFinite(at) && at ? at : now() } });
      }
      return dict();
    }

    // Keeps the newest AI_MAX_THREADS by `at`, then writes local storage and the desktop blob.
    function aiThreadWrite(threads) {
      const keys = Object.keys(threads);
      if (keys.length > AI_MAX_THREADS) {
        const at = (k) => (isObj(threads[k]) && Number.isFinite(Number(threads[k].at)) ? Number(threads[k].at) : 0);
        for (const k of keys.sort((a, b) => at(b) - at(a)).slice(AI_MAX_THREADS)) delete threads[k];
      }
      const text = JSON.stringify({ v: VERSION, threads });
      state().writeLocal(storage, AI_STORE, text);
      return durable && durable.available() ? durable.blobWrite(AI_BLOB, text) : Promise.resolve(false);
    }

    return { aiThreadStore, aiThreadWrite };
  }

  root.MirChat = Object.freeze({ AI_STORE, AI_BLOB, AI_MAX_MSGS, AI_MAX_THREADS, create });
})(typeof window !== 'undefined' ? window : globalThis);
