'use strict';
// A market publisher for tests: an Ed25519 key pair from Node's Web Crypto, package entries
// signed over their canonical JSON (written here independently of the page's), and a loopback
// server that serves a map of paths, with or without the CORS header a browser page needs.
const http = require('node:http');
const { createHash, webcrypto } = require('node:crypto');

const { subtle } = webcrypto;

// Keys sorted by code unit, no spaces: what the makers sign.
function canonical(v) {
  if (Array.isArray(v)) return '[' + v.map(canonical).join(',') + ']';
  if (v && typeof v === 'object') {
    return '{' + Object.keys(v).filter((k) => v[k] !== undefined).sort()
      .map((k) => JSON.stringify(k) + ':' + canonical(v[k])).join(',') + '}';
  }
  return JSON.stringify(v);
}

async function makeKeys() {
  const pair = await subtle.generateKey({ name: 'Ed25519' }, true, ['sign', 'verify']);
  const raw = Buffer.from(await subtle.exportKey('raw', pair.publicKey));
  return { privateKey: pair.privateKey, publicB64: raw.toString('base64') };
}

async function sign(entry, privateKey) {
  const body = Object.assign({}, entry);
  delete body.signature;
  const sig = await subtle.sign({ name: 'Ed25519' }, privateKey, Buffer.from(canonical(body), 'utf8'));
  return Object.assign({}, body, { signature: Buffer.from(sig).toString('base64') });
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// A package entry for files {path: text or Buffer} below baseUrl, signed when a key is given.
async function packageOf(fields, files, privateKey) {
  const entry = Object.assign({
    name: fields.id, version: '1.0.0',
    files: Object.entries(files).map(([path, body]) => {
      const bytes = Buffer.from(body);
      return { path, size: bytes.length, sha256: sha256(bytes) };
    }),
  }, fields);
  return privateKey ? sign(entry, privateKey) : Object.assign(entry, { signature: 'AAAA' });
}

function manifestOf(packages) {
  return JSON.stringify({ schema: 'mirevol-qbank/v1', generatedAt: '2026-12-01T00:00:00Z', packages });
}

// A library of n single-choice questions as the reader takes it (content/library.json).
function libraryText(title, n, slug) {
  const questions = [];
  for (let i = 0; i < n; i++) {
    questions.push({ id: 'q' + i, type: 'single', stem: title + ' 第 ' + (i + 1) + ' 题', options: ['甲', '乙', '丙', '丁'],
      answer: ['A'], analysis: '甲正确。' });
  }
  return JSON.stringify({ schema: 'plexa/v1', meta: { title, slug }, chapters: [{ name: '第一章', sections: [{ name: '第一节', questions }] }] });
}

// Serves `routes` (path → text or Buffer, changeable while it runs) on 127.0.0.1; `hits` lists
// every requested path.
function startMarket({ cors }) {
  const routes = new Map();
  const hits = [];
  const server = http.createServer((req, res) => {
    const path = decodeURIComponent(req.url.split('?')[0]);
    hits.push(path);
    const headers = cors ? { 'Access-Control-Allow-Origin': '*' } : {};
    if (!routes.has(path)) { res.writeHead(404, headers); res.end('not found'); return; }
    res.writeHead(200, Object.assign({ 'Content-Type': 'application/octet-stream' }, headers));
    res.end(Buffer.from(routes.get(path)));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const url = `http://127.0.0.1:${server.address().port}`;
      resolve({ url, routes, hits, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

module.exports = { canonical, makeKeys, sign, sha256, packageOf, manifestOf, libraryText, startMarket };
