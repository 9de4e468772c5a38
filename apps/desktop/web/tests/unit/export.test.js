'use strict';
// The export sheet (views/export.js): file names, the sheet and its checks, what each export
// writes and which road saves it (desktop dialog, share sheet, download).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');

const SCRIPTS = ['core/base64.js', 'core/durable.js', 'core/state.js', 'core/library.js', 'core/chat.js', 'core/secure.js', 'core/watermark.js', 'core/backup.js',
  'ui/sanitize.js', 'ui/views.js', 'ui/files.js', 'views/export.js'];

const q = (id, ci, si) => [id, ci, si, '题干 ' + id, '', ['<p>甲</p>', '<p>乙</p>', '<p>丙</p>', '<p>丁</p>'], 'A', '解析', '单选'];
const BANK = {
  chapters: [{ name: '第一章', sections: [{ name: '一', count: 2 }] }],
  questions: [q(100000001, 0, 0), q(100000002, 0, 0)],
  meta: { title: '网络' },
};

const INSTALL = 'a1b2c3d4e5f60718';

// The real envelope, watermark and backup modules, each with what the sheet hands it recorded:
// the tests see which watermark and password reach which step.
async function pageModules(page, seen, subjects, bankFor) {
  const storage = page.localStorage;
  storage.setItem(page.MirWatermark.INSTALL_KEY, INSTALL);
  const WM = page.MirWatermark.create({ storage, durable: null, navigator: { platform: 'Linux x86_64' },
    subjectName: (sid) => (subjects.find((x) => x.id === sid) || {}).name });
  await WM.installId();
  const recordings = new Map((seen.audio || []).map((a) => [a.key, new page.Blob([a.bytes], { type: a.mime })]));
  const BK = page.MirBackup.create({
    S: seen.state || {}, subjects, bankFor, subjectName: (sid) => sid, storage,
    audio: { audioKeys: async () => [...recordings.keys()], audioGet: async (k) => recordings.get(k) },
    blobToB64: async (b) => Buffer.from(await b.arrayBuffer()).toString('base64'),
  });
  const realSecure = page.MirSecure;
  const realBackup = page.MirBackup;
  page.MirSecure = {
    ...realSecure,
    canEncrypt: () => seen.crypto !== false && realSecure.canEncrypt(),
    seal: (obj, pass, mark) => { seen.sealed = { obj, pass, mark }; return realSecure.seal(obj, pass, mark); },
  };
  page.MirBackup = { ...realBackup, bkToJSONL: (rec) => { seen.record = rec; return realBackup.bkToJSONL(rec); } };
  return {
    wmMake: (sid, count) => { seen.made = (seen.made || 0) + 1; return WM.wmMake(sid, count); },
    wmAt: WM.wmAt, wmLine: WM.wmLine, wmOn: WM.wmOn, wmSet: WM.wmSet,
    bkBuild: (sid) => ('buildError' in seen ? Promise.reject(seen.buildError) : BK.bkBuild(sid)),
  };
}

// The export view started with a page context of its own: subjects, banks, the fields of the
// sheet, and a document whose links record the downloads.
async function setup(opts = {}) {
  const seen = { ...(opts.seen || {}) };
  const toasts = [];
  const sheets = [];
  const downloads = [];
  const timers = [];
  const fields = { '#expPass': { value: '' }, '#expPass2': { value: '' }, '#expWm': { checked: true } };
  let open = false;
  const blobs = new Map();
  const document = {
    body: { appendChild() {} },
    createElement: () => ({
      style: {},
      click() { downloads.push({ name: this.download, blob: blobs.get(this.href) }); },
      remove() {},
    }),
  };
  const globals = {
    document,
    URL: { createObjectURL: (b) => { const u = 'blob:' + blobs.size; blobs.set(u, b); return u; }, revokeObjectURL: () => {} },
    setTimeout: (fn, ms) => timers.push(ms),
    Blob, crypto, TextEncoder, TextDecoder, atob, btoa,
    ...(opts.globals || {}),
  };
  const page = loadPage({ scripts: SCRIPTS, indexedDB: null, bridge: opts.bridge, storage: opts.storage, globals });
  const subjects = opts.subjects || [{ id: 'net', name: '网络/安全: 基础', domain: 'it' }];
  const banks = opts.banks || { net: BANK };
  const bankFor = (sid) => banks[sid] || { chapters: [], questions: [], meta: { sid, total: 0 } };
  const app = {
    ...(await pageModules(page, seen, subjects, bankFor)),
    ...(opts.app || {}),
    $: (sel) => fields[sel] || null,
    toast: (m) => toasts.push(m),
    openSheet: (title, html, mode) => { open = true; sheets.push({ title, html, mode }); },
    closeSheet: () => { open = false; },
    subjectId: () => opts.current || '',
    // No edits in these pages: the bank on screen is the stored one.
    RT: { bankFor, shownBank: bankFor },
    SUBJECTS: subjects,
    IS_IOS: !!opts.ios,
  };
  page.MirViews.start(app);
  const view = page.MirViews.get('export');
  const acts = page.MirViews.actions();
  return {
    page, view, acts, seen, toasts, sheets, downloads, timers, fields,
    isOpen: () => open,
    click: (name, k) => acts[name]({ dataset: k === undefined ? {} : { k } }),
  };
}

const settle = () => new Promise((r) => setImmediate(r));

test('file names: backups carry the stamp, questions the 题目 suffix, the code only when watermarked', async () => {
  const t = await setup();
  const cases = [
    ['backup plain', 'backup', '网络/安全: 基础', 'a1b2c3', false, 'quorvane-backup-网络-安全- 基础-20240305-0907-a1b2c3.jsonl'],
    ['backup sealed', 'backup', '网络/安全: 基础', 'a1b2c3', true, 'quorvane-backup-网络-安全- 基础-20240305-0907-a1b2c3.enc.json'],
    ['backup without watermark', 'backup', '网络', '', false, 'quorvane-backup-网络-20240305-0907.jsonl'],
    ['questions plain', 'questions', '网络/安全: 基础', 'a1b2c3', false, '网络-安全- 基础-题目-a1b2c3.jsonl'],
    ['questions sealed, no watermark', 'questions', 'a*b?"c"<d>|e\\f', '', true, 'a-b--c--d--e-f-题目.enc.json'],
    ['empty name', 'questions', '', '', false, '科目-题目.jsonl'],
  ];
  for (const [name, kind, subject, code, sealed, want] of cases) {
    assert.equal(t.view.exportName(kind, subject, code, sealed, '20240305-0907'), want, name);
  }
});

test('the stamp is the local time as YYYYMMDD-HHmm', async () => {
  const t = await setup();
  const cases = [
    [new Date(2024, 2, 5, 9, 7), '20240305-0907'],
    [new Date(1999, 11, 31, 23, 59), '19991231-2359'],
  ];
  for (const [at, want] of cases) assert.equal(t.view.bkStamp(at), want);
  assert.match(t.view.bkStamp(), /^\d{8}-\d{4}$/);
});

test('the sheet opens only for a known subject with questions', async () => {
  const cases = [
    ['no subject chosen', ['bk-export'], {}, '请先选择要导出的科目'],
    ['unknown id', ['questions-export', 'gone'], {}, '请先选择要导出的科目'],
    ['empty bank, backup', ['bk-export', 'net'], { banks: {} }, '这个科目还没有题目，暂时不能备份'],
    ['empty bank, questions', ['questions-export', 'net'], { banks: {} }, '这个科目还没有题目，暂时不能导出'],
  ];
  for (const [name, [act, k], opts, want] of cases) {
    const t = await setup(opts);
    t.click(act, k);
    assert.deepEqual(t.toasts, [want], name);
    assert.equal(t.sheets.length, 0, name);
    assert.equal(t.view.exportCtx(), null, name);
  }
  // Without an id the current subject is exported.
  const t = await setup({ current: 'net' });
  t.click('bk-export');
  assert.equal(t.sheets[0].title, '导出备份');
  assert.equal(t.view.exportCtx().sid, 'net');
});

test('the sheet shows the subject, the watermark and the password fields, every outside text escaped', async () => {
  const probe = '<img src=x onerror="x()">';
  const t = await setup({
    subjects: [{ id: 'net', name: '网络' + probe }],
    app: { wmMake: () => ({ at: '2024-03-05T01:07:00.000Z', code: probe, dev: probe + '"' }) },
  });
  t.click('questions-export', 'net');
  const { title, html, mode } = t.sheets[0];
  assert.equal(title, '导出题目');
  assert.equal(mode, 'export');
  assert.doesNotMatch(html, /<img/);
  assert.match(html, /网络&lt;img src=x onerror=&quot;x\(\)&quot;&gt; · 2 题/);
  assert.match(html, /水印码 &lt;img src=x onerror=&quot;x\(\)&quot;&gt; · 2024-03-0[45] \d\d:\d7 · &lt;img src=x onerror=&quot;x\(\)&quot;&gt;&quot;</);
  assert.match(html, /题目导出为 JSONL：首行是科目与目录，之后一行一道题；导入支持 \.jsonl 和 \.json。/);
  assert.match(html, /placeholder="留空则导出普通 JSONL"/);
  assert.match(html, /placeholder="再次输入密码"/);
  assert.equal((html.match(/autocomplete="new-password"/g) || []).length, 2);
  for (const act of ['exp-go', 'exp-cancel']) assert.match(html, new RegExp('data-act="' + act + '"'));
});

test('the watermark box starts from the switch, and a device left empty reads 本机', async () => {
  const cases = [['0', false], ['1', true], [null, true]];
  for (const [stored, checked] of cases) {
    const t = await setup();
    if (stored !== null) t.page.localStorage.setItem('mirevol_wm_v1', stored);
    t.click('bk-export', 'net');
    const box = /<input id="expWm" type="checkbox"( checked)?>/.exec(t.sheets[0].html);
    assert.ok(box, 'the box is drawn');
    assert.equal(!!box[1], checked, 'switch ' + stored);
  }
  const t = await setup({ app: { wmMake: () => ({ at: 'not a time', code: 'a1b2c3', dev: '' }) } });
  t.click('bk-export', 'net');
  assert.match(t.sheets[0].html, /水印码 a1b2c3 · — · 本机/);
  assert.match(t.sheets[0].html, /完整备份包含题库、学习记录与录音，可再次导入还原。/);
});

test('run checks keep the sheet open; a good run stores the switch, closes and exports', async () => {
  const cases = [
    ['password only in the confirm field', '', '123456', {}, '密码至少 6 位'],
    ['five characters', '12345', '12345', {}, '密码至少 6 位'],
    ['fields differ', '123456', '1234567', {}, '两次输入的密码不一致'],
    ['no cryptography', '123456', '123456', { crypto: false }, '当前环境不支持加密导出'],
  ];
  for (const [name, pass, again, seen, want] of cases) {
    const t = await setup({ seen });
    t.click('bk-export', 'net');
    t.fields['#expPass'].value = pass;
    t.fields['#expPass2'].value = again;
    await t.click('exp-go');
    assert.deepEqual(t.toasts, [want], name);
    assert.ok(t.isOpen(), name + ': the sheet stays open');
    assert.ok(t.view.exportCtx(), name + ': the export is still pending');
    assert.equal(t.downloads.length, 0, name);
    assert.equal(t.page.localStorage.getItem('mirevol_wm_v1'), null, name + ': the switch is written only by a run');
  }
  const t = await setup();
  t.click('bk-export', 'net');
  t.fields['#expWm'].checked = false;
  await t.click('exp-go');
  assert.equal(t.isOpen(), false);
  assert.equal(t.view.exportCtx(), null);
  assert.equal(t.page.localStorage.getItem('mirevol_wm_v1'), '0');
  assert.equal(t.downloads.length, 1);
  assert.match(t.downloads[0].name, /^quorvane-backup-网络-安全- 基础-\d{8}-\d{4}\.jsonl$/, 'no code without the watermark');
  assert.equal(t.seen.record.mark, undefined, 'no mark in the head without the watermark');
});

test('cancel forgets the export and closes the sheet', async () => {
  const t = await setup();
  t.click('questions-export', 'net');
  assert.ok(t.isOpen());
  t.click('exp-cancel');
  assert.equal(t.isOpen(), false);
  assert.equal(t.view.exportCtx(), null);
  assert.equal(t.click('exp-go'), undefined, 'a stale export button does nothing');
  assert.equal(t.downloads.length, 0);
});

test('a question export without password has the code only in its name; sealed it goes into the envelope', async () => {
  const t = await setup();
  t.click('questions-export', 'net');
  await t.click('exp-go');
  const [plainFile] = t.downloads;
  assert.equal(plainFile.name, '网络-安全- 基础-题目-a1b2c3.jsonl');
  assert.equal(plainFile.blob.type, 'application/x-ndjson');
  const text = await plainFile.blob.text();
  assert.doesNotMatch(text, /a1b2c3|mark/);
  assert.equal(text.split('\n').filter(Boolean).length, 3);
  assert.deepEqual(t.toasts, ['已导出 网络-安全- 基础-题目-a1b2c3.jsonl']);
  assert.equal(t.seen.made, 1, 'the watermark of the opening is used');

  const s = await setup();
  s.click('questions-export', 'net');
  s.fields['#expPass'].value = s.fields['#expPass2'].value = ' 密码 123 ';
  await s.click('exp-go');
  const [sealedFile] = s.downloads;
  assert.equal(sealedFile.name, '网络-安全- 基础-题目-a1b2c3.enc.json');
  assert.equal(sealedFile.blob.type, 'application/json');
  const env = await sealedFile.blob.text();
  assert.equal(env, JSON.stringify(JSON.parse(env), null, 2), 'two-space JSON');
  assert.equal(s.seen.sealed.pass, ' 密码 123 ', 'the password as typed');
  const envelope = JSON.parse(env);
  assert.equal(envelope.mark.code, 'a1b2c3', 'the watermark stays readable in the head');
  const payload = await s.page.MirSecure.open(envelope, ' 密码 123 ');
  assert.deepEqual(plain(Object.keys(payload)), ['app', 'kind', 'v', 'exportedAt', 'subject', 'mark', 'jsonl']);
  assert.deepEqual(plain(payload.subject), { id: 'net', name: '网络/安全: 基础', domain: 'it' });
  assert.equal(payload.kind, 'questions-jsonl');
  assert.equal(payload.mark.code, 'a1b2c3');
  const body = (lines) => lines.split('\n').slice(1);
  assert.deepEqual(body(payload.jsonl), body(text), 'the same question lines as the plain file');
});

test('a backup carries the mark in its head, and a sealed one wraps the lines with the same mark', async () => {
  // Two recordings of the subject's questions and one of learning material, which is not carried.
  const audio = [{ key: 'q:100000001', mime: 'audio/webm', bytes: 'ab' }, { key: '100000002', mime: '', bytes: 'c' },
    { key: 'plate:os', mime: 'audio/webm', bytes: 'd' }];
  const t = await setup({ seen: { audio, state: { ans: { 100000001: 'A', 900: 'B' } } } });
  t.click('bk-export', 'net');
  await t.click('exp-go');
  assert.match(t.downloads[0].name, /^quorvane-backup-网络-安全- 基础-\d{8}-\d{4}-a1b2c3\.jsonl$/);
  assert.equal(t.downloads[0].blob.type, 'application/x-ndjson');
  assert.deepEqual(t.toasts, ['备份已导出（2 段录音）']);
  assert.ok(t.timers.includes(4000), 'the download address is released later');
  const [headLine, ...questionLines] = (await t.downloads[0].blob.text()).split('\n');
  const head = JSON.parse(headLine);
  assert.deepEqual(Object.keys(head).slice(-2), ['mark', 'format']);
  assert.equal(head.mark.code, 'a1b2c3');
  assert.equal(head.mark.count, 2);
  assert.deepEqual(head.state.ans, { 100000001: 'A' });
  assert.deepEqual(questionLines.map((l) => JSON.parse(l)), BANK.questions);

  const s = await setup();
  s.click('bk-export', 'net');
  s.fields['#expPass'].value = s.fields['#expPass2'].value = 'secret1';
  await s.click('exp-go');
  assert.match(s.downloads[0].name, /-a1b2c3\.enc\.json$/);
  assert.equal(s.downloads[0].blob.type, 'application/json');
  assert.deepEqual(s.toasts, ['备份已导出（加密）']);
  const envelope = JSON.parse(await s.downloads[0].blob.text());
  assert.equal(envelope.mark.code, 'a1b2c3');
  const payload = await s.page.MirSecure.open(envelope, 'secret1');
  assert.deepEqual(plain(Object.keys(payload)), ['app', 'kind', 'v', 'exportedAt', 'subject', 'mark', 'jsonl']);
  assert.equal(payload.kind, 'backup-jsonl');
  assert.deepEqual(plain(payload.mark), plain(envelope.mark));
  const inner = payload.jsonl.split('\n');
  assert.equal(JSON.parse(inner[0]).mark.code, 'a1b2c3');
  assert.deepEqual(inner.slice(1).map((l) => JSON.parse(l)), BANK.questions);

  // Sealed without a watermark: neither the lines, the payload nor the envelope has a mark.
  const u = await setup();
  u.click('bk-export', 'net');
  u.fields['#expWm'].checked = false;
  u.fields['#expPass'].value = u.fields['#expPass2'].value = 'secret1';
  await u.click('exp-go');
  assert.doesNotMatch(u.downloads[0].name, /a1b2c3/);
  const bare = JSON.parse(await u.downloads[0].blob.text());
  assert.equal(bare.mark, null);
  const opened = await u.page.MirSecure.open(bare, 'secret1');
  assert.equal('mark' in opened, false);
  assert.equal('mark' in JSON.parse(opened.jsonl.split('\n')[0]), false);
});

test('failures of building say 导出失败 and save nothing', async () => {
  const cases = [
    [new Error('录音库打不开'), '导出失败：录音库打不开'],
    ['备份失败', '导出失败：备份失败'],
    [null, '导出失败：未知错误'],
  ];
  for (const [error, want] of cases) {
    const t = await setup({ seen: { buildError: error } });
    t.click('bk-export', 'net');
    await t.click('exp-go');
    assert.deepEqual(t.toasts, [want]);
    assert.equal(t.downloads.length, 0);
  }
  // The subject went away between opening and running.
  const t = await setup();
  await t.view.doExport('questions', 'gone', { code: 'a1b2c3' }, '', true);
  assert.deepEqual(t.toasts, ['这个科目还没有题目，暂时不能导出']);
});

// A desktop bridge whose save dialog answers `chosen` and whose commands fail for the paths
// `refuse` picks; a write answers the full path the documents folder gives a relative name.
function desktopBridge(chosen, refuse = () => false) {
  const calls = [];
  return {
    calls,
    dialog: { save: async (o) => { calls.push(['dialog.save', o]); if (chosen instanceof Error) throw chosen; return chosen; } },
    core: {
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        if (refuse(args.path)) throw '写入被拒绝';
        return args.path.startsWith('/') ? args.path : '/home/u/Documents/' + args.path;
      },
    },
  };
}

test('on the desktop a backup goes through the save dialog and write_backup_file, never to a download', async () => {
  const absolute = (p) => p.startsWith('/');
  const cases = [
    ['saved', '/home/u/Documents/mine.jsonl', undefined, false, ['备份已保存到 mine.jsonl'], ['/home/u/Documents/mine.jsonl']],
    ['saved under a Windows path', 'C:\\Users\\u\\b.enc.json', undefined, true, ['备份已保存到 b.enc.json'], ['C:\\Users\\u\\b.enc.json']],
    ['cancelled', null, undefined, false, [], []],
    // The web view saves no downloads: the proposed name goes into the documents folder.
    ['dialog fails', new Error('no dialog'), undefined, false, ['备份已保存到 x.jsonl'], ['x.jsonl']],
    ['chosen path refused', '/tmp/x.jsonl', absolute, false, ['备份已保存到 x.jsonl'], ['/tmp/x.jsonl', 'x.jsonl']],
    ['nothing can be written', '/tmp/x.jsonl', () => true, false, ['导出失败：写入被拒绝'], ['/tmp/x.jsonl', 'x.jsonl']],
  ];
  for (const [name, chosen, refuse, sealed, toasts, writes] of cases) {
    const bridge = desktopBridge(chosen, refuse);
    const t = await setup({ bridge });
    const file = sealed ? 'x.enc.json' : 'x.jsonl';
    await t.view.bkSave('{"a":1}', file, 0, sealed);
    assert.deepEqual(t.toasts, toasts, name);
    assert.equal(t.downloads.length, 0, name);
    const [[first, options], ...rest] = bridge.calls;
    assert.equal(first, 'dialog.save', name);
    assert.equal(options.title, '备份题目和学习记录', name);
    assert.equal(options.defaultPath, file, name);
    assert.deepEqual(plain(options.filters), [sealed ? { name: 'JSON', extensions: ['json'] } : { name: 'JSONL', extensions: ['jsonl'] }], name);
    assert.deepEqual(rest.map(([cmd]) => cmd), writes.map(() => 'write_backup_file'), name);
    assert.deepEqual(rest.map(([, a]) => plain(a)), writes.map((p) => ({ path: p, contents: '{"a":1}' })), name);
  }
});

test('question files on the desktop go to write_export_file with their own filter', async () => {
  const bridge = desktopBridge('/home/u/Documents/q.jsonl');
  const t = await setup({ bridge });
  t.click('questions-export', 'net');
  await t.click('exp-go');
  const [[, options], [cmd, args]] = bridge.calls;
  assert.equal(options.title, '导出题目');
  assert.deepEqual(plain(options.filters), [{ name: 'JSONL', extensions: ['jsonl'] }]);
  assert.equal(cmd, 'write_export_file');
  assert.equal(args.path, '/home/u/Documents/q.jsonl');
  assert.deepEqual(t.toasts, ['已保存到 q.jsonl']);
  assert.equal(t.downloads.length, 0);

  // A failed dialog or a refused write is shown, not handed to a download the desktop never saves.
  const cases = [
    ['write refused', desktopBridge('/tmp/q.jsonl', () => true), '导出失败：写入被拒绝'],
    ['dialog fails', desktopBridge(new Error('没有窗口')), '导出失败：没有窗口'],
  ];
  for (const [name, failing, want] of cases) {
    const r = await setup({ bridge: failing });
    r.click('questions-export', 'net');
    await r.click('exp-go');
    assert.deepEqual(r.toasts, [want], name);
    assert.equal(r.downloads.length, 0, name);
  }
});

test('downloads are typed by the name: .jsonl in any case is JSON Lines', async () => {
  const t = await setup();
  const cases = [['a.jsonl', 'application/x-ndjson'], ['A.JSONL', 'application/x-ndjson'], ['a.enc.json', 'application/json'], ['a.json', 'application/json']];
  for (const [name, mime] of cases) t.view.bkDownload('x', name);
  assert.deepEqual(t.downloads.map((d) => [d.name, d.blob.type]), cases);
});

// The platform's share: canShare and share behave as given.
function shareGlobals(canShare, share) {
  const shared = [];
  const navigator = {};
  if (canShare) {
    navigator.canShare = canShare;
    navigator.share = async (data) => { shared.push(data); return share(); };
  }
  return { shared, globals: { navigator, File: class { constructor(parts, name, o) { this.parts = parts; this.name = name; this.type = o.type; } } } };
}

test('the share sheet answers ok, cancel or unsupported', async () => {
  const abort = () => { const e = new Error('x'); e.name = 'AbortError'; throw e; };
  const cases = [
    ['no share check', null, null, 'unsupported'],
    ['files cannot be shared', () => false, () => {}, 'unsupported'],
    ['shared', () => true, () => {}, 'ok'],
    ['cancelled', () => true, abort, 'cancel'],
    ['other error', () => true, () => { throw new Error('denied'); }, 'unsupported'],
  ];
  for (const [name, canShare, share, want] of cases) {
    const { shared, globals } = shareGlobals(canShare, share);
    const t = await setup({ globals });
    assert.equal(await t.view.shareBackup('{}', 'b.jsonl'), want, name);
    if (want === 'ok') {
      assert.equal(shared[0].title, 'Mirevol 备份');
      assert.equal(shared[0].files[0].type, 'application/json');
      assert.equal(shared[0].files[0].name, 'b.jsonl');
    }
  }
});

test('on iOS a backup is shared, or shown for copying where sharing is not offered', async () => {
  const ok = shareGlobals(() => true, () => {});
  const t = await setup({ ios: true, globals: ok.globals });
  await t.view.bkSave('{}', 'b.jsonl', 0, false);
  assert.deepEqual(t.toasts, ['备份已分享']);
  assert.equal(t.downloads.length, 0);

  const none = shareGlobals(null, null);
  const u = await setup({ ios: true, globals: none.globals });
  await u.view.bkSave('{"stem":"<b>&</b>"}', 'b<1>.jsonl', 0, false);
  assert.equal(u.downloads.length, 0);
  const [{ title, html }] = u.sheets;
  assert.equal(title, '备份内容');
  assert.match(html, /当前环境不能直接保存文件，请长按下面的文本全选复制，粘贴到备忘录或聊天窗口，存成 b&lt;1&gt;\.jsonl。/);
  assert.match(html, /<textarea[^>]* readonly[^>]*>\{&quot;stem&quot;:&quot;&lt;b&gt;&amp;&lt;\/b&gt;&quot;\}<\/textarea>/);
  assert.match(html, />关闭</);
});
