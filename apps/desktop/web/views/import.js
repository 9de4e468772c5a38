// Adds: none
// Needs: MirUtil, MirQuestion, MirUI, DURABLE, AGENT, MirChat, LIB, MirSecure, MirWatermark, MirBackup, MirViews
/* Imports: one entry for every file the user picks. What a file is comes from its content
 * (sealed envelope, backup, legacy backup, question payload or document, question lines, or a
 * learning library), and every import becomes a new subject of the user's own; nothing an import
 * brings replaces an existing subject or its records. Backups keep their records, recordings and
 * tutor threads, moved onto the renumbered questions. Also the password sheet of sealed files. */
(function () {
  'use strict';

  const QUESTION = window.MirQuestion;

  const { esc } = window.MirUI;

  const ACCEPT = '.json,.jsonl,application/json,application/x-ndjson';
  const RECORD_KINDS = ['ans', 'fav', 'notes', 'marks', 'hl'];
  const LEGACY_BUILTIN = 'sa-architect';
  const CHAT_TEXT_MAX = 2000;
  const CHAT_REFS_MAX = 5;
  const SID_TAIL = 4;

  let app, STORE, SUBJECTS, files, $;
  let chat = null;
  let audio = null;
  let secureCtx = null;

  const { isRecord, checkDepth } = window.MirUtil;
  const trimmed = (v) => (typeof v === 'string' ? v.trim() : '');
  const firstText = (...vs) => vs.map(trimmed).find(Boolean) || '';
  const failed = (e) => app.toast('导入失败：' + files.errText(e));
  const subjectIds = () => SUBJECTS.map((s) => s.id);
  const lib = () => window.LIB || null;
  const secure = () => window.MirSecure || null;

  // The JSON Lines form of a backup, read by the backup module; nothing when it is not one. Its
  // lines are JSON of their own: bounded in depth as any imported document.
  function readBackupLines(text) {
    const bk = window.MirBackup;
    const record = bk && typeof bk.bkParseJSONL === 'function' ? bk.bkParseJSONL(text) || null : null;
    return record && checkDepth(record);
  }

  // ---- names, ids and keys ----------------------------------------------------------------

  function importKb(name) {
    return {
      meta: { title: name, slug: 'imported-' + Date.now(), subjects: [], essayBy: {} },
      plates: [], kg: {},
      cases: { pred: [], fill: [], ai: [], iot: [], plate: {} },
      rk: { chapters: [], essays: [], plateName: {}, casePlate: {} },
    };
  }

  function importSid() {
    const taken = new Set(subjectIds());
    for (;;) {
      const id = 'imp-' + Date.now().toString(36) + '-' + Math.random().toString(36).slice(2, 2 + SID_TAIL);
      if (!taken.has(id)) return id;
    }
  }

  function importName(base, excludeSid) {
    const b = trimmed(base) || '导入的科目';
    const taken = (n) => SUBJECTS.some((s) => s && s.id !== excludeSid && s.name === n);
    if (!taken(b)) return b;
    if (!taken(b + '（导入）')) return b + '（导入）';
    for (let n = 2; ; n++) if (!taken(b + '（导入 ' + n + '）')) return b + '（导入 ' + n + '）';
  }

  /* The old-to-new id map of a renumbered bank. `at` keeps each old id's place, so that a key
   * with a sub-key goes to the first old id in bank order that it begins with, found through
   * the key's ":" positions instead of a walk over every id. */
  function idMap() {
    const ids = new Map();
    const at = new Map();
    return {
      set(old, id) { if (!at.has(old)) at.set(old, at.size); ids.set(old, id); },
      has: (old) => ids.has(old),
      get: (old) => ids.get(old),
      entries: () => ids.entries(),
      prefixOf(rest) {
        let best = null;
        for (let i = rest.indexOf(':'); i > 0; i = rest.indexOf(':', i + 1)) {
          const old = rest.slice(0, i);
          if (at.has(old) && (best === null || at.get(old) < at.get(best))) best = old;
        }
        return best;
      },
    };
  }

  // A record key of the old subject under the new ids; null when it has no place there.
  function importKey(key, map) {
    let rest = String(key);
    const prefix = rest.startsWith('q:') ? 'q:' : '';
    rest = rest.slice(prefix.length);
    if (map.has(rest)) return prefix + map.get(rest);
    const old = map.prefixOf(rest);
    return old === null ? null : prefix + map.get(old) + rest.slice(old.length);
  }

  // ---- records, recordings and threads ------------------------------------------------------

  // One kind of record under its new keys, stamped as changed now; keyOf answers null for a key
  // that has no place in the new subject.
  function takeRecords(kind, records, keyOf) {
    if (isRecord(records)) app.change.takeRecords(kind, records, keyOf, Date.now());
  }

  function importRecords(records, map) {
    const r = isRecord(records) ? records : {};
    for (const kind of RECORD_KINDS) takeRecords(kind, r[kind], (key) => importKey(key, map));
    if (isRecord(r.srs)) app.change.takeReviews(r.srs, (key) => importKey(key, map));
  }

  /* A recording under a note key, the way the notes feature keeps it (app.NOTE_AUDIO): the browser
   * database entry {blob, dur, mime} is the outcome; on the desktop also the blob file
   * {dur, mime, b64} and its key in the index, best effort. */
  async function importAudio(list, map) {
    if (!Array.isArray(list) || !audio) return;
    for (const rec of list) {
      if (!isRecord(rec) || typeof rec.b64 !== 'string' || !rec.b64) continue;
      const k = importKey(rec.key, map);
      if (k === null) continue;
      try {
        await audio.audioPut(k, files.b64ToBlob(rec.b64, trimmed(rec.mime) || 'audio/webm'));
      } catch (e) { /* one recording that cannot be stored does not stop the others */ }
    }
  }

  function chatMessages(msgs) {
    const kept = msgs.filter((m) => isRecord(m) && (m.role === 'u' || m.role === 'a') && typeof m.text === 'string' && m.text.trim());
    return kept.slice(-window.MirChat.AI_MAX_MSGS).map((m) => ({
      role: m.role,
      text: m.text.slice(0, CHAT_TEXT_MAX),
      refs: Array.isArray(m.refs) ? m.refs.slice(0, CHAT_REFS_MAX) : [],
    }));
  }

  // Only threads of the imported questions come along ("q" + old id); each replaces a thread
  // of the same new key.
  async function importChat(data, map) {
    if (!isRecord(data) || !isRecord(data.threads) || !chat) return;
    const threads = chat.aiThreadStore();
    let changed = false;
    for (const key of Object.keys(data.threads)) {
      const src = data.threads[key];
      if (key[0] !== 'q' || !map.has(key.slice(1)) || !isRecord(src) || !Array.isArray(src.msgs)) continue;
      const msgs = chatMessages(src.msgs);
      if (!msgs.length) continue;
      const at = Number(src.at);
      app.put(threads, 'q' + map.get(key.slice(1)), { msgs, at: Number.isFinite(at) && at !== 0 ? at : Date.now() });
      changed = true;
    }
    if (changed) await chat.aiThreadWrite(threads);
  }

  // ---- subjects ----------------------------------------------------------------------------

  async function storeAndEnter(pack, extra) {
    if (!(await STORE.saveCustomSubject(pack, extra))) throw new Error('科目未能保存到本机');
    app.save();
    app.enterSubject(pack.sid);
  }

  /* The learner's records on the backup's learning material. The material keeps its ids, so only
   * keys that name the old subject move to the new one. */
  function importMaterialRecords(material, oldSid, sid) {
    const own = 'case:' + oldSid + ':';
    const rk = 'rk:' + oldSid + ':';
    const moved = (k) => {
      if (oldSid && k.startsWith(own)) return 'case:' + sid + ':' + k.slice(own.length);
      if (oldSid && k.startsWith(rk)) return 'rk:' + sid + ':' + k.slice(rk.length);
      return k;
    };
    for (const kind of window.MirBackup.MATERIAL_KINDS) takeRecords(kind, material[kind], moved);
  }

  // Exam papers, drawn from the old questions, point at the renumbered ones.
  function importPapers(papers, map, sid) {
    if (!Array.isArray(papers)) return;
    const kept = [];
    for (const p of papers) {
      if (!isRecord(p) || typeof p.id !== 'string') continue;
      const copy = JSON.parse(JSON.stringify(p));
      copy.qids = (Array.isArray(p.qids) ? p.qids : []).map((id) => map.get(String(id))).filter((id) => id != null).map(String);
      kept.push(copy);
    }
    if (kept.length) app.change.takePapers(sid, kept);
  }

  /* extra: what a complete backup adds ({material: {sid, kb, notes, marks, hl}, exam: papers});
   * without a usable kb the subject gets empty material. */
  async function importSubject(name, bank, records, audioList, chatData, topic, extra) {
    const more = isRecord(extra) ? extra : {};
    const material = isRecord(more.material) && isRecord(more.material.kb) && Array.isArray(more.material.kb.plates) ? more.material : null;
    if (!isRecord(bank) || !Array.isArray(bank.questions) || !bank.questions.length) {
      app.toast('文件里没有可导入的题目');
      return;
    }
    let copy;
    let kb = null;
    try {
      copy = JSON.parse(JSON.stringify(bank));
      if (material) kb = JSON.parse(JSON.stringify(material.kb));
    } catch (e) { app.toast('题目数据损坏，无法导入'); return; }
    const display = importName(name);
    const sid = importSid();
    const oldSid = firstText(material ? material.sid : '', isRecord(bank.meta) ? bank.meta.sid : '');
    const map = idMap();
    for (const q of copy.questions) {
      if (!Array.isArray(q)) continue;
      const old = QUESTION.key(q);
      q[0] = sid + '-' + old;
      map.set(old, QUESTION.id(q));
    }
    if (isRecord(copy.meta)) copy.meta.sid = sid;
    try {
      const pack = window.AGENT.buildSubject(display, copy, kb || importKb(display), subjectIds(), sid);
      STORE.applySubject(pack);
      importRecords(records, map);
      if (material) importMaterialRecords(material, oldSid, sid);
      importPapers(more.exam, map, sid);
      await importAudio(audioList, map);
      await importChat(chatData, map);
      await storeAndEnter(pack, { topic: topic || '导入', sources: [], level: 'detail' });
      app.toast('已导入新科目「' + display + '」：' + copy.questions.length + ' 题');
    } catch (e) { failed(e); }
  }

  async function importJSONL(text) {
    let r;
    try { r = lib().parseJSONL(text); } catch (e) { failed(e); return; }
    await importSubject(r.name, r.bank, {}, [], null, '导入 JSONL');
  }

  function importQuestions(d) {
    const meta = isRecord(d.bank) && isRecord(d.bank.meta) ? d.bank.meta : {};
    const name = firstText(isRecord(d.subject) ? d.subject.name : '', meta.title, meta.name) || '导入的题目';
    return importSubject(name, d.bank, {}, [], null, '导入题目');
  }

  function importBackup(d) {
    const meta = isRecord(d.bank) && isRecord(d.bank.meta) ? d.bank.meta : {};
    const name = firstText(isRecord(d.subject) ? d.subject.name : '', meta.title) || '导入的科目';
    return importSubject(name, d.bank, d.state || {}, d.audio || [], d.chat || null, '导入备份',
      { material: d.material, exam: d.exam });
  }

  // The bank a whole-device backup of an earlier version was studying.
  function legacyBank(state, banks) {
    const cur = typeof state.subject === 'string' ? state.subject : '';
    const base = isRecord(banks.base) ? banks.base : null;
    const more = isRecord(banks.more) ? banks.more : {};
    const baseSid = base && isRecord(base.meta) ? base.meta.sid : undefined;
    if (base && (!cur || cur === baseSid || cur === LEGACY_BUILTIN)) return base;
    if (cur && Object.prototype.hasOwnProperty.call(more, cur) && more[cur]) return more[cur];
    if (base) return base;
    const first = Object.keys(more)[0];
    return first === undefined ? null : more[first];
  }

  function importLegacyBackup(d) {
    const state = isRecord(d.state) ? d.state : {};
    const bank = legacyBank(state, isRecord(d.bank) ? d.bank : {});
    if (!bank) { app.toast('备份里没有可导入的题目'); return Promise.resolve(); }
    const cur = typeof state.subject === 'string' ? state.subject : '';
    const entry = SUBJECTS.find((s) => s && s.id === cur);
    const name = (entry && entry.name) || firstText(isRecord(bank.meta) ? bank.meta.title : '') || '导入的科目';
    return importSubject(name, bank, state, d.audio || [], d.chat || null, '导入备份');
  }

  // Rows of the dispatch that take one JSON document; answers whether one did.
  async function importParsed(d) {
    if (!isRecord(d)) return false;
    const ours = d.app === 'quorvane';
    if (ours && d.kind === 'backup-jsonl' && typeof d.jsonl === 'string') {
      const record = readBackupLines(d.jsonl);
      if (record) await importBackup(record); else app.toast('备份内容损坏，无法导入');
      return true;
    }
    if (ours && d.kind === 'backup') { await importBackup(d); return true; }
    if (ours && d.kind === 'progress') { await importLegacyBackup(d); return true; }
    if (d.kind === 'questions-jsonl' && typeof d.jsonl === 'string') { await importJSONL(d.jsonl); return true; }
    if (d.kind === 'questions' || ('bank' in d && !('kb' in d))) { await importQuestions(d); return true; }
    return false;
  }

  // ---- learning libraries -----------------------------------------------------------------

  async function importLibraryInput(input, label) {
    app.toast('正在导入「' + label + '」…', { hold: true });
    try {
      const r = await lib().parseFiles(input);
      const src = r && r.pack ? r.pack : r;
      const name = firstText(src.name, isRecord(src.subject) ? src.subject.name : '',
        isRecord(src.kb) && isRecord(src.kb.meta) ? src.kb.meta.slug : '',
        isRecord(src.bank) && isRecord(src.bank.meta) ? src.bank.meta.title : '') || '导入的学习库';
      const pack = window.AGENT.buildSubject(name, src.bank, src.kb || importKb(name), subjectIds());
      STORE.applySubject(pack);
      await storeAndEnter(pack, { topic: '导入', sources: [label], level: 'detail' });
      const n = Array.isArray(pack.bank.questions) ? pack.bank.questions.length : 0;
      app.toast('已导入「' + pack.subject.name + '」：' + n + ' 题');
    } catch (e) { failed(e); }
  }

  function importLibraryFiles(list) {
    let label = list.length + ' 个文件';
    if (list.length === 1 && list[0].name) label = list[0].name;
    else if (list.length > 1 && list[0].webkitRelativePath) label = list[0].webkitRelativePath.split('/')[0] || label;
    return importLibraryInput(list, label);
  }

  async function readText(file) {
    try { return await file.text(); } catch (e) { return ''; }
  }

  // Every road of an import ends in words: a fault no road caught becomes "导入失败：…".
  async function importAnyFiles(picked) {
    try { await importPicked(picked); } catch (e) { failed(e); }
  }

  async function importPicked(picked) {
    const list = Array.from(picked || []);
    if (!list.length) return;
    if (list.length === 1) {
      const text = await readText(list[0]);
      let doc;
      let parsed = true;
      try { doc = JSON.parse(text); } catch (e) { parsed = false; }
      // Not JSON: question or backup lines may still read it. Too deep to walk safely: refused.
      if (parsed) checkDepth(doc);
      const sec = secure();
      if (parsed && sec && sec.isEnvelope(doc)) { secureOpen(doc); return; }
      if (parsed && (await importParsed(doc))) return;
      if (!parsed) {
        const record = readBackupLines(text);
        if (record) { await importBackup(record); return; }
        if (/\.jsonl$/i.test(list[0].name || '')) { await importJSONL(text); return; }
      }
    }
    await importLibraryFiles(list);
  }

  // The system picker for one file; its hidden element goes when a file is chosen or the pick
  // is cancelled.
  function pickOne(then) {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = ACCEPT;
    input.hidden = true;
    input.className = 'import-pick';
    input.addEventListener('change', () => {
      const chosen = Array.from(input.files || []).slice(0, 1);
      input.remove();
      if (chosen.length) then(chosen);
    });
    input.addEventListener('cancel', () => input.remove());
    document.body.appendChild(input);
    input.click();
  }

  function pickLibraryFile() {
    if (!lib()) { app.toast('导入功能未加载，请更新 App 后重试'); return; }
    pickOne((chosen) => importAnyFiles(chosen));
  }

  const bkPickFile = () => pickOne((chosen) => importAnyFiles(chosen));

  // ---- sealed files --------------------------------------------------------------------------

  function markLine(mark) {
    const W = window.MirWatermark;
    return isRecord(mark) && W && typeof W.wmLine === 'function' ? W.wmLine(mark, '未知设备', true) : '';
  }

  function secureOpen(env) {
    secureCtx = env;
    const line = markLine(env.mark);
    app.openSheet('解密导入',
      '<div class="form"><p class="sec-lead">这个文件已加密，请输入导出时设置的密码。</p>' +
      (line ? '<p class="sec-mark">' + esc(line) + '</p>' : '') +
      '<label class="fld"><span>密码</span><span class="sec-pass">' +
      '<input id="secPass" type="password" autocomplete="off" autocapitalize="off" autocorrect="off" spellcheck="false">' +
      '<button class="btn sm" type="button" data-act="sec-eye">显示</button></span></label>' +
      '<div class="form-row"><button class="btn pri" id="secGo" type="button" data-act="sec-go">解密导入</button>' +
      '<button class="btn" type="button" data-act="sec-cancel">取消</button></div></div>', 'secure');
    setTimeout(() => { const input = $('#secPass'); if (input) input.focus(); }, 30);
  }

  async function openWith(sec, env, pass) {
    try { return { payload: await sec.open(env, pass) }; } catch (e) { return { error: e }; }
  }

  async function secureImport() {
    const env = secureCtx;
    const sec = secure();
    if (!env || !sec) return;
    const input = $('#secPass');
    const typed = input ? input.value : '';
    if (!typed) { app.toast('请输入密码'); return; }
    const btn = $('#secGo');
    if (btn) { btn.disabled = true; btn.textContent = '解密中…'; }
    let got = await openWith(sec, env, typed);
    const bare = typed.trim();
    if (got.error && bare && bare !== typed) {
      const again = await openWith(sec, env, bare);
      if (!again.error) got = again;
    }
    // Cancelled, or another file opened, while the key was derived.
    if (secureCtx !== env) return;
    if (got.error) {
      if (btn) { btn.disabled = false; btn.textContent = '解密导入'; }
      app.toast(got.error && got.error.message ? got.error.message : '密码错误或文件已损坏');
      return;
    }
    app.closeSheet();
    secureCtx = null;
    try {
      if (!(await importParsed(checkDepth(got.payload)))) app.toast('不支持的加密文件类型');
    } catch (e) { failed(e); }
  }

  MirViews.define('import', {
    uses: ['$', 'change', 'closeSheet', 'enterSubject', 'NOTE_AUDIO', 'openSheet', 'put', 'save', 'storage',
      'STORE', 'SUBJECTS', 'toast'],
    start(ctx) {
      app = ctx;
      ({ STORE, SUBJECTS, $ } = ctx);
      files = MirViews.get('files');
      const durable = typeof DURABLE !== 'undefined' && DURABLE.available() ? DURABLE : null;
      if (window.MirChat) chat = window.MirChat.create({ storage: ctx.storage, durable });
      audio = ctx.NOTE_AUDIO || null;
    },
    actions: {
      'lib-import': () => pickLibraryFile(),
      'bk-import': () => bkPickFile(),
      'sec-go': () => secureImport(),
      'sec-cancel': () => { secureCtx = null; app.closeSheet(); },
    },
    pickLibraryFile, bkPickFile, importAnyFiles, importParsed, importJSONL, importQuestions, importBackup,
    importLegacyBackup, importSubject, importLibraryFiles, importLibraryInput,
    importKb, importSid, importName, importKey, importRecords, importAudio, importChat, idMap,
    secureOpen, secureImport,
    pendingEnvelope: () => secureCtx,
  });
})();
