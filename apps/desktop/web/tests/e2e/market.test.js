'use strict';
// The market sheet in Chromium against a loopback market with CORS: a signed bank installs and
// shows on the home page, a forged one is refused before any download, texts from the manifest
// and the index stay inert, and the sheet is photographed in both themes.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fixtures');
const M = require('../helpers/market');

let env, market, keys, forger;
before(async () => {
  env = await h.openBrowser();
  market = await M.startMarket({ cors: true });
  keys = await M.makeKeys();
  forger = await M.makeKeys();
});
after(async () => { if (market) await market.close(); if (env) await env.close(); });

async function publish(index) {
  const specs = [
    ['net', { name: '计算机网络', version: '1.2.0', changelog: '新增传输层习题', updatedAt: '2026-11-20T08:00:00Z', stats: { questions: 3 } }, keys],
    ['forged', { name: '伪造的题库' + f.XSS.img, version: '9.9.9' }, forger],
    ['os', { name: '操作系统', version: '2.0.1', stats: { questions: 4 } }, keys],
  ];
  const packages = [];
  for (const [id, fields, key] of specs) {
    const files = { 'content/library.json': M.libraryText(fields.name, id === 'os' ? 4 : 3, id) };
    for (const [p, body] of Object.entries(files)) market.routes.set('/qb/' + id + '/' + p, body);
    packages.push(await M.packageOf(Object.assign({ id, baseUrl: market.url + '/qb/' + id }, fields), files, key.privateKey));
  }
  market.routes.set('/qb/manifest.json', M.manifestOf(packages));
  if (index) market.routes.set('/qb/subjects.json', JSON.stringify(index));
  else market.routes.delete('/qb/subjects.json');
}

const INDEX = {
  schema: 'mirevol-qbank/subjects-public/v1',
  trees: [{ id: 'cs', name: '计算机基础', nodes: [
    { id: 'cs-net', name: '网络与通信' + f.XSS.svg, subjectIds: ['net'] },
    { id: 'cs-sys', name: '系统', subjectIds: ['os'] },
  ] }],
  subjectTags: { net: ['软考', '408' + f.XSS.img] },
};

async function openMarket(t) {
  await t.page.evaluate(({ key, src }) => {
    window.MirQBank.setBuiltInKey(key);
    localStorage.setItem('mirevol_qbank_src', src);
  }, { key: keys.publicB64, src: market.url + '/qb/manifest.json' });
  await t.page.locator('[data-act="qbank"]:visible').first().click();
  await t.page.waitForSelector('#sheetBody .qb-card, #sheetBody .qb-explorer');
}

test('a signed bank installs and shows on the home page; a forged one cannot be installed', async () => {
  await publish(null);
  const t = await h.openPage(env);
  await openMarket(t);
  assert.equal(await h.text(t.page, '#sheetTitle'), '题库市场');
  const forged = t.page.locator('.qb-card[data-qb="forged"]');
  assert.equal(await forged.locator('.qb-bad').innerText(), '签名校验失败，已阻止下载');
  assert.equal(await forged.locator('button').innerText(), '不可安装');
  assert.equal(await forged.locator('button').isDisabled(), true);
  const net = t.page.locator('.qb-card[data-qb="net"]');
  const size = Buffer.byteLength(M.libraryText('计算机网络', 3, 'net'));
  assert.ok(size < 1024);
  assert.equal(await net.locator('.qb-detail').innerText(), '3 题 · 1 个文件 · ' + size + ' B · 2026-11-20 更新');
  assert.equal(await h.text(t.page, '#qbankCount'), '共 3 个');
  await h.screenshot(t.page, 'market-list-light');

  // Typing filters in place.
  await t.page.fill('#qbankQ', '操作');
  assert.equal(await h.text(t.page, '#qbankCount'), '找到 1 个');
  assert.equal(await t.page.locator('.qb-card:not([hidden])').count(), 1);
  await t.page.fill('#qbankQ', 'zzz');
  assert.equal(await t.page.locator('#qbankNone').isVisible(), true);
  await t.page.fill('#qbankQ', '');

  const before = market.hits.length;
  await net.locator('button[data-act="qbank-install"]').click();
  await h.expectToast(t.page, '已安装「计算机网络」：3 题');
  assert.ok(market.hits.slice(before).includes('/qb/net/content/library.json'));
  assert.ok(!market.hits.includes('/qb/forged/content/library.json'), 'nothing of the forged bank was downloaded');
  await t.page.waitForSelector('#viewCh .qcard');
  const sid = await t.page.evaluate(() => JSON.parse(localStorage.getItem('mirevol_qbank_installed_v1')).net.sid);
  await t.page.click('#subjPill');
  await t.page.waitForSelector(`.scard[data-k="${sid}"]`);
  assert.match(await t.page.locator(`.scard[data-k="${sid}"]`).innerText(), /计算机网络/);

  // After a reload the bank is still installed, and its card says so.
  await h.reload(t.page);
  await t.page.waitForSelector(`.scard[data-k="${sid}"]`);
  await openMarket(t);
  assert.equal(await t.page.locator('.qb-card[data-qb="net"] button').innerText(), '已是最新');
  assert.deepEqual(await h.scriptTraces(t.page), []);
  assert.deepEqual(t.errors, []);
  await t.close();
});

test('the explorer in both themes, with folder navigation and escaped index texts', async () => {
  await publish(INDEX);
  for (const scheme of ['light', 'dark']) {
    const t = await h.openPage(env, { colorScheme: scheme });
    await openMarket(t);
    await t.page.waitForSelector('.qb-explorer');
    assert.equal(await t.page.locator('.qb-side .qb-folder.on span').innerText(), '计算机基础');
    assert.equal(await h.text(t.page, '#qbankCount'), '共 2 个');
    await h.screenshot(t.page, 'market-explorer-' + scheme);
    await t.page.click('.qb-tile[data-k="cs-net"]');
    assert.match(await h.text(t.page, '#qbankPath'), /全部题库\s*\/\s*计算机基础\s*\/\s*网络与通信/);
    assert.equal(await t.page.locator('#qbankPane .qb-card').count(), 1);
    await t.page.click('.qb-folder[data-k="rest"]');
    assert.equal(await t.page.locator('#qbankPane .qb-card[data-qb="forged"]').count(), 1);
    await t.page.fill('#qbankQ', '软考');
    assert.equal(await h.text(t.page, '#qbankPath'), '搜索结果');
    assert.equal(await h.text(t.page, '#qbankCount'), '找到 1 个');
    assert.match(await t.page.locator('#qbankPane .qb-path').innerText(), /^计算机基础$/);
    if (scheme === 'light') await h.screenshot(t.page, 'market-search-light');
    assert.deepEqual(await h.scriptTraces(t.page), []);
    assert.deepEqual(t.errors, []);
    await t.close();
  }
});

test('a package of question lines without a head installs under its market name', async () => {
  const lines = [
    { stem: '栈的特点是', options: ['先进先出', '后进先出'], answer: 'B', type: '单选' },
    { stem: '队列的特点是', options: ['先进先出', '后进先出'], answer: 'A', type: '单选' },
  ].map((l) => JSON.stringify(l)).join('\n');
  const files = { 'bank.jsonl': lines };
  market.routes.set('/qb/ds/bank.jsonl', lines);
  const pkg = await M.packageOf({ id: 'ds', name: '数据结构', version: '1.0.0', baseUrl: market.url + '/qb/ds' }, files, keys.privateKey);
  market.routes.set('/qb/manifest.json', M.manifestOf([pkg]));
  market.routes.delete('/qb/subjects.json');
  const t = await h.openPage(env);
  try {
    await openMarket(t);
    await t.page.locator('.qb-card[data-qb="ds"] button[data-act="qbank-install"]').click();
    await h.expectToast(t.page, '已安装「数据结构」：2 题');
    assert.equal(await h.text(t.page, '#spName'), '数据结构');
    assert.equal(await t.page.evaluate(() => JSON.parse(localStorage.getItem('mirevol_qbank_installed_v1')).ds.name), '数据结构');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

// A market file served past its declared size, and one that stops coming: the first stops at the
// declared size (the server sees the connection closed long before its 512 MiB), the second fails
// at the time limit; while it waits, the sheet opened again still marks the installation busy.
test('a file served past its declared size stops there; one that stops coming fails at its time limit', async () => {
  const http = require('node:http');
  const crypto = require('node:crypto');
  const chunk = Buffer.alloc(1 << 20, 0x41);
  let sent = 0;
  let closed = null;
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/octet-stream' });
    if (req.url.startsWith('/stall/')) { res.write('{"sche'); return; }
    let left = 512;
    res.on('close', () => { if (closed === null) closed = left; });
    const more = () => {
      while (left > 0) { left--; sent += chunk.length; if (!res.write(chunk)) return res.once('drain', more); }
      res.end();
    };
    more();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const fileOf = (body) => ({ path: 'content/library.json', size: Buffer.byteLength(body), sha256: crypto.createHash('sha256').update(body).digest('hex') });
  const packages = [];
  for (const [id, dir] of [['long', 'long'], ['slow', 'stall']]) {
    const entry = { id, name: id === 'long' ? '超长的题库' : '停住的题库', version: '1.0.0', baseUrl: `${base}/${dir}/${id}`, files: [fileOf('0123456789')] };
    packages.push(await M.sign(entry, keys.privateKey));
  }
  market.routes.set('/qb/manifest.json', M.manifestOf(packages));
  market.routes.delete('/qb/subjects.json');
  const t = await h.openPage(env);
  try {
    await openMarket(t);
    const status = (id) => t.page.locator(`.qb-card[data-qb="${id}"] .qb-status`).innerText().catch(() => '');
    const waitStatus = async (id, want) => {
      for (const end = Date.now() + 30000; Date.now() < end;) {
        if (await status(id) === want) return;
        await new Promise((r) => setTimeout(r, 50));
      }
      assert.equal(await status(id), want);
    };
    await t.page.click('.qb-card[data-qb="long"] button[data-act="qbank-install"]');
    await waitStatus('long', '安装失败：文件大小不一致：content/library.json');
    await new Promise((r) => setTimeout(r, 500));
    assert.ok(closed !== null && closed > 400, `the download was stopped early (${sent >> 20} MiB sent, ${closed} MiB left)`);

    // The page's clock from here on: the time limit passes without waiting for it.
    await t.page.clock.install();
    await t.page.click('.qb-card[data-qb="slow"] button[data-act="qbank-install"]');
    await waitStatus('slow', '下载 1 / 1：content/library.json');
    await t.page.evaluate(() => MirViews.get('qbank').qbankOpen());
    await t.page.waitForSelector('.qb-card[data-qb="slow"]');
    assert.equal(await t.page.locator('.qb-card[data-qb="slow"] button').innerText(), '安装中…');
    assert.equal(await status('slow'), '下载 1 / 1：content/library.json');
    await t.page.clock.runFor(31000);
    await waitStatus('slow', '安装失败：下载超时：content/library.json');
    assert.equal(await t.page.locator('.qb-card[data-qb="slow"] button').innerText(), '下载安装');
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
    server.closeAllConnections();
    server.close();
  }
});
