'use strict';
// MirSecure (core/secure.js) over Node's Web Crypto: sealing and opening, the checks of a file's
// head before any key is derived, the authenticated head and the canonical JSON of the watermark.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');
const slices = require('../helpers/utf8-slices');

const PASS = 'correct horse';
const MARK = { at: '2024-03-05T01:07:00.000Z', inst: 'a1b2c3d4e5f60718', code: 'a1b2c3', dev: 'Linux', subject: '网络/安全: 基础', count: 3 };
const PAYLOAD = { app: 'quorvane', kind: 'backup-jsonl', v: 1, subject: { name: '网络', domain: 'it' }, jsonl: '{"a":1}\n[1,0,0,"题干 😀"]' };

// Web Crypto that counts key derivations, so a test can prove none happened.
function countingCrypto() {
  const real = globalThis.crypto;
  const calls = { importKey: 0, deriveKey: 0, deriveBits: 0 };
  const subtle = {};
  for (const name of ['importKey', 'deriveKey', 'deriveBits', 'encrypt', 'decrypt']) {
    subtle[name] = (...args) => {
      if (name in calls) calls[name]++;
      return real.subtle[name](...args);
    };
  }
  return { calls, crypto: { subtle, getRandomValues: (a) => real.getRandomValues(a) } };
}

function page(crypto = globalThis.crypto) {
  const w = loadPage({ scripts: ['core/base64.js', 'core/secure.js'], globals: { crypto, TextEncoder, TextDecoder } });
  return w.MirSecure;
}

async function rejects(promise, code, message, name) {
  await assert.rejects(promise, (e) => {
    assert.equal(e.code, code, name);
    assert.equal(e.message, message, name);
    return true;
  }, name);
}

const derived = (calls) => calls.importKey + calls.deriveKey + calls.deriveBits;

test('seal then open with the same password gives the payload back; the head is in its order', async () => {
  const sec = page();
  const env = await sec.seal(PAYLOAD, PASS, MARK);
  assert.deepEqual(Object.keys(env), ['app', 'kind', 'v', 'alg', 'kdf', 'iv', 'mark', 'data']);
  assert.deepEqual(plain(env.kdf).iter, 200000);
  assert.deepEqual(Object.keys(env.kdf), ['name', 'hash', 'iter', 'salt']);
  assert.deepEqual([env.app, env.kind, env.v, env.alg, env.kdf.name, env.kdf.hash], ['mirevol', 'secure', 1, 'AES-256-GCM', 'PBKDF2', 'SHA-256']);
  assert.equal(Buffer.from(env.kdf.salt, 'base64').length, 16);
  assert.equal(Buffer.from(env.iv, 'base64').length, 12);
  assert.equal(sec.isEnvelope(env), true);
  assert.deepEqual(plain(env.mark), MARK);
  // The file goes through its JSON text, as an export writes it and an import reads it.
  const reread = JSON.parse(JSON.stringify(env, null, 2));
  assert.deepEqual(plain(await sec.open(reread, PASS)), PAYLOAD);
  assert.ok(!JSON.stringify(env).includes('题干'), 'the payload is not in the clear');
  const again = await sec.seal(PAYLOAD, PASS, MARK);
  assert.notEqual(again.kdf.salt, env.kdf.salt, 'every seal draws a new salt');
  assert.notEqual(again.iv, env.iv, 'every seal draws a new IV');
});

test('a wrong password fails with ERR_BAD_PASS', async () => {
  const sec = page();
  const env = await sec.seal(PAYLOAD, PASS, null);
  for (const pass of ['correct horsE', 'correct horse ', '', null]) {
    await rejects(sec.open(env, pass), 'ERR_BAD_PASS', '密码错误或文件已损坏', String(pass));
  }
});

test('sealing refuses a password shorter than six UTF-16 code units', async () => {
  const sec = page();
  const rows = [['12345', false], [null, false], [undefined, false], ['', false], ['123456', true], ['😀😀😀', true], ['密码密码密', false]];
  for (const [pass, ok] of rows) {
    if (ok) assert.equal(sec.isEnvelope(await sec.seal({}, pass)), true, String(pass));
    else await rejects(sec.seal({}, pass), 'ERR_PASS', '密码至少 6 位', String(pass));
  }
});

test('without Web Crypto nothing seals or opens', async () => {
  const sec = page(null);
  assert.equal(sec.canEncrypt(), false);
  await rejects(sec.seal({}, PASS), 'ERR_NO_CRYPTO', '当前环境不支持加密导出', 'seal');
  await rejects(sec.open({ app: 'mirevol' }, PASS), 'ERR_NO_CRYPTO', '当前环境不支持加密导出', 'open');
  assert.equal(page().canEncrypt(), true);
});

test('a file failing a structural check is refused before any key is derived', async () => {
  const good = JSON.parse(JSON.stringify(await page().seal(PAYLOAD, PASS, MARK)));
  const b64 = (n) => Buffer.alloc(n, 7).toString('base64');
  const rows = [
    ['not an object', () => null, '不是有效的加密文件'],
    ['an array', () => [], '不是有效的加密文件'],
    ['another app', (e) => { e.app = 'quorvane'; }, '不是有效的加密文件'],
    ['another kind', (e) => { e.kind = 'backup'; }, '不是有效的加密文件'],
    ['no data', (e) => { delete e.data; }, '不是有效的加密文件'],
    ['empty data', (e) => { e.data = ''; }, '不是有效的加密文件'],
    ['empty iv', (e) => { e.iv = ''; }, '不是有效的加密文件'],
    ['kdf not an object', (e) => { e.kdf = 'PBKDF2'; }, '不是有效的加密文件'],
    ['v 2', (e) => { e.v = 2; }, '加密文件版本不支持'],
    ['v missing', (e) => { delete e.v; }, '加密文件版本不支持'],
    ['alg AES-128-GCM', (e) => { e.alg = 'AES-128-GCM'; }, '加密算法不支持'],
    ['kdf.name scrypt', (e) => { e.kdf.name = 'scrypt'; }, '加密算法不支持'],
    ['kdf.hash SHA-1', (e) => { e.kdf.hash = 'SHA-1'; }, '加密算法不支持'],
    ['iter 999', (e) => { e.kdf.iter = 999; }, '加密参数异常'],
    ['iter 2000001', (e) => { e.kdf.iter = 2000001; }, '加密参数异常'],
    ['iter not a number', (e) => { e.kdf.iter = 'many'; }, '加密参数异常'],
    ['iter missing', (e) => { delete e.kdf.iter; }, '加密参数异常'],
    ['salt of 15 bytes', (e) => { e.kdf.salt = b64(15); }, '文件内容损坏'],
    ['salt of 17 bytes', (e) => { e.kdf.salt = b64(17); }, '文件内容损坏'],
    ['iv of 11 bytes', (e) => { e.iv = b64(11); }, '文件内容损坏'],
    ['iv not base64', (e) => { e.iv = 'not*base64'; }, '文件内容损坏'],
  ];
  for (const [name, change, message] of rows) {
    const { calls, crypto } = countingCrypto();
    const env = structuredClone(good);
    const replaced = change(env);
    await rejects(page(crypto).open(replaced === undefined ? env : replaced, PASS), 'ERR_BAD_FILE', message, name);
    assert.equal(derived(calls), 0, name + ': no key was derived');
  }
});

test('the key derivation starts before the data is decoded; damaged data is still a damaged file', async () => {
  const good = await page().seal(PAYLOAD, PASS, MARK);
  const stray = good.data.slice(0, 8) + '*' + good.data.slice(9);
  for (const [name, data] of [['data not base64', '%%%'], ['a stray character inside', stray]]) {
    const { calls, crypto } = countingCrypto();
    await rejects(page(crypto).open({ ...good, data }, PASS), 'ERR_BAD_FILE', '文件内容损坏', name);
    assert.equal(calls.deriveKey, 1, name + ': the derivation had started');
  }
});

test('iteration counts of 1000 and 2000000 pass the check and reach the key derivation', async () => {
  const good = await page().seal(PAYLOAD, PASS, MARK);
  for (const iter of [1000, 2000000]) {
    const { calls, crypto } = countingCrypto();
    // The count is authenticated, so the changed file still fails, but only at decryption.
    await rejects(page(crypto).open({ ...good, kdf: { ...good.kdf, iter } }, PASS), 'ERR_BAD_PASS', '密码错误或文件已损坏', String(iter));
    assert.equal(calls.deriveKey, 1, String(iter));
  }
});

test('changing any authenticated member of a sealed file makes the right password fail', async () => {
  const sec = page();
  const good = JSON.parse(JSON.stringify(await sec.seal(PAYLOAD, PASS, MARK)));
  const flip = (text) => { const b = Buffer.from(text, 'base64'); b[b.length - 1] ^= 1; return b.toString('base64'); };
  const BAD_PASS = ['ERR_BAD_PASS', '密码错误或文件已损坏'];
  const rows = [
    ['alg', (e) => { e.alg = 'AES-256-CBC'; }, ['ERR_BAD_FILE', '加密算法不支持']],
    ['kdf.name', (e) => { e.kdf.name = 'PBKDF1'; }, ['ERR_BAD_FILE', '加密算法不支持']],
    ['kdf.hash', (e) => { e.kdf.hash = 'SHA-512'; }, ['ERR_BAD_FILE', '加密算法不支持']],
    ['kdf.iter', (e) => { e.kdf.iter = 200001; }, BAD_PASS],
    ['kdf.salt', (e) => { e.kdf.salt = flip(e.kdf.salt); }, BAD_PASS],
    ['iv', (e) => { e.iv = flip(e.iv); }, BAD_PASS],
    ['mark.subject, one character', (e) => { e.mark.subject = '网络/安全: 基楚'; }, BAD_PASS],
    ['mark.code', (e) => { e.mark.code = 'a1b2c4'; }, BAD_PASS],
    ['mark.count', (e) => { e.mark.count = 4; }, BAD_PASS],
    ['mark member added', (e) => { e.mark.extra = ''; }, BAD_PASS],
    ['mark removed', (e) => { e.mark = null; }, BAD_PASS],
    ['data, last byte', (e) => { e.data = flip(e.data); }, BAD_PASS],
    ['data, cut short', (e) => { e.data = Buffer.from(e.data, 'base64').subarray(0, 10).toString('base64'); }, BAD_PASS],
  ];
  for (const [name, change, [code, message]] of rows) {
    const env = structuredClone(good);
    change(env);
    await rejects(sec.open(env, PASS), code, message, name);
  }
  // The members of the watermark are bound in canonical order, not in the file's order.
  const reordered = structuredClone(good);
  reordered.mark = Object.fromEntries(Object.entries(good.mark).reverse());
  assert.deepEqual(plain(await sec.open(reordered, PASS)), PAYLOAD);
});

test('an envelope without a watermark opens and its authenticated data ends in "|null"', async () => {
  const sec = page();
  for (const mark of [null, undefined]) {
    const env = await sec.seal(PAYLOAD, PASS, mark);
    assert.equal(env.mark, null);
    const aad = Buffer.from(sec._pure.aadOf(env)).toString('utf8');
    assert.ok(aad.endsWith('|null'), aad);
    assert.deepEqual(plain(await sec.open(env, PASS)), PAYLOAD);
  }
  const head = { v: 1, alg: '', kdf: { name: '', hash: '', iter: 200000, salt: 'c2FsdA==' }, iv: 'aXY=', mark: { subject: 'x', at: 'y' } };
  assert.equal(Buffer.from(sec._pure.aadOf(head)).toString('utf8'),
    'mirevol|secure|1|AES-256-GCM|PBKDF2|SHA-256|200000|c2FsdA==|aXY=|{"at":"y","subject":"x"}');
  assert.equal(Buffer.from(sec._pure.aadOf({ ...head, kdf: { ...head.kdf, iter: '200000' }, mark: undefined })).toString('utf8'),
    'mirevol|secure|1|AES-256-GCM|PBKDF2|SHA-256|200000|c2FsdA==|aXY=|null');
});

test('a decrypted payload that is not UTF-8 JSON is a damaged file', async () => {
  const sec = page();
  const c = globalThis.crypto;
  for (const [name, bytes] of [['not JSON', Buffer.from('{"a":')], ['not UTF-8', Buffer.from([0x22, 0xff, 0x22])]]) {
    const salt = c.getRandomValues(new Uint8Array(16));
    const iv = c.getRandomValues(new Uint8Array(12));
    const head = { app: 'mirevol', kind: 'secure', v: 1, alg: 'AES-256-GCM',
      kdf: { name: 'PBKDF2', hash: 'SHA-256', iter: 1000, salt: Buffer.from(salt).toString('base64') },
      iv: Buffer.from(iv).toString('base64'), mark: null };
    const base = await c.subtle.importKey('raw', Buffer.from(PASS), 'PBKDF2', false, ['deriveKey']);
    const key = await c.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations: 1000 }, base,
      { name: 'AES-GCM', length: 256 }, false, ['encrypt']);
    const out = await c.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: sec._pure.aadOf(head) }, key, bytes);
    head.data = Buffer.from(out).toString('base64');
    await rejects(sec.open(head, PASS), 'ERR_BAD_FILE', '文件内容损坏', name);
  }
});

test('isEnvelope asks for the app, the kind, data, iv and a kdf object', () => {
  const sec = page();
  const ok = { app: 'mirevol', kind: 'secure', data: 'AA==', iv: 'AA==', kdf: {} };
  const rows = [
    [ok, true],
    [{ ...ok, app: 'Mirevol' }, false],
    [{ ...ok, kind: 'progress' }, false],
    [{ ...ok, data: 1 }, false],
    [{ ...ok, iv: null }, false],
    [{ ...ok, kdf: null }, false],
    ['{"app":"mirevol"}', false],
    [undefined, false],
  ];
  rows.forEach(([d, want], i) => assert.equal(sec.isEnvelope(d), want, 'row ' + i));
});

test('canon: keys sorted by UTF-16 code unit, absent members dropped, no spaces', () => {
  const { canon } = page()._pure;
  const rows = [
    [null, 'null'],
    [undefined, 'null'],
    [0, '0'],
    [-1.5, '-1.5'],
    [true, 'true'],
    ['a "q" \\ 中\n', '"a \\"q\\" \\\\ 中\\n"'],
    [[], '[]'],
    [{}, '{}'],
    [[1, [2, {}], null, 'x'], '[1,[2,{}],null,"x"]'],
    [{ b: 1, a: { d: undefined, c: [null] } }, '{"a":{"c":[null]},"b":1}'],
    [{ b: 1, B: 2, a: 4, 中: 3 }, '{"B":2,"a":4,"b":1,"中":3}'],
    // U+FF01 is above the surrogates of U+1F600 as code units, below it as a code point.
    [{ '！': 1, '😀': 2 }, '{"😀":2,"！":1}'],
    [MARK, '{"at":"2024-03-05T01:07:00.000Z","code":"a1b2c3","count":3,"dev":"Linux","inst":"a1b2c3d4e5f60718","subject":"网络/安全: 基础"}'],
  ];
  for (const [v, want] of rows) assert.equal(canon(v), want, JSON.stringify(v));
});

test('b64 and unb64 agree with standard base64 across the conversion chunks', () => {
  const { b64, unb64 } = page()._pure;
  const big = Uint8Array.from({ length: 32768 * 3 + 5 }, (_, i) => (i * 31 + 7) & 255);
  for (const bytes of [new Uint8Array(0), Buffer.from('f'), Buffer.from('foobar'), Uint8Array.of(0, 255, 128), big]) {
    const want = Buffer.from(bytes).toString('base64');
    assert.equal(b64(new Uint8Array(bytes)), want, bytes.length + ' bytes');
    assert.deepEqual(Buffer.from(unb64(want)), Buffer.from(bytes), bytes.length + ' bytes back');
  }
  // What atob reads: white space skipped, padding optional; anything else is refused.
  const reads = [['Zm9v\nYmFy', 'foobar'], [' Zm9vYg== ', 'foob'], ['Zm9vYg', 'foob'], ['Zm9vYmE', 'fooba'], ['', '']];
  for (const [text, want] of reads) assert.equal(Buffer.from(unb64(text)).toString(), want, JSON.stringify(text));
  for (const bad of ['ab*d', 'Zm9=vYg', 'Zm9vY', 'Zm9vYg===', 'Zm9v-_', 'Zm9v中']) assert.throws(() => unb64(bad), JSON.stringify(bad));
});

test('the payload\'s UTF-8, a slice at a time, is that of one whole call both ways', () => {
  const { UTF8_SLICE, payloadBytes, payloadText } = page()._pure;
  assert.equal(UTF8_SLICE, slices.SLICE, 'the rows sit on the slice ends the module uses');
  for (const [name, pieces] of slices.TEXTS) {
    const text = slices.buildText(pieces);
    assert.deepEqual(Buffer.from(payloadBytes(text)), Buffer.from(new TextEncoder().encode(text)), name);
  }
  for (const [name, pieces, fault] of slices.BYTES) {
    const bytes = slices.buildBytes(pieces);
    const whole = () => new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    if (fault) {
      assert.throws(whole, name + ': the fault is one to the whole call too');
      assert.throws(() => payloadText(bytes), name);
    } else {
      assert.equal(payloadText(bytes), whole(), name);
    }
  }
});

test('a payload over many slices seals to the bytes of its whole JSON text under the drawn salt and IV', async () => {
  const real = globalThis.crypto;
  const drawn = [];
  const crypto = { subtle: real.subtle, getRandomValues: (a) => { drawn.push(real.getRandomValues(a)); return a; } };
  const sec = page(crypto);
  const payload = { ...PAYLOAD, jsonl: slices.buildText(slices.TEXTS.find(([name]) => name.startsWith('surrogate pairs'))[1]) };
  const env = await sec.seal(payload, PASS, MARK);
  const [salt, iv] = drawn;
  const base = await real.subtle.importKey('raw', Buffer.from(PASS), 'PBKDF2', false, ['deriveKey']);
  const key = await real.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations: 200000 }, base,
    { name: 'AES-GCM', length: 256 }, false, ['encrypt']);
  const want = await real.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: sec._pure.aadOf(env) }, key,
    new TextEncoder().encode(JSON.stringify(payload)));
  assert.equal(env.data, Buffer.from(want).toString('base64'));
  assert.equal((await sec.open(env, PASS)).jsonl, payload.jsonl);
});
