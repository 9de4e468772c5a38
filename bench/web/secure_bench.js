'use strict';
// Sealing and opening a 10 MB backup through MirSecure against the format's own steps done the
// plain way (the same PBKDF2 and AES-GCM calls on the same payload, with the compact JSON, UTF-8
// and base64 by the browser's btoa and atob over binary strings that the file format needs
// anyway), in one page of Debian's Chromium; both sides start from the same object and end with
// it back, and get the same treatment (no buffer kept between rounds). Interleaved rounds after a
// warm-up, every other round in reverse order; judged on the median of the rounds' pair ratios
// (bench/web/verdict.js). The bare Web Crypto calls are shown beside them: the format's steps
// cost more than the calls allow, so they are not a goal. Prints the figures and exits 1 when the
// goal is missed.
const path = require('node:path');
const h = require(path.join(__dirname, '..', '..', 'apps', 'desktop', 'web', 'tests', 'e2e', 'harness'));
const v = require('./verdict');

const ROUNDS = 8;
const GOAL = 1.0;
const TARGET_BYTES = 10 * 1024 * 1024;

const median = (xs) => v.quantile(xs, 0.5);

// Runs in the page: builds the payload once, then times both sides in alternation.
function inPage({ rounds, target }) {
  const PASS = 'bench password';
  const ITER = 200000;
  const enc = new TextEncoder();
  const lines = ['{"app":"quorvane","kind":"backup","v":2,"format":"jsonl"}'];
  let size = 0;
  for (let i = 0; size < target; i++) {
    const line = JSON.stringify([100000 + i, i % 40, i % 5, '<p>题干 ' + i + ' 关于网络分层的描述哪一项正确？</p>', '',
      ['<p>甲</p>', '<p>乙</p>', '<p>丙</p>', '<p>丁</p>'], 'ABCD'[i % 4], '<p>解析 ' + i + ' 说明为什么这样选。</p>', '单选']);
    lines.push(line);
    size += enc.encode(line).length + 1;
  }
  const obj = { app: 'quorvane', kind: 'backup-jsonl', v: 1, exportedAt: new Date().toISOString(),
    subject: { name: '网络', domain: 'it' }, jsonl: lines.join('\n') };
  const bytes = enc.encode(JSON.stringify(obj));
  const c = window.crypto;

  async function derive(salt, usage) {
    const base = await c.subtle.importKey('raw', enc.encode(PASS), 'PBKDF2', false, ['deriveKey']);
    return c.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations: ITER }, base,
      { name: 'AES-GCM', length: 256 }, false, [usage]);
  }

  async function bare() {
    const salt = c.getRandomValues(new Uint8Array(16));
    const iv = c.getRandomValues(new Uint8Array(12));
    const key = (usage) => derive(salt, usage);
    const out = await c.subtle.encrypt({ name: 'AES-GCM', iv }, await key('encrypt'), bytes);
    await c.subtle.decrypt({ name: 'AES-GCM', iv }, await key('decrypt'), out);
  }

  // The same calls plus the steps the file format needs anyway (compact JSON, UTF-8, base64 by
  // the browser's own btoa and atob over binary strings): what the module adds beyond the format.
  async function withFormat() {
    const salt = c.getRandomValues(new Uint8Array(16));
    const iv = c.getRandomValues(new Uint8Array(12));
    const key = (usage) => derive(salt, usage);
    const sealed = new Uint8Array(await c.subtle.encrypt({ name: 'AES-GCM', iv }, await key('encrypt'), enc.encode(JSON.stringify(obj))));
    let bin = '';
    for (let i = 0; i < sealed.length; i += 32768) bin += String.fromCharCode.apply(null, sealed.subarray(i, i + 32768));
    const text = btoa(bin);
    const back = atob(text);
    const data = new Uint8Array(back.length);
    for (let i = 0; i < back.length; i++) data[i] = back.charCodeAt(i);
    JSON.parse(new TextDecoder().decode(await c.subtle.decrypt({ name: 'AES-GCM', iv }, await key('decrypt'), data)));
  }

  async function module() {
    const env = await window.MirSecure.seal(obj, PASS, null);
    const back = await window.MirSecure.open(env, PASS);
    if (back.jsonl.length !== obj.jsonl.length) throw new Error('the payload did not come back');
  }

  async function time(f) {
    const t0 = performance.now();
    await f();
    return performance.now() - t0;
  }

  return (async () => {
    const ref = [];
    const fmt = [];
    const mod = [];
    await bare();
    await withFormat();
    await module();
    const sides = [[ref, bare], [fmt, withFormat], [mod, module]];
    for (let r = 0; r < rounds; r++) {
      for (const [into, f] of r % 2 ? sides.slice().reverse() : sides) into.push(await time(f));
    }
    return { ref, fmt, mod, bytes: bytes.length };
  })();
}

async function main() {
  console.log(v.machineLine());
  const env = await h.openBrowser();
  try {
    const t = await h.openPage(env);
    const res = await t.page.evaluate(inPage, { rounds: ROUNDS, target: TARGET_BYTES });
    const mm = (xs) => `${Math.min(...xs).toFixed(1)}/${median(xs).toFixed(1)} ms`;
    const r = v.verdict(v.pairRatios(res.mod, res.fmt), GOAL);
    console.log(`seal + open of a ${(res.bytes / 1048576).toFixed(1)} MB backup in Chromium (min/median): ` +
      `MirSecure ${mm(res.mod)}, the format's steps the plain way (JSON, UTF-8, btoa/atob, the same ` +
      `PBKDF2 + AES-GCM) ${mm(res.fmt)}, ratio ${r.text}`);
    console.log(`  the bare PBKDF2 + AES-GCM calls: ${mm(res.ref)}, MirSecure against them ` +
      `${v.quantile(v.pairRatios(res.mod, res.ref), 0.5).toFixed(2)} (median pair ratio; no goal)`);
    await t.close();
    return r.met;
  } finally {
    await env.close();
  }
}

main().then((ok) => process.exit(ok ? 0 : 1), (e) => { console.error('bench_web_secure: ' + (e && e.stack || e)); process.exit(1); });
