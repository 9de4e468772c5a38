// Adds: MirBackup
// Needs: MirUtil, MirQuestion, MirCoreState, MirChat, AGENT
/* MirBackup: the backup of one subject (its bank, the study records, recordings and tutor
 * threads of its questions; its learning material with the learner's records on it, and its
 * exam papers), its JSON Lines form and the payload sealed in a password envelope.
 * The pure parts are the module's own members; create() binds the gathering to the page. */
(function (root) {
  'use strict';

  const QUESTION = root.MirQuestion;

  const BK_APP = 'quorvane';
  const BK_KIND = 'backup';
  const BK_VER = 2;
  const SEALED_KIND = 'backup-jsonl';
  const SEALED_VER = 1;
  const FORMAT = 'jsonl';
  const RECORD_KINDS = ['ans', 'fav', 'srs', 'notes', 'marks', 'hl'];
  // The learner's records on learning material (notes, marks and highlights).
  const MATERIAL_KINDS = ['notes', 'marks', 'hl'];
  // The tutor's thread store in local storage.
  const THREADS_VER = 2;

  const { isObjectLike, isRecord, parseJSON } = root.MirUtil;
  // Keys come from outside ("__proto__" included): define them, never assign them.
  const setOwn = (o, k, v) => Object.defineProperty(o, k, { value: v, enumerable: true, writable: true, configurable: true });

  function bkQids(bank) {
    const ids = new Set();
    const list = isObjectLike(bank) && Array.isArray(bank.questions) ? bank.questions : [];
    for (const q of list) if (Array.isArray(q) && QUESTION.id(q) != null) ids.add(QUESTION.key(q));
    return ids;
  }

  // A key of the questions: an id itself, or "q:" + id alone or followed by ":" and more.
  function bkHasQid(key, ids) {
    const k = String(key);
    if (ids.has(k)) return true;
    if (!k.startsWith('q:')) return false;
    const rest = k.slice(2);
    const end = rest.indexOf(':');
    return ids.has(end < 0 ? rest : rest.slice(0, end));
  }

  const bkPickQ = (map, ids) => pickWhere(map, (k) => bkHasQid(k, ids));

  /* Whether a record key is about the subject's learning material: an area ("plate:" or "kg:"
   * and its id), a case ("case:" and its id), or a key that names the subject ("case:" or "rk:",
   * its id and ":"). Keys such as "kgch:0" name no subject and stay behind. */
  function materialKeyTest(kb, sid) {
    const areas = new Set();
    const cases = new Set();
    for (const a of isRecord(kb) && Array.isArray(kb.plates) ? kb.plates : []) if (isRecord(a) && a.id != null) areas.add(String(a.id));
    if (isRecord(kb)) root.AGENT.eachCase(kb, (c) => { if (isRecord(c) && c.id != null) cases.add(String(c.id)); });
    const own = sid + ':';
    return (key) => {
      const k = String(key);
      const at = k.indexOf(':');
      if (at < 0) return false;
      const kind = k.slice(0, at);
      const rest = k.slice(at + 1);
      if ((kind === 'case' || kind === 'rk') && rest.startsWith(own)) return true;
      if (kind === 'plate') return areas.has(rest);
      if (kind === 'kg') return areas.has(rest.split(':')[0]);
      return kind === 'case' && cases.has(rest);
    };
  }

  function pickWhere(map, keep) {
    const out = {};
    if (!isRecord(map)) return out;
    for (const k of Object.keys(map)) if (keep(k)) setOwn(out, k, map[k]);
    return out;
  }

  // The chat member of a backup from the thread store's text, or nothing.
  function chatOf(text, ids) {
    const d = typeof text === 'string' && text ? parseJSON(text) : undefined;
    if (!isObjectLike(d) || !isRecord(d.threads)) return undefined;
    const kept = {};
    let any = false;
    for (const k of Object.keys(d.threads)) {
      if (k.startsWith('q') && ids.has(k.slice(1))) { kept[k] = d.threads[k]; any = true; }
    }
    return any ? { v: THREADS_VER, threads: kept } : undefined;
  }

  function bkToJSONL(record) {
    const r = isObjectLike(record) ? record : {};
    const bank = isObjectLike(r.bank) ? r.bank : {};
    const head = {};
    for (const k of Object.keys(r)) {
      if (r[k] === undefined) continue;
      if (k === 'bank') head.bank = { meta: isObjectLike(bank.meta) ? bank.meta : {}, chapters: Array.isArray(bank.chapters) ? bank.chapters : [] };
      else head[k] = k === 'v' ? BK_VER : r[k];
    }
    head.format = FORMAT;
    const lines = [JSON.stringify(head)];
    for (const q of Array.isArray(bank.questions) ? bank.questions : []) lines.push(JSON.stringify(q));
    return lines.join('\n');
  }

  // A BackupRecord with the full bank, or nothing for text that is not a backup in this form.
  function bkParseJSONL(text) {
    if (typeof text !== 'string') return undefined;
    const lines = text.split(/\r?\n/).filter((l) => l.trim() !== '');
    if (!lines.length) return undefined;
    const head = parseJSON(lines[0]);
    if (!isRecord(head) || head.app !== BK_APP || head.kind !== BK_KIND || head.format !== FORMAT) return undefined;
    const questions = [];
    for (let i = 1; i < lines.length; i++) {
      const q = parseJSON(lines[i]);
      if (q === undefined) return undefined;
      questions.push(q);
    }
    if (!questions.length) return undefined;
    const out = {};
    for (const k of Object.keys(head)) {
      if (k === 'format') continue;
      setOwn(out, k, k === 'v' ? BK_VER : head[k]);
    }
    out.bank = Object.assign({}, isRecord(head.bank) ? head.bank : {}, { questions });
    return out;
  }

  // What goes into the envelope when the backup is sealed with a password.
  function bkSealedPayload(record, jsonl) {
    const p = { app: BK_APP, kind: SEALED_KIND, v: SEALED_VER, exportedAt: record.exportedAt, subject: record.subject };
    if (record.mark) p.mark = record.mark;
    p.jsonl = jsonl;
    return p;
  }

  /* opts: S (study state), subjects (the SUBJECTS list), bankFor(sid) (the stored bank, without
   * content edits), kbFor(sid) (its stored learning material, or nothing; may be a promise),
   * subjectName(sid), audio (a MirNoteAudio store), blobToB64(blob) (ui/files.js),
   * threadText() (the tutor store's stored text; default MirChat's local-storage copy),
   * storage, now(). */
  function create(opts) {
    const o = opts || {};
    const threadText = typeof o.threadText === 'function'
      ? o.threadText : () => root.MirCoreState.readLocal(o.storage || null, root.MirChat.AI_STORE);
    const now = typeof o.now === 'function' ? o.now : Date.now;

    // Every recording of the device; a failure of the whole step gives none.
    async function bkAudio() {
      try {
        const out = [];
        for (const key of await o.audio.audioKeys()) {
          let v;
          try { v = await o.audio.audioGet(key); } catch (e) { v = undefined; }
          const blob = isObjectLike(v) && typeof v.size === 'number' ? v : (isObjectLike(v) ? v.blob : undefined);
          if (!isObjectLike(blob) || typeof blob.size !== 'number') continue;
          out.push({ key: String(key), mime: typeof blob.type === 'string' ? blob.type : '', b64: await o.blobToB64(blob) });
        }
        return out;
      } catch (e) {
        return [];
      }
    }

    function bkPickChat(ids) {
      try { return chatOf(threadText(), ids); } catch (e) { return undefined; }
    }

    async function bkBuild(sid) {
      const entry = (o.subjects || []).find((s) => s && s.id === sid);
      const bank = o.bankFor(sid);
      const ids = bkQids(bank);
      const audio = (await bkAudio()).filter((a) => bkHasQid(a.key, ids));
      const S = o.S || {};
      const state = {};
      for (const kind of RECORD_KINDS) state[kind] = bkPickQ(S[kind], ids);
      const record = {
        app: BK_APP, kind: BK_KIND, v: BK_VER, exportedAt: new Date(now()).toISOString(),
        subject: {
          name: entry && entry.name ? entry.name : o.subjectName(sid),
          domain: entry && entry.domain ? entry.domain : 'it',
        },
        state, audio, bank,
      };
      const chat = bkPickChat(ids);
      if (chat) record.chat = chat;
      // Added after the members older readers know, which they pass over.
      const kb = typeof o.kbFor === 'function' ? await o.kbFor(sid) : null;
      if (isRecord(kb)) {
        const material = { sid, kb };
        const keep = materialKeyTest(kb, sid);
        for (const kind of MATERIAL_KINDS) material[kind] = pickWhere(S[kind], keep);
        record.material = material;
      }
      const papers = isRecord(S.exam) && Object.prototype.hasOwnProperty.call(S.exam, sid) ? S.exam[sid] : null;
      if (Array.isArray(papers) && papers.length) record.exam = papers;
      return record;
    }

    return { bkBuild, bkAudio, bkPickChat };
  }

  root.MirBackup = Object.freeze({
    BK_KIND, BK_VER, MATERIAL_KINDS, bkQids, bkHasQid, bkPickQ, materialKeyTest, bkToJSONL, bkParseJSONL, bkSealedPayload, create,
  });
})(typeof window !== 'undefined' ? window : globalThis);
