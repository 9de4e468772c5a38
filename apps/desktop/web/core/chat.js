// Adds: MirChat
// Needs: MirUtil, MirCore, MirCoreState
/* MirChat: the tutor's pure part. The stored conversations (ChatThreads), one thread per context
 * key, kept as text in local storage under AI_STORE and, on the desktop, as the blob "ai_chat";
 * and the offline answer's ranking (tokens, scores, the borrowed query, the history sent).
 * The panel that shows the threads is the tutor's. The platform (storage, store client, clock)
 * is passed in; storage failures are ignored. */
(function (root) {
  'use strict';

  const AI_STORE = 'quorvane_ai_chat_v1';
  const AI_BLOB = 'ai_chat';
  const AI_MAX_MSGS = 20;
  const AI_MAX_THREADS = 30;
  const AI_CHAR_BUDGET = 6000;
  const AI_MAX_HISTORY = 12;
  const AI_RESTORE_CHARS = 2000;
  const VERSION = 2;

  const AI_STOP = new Set(('的 了 是 吗 呢 啊 吧 这 那 个 我 你 他 它 和 与 及 在 有 会 要 怎么 什么 为什么 如何 可以 请 请问 ' +
    '一下 以及 还是 就是 那么 这个 那个 题目 选项 答案 解析 讲解 说明').split(' '));
  const MAX_TOKENS = 24;
  const MAX_RANKED = 40;

  const { isRecord, parseJSON } = root.MirUtil;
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
      const d = parseJSON(state().readLocal(storage, AI_STORE) || 'null', null);
      if (!isRecord(d)) return dict();
      if (isRecord(d.threads)) return dict(d.threads);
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
        const at = (k) => (isRecord(threads[k]) && Number.isFinite(Number(threads[k].at)) ? Number(threads[k].at) : 0);
        for (const k of keys.sort((a, b) => at(b) - at(a)).slice(AI_MAX_THREADS)) delete threads[k];
      }
      const text = JSON.stringify({ v: VERSION, threads });
      state().writeLocal(storage, AI_STORE, text);
      return durable && durable.available() ? durable.blobWrite(AI_BLOB, text) : Promise.resolve(false);
    }

    // The thread of `key` from the visible messages: not pending, greeting or failure, with text;
    // the last AI_MAX_MSGS. A thread left empty is deleted.
    function saveThread(key, msgs) {
      const threads = aiThreadStore();
      // A failed call's answer (its error and the offline answer) is kept too, marked, so that its
      // question does not come back unanswered; the mark keeps it out of the history sent later.
      const kept = (Array.isArray(msgs) ? msgs : [])
        .filter((m) => m && !m.pending && !m.welcome && typeof m.text === 'string' && m.text.trim())
        .slice(-AI_MAX_MSGS).map((m) => (m.err ? { role: m.role, text: m.text, err: true } : { role: m.role, text: m.text }));
      if (kept.length) threads[key] = { msgs: kept, at: now() };
      else delete threads[key];
      return aiThreadWrite(threads);
    }

    // The stored messages of `key` fit to show again.
    function loadThread(key) {
      const t = aiThreadStore()[key];
      const msgs = isRecord(t) && Array.isArray(t.msgs) ? t.msgs : [];
      return msgs.filter((m) => isRecord(m) && (m.role === 'u' || m.role === 'a') && typeof m.text === 'string' && m.text.trim())
        .slice(-AI_MAX_MSGS).map((m) => {
          const out = { role: m.role, text: m.text.slice(0, AI_RESTORE_CHARS) };
          if (m.err === true) out.err = true;
          return out;
        });
    }

    // Start-up: a newer desktop copy replaces the local one. Resolves true when it did.
    async function hydrate() {
      if (!durable || !durable.available()) return false;
      let text = null;
      try { text = await durable.blobRead(AI_BLOB); } catch (e) { text = null; }
      if (typeof text !== 'string' || !text) return false;
      if (chatAt(text) <= chatAt(state().readLocal(storage, AI_STORE))) return false;
      return state().writeLocal(storage, AI_STORE, text);
    }

    return { aiThreadStore, aiThreadWrite, saveThread, loadThread, hydrate };
  }

  // The newest time in a stored text: the old form's `at`, else the latest thread's; 0 for none.
  function chatAt(text) {
    const d = parseJSON(text || 'null', null);
    if (!isRecord(d)) return 0;
    const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
    if (isRecord(d.threads)) {
      let best = 0;
      for (const t of Object.values(d.threads)) if (isRecord(t)) best = Math.max(best, num(t.at));
      return best;
    }
    return num(d.at);
  }

  // ---- ranking of the offline answer ----------------------------------------------------

  // CJK runs also give their 2-character windows; distinct, 2+ characters, no stop words, 24 at most.
  function aiTokens(s) {
    const segs = String(s == null ? '' : s).toLowerCase().split(/[^\u4e00-\u9fa5a-z0-9]+/);
    const seen = new Set();
    const out = [];
    const add = (t) => {
      if (t.length < 2 || seen.has(t) || AI_STOP.has(t)) return;
      seen.add(t);
      out.push(t);
    };
    for (const seg of segs) {
      if (!seg) continue;
      if (seg.length <= 8) add(seg);
      if (/^[\u4e00-\u9fa5]+$/.test(seg)) for (let i = 0; i + 2 <= seg.length; i++) add(seg.slice(i, i + 2));
      if (out.length >= MAX_TOKENS) break;
    }
    return out.slice(0, MAX_TOKENS);
  }

  // Occurrences of `tok` in `t`, overlapping, stopping at `cap`.
  function hits(t, tok, cap) {
    let n = 0;
    for (let at = t.indexOf(tok); at >= 0 && n < cap; at = t.indexOf(tok, at + 1)) n++;
    return n;
  }

  // docs: [{t: lower-case text, …}]. The best 40 by score, ties in document order.
  function aiRank(docs, query, hint) {
    const toks = aiTokens(String(query == null ? '' : query) + ' ' + String(hint == null ? '' : hint));
    if (!toks.length) return [];
    const scored = [];
    (Array.isArray(docs) ? docs : []).forEach((d, i) => {
      let score = 0;
      for (const tok of toks) score += hits(d.t, tok, 3) * tok.length;
      if (score > 0) scored.push({ d, score, i });
    });
    scored.sort((a, b) => b.score - a.score || a.i - b.i);
    return scored.slice(0, MAX_RANKED).map((x) => x.d);
  }

  // A short follow-up borrows the last earlier user question that differs from it.
  function aiQueryText(question, msgs) {
    const q = String(question == null ? '' : question).trim();
    if (q.length > 14) return q;
    const list = Array.isArray(msgs) ? msgs : [];
    for (let i = list.length - 1; i >= 0; i--) {
      const m = list[i];
      if (m && m.role === 'u' && typeof m.text === 'string' && m.text.trim() && m.text.trim() !== q) {
        return q + ' ' + m.text.trim().slice(0, 30);
      }
    }
    return q;
  }

  // The history sent with a question: real answers and questions only, the last message (the
  // question itself) left out, newest first within the character budget, then in order.
  function aiHistory(msgs) {
    const list = (Array.isArray(msgs) ? msgs : []).filter((m) => m && typeof m.text === 'string' && m.text &&
      (m.role === 'u' || m.role === 'a') && !m.pending && !m.welcome && !m.err && !m.local && !m.mock);
    list.pop();
    let budget = AI_CHAR_BUDGET;
    const out = [];
    for (let i = list.length - 1; i >= 0 && out.length < AI_MAX_HISTORY; i--) {
      const m = list[i];
      if (m.text.length > budget) continue;
      budget -= m.text.length;
      out.push({ role: m.role === 'u' ? 'user' : 'assistant', content: m.text });
    }
    return out.reverse();
  }

  root.MirChat = Object.freeze({
    AI_STORE, AI_BLOB, AI_MAX_MSGS, AI_MAX_THREADS, AI_CHAR_BUDGET, AI_MAX_HISTORY, AI_RESTORE_CHARS,
    create, chatAt, aiTokens, aiRank, aiQueryText, aiHistory,
  });
})(typeof window !== 'undefined' ? window : globalThis);
