'use strict';
// The import dispatch in the page (views/import.js): which road each picked file takes, the
// subject it becomes (new id, renumbered questions, de-duplicated name), the records, recordings
// and tutor threads that follow the questions, and the texts shown when nothing can be imported.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain, DATA_LAYER, studyChange } = require('../helpers/page');
const { FakeStorage } = require('../helpers/storage');
const { fakeClock } = require('../helpers/clock');
const { until } = require('../helpers/wait');

const SCRIPTS = [...DATA_LAYER, 'core/base64.js', 'core/durable.js', 'core/chat.js', 'core/library.js', 'core/secure.js', 'core/note-audio.js', 'core/backup.js',
  'ui/sanitize.js', 'ui/tex.js', 'ui/text.js', 'ui/templates.js', 'ui/views.js', 'ui/files.js',
  'views/import.js', 'views/deeplink.js'];

// Records the calls of the library reader's two entries, which stay the real ones.
function spyOnLib(LIB, calls) {
  for (const name of ['parseJSONL', 'parseFiles']) {
    const real = LIB[name];
    LIB[name] = (...args) => { calls.push([name]); return real(...args); };
  }
}

// The page's data layer and the import view around a small page context.
function importPage(opts = {}) {
  const calls = [];
  const storage = new FakeStorage();
  const globals = Object.assign({ Blob, atob, btoa, TextEncoder, TextDecoder }, opts.globals);
  const scripts = opts.withoutLib ? SCRIPTS.filter((x) => x !== 'core/library.js') : SCRIPTS;
  const page = loadPage({ scripts, storage, globals, bridge: opts.bridge });
  if (page.LIB) spyOnLib(page.LIB, calls);
  const S = page.MirCoreState.create();
  const KB = { meta: { subjects: [] } };
  const RT = page.MirCore.createRuntime({ base: page.BANK, more: {}, kb: KB, S });
  const STORE = page.AGENT.createSubjectStore({ S, runtime: RT, kb: KB, durable: null, storage });
  const seen = { toasts: [], entered: [], sheet: null };
  const files = page.MirViews.get('files');
  const NOTE_AUDIO = page.MirNoteAudio.create({ durable: null, blobName: page.blobName, b64ToBlob: files.b64ToBlob });
  const app = {
    NOTE_AUDIO, S, RT, KB, STORE, SUBJECTS: STORE.SUBJECTS, storage, put: page.MirCore.put, own: page.MirCore.own,
    change: studyChange(page, S, RT),
    $: () => null,
    toast: (m) => seen.toasts.push(m),
    save() {},
    enterSubject: (sid) => seen.entered.push(sid),
    openSheet: (title, html, mode) => { seen.sheet = { title, html, mode }; },
    closeSheet: () => { seen.sheet = null; },
  };
  page.MirViews.start(app);
  for (const s of opts.subjects || []) STORE.SUBJECTS.push(s);
  return { page, app, S, STORE, seen, calls, audio: NOTE_AUDIO, imp: page.MirViews.get('import') };
}

// A picked file as the web view hands it over.
const file = (name, text, extra = {}) => Object.assign({
  name, text: async () => text, arrayBuffer: async () => new Uint8Array(Buffer.from(text)).buffer,
}, extra);
const json = (name, d, extra) => file(name, JSON.stringify(d), extra);
const last = (seen) => seen.toasts[seen.toasts.length - 1];

const q = (id, stem) => [id, 0, 0, stem, '', ['甲', '乙', '丙', '丁'], 'A', '', '单选'];
const bank2 = () => ({
  chapters: [{ name: '力学', sections: [{ name: '牛顿', count: 2 }] }],
  questions: [q(17, '第一题'), q(18, '第二题')], meta: { title: '物理', sid: 'old' },
});
const backupRecord = () => ({
  app: 'quorvane', kind: 'backup', v: 2, subject: { name: '物理', domain: 'it' },
  state: { ans: { 17: 'A', 'q:17:3': 'x', 'plate:os': 'y' }, fav: {}, srs: { 18: { due: 1 } }, notes: { 'q:18': '笔记' }, marks: {}, hl: {} },
  audio: [{ key: 'q:17', mime: 'audio/webm', b64: 'AAAA' }], bank: bank2(),
});
const jsonlBackup = (page) => page.MirBackup.bkToJSONL(backupRecord());
const questionLines = () => [
  JSON.stringify({ type: 'subject', app: 'mirevol', kind: 'questions', subject: { name: '化学' }, chapters: [] }),
  JSON.stringify({ type: 'question', stem: '甲题', options: ['一', '二'], answer: 'B' }),
  JSON.stringify({ type: 'question', stem: '乙题', options: ['一', '二'], answer: 'A' }),
].join('\n');
// A learning-library document with one single-choice question.
const libraryDoc = (title) => ({
  schema: 'plexa/v1', meta: { title, slug: 'lib-doc' }, knowledge: { plates: [] },
  chapters: [{ name: '第一章', sections: [{ name: '第一节', questions: [
    { id: 'q1', type: 'single', stem: '库题', options: ['甲', '乙', '丙', '丁'], answer: ['B'], analysis: '' },
  ] }] }],
});

test('each kind of picked file takes its own road and becomes a new subject', async () => {
  const envelope = { app: 'mirevol', kind: 'secure', v: 1, alg: 'AES-256-GCM', kdf: { name: 'PBKDF2' }, iv: 'aXY=', mark: null, data: 'ZGF0YQ==' };
  const rowsOf = (page) => [
    ['sealed envelope', [json('a.enc.json', envelope)], { sheet: '解密导入', calls: [] }],
    ['sealed backup payload', [json('b.json', { app: 'quorvane', kind: 'backup-jsonl', v: 1, jsonl: jsonlBackup(page) })],
      { toast: '已导入新科目「物理」：2 题', calls: [], answered: true }],
    ['backup record', [json('b.json', backupRecord())], { toast: '已导入新科目「物理」：2 题', calls: [], answered: true }],
    ['legacy backup', [json('old.json', { app: 'quorvane', kind: 'progress', state: { subject: 'x', ans: { 18: 'B' } }, bank: { more: { x: bank2() } } })],
      { toast: '已导入新科目「物理」：2 题', calls: [] }],
    ['sealed question payload', [json('q.json', { app: 'mirevol', kind: 'questions-jsonl', v: 1, jsonl: questionLines() })],
      { toast: '已导入新科目「化学」：2 题', calls: ['parseJSONL'] }],
    ['question document', [json('q.json', { kind: 'questions', subject: { name: '生物' }, bank: bank2() })],
      { toast: '已导入新科目「生物」：2 题', calls: [] }],
    ['bank without kb counts as questions', [json('q.json', { bank: bank2() })], { toast: '已导入新科目「物理」：2 题', calls: [] }],
    ['JSON-lines backup', [file('b.jsonl', jsonlBackup(page))], { toast: '已导入新科目「物理」：2 题', calls: [], answered: true }],
    ['question lines', [file('q.JSONL', questionLines())], { toast: '已导入新科目「化学」：2 题', calls: ['parseJSONL'] }],
    ['library document', [json('library.json', libraryDoc('学习库甲'))],
      { toast: '已导入「学习库甲」：1 题', calls: ['parseFiles'], label: '正在导入「library.json」…' }],
    ['exported subject pack', [json('pack.json', { subject: { name: '导出的' }, bank: bank2(), kb: { meta: { slug: 'exp' }, plates: [] } })],
      { toast: '已导入「导出的」：2 题', calls: ['parseFiles'] }],
    ['several files', [json('manifest.json', { title: '包名' }, { webkitRelativePath: 'pkg/manifest.json' }),
      json('library.json', libraryDoc('文档名'), { webkitRelativePath: 'pkg/content/library.json' })],
      { toast: '已导入「包名」：1 题', calls: ['parseFiles'], label: '正在导入「pkg」…' }],
    ['not JSON, not lines', [file('notes.txt', 'hello')],
      { toast: '导入失败：文件夹里没有 content/library.json 或 .jsonl 题库', calls: ['parseFiles'], none: true }],
  ];
  for (let r = 0; r < rowsOf(importPage().page).length; r++) {
    const t = importPage();
    const [name, picked, want] = rowsOf(t.page)[r];
    await t.imp.importAnyFiles(picked);
    assert.deepEqual(t.calls.map((c) => c[0]), want.calls, name);
    if (want.sheet) {
      assert.equal(t.seen.sheet.title, want.sheet, name);
      assert.equal(t.imp.pendingEnvelope().data, envelope.data, name);
      assert.equal(t.STORE.SUBJECTS.length, 0, name);
      continue;
    }
    assert.equal(last(t.seen), want.toast, name);
    if (want.label) assert.equal(t.seen.toasts[0], want.label, name);
    if (want.none) { assert.equal(t.STORE.SUBJECTS.length, 0, name); continue; }
    assert.equal(t.STORE.SUBJECTS.length, 1, name);
    const sid = t.STORE.SUBJECTS[0].id;
    assert.deepEqual(t.seen.entered, [sid], name);
    const stored = await t.STORE.subjectGet(sid);
    assert.equal(stored && stored.sid, sid, name + ': the subject record is stored');
    if (want.answered) {
      assert.equal(t.S.ans[sid + '-17'], 'A', name);
      assert.deepEqual(plain(t.S.srs[sid + '-18']), { due: 1 }, name);
      assert.equal(t.S.notes['q:' + sid + '-18'], '笔记', name);
      assert.deepEqual([...(await t.audio.audioKeys())], ['q:' + sid + '-17'], name);
    }
  }
});

test('an imported subject gets its own id, renumbered questions and the records of its questions only', async () => {
  const t = importPage({ subjects: [{ id: 'phys', name: '物理', domain: 'it' }] });
  t.S.ans.phys = 'keep';
  t.S.del.ans = { x: 1 };
  await t.imp.importBackup(backupRecord());
  const entry = t.STORE.SUBJECTS[1];
  assert.match(entry.id, /^imp-[0-9a-z]+-[0-9a-z]{1,4}$/);
  assert.equal(entry.name, '物理（导入）');
  const bank = t.page.MirCore.own(t.app.RT.BANK_MORE, entry.id);
  assert.deepEqual(plain(bank.questions.map((x) => x[0])), [entry.id + '-17', entry.id + '-18']);
  assert.equal(bank.meta.sid, entry.id);
  assert.deepEqual(Object.keys(t.S.ans).sort(), [entry.id + '-17', 'phys', 'q:' + entry.id + '-17:3'].sort());
  assert.equal(typeof t.S.ts.ans[entry.id + '-17'], 'number');
  assert.equal(t.S.ans.phys, 'keep');
  // The source record is left as it came: the bank was copied before it was renumbered.
  const again = backupRecord();
  await t.imp.importBackup(again);
  assert.equal(again.bank.questions[0][0], 17);
  assert.equal(t.STORE.SUBJECTS[2].name, '物理（导入 2）');
  assert.notEqual(t.STORE.SUBJECTS[2].id, entry.id);
  const rec = await t.STORE.subjectGet(entry.id);
  assert.equal(rec.topic, '导入备份');
});

test('importName and importKey', () => {
  const t = importPage({ subjects: [
    { id: 'a', name: '物理', domain: 'it' }, { id: 'b', name: '物理（导入）', domain: 'it' }, { id: 'c', name: '化学', domain: 'it' },
  ] });
  const names = [
    ['free name', '生物', undefined, '生物'],
    ['trimmed', '  生物 ', undefined, '生物'],
    ['empty', '   ', undefined, '导入的科目'],
    ['taken twice', '物理', undefined, '物理（导入 2）'],
    ['taken once', '化学', undefined, '化学（导入）'],
    ['taken only by the excluded subject', '化学', 'c', '化学'],
  ];
  for (const [name, base, exclude, want] of names) assert.equal(t.imp.importName(base, exclude), want, name);

  const map = t.imp.idMap();
  for (const [old, id] of [['17', 'S-17'], ['1', 'S-1'], ['17:3', 'S-odd']]) map.set(old, id);
  const keys = [
    ['plain id', '17', 'S-17'],
    ['q: and id', 'q:17', 'q:S-17'],
    ['q: with sub-key', 'q:17:4', 'q:S-17:4'],
    ['an id that holds a colon wins as a whole', 'q:17:3', 'q:S-odd'],
    ['sub-key goes to the first old id in order', '17:3:stem', 'S-17:3:stem'],
    ['unknown id', '99', null],
    ['material key', 'plate:os', null],
    ['prefix without the colon', '170', null],
    ['no q: twice', 'q:q:17', null],
  ];
  for (const [name, key, want] of keys) assert.equal(t.imp.importKey(key, map), want, name);
});

test('the bank of a legacy backup', async () => {
  const base = () => ({ chapters: [], questions: [q(1, '内置')], meta: { sid: 'sa-base', title: '内置科目' } });
  const other = () => ({ chapters: [], questions: [q(2, '其他'), q(3, '其他二')], meta: { title: '其他科目' } });
  const rows = [
    ['no current subject takes the base', { }, { base: base(), more: { x: other() } }, '已导入新科目「内置科目」：1 题'],
    ['the built-in subject takes the base', { subject: 'sa-architect' }, { base: base(), more: { x: other() } }, '已导入新科目「内置科目」：1 题'],
    ['the base subject by its sid', { subject: 'sa-base' }, { base: base(), more: { x: other() } }, '已导入新科目「内置科目」：1 题'],
    ['the current one of the others', { subject: 'x' }, { base: base(), more: { x: other() } }, '已导入新科目「其他科目」：2 题'],
    ['an unknown current subject falls back to the base', { subject: 'gone' }, { base: base(), more: { x: other() } }, '已导入新科目「内置科目」：1 题'],
    ['without a base the first of the others', { subject: 'gone' }, { more: { x: other() } }, '已导入新科目「其他科目」：2 题'],
    ['no bank at all', { subject: 'x' }, {}, '备份里没有可导入的题目'],
  ];
  for (const [name, state, banks, want] of rows) {
    const t = importPage();
    await t.imp.importLegacyBackup({ app: 'quorvane', kind: 'progress', state, bank: banks });
    assert.equal(last(t.seen), want, name);
  }
  // The name of a subject still on this device wins over the bank's title.
  const t = importPage({ subjects: [{ id: 'x', name: '我的科目', domain: 'it' }] });
  await t.imp.importLegacyBackup({ app: 'quorvane', kind: 'progress', state: { subject: 'x', ans: { 2: 'A', 1: 'B' } }, bank: { more: { x: other() } } });
  assert.equal(last(t.seen), '已导入新科目「我的科目（导入）」：2 题');
  const sid = t.STORE.SUBJECTS[1].id;
  assert.deepEqual(Object.keys(t.S.ans), [sid + '-2']);
});

test('texts shown when nothing can be imported, and nothing changes', async () => {
  const rows = [
    ['bank without questions', (t) => t.imp.importAnyFiles([json('q.json', { kind: 'questions', bank: { questions: [] } })]), '文件里没有可导入的题目'],
    ['question lines with their head line only', (t) => t.imp.importAnyFiles([file('q.jsonl', questionLines().split('\n')[0])]), '文件里没有可导入的题目'],
    ['backup without a bank', (t) => t.imp.importAnyFiles([json('b.json', { app: 'quorvane', kind: 'backup', subject: { name: '空' } })]), '文件里没有可导入的题目'],
    ['sealed backup whose lines are no backup', (t) => t.imp.importParsed({ app: 'quorvane', kind: 'backup-jsonl', jsonl: '{"x":1}' }), '备份内容损坏，无法导入'],
    ['question lines without a question', (t) => t.imp.importJSONL('{"type":"subject"}'), '导入失败：JSONL 里没有可导入的题目'],
    // Files nested deeper than any walk of them can go: at every depth a message in words.
    ...[600, 20000, 100000].map((depth) => ['a question file nested ' + depth + ' deep', (t) => t.imp.importAnyFiles([
      file('q.json', '{"kind":"questions","bank":{"questions":[' + '['.repeat(depth) + ']'.repeat(depth) + ']}}')]),
    '导入失败：文件的嵌套超过 512 层']),
    ['backup lines whose head nests 20000 deep', (t) => t.imp.importAnyFiles([file('b.jsonl',
      '{"app":"quorvane","kind":"backup","format":"jsonl","exam":' + '['.repeat(20000) + ']'.repeat(20000) + '}\n' +
      JSON.stringify(q(1, '题')))]), '导入失败：文件的嵌套超过 512 层'],
    ['a library file that is not JSON', (t) => t.imp.importAnyFiles([file('library.json', '{"chapters": [')]),
      '导入失败：文件不是有效的 JSON'],
    ['a bank that cannot be copied', (t) => {
      const b = bank2();
      b.meta.self = b.meta;
      return t.imp.importSubject('x', b, {}, [], null, '导入题目');
    }, '题目数据损坏，无法导入'],
  ];
  for (const [name, run, want] of rows) {
    const t = importPage();
    t.S.ans.keep = 'A';
    await run(t);
    assert.equal(last(t.seen), want, name);
    assert.equal(t.STORE.SUBJECTS.length, 0, name);
    assert.deepEqual(Object.keys(t.S.ans), ['keep'], name);
    assert.deepEqual(t.seen.entered, [], name);
  }
});

test('the home import button says so when the library reader is missing', () => {
  const t = importPage({ withoutLib: true });
  t.imp.pickLibraryFile();
  assert.deepEqual(t.seen.toasts, ['导入功能未加载，请更新 App 后重试']);
});

test('a subject the store cannot keep is reported as a failed import', async () => {
  const t = importPage();
  t.STORE.saveCustomSubject = async () => false;
  await t.imp.importQuestions({ kind: 'questions', bank: bank2() });
  assert.equal(last(t.seen), '导入失败：科目未能保存到本机');
  assert.deepEqual(t.seen.entered, []);
});

test('only threads of the imported questions with real messages come along', async () => {
  const t = importPage();
  const { MirChat } = t.page;
  const store = MirChat.create({ storage: t.app.storage });
  store.aiThreadWrite({ none: { msgs: [{ role: 'u', text: '旧的' }], at: 5 } });
  const many = Array.from({ length: 25 }, (_, i) => ({ role: i % 2 ? 'a' : 'u', text: 'm' + i, refs: [1, 2, 3, 4, 5, 6, 7] }));
  const map = t.imp.idMap();
  map.set('17', 'N-17');
  map.set('18', 'N-18');
  map.set('19', 'N-19');
  await t.imp.importChat({ v: 2, threads: {
    q17: { msgs: [{ role: 'u', text: '问'.repeat(2500) }, { role: 'a', text: '  ' }, { role: 'x', text: '系统' }, { role: 'a', text: 7 }, { role: 'a', text: '答' }], at: 1000 },
    q18: { msgs: many, at: 0 },
    q19: { msgs: [{ role: 'u', text: '   ' }, { role: 'a', text: '' }], at: 3 },
    q99: { msgs: [{ role: 'u', text: '别的科目' }], at: 4 },
    p1: { msgs: [{ role: 'u', text: '板块' }], at: 4 },
    q20: { msgs: 'nope' },
  } }, map);
  const threads = plain(store.aiThreadStore());
  assert.deepEqual(Object.keys(threads).sort(), ['N-17', 'N-18', 'none'].map((k) => (k === 'none' ? k : 'q' + k)).sort());
  assert.deepEqual(threads['qN-17'], { msgs: [{ role: 'u', text: '问'.repeat(2000), refs: [] }, { role: 'a', text: '答', refs: [] }], at: 1000 });
  const t18 = threads['qN-18'];
  assert.equal(t18.msgs.length, 20);
  assert.equal(t18.msgs[0].text, 'm5');
  assert.deepEqual(t18.msgs[0].refs, [1, 2, 3, 4, 5]);
  assert.ok(t18.at > 1e12, 'a zero time becomes now');
  assert.deepEqual(threads.none.msgs, [{ role: 'u', text: '旧的' }]);

  // Nothing to take: the store is not written at all.
  const before = t.app.storage.writes;
  await t.imp.importChat({ threads: { q99: { msgs: [{ role: 'u', text: 'x' }] } } }, map);
  await t.imp.importChat({ threads: [] }, map);
  assert.equal(t.app.storage.writes, before);
});

test('recordings of the imported questions are stored under their new keys', async () => {
  const t = importPage();
  const map = t.imp.idMap();
  map.set('17', 'N-17');
  await t.imp.importAudio([
    { key: 'q:17', mime: 'audio/ogg', b64: Buffer.from('ogg!').toString('base64') },
    { key: 'q:17:2', mime: '', b64: Buffer.from('webm').toString('base64') },
    { key: 'q:99', mime: 'audio/ogg', b64: 'AAAA' },
    { key: 'q:17:3', mime: 'audio/ogg', b64: '' },
    { key: 'q:17:4', mime: 'audio/ogg', b64: '%%%' },
  ], map);
  assert.deepEqual([...(await t.audio.audioKeys())].sort(), ['q:N-17', 'q:N-17:2']);
  const one = await t.audio.audioGet('q:N-17');
  assert.equal(one.mime, 'audio/ogg');
  assert.equal(await one.blob.text(), 'ogg!');
  const two = await t.audio.audioGet('q:N-17:2');
  assert.equal(two.blob.type, 'audio/webm');
});

// The desktop side of deep links: the kept path, the import event, read_import_path over a table
// of folders (path → {file path → bytes as text, or [status, body] for a file whose fetch fails},
// or an error text), and the app scheme's fetch that serves each listed address once.
function deepLinkBridge(folders) {
  const calls = [];
  const fetched = [];
  const served = new Map();
  let kept = null;
  let listener = null;
  let next = 0;
  const answer = (status, body) => ({
    ok: status >= 200 && status < 300, status,
    text: async () => body,
    arrayBuffer: async () => new Uint8Array(Buffer.from(body)).buffer,
  });
  const bridge = {
    calls,
    fetched,
    onRead: null,  // called as read_import_path starts
    keep: (p) => { kept = p; },
    send: (p) => { kept = p; listener({ payload: { path: p } }); },
    async fetch(url, init) {
      fetched.push(url);
      assert.equal(init && init.cache, 'no-store', url);
      const got = served.get(url);
      served.delete(url);
      if (got === undefined) return answer(404, '');
      return Array.isArray(got) ? answer(got[0], got[1]) : answer(200, got);
    },
    core: {
      async invoke(cmd, args) {
        calls.push(cmd);
        if (cmd === 'take_pending_import') { const p = kept; kept = null; return p; }
        if (cmd === 'read_import_path') {
          if (bridge.onRead) bridge.onRead(args.root);
          const got = folders[args.root];
          if (typeof got === 'string') throw got;
          return Object.entries(got || {}).map(([path, body]) => {
            const url = '/import-file/' + String(next++).padStart(32, '0');
            served.set(url, body);
            return { path, url };
          });
        }
        throw 'unknown command ' + cmd;
      },
    },
    event: { async listen(name, fn) { assert.equal(name, 'mirevol://import'); listener = fn; return () => {}; } },
  };
  return bridge;
}


test('a deep link imports its folder once within 15 seconds, and again after them', async () => {
  const doc = JSON.stringify(libraryDoc('学习库甲'));
  const bridge = deepLinkBridge({
    '/Users/a/lib one': { 'content/library.json': doc },
    '/x/empty/': {},
    '/x/gone': '路径不存在',
    '/x/changed': { 'content/library.json': doc, 'a.png': [500, '读取 /x/changed/a.png 失败：No such file or directory'] },
    '/x/refused': { 'content/library.json': doc, 'b.png': [404, ''] },
    '/x/notjson': { 'CMakeCache.txt': '#', 'compile_commands.json': '[{"file": ' },
    '.': { 'content/library.json': doc },
    'lib/two': { 'content/library.json': doc },
  });
  const clock = fakeClock();
  // The root element where the page marks the link events it has handled to their end.
  const dataset = {};
  const t = importPage({ bridge, globals: { setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout,
    fetch: bridge.fetch, document: { documentElement: { dataset } } } });
  const handled = (n) => until(() => dataset.deepLinksEnded === String(n), `link event ${n} handled`);
  const link = t.page.MirViews.get('deeplink');
  bridge.keep('/Users/a/lib one');
  // The page says that an import runs before the folder is even read (a large one takes a while).
  const shownAtRead = [];
  bridge.onRead = () => shownAtRead.push(t.seen.toasts.slice());
  await link.initDeepLink();  // the kept link's import has ended with it
  assert.deepEqual(shownAtRead, [['正在导入「lib one」…']]);
  assert.deepEqual(t.seen.toasts, ['正在导入「lib one」…', '正在导入「lib one」…', '已导入「学习库甲」：1 题']);
  assert.equal(t.STORE.SUBJECTS.length, 1);

  // The same link while the page runs: the event, with the kept copy taken and not imported.
  bridge.send('/Users/a/lib one');
  await handled(1);
  assert.equal(t.STORE.SUBJECTS.length, 1);
  assert.equal(await bridge.core.invoke('take_pending_import', {}), null);
  clock.advance(15000);
  bridge.send('/Users/a/lib one');
  await handled(2);
  assert.equal(t.STORE.SUBJECTS.length, 2);
  assert.equal(t.STORE.SUBJECTS[0].name, t.STORE.SUBJECTS[1].name, 'a library keeps its name');

  // Each listed address was fetched exactly once.
  assert.equal(bridge.fetched.length, 2);
  assert.equal(new Set(bridge.fetched).size, 2);

  // A file the desktop could no longer read, or an address it refused: the whole import fails.
  let events = 2;
  for (const [path, want] of [['/x/empty/', '导入失败：目录里没有可导入的文件'], ['/x/gone', '导入失败：路径不存在'],
    ['/x/changed', '导入失败：读取 /x/changed/a.png 失败：No such file or directory'],
    ['/x/refused', '导入失败：读取 b.png 失败'],
    // A folder whose one JSON file does not parse: words, not the engine's English.
    ['/x/notjson', '导入失败：文件不是有效的 JSON'],
    // Relative paths are refused before anything is read.
    ['.', '导入失败：导入路径必须是完整路径（从根目录开始）'],
    ['lib/two', '导入失败：导入路径必须是完整路径（从根目录开始）']]) {
    bridge.send(path);
    await handled(++events);
    assert.equal(last(t.seen), want, path);
  }
  assert.equal(t.STORE.SUBJECTS.length, 2);
  assert.equal(bridge.calls.filter((c) => c === 'read_import_path').length, 7, 'no relative path was read');
});

test('b64Bytes reads standard base64', () => {
  const { b64Bytes } = importPage().page.MirViews.get('deeplink');
  for (const [text, want] of [['', []], ['YWJj', [97, 98, 99]], ['YWI=', [97, 98]], ['/+8=', [255, 239]]]) {
    assert.deepEqual(Array.from(b64Bytes(text)), want, text);
  }
  assert.throws(() => b64Bytes('%%%'));
});
