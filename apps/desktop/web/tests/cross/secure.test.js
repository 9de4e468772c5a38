'use strict';
// The password envelope between two implementations: a file sealed by MirSecure opens in Python's
// cryptography (secure_peer.py), and a file sealed there opens in MirSecure. Both rebuild the
// authenticated head on their own, so any drift in the canonical watermark or the head texts fails.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { loadPage, plain } = require('../helpers/page');

const PYTHON = process.env.MIREVOL_PYTHON || 'python3';
const PEER = path.join(__dirname, 'secure_peer.py');

const PASS = '口令 with spaces';
const MARK = { at: '2024-03-05T01:07:00.000Z', inst: 'a1b2c3d4e5f60718', code: 'a1b2c3', dev: 'Linux x86_64',
  subject: '网络/安全: "基础" 😀！', count: 1234 };
const PAYLOAD = {
  app: 'quorvane', kind: 'backup-jsonl', v: 1, exportedAt: '2024-03-05T01:07:00.000Z',
  subject: { name: '网络', domain: 'it' }, mark: MARK,
  jsonl: '{"app":"quorvane","format":"jsonl"}\n[12,0,0,"题干\\n<b>x</b>","",["甲","乙"],"A","解析 \\u0001","单选"]',
};

function peer(command, request) {
  const run = spawnSync(PYTHON, [PEER, command], { input: JSON.stringify(request), encoding: 'utf8' });
  if (run.error) throw run.error;
  return { status: run.status, out: run.stdout, err: run.stderr };
}

const secure = () => loadPage({ scripts: ['core/base64.js', 'core/secure.js'],
  globals: { crypto: globalThis.crypto, TextEncoder, TextDecoder } }).MirSecure;

test('a file sealed by the page opens in Python; a changed watermark does not', async () => {
  const env = JSON.parse(JSON.stringify(await secure().seal(PAYLOAD, PASS, MARK), null, 2));
  const opened = peer('open', { pass: PASS, envelope: env });
  assert.equal(opened.status, 0, opened.err);
  assert.deepEqual(JSON.parse(opened.out), PAYLOAD);

  const changed = structuredClone(env);
  changed.mark.count = 1235;
  assert.equal(peer('open', { pass: PASS, envelope: changed }).status, 1);
});

test('a file sealed by Python opens in the page, with and without a watermark', async () => {
  const sec = secure();
  for (const mark of [MARK, null]) {
    const sealed = peer('seal', { pass: PASS, payload: PAYLOAD, mark });
    assert.equal(sealed.status, 0, sealed.err);
    const env = JSON.parse(sealed.out);
    assert.equal(sec.isEnvelope(env), true);
    assert.deepEqual(plain(await sec.open(env, PASS)), PAYLOAD);
    await assert.rejects(sec.open(env, PASS + 'x'), (e) => e.code === 'ERR_BAD_PASS');
  }
});
