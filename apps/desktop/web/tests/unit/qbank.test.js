'use strict';
// The shared-bank market: the package rules of MirQBank (structure, Ed25519 signature over the
// canonical entry, file digests, addresses, version order) with keys and signatures made by
// Node's Web Crypto, and the market sheet's loading and installing (views/qbank.js) against
// loopback servers, with and without CORS, so that both fetch roads run.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { webcrypto } = require('node:crypto');
const { loadPage, plain, DATA_LAYER } = require('../helpers/page');
const { FakeStorage } = require('../helpers/storage');
const M = require('../helpers/market');
const { until } = require('../helpers/wait');

const SCRIPTS = [...DATA_LAYER, 'core/base64.js', 'core/durable.js', 'core/chat.js', 'core/library.js', 'core/secure.js',
  'core/note-audio.js', 'core/version.js', 'core/qbank.js', 'ui/sanitize.js', 'ui/tex.js', 'ui/text.js', 'ui/templates.js', 'ui/views.js',
  'ui/files.js', 'views/import.js', 'views/qbank.js'];

let keys, otherKeys, cors, plainServer;
before(async () => {
  keys = await M.makeKeys();
  otherKeys = await M.makeKeys();
  cors = await M.startMarket({ cors: true });
  plainServer = await M.startMarket({ cors: false });
});
after(async () => { await cors.close(); await plainServer.close(); });

// What a page at another origin gets from fetch: a response without the CORS header is refused.
async function browserFetch(url, init) {
  const res = await fetch(url, init);
  if (!res.headers.get('access-control-allow-origin')) throw new TypeError('Failed to fetch');
  return res;
}

// The shell's http_fetch_b64: no CORS, HTTP errors fail.
function shellBridge(calls) {
  return {
    core: {
      async invoke(cmd, args) {
        calls.push([cmd, args.url]);
        if (cmd !== 'http_fetch_b64') throw 'unknown command ' + cmd;
        const res = await fetch(args.url);
        if (!res.ok) throw '网络请求失败，请检查网络或题库地址';
        return Buffer.from(await res.arrayBuffer()).toString('base64');
      },
    },
  };
}

function qbankPage(opts = {}) {
  const storage = opts.storage || new FakeStorage();
  const shellCalls = [];
  const globals = { crypto: webcrypto, fetch: opts.fetch || browserFetch, Blob };
  const page = loadPage({ scripts: SCRIPTS, storage, globals, bridge: opts.desktop ? shellBridge(shellCalls) : undefined });
  if (opts.key !== null) page.MirQBank.setBuiltInKey(opts.key || keys.publicB64);
  const S = page.MirCoreState.create();
  const KB = { meta: { subjects: [] } };
  const RT = page.MirCore.createRuntime({ base: page.BANK, more: {}, kb: KB, S });
  const STORE = page.AGENT.createSubjectStore({ S, runtime: RT, kb: KB, durable: null, storage });
  const seen = { toasts: [], entered: [], sheet: null };
  const app = {
    S, RT, KB, STORE, SUBJECTS: STORE.SUBJECTS, storage, ST: page.MirCoreState, put: page.MirCore.put, own: page.MirCore.own,
    $: () => null, $$: () => [],
    toast: (m) => seen.toasts.push(m),
    save() {},
    enterSubject: (sid) => seen.entered.push(sid),
    openSheet: (title, html, mode) => { seen.sheet = { title, html, mode }; },
    closeSheet: () => { seen.sheet = null; },
    sheetMode: () => (seen.sheet ? seen.sheet.mode : null),
  };
  page.MirViews.start(app);
  return { page, app, STORE, seen, shellCalls, Q: page.MirQBank, view: page.MirViews.get('qbank') };
}

const pkgFiles = (title, n, slug) => ({ 'content/library.json': M.libraryText(title, n, slug) });

// Publishes packages on a server under /qb/: the manifest, each package's files below
// /qb/<id>/, and the tree index when given. Answers the manifest's address.
async function publish(server, specs, index) {
  const packages = [];
  for (const s of specs) {
    const files = s.files || pkgFiles(s.name || s.id, 3, s.id);
    for (const [p, body] of Object.entries(files)) server.routes.set('/qb/' + s.id + '/' + p, body);
    const fields = Object.assign({ baseUrl: server.url + '/qb/' + s.id + '/' }, s.fields, { id: s.id });
    packages.push(await M.packageOf(fields, files, s.unsigned ? null : (s.key || keys).privateKey));
  }
  server.routes.set('/qb/manifest.json', M.manifestOf(packages));
  if (index) server.routes.set('/qb/subjects.json', JSON.stringify(index));
  else server.routes.delete('/qb/subjects.json');
  return { src: server.url + '/qb/manifest.json', packages };
}

function useSource(t, src) { t.storage = t.app.storage; t.app.storage.setItem('mirevol_qbank_src', src); }

async function openMarket(t) {
  t.view.qbankOpen();
  // qbankOpen starts the load; wait for it to settle.
  await until(() => !t.view.qbankState().loading, 'the market to load');
  return t.view.qbankState();
}

// ---- MirQBank ----------------------------------------------------------------------------

const goodPkg = () => ({
  id: 'net.basic_1', name: '计算机网络', version: '1.0.0', baseUrl: 'https://cdn.example/qb/net/', signature: 'c2ln',
  files: [{ path: 'content/library.json', size: 10, sha256: 'A'.repeat(64) }],
});

test('the structure check names the first fault of a package', () => {
  const { Q } = qbankPage();
  const file = (f) => Object.assign({ path: 'content/library.json', size: 1, sha256: 'a'.repeat(64) }, f);
  const cases = [
    [() => null, '题库信息缺失'],
    [(p) => { p.id = 'a/b'; }, '题库 id 不合法'],
    [(p) => { p.id = 'x'.repeat(65); }, '题库 id 不合法'],
    [(p) => { p.name = '   '; }, '题库名称不合法'],
    [(p) => { p.name = 'n'.repeat(121); }, '题库名称不合法'],
    [(p) => { p.version = ''; }, '题库版本不合法'],
    [(p) => { p.baseUrl = 'ftp://cdn.example/'; }, '题库下载地址不合法'],
    [(p) => { p.baseUrl = 'https://a/' + 'x'.repeat(500); }, '题库下载地址不合法'],
    [(p) => { delete p.signature; }, '题库缺少签名'],
    [(p) => { p.files = []; }, '题库文件清单为空'],
    [(p) => { p.files = Array.from({ length: 2001 }, (_, i) => file({ path: 'f' + i + '.jsonl' })); }, '题库文件过多'],
    [(p) => { p.files = [file(), 'x']; }, '文件信息缺失'],
    [(p) => { p.files = [file({ path: 'content/../x.json' })]; }, '文件路径不安全：content/../x.json'],
    [(p) => { p.files = [file({ path: '/etc/passwd' })]; }, '文件路径不安全：/etc/passwd'],
    [(p) => { p.files = [file({ path: 'a\\b.json' })]; }, '文件路径不安全：a\\b.json'],
    [(p) => { p.files = [file({ path: 'a//library.json' })]; }, '文件路径不安全：a//library.json'],
    [(p) => { p.files = [file(), file()]; }, '文件路径重复：content/library.json'],
    [(p) => { p.files = [file({ size: 1.5 })]; }, '文件大小异常：content/library.json'],
    [(p) => { p.files = [file({ size: 268435457 })]; }, '文件大小异常：content/library.json'],
    [(p) => { p.files = [file({ sha256: 'g'.repeat(64) })]; }, '文件校验值异常：content/library.json'],
    [(p) => { p.files = [file({ path: 'notes.json' })]; }, '题库缺少 library.json 或 .jsonl'],
  ];
  for (const [change, error] of cases) {
    const p = goodPkg();
    const out = change(p);
    assert.deepEqual(plain(Q.checkPackage(out === null ? null : p)), { ok: false, error }, error);
  }
  for (const path of ['content/library.json', 'LIBRARY.JSON', 'q/all.JSONL']) {
    const p = goodPkg();
    p.files = [file({ path, size: 268435456 })];
    assert.deepEqual(plain(Q.checkPackage(p)), { ok: true, error: '' }, path);
  }
});

test('a signature holds for the entry as signed and fails for any altered member, known or not', async () => {
  const { Q } = qbankPage();
  const signed = await M.sign(Object.assign(goodPkg(), { extra: { note: '由出版方维护' }, stats: { questions: 3 } }), keys.privateKey);
  assert.equal(await Q.verifyPackage(signed), true);
  // Member order does not matter: the canonical form sorts keys.
  const reordered = Object.fromEntries(Object.entries(signed).reverse());
  assert.equal(await Q.verifyPackage(reordered), true);
  const changes = [
    (p) => { p.name += '！'; },
    (p) => { p.version = '1.0.1'; },
    (p) => { p.files[0].size += 1; },
    (p) => { p.files[0].sha256 = 'b'.repeat(64); },
    (p) => { p.baseUrl = 'https://evil.example/qb/'; },
    (p) => { p.extra.note = '已篡改'; },
    (p) => { p.injected = true; },
    (p) => { delete p.stats; },
  ];
  for (const change of changes) {
    const p = JSON.parse(JSON.stringify(signed));
    change(p);
    assert.equal(await Q.verifyPackage(p), false, String(change));
  }
  assert.equal(await Q.verifyPackage(signed, otherKeys.publicB64), false, 'another key');
  assert.equal(await Q.verifyPackage(Object.assign({}, signed, { signature: Buffer.alloc(63).toString('base64') })), false);
  assert.equal(await Q.verifyPackage(Object.assign({}, signed, { signature: '' })), false);
  await assert.rejects(Q.verifyPackage(signed, 'not*base64'), { code: 'ERR_CRYPTO', message: '签名校验不可用' });
  await assert.rejects(Q.verifyPackage(signed, Buffer.alloc(31).toString('base64')), { code: 'ERR_CRYPTO' });
});

test('without a built-in key or without Web Crypto nothing verifies, and says why', async () => {
  const noKey = qbankPage({ key: null });
  const signed = await M.sign(goodPkg(), keys.privateKey);
  await assert.rejects(noKey.Q.verifyPackage(signed), { code: 'ERR_NO_KEY', message: '未配置题库公钥' });
  assert.equal(await noKey.Q.verifyPackage(signed, keys.publicB64), true, 'a given key still serves');
  const page = loadPage({ scripts: ['core/base64.js', 'core/version.js', 'core/secure.js', 'core/qbank.js'] });
  await assert.rejects(page.MirQBank.verifyPackage(signed, keys.publicB64), { code: 'ERR_NO_CRYPTO', message: '当前环境不支持签名校验' });
});

test('file digests, addresses and the version order', async () => {
  const { Q } = qbankPage();
  const bytes = new TextEncoder().encode('abc');
  const digest = 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad';
  assert.equal(await Q.sha256HexOrRefuse(bytes), digest);
  assert.equal(await Q.verifyFile(bytes, digest.toUpperCase()), true);
  assert.equal(await Q.verifyFile(bytes.slice(0, 2), digest), false);
  assert.equal(Q.fileUrl('https://cdn.example/qb//', 'content/题库 1#.json'),
    'https://cdn.example/qb/content/%E9%A2%98%E5%BA%93%201%23.json');
  assert.throws(() => Q.fileUrl('javascript:alert(1)', 'a.json'), { code: 'ERR_URL', message: '题库下载地址必须是 http(s)' });
  assert.throws(() => Q.fileUrl('https://cdn.example', 'a/../../b.json'), { code: 'ERR_PATH', message: '题库文件路径不安全' });
  const order = [
    ['1.10.0', '1.9.3', 1], ['1.0', '1.0.0', 0], ['1.0.0-beta', '1.0.0', -1], ['1.2.0', '1.10.0', -1],
    ['1.0.10', '1.0.8', 1], ['1.0.8-rc', '1.0.8', -1], ['1.0.8-beta.1', '1.0.8', -1], ['1.0.9-beta', '1.0.8', 1],
    ['1.2.0', '1.1.9', 1], ['2', '10', -1], ['1.a', '1.b', -1], ['1.0+2', '1.0+10', 0], ['01.0', '1.0', 0],
    ['99999999999999999999', '99999999999999999998', 1],
  ];
  for (const [a, b, want] of order) {
    assert.equal(Q.compareVersion(a, b), want, a + ' vs ' + b);
    assert.equal(Q.compareVersion(b, a), want === 0 ? 0 : -want, b + ' vs ' + a);
  }
  const map = Q.installedParse('{"a":{"version":"1.0.0","sid":"a"},"b":{"sid":"b"},"c":3}');
  assert.deepEqual(plain(Object.keys(map)), ['a']);
  assert.equal(Object.keys(Q.installedParse('not json')).length, 0);
  const next = Q.installedRecord(map, { id: 'b', version: '2.0.0' }, { sid: 'sb', at: 5, name: 'B' });
  assert.deepEqual(plain(next), { a: { version: '1.0.0', sid: 'a' }, b: { version: '2.0.0', sid: 'sb', at: 5, name: 'B' } });
  assert.equal(Object.keys(map).length, 1, 'the old map is left as it was');
});

// ---- loading -----------------------------------------------------------------------------

test('loading marks each package with the reason it cannot be installed, and refuses an oversized list', async () => {
  const t = qbankPage();
  const { src } = await publish(cors, [
    { id: 'good', fields: { name: '好题库' } },
    { id: 'forged', fields: { name: '伪造题库' }, key: otherKeys },
    { id: 'unsafe', files: { 'content/../x.json': '{}' } },
  ]);
  useSource(t, src);
  const st = await openMarket(t);
  assert.equal(st.error, '');
  assert.equal(st.srcUsed, src);
  assert.deepEqual(plain(st.packages.map((p) => [p.pkg.id, p.bad])), [
    ['good', ''], ['forged', '签名校验失败，已阻止下载'], ['unsafe', '文件路径不安全：content/../x.json'],
  ]);
  const forgedCard = t.view.qbankCardHTML(st.packages[1], '', '');
  assert.match(forgedCard, /<button class="btn sm" type="button" disabled>不可安装<\/button>/);
  assert.doesNotMatch(forgedCard, /data-act="qbank-install"/);

  const many = [];
  for (let i = 0; i < 201; i++) many.push({ id: 'p' + i, unsigned: true, files: { 'a.jsonl': '' } });
  await publish(cors, many);
  const st2 = await openMarket(t);
  assert.equal(st2.error, '题库列表读取失败：题库数量超出上限');
  assert.equal(st2.packages.length, 0);
});

test('without a built-in key every package shows 未配置题库公钥', async () => {
  const t = qbankPage({ key: null });
  const { src } = await publish(cors, [{ id: 'good' }]);
  useSource(t, src);
  const st = await openMarket(t);
  assert.deepEqual(plain(st.packages.map((p) => p.bad)), ['未配置题库公钥']);
});

test('texts of the manifest and the index are escaped on the cards', async () => {
  const t = qbankPage();
  const probe = '<img src=x onerror="window.__xss=1">';
  const { src } = await publish(cors, [{ id: 'x', fields: { name: probe, changelog: probe, version: '1"><u>' } }],
    { schema: 'mirevol-qbank/subjects-public/v1', trees: [{ id: 't', name: probe, nodes: [{ id: 'n', name: probe, subjectIds: ['x'] }] }],
      subjectTags: { x: [probe] } });
  useSource(t, src);
  const st = await openMarket(t);
  const html = t.view.qbankCardHTML(st.packages[0], 'k', probe) + t.view.qbankHTML();
  assert.doesNotMatch(html, /<img|<u>|"><u/);
  assert.match(html, /&lt;img src=x onerror=&quot;window.__xss=1&quot;&gt;/);
  // A refused package's own texts are escaped too.
  const bad = t.view.qbankCardHTML({ pkg: { id: probe, name: probe, version: probe, files: [] }, bad: '题库 id 不合法' }, '', '');
  assert.doesNotMatch(bad, /<img/);
});

test('a manifest the page cannot fetch comes through the shell, and the default source falls back', async () => {
  // No CORS: the page's fetch is refused and http_fetch_b64 answers.
  const t = qbankPage({ desktop: true });
  const { src } = await publish(plainServer, [{ id: 'good' }]);
  useSource(t, src);
  const st = await openMarket(t);
  assert.equal(st.error, '');
  assert.deepEqual(plain(st.packages.map((p) => p.bad)), ['']);
  assert.ok(t.shellCalls.some(([cmd, url]) => cmd === 'http_fetch_b64' && url === src));

  // In a plain browser there is no second road.
  const web = qbankPage();
  useSource(web, src);
  assert.equal((await openMarket(web)).error, '题库列表读取失败：当前环境无法访问题库源');

  // The makers' two hosts on a fake network: the default is down, the fall-back answers.
  const probe = qbankPage();
  const { DEFAULT_SRC, FALLBACK_SRC } = probe.view;
  await publish(cors, [{ id: 'good' }], { schema: 'mirevol-qbank/subjects-public/v1', trees: [] });
  const fb = new URL(FALLBACK_SRC);
  const seen = [];
  const network = async (url, init) => {
    seen.push(url);
    if (url.startsWith(new URL(DEFAULT_SRC).origin)) throw new TypeError('Failed to fetch');
    if (url.startsWith(fb.origin)) return browserFetch(cors.url + '/qb/' + url.slice(fb.origin.length + '/qbank/'.length), init);
    return browserFetch(url, init);
  };
  const d = qbankPage({ fetch: network });
  assert.equal(d.view.qbankSource(), DEFAULT_SRC);
  const st3 = await openMarket(d);
  assert.equal(st3.error, '');
  assert.equal(st3.srcUsed, FALLBACK_SRC);
  assert.ok(seen.includes(FALLBACK_SRC.replace(/manifest\.json$/, 'subjects.json')), 'the index comes from the fall-back folder');
  assert.deepEqual(seen.slice(0, 2), [DEFAULT_SRC, FALLBACK_SRC]);

  // A source the user set does not fall back.
  const own = qbankPage({ fetch: network });
  useSource(own, 'https://www.mirevol.com/mine/manifest.json');
  assert.match((await openMarket(own)).error, /^题库列表读取失败：/);
});

test('an emptied source means none; the default comes back only when the key is removed', async () => {
  const t = qbankPage();
  t.app.storage.setItem('mirevol_qbank_src', '');
  const st = await openMarket(t);
  assert.equal(st.error, '还没有配置题库源地址，请在上方填写 manifest.json 的地址');
  t.app.storage.removeItem('mirevol_qbank_src');
  assert.equal(t.view.qbankSource(), t.view.DEFAULT_SRC);
  assert.equal(t.view.qbankSubjectsUrl('https://a.example/qbank/manifest.json?v=2'), 'https://a.example/qbank/subjects.json');
  assert.equal(t.view.qbankSubjectsUrl('https://a.example/qbank/list.json'), '');
});

// ---- installing --------------------------------------------------------------------------

test('installing checks every file, and a failed check leaves no subject behind', async () => {
  const t = qbankPage();
  const { src } = await publish(cors, [{ id: 'short', fields: { name: '短文件' } }, { id: 'changed' }]);
  const body = cors.routes.get('/qb/short/content/library.json');
  cors.routes.set('/qb/short/content/library.json', body.slice(0, -1));
  cors.routes.set('/qb/changed/content/library.json', cors.routes.get('/qb/changed/content/library.json').replace('第 1 题', '第 9 题'));
  useSource(t, src);
  await openMarket(t);
  await t.view.qbankInstall('short');
  assert.equal(t.seen.toasts.at(-1), '安装失败：文件大小不一致：content/library.json');
  assert.equal(t.view.qbankState().status.short, '安装失败：文件大小不一致：content/library.json');
  await t.view.qbankInstall('changed');
  assert.equal(t.seen.toasts.at(-1), '安装失败：文件校验失败：content/library.json');
  assert.equal(t.STORE.SUBJECTS.length, 0);
  assert.equal((await t.STORE.subjectAll()).length, 0);
  assert.equal(t.app.storage.getItem('mirevol_qbank_installed_v1'), null);
  assert.equal(t.view.qbankState().busy, '');
});

test('a re-install keeps the subject id and the records of unchanged questions; the button follows the versions', async () => {
  const t = qbankPage();
  const v1 = await publish(cors, [{ id: 'net', fields: { name: '网络', version: '1.10.0' }, files: pkgFiles('网络', 3, 'net') }]);
  useSource(t, v1.src);
  await openMarket(t);
  await t.view.qbankInstall('net');
  assert.equal(t.seen.toasts.at(-1), '已安装「网络」：3 题');
  const sid = t.seen.entered[0];
  assert.ok(sid);
  const first = await t.STORE.subjectGet(sid);
  assert.equal(first.topic, '题库市场');
  assert.deepEqual(plain(first.sources), ['网络']);
  assert.equal(first.level, 'detail');
  const qid = first.bank.questions[0][0];
  t.app.S.ans[qid] = 'A';
  const installed = JSON.parse(t.app.storage.getItem('mirevol_qbank_installed_v1'));
  assert.deepEqual(Object.keys(installed.net).sort(), ['at', 'name', 'sid', 'version']);
  assert.equal(installed.net.sid, sid);

  // The same version offers nothing; 1.2.0 is below 1.10.0, 1.1.9 below 1.2.0.
  let st = await openMarket(t);
  assert.match(t.view.qbankCardHTML(st.packages[0], '', ''), />已是最新</);
  await publish(cors, [{ id: 'net', fields: { name: '网络', version: '1.2.0' }, files: pkgFiles('网络', 4, 'net') }]);
  st = await openMarket(t);
  assert.match(t.view.qbankCardHTML(st.packages[0], '', ''), /data-act="qbank-install" data-k="net">重新下载</);
  await t.view.qbankInstall('net');
  assert.equal(t.seen.toasts.at(-1), '已安装「网络」：4 题');
  assert.equal(t.seen.entered.at(-1), sid);
  assert.deepEqual(plain(t.STORE.SUBJECTS.map((s) => s.id)), [sid], 'one subject, under its old id');
  const second = await t.STORE.subjectGet(sid);
  assert.equal(second.bank.questions.length, 4);
  assert.equal(second.bank.questions[0][0], qid, 'an unchanged question keeps its id');
  assert.equal(t.app.S.ans[qid], 'A');
  assert.equal((await t.STORE.subjectAll()).length, 1);

  const older = JSON.parse(t.app.storage.getItem('mirevol_qbank_installed_v1'));
  older.net.version = '1.1.9';
  t.app.storage.setItem('mirevol_qbank_installed_v1', JSON.stringify(older));
  assert.match(t.view.qbankCardHTML(st.packages[0], '', ''), />更新至 v1\.2\.0</);
});

test('only one install runs at a time', async () => {
  const t = qbankPage();
  const { src } = await publish(cors, [{ id: 'a' }, { id: 'b' }]);
  useSource(t, src);
  const st = await openMarket(t);
  const running = t.view.qbankInstall('a');
  assert.equal(st.busy, 'a');
  assert.match(t.view.qbankCardHTML(st.packages[1], '', ''), /data-k="b" disabled>/);
  await t.view.qbankInstall('b');
  assert.equal(t.seen.toasts.at(-1), '正在安装其他题库，请稍候');
  await running;
  assert.equal(t.STORE.SUBJECTS.length, 1);
});

// ---- the explorer ------------------------------------------------------------------------

test('the tree index arranges packages in folders, counting only packages the manifest has', async () => {
  const t = qbankPage();
  const index = {
    schema: 'mirevol-qbank/subjects-public/v1',
    trees: [
      { id: 'empty', name: '空树', nodes: [{ id: 'e1', subjectIds: ['ghost'] }] },
      { id: 'it', name: '信息技术', nodes: [
        { id: 'net', name: '网络', subjectIds: ['a', 'b', 'ghost'], children: [{ id: 'net-adv', subjectIds: ['b', 'c'] }] },
      ] },
    ],
  };
  const { src } = await publish(cors, [{ id: 'a' }, { id: 'b' }, { id: 'c' }, { id: 'd', fields: { name: '杂项' } }], index);
  useSource(t, src);
  const st = await openMarket(t);
  const x = t.view.qbankExplorerParts();
  assert.deepEqual(plain(x.live.map((tr) => tr.key)), ['tree:it'], 'a tree that lists no known package is not shown');
  assert.equal(x.folder, 'tree:it', 'the first live tree opens first');
  assert.equal(t.view.qbankSubtreeCount(x.idx.byId.get('tree:it'), x.known), 3);
  assert.equal(t.view.qbankSubtreeCount(x.idx.byId.get('net-adv'), x.known), 2);
  assert.deepEqual(plain(x.rest.map((p) => p.pkg.id)), ['d']);
  assert.equal(x.label('c'), '信息技术 / 网络', 'the trail above the first node that lists it');
  assert.equal(x.label('d'), '未归类');
  assert.equal(x.idx.byId.get('net-adv').name, '未命名');
  st.folder = 'gone';
  assert.equal(t.view.qbankExplorerParts().folder, 'tree:it', 'a folder that no longer exists falls back');
});
