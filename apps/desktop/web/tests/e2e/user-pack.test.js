'use strict';
// A user package exported in the browser itself (its Web Crypto, CompressionStream and Blob): an
// edited subject written by EDIT.exportPack passes `mirevol-agent verify --strict` and unpacks
// into the folder the agent expects, with the edits in its content.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const h = require('./harness');
const f = require('./fixtures');
const { readZip } = require('../helpers/zip');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

function agent(args) {
  const bin = process.env.MIREVOL_AGENT_BIN;
  assert.ok(bin && fs.existsSync(bin), `MIREVOL_AGENT_BIN must name the built mirevol-agent (got ${bin})`);
  return spawnSync(bin, args, { encoding: 'utf8', timeout: 120000 });
}

test('an edited subject exported in the browser passes the agent\'s strict check', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-e2e-user-pack-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const { page, errors, close } = await h.openPage(env);
  t.after(close);
  const subject = f.handmadeSubject();
  const out = await page.evaluate(async ({ dataText, kbText }) => {
    const { bank, kb } = window.AGENT.parseAppData(dataText, kbText);
    const { EDIT } = window;
    const sid = 'handmade';
    await EDIT.load(sid);
    EDIT.chRename(sid, '1', '进阶（改）');
    EDIT.qSet(sid, 100000003, { stem: 'TCP 是面向连接、可靠的协议。' });
    EDIT.qDelete(sid, 100000002);
    const r = await EDIT.exportPack({ bank: EDIT.applyBank(bank, sid), kb, sid });
    const bytes = new Uint8Array(await r.blob.arrayBuffer());
    return { b64: window.MirBase64.encode(bytes), filename: r.filename, type: r.blob.type, pack: EDIT.overlay(sid).pack };
  }, subject);
  assert.deepEqual(errors, []);
  assert.equal(out.filename, 'handmade-user-1.0.1.zip');
  assert.equal(out.type, 'application/zip');
  assert.deepEqual(out.pack, { base: '1.0.0', slug: 'handmade-user', version: '1.0.1' });

  const zip = path.join(dir, out.filename);
  fs.writeFileSync(zip, Buffer.from(out.b64, 'base64'));
  assert.deepEqual(readZip(fs.readFileSync(zip)).map((e) => [e.name, e.method]),
    [['handmade-user-1.0.1/manifest.json', 8], ['handmade-user-1.0.1/content/library.json', 8]], 'compressed by the browser');
  const checked = agent(['verify', zip, '--strict', '--json']);
  const report = JSON.parse(checked.stdout);
  assert.deepEqual(report.errors.concat(report.warnings), []);
  assert.equal(checked.status, 0);

  const unpacked = path.join(dir, 'unpacked');
  assert.equal(agent(['unpack', zip, '--out', unpacked]).status, 0);
  const root = path.join(unpacked, 'handmade-user-1.0.1');
  assert.equal(agent(['verify', root, '--strict']).status, 0);
  const lib = JSON.parse(fs.readFileSync(path.join(root, 'content', 'library.json'), 'utf8'));
  assert.deepEqual(lib.chapters.map((c) => c.name), [f.CHAPTER_PROBE, '进阶（改）']);
  const questions = lib.chapters.flatMap((c) => c.sections).flatMap((s) => s.questions);
  assert.deepEqual(questions.map((q) => q.id), ['100000001', '100000003', '100000004', '100000005', f.PROBE_ID]);
  assert.equal(questions[1].stem, 'TCP 是面向连接、可靠的协议。');
  assert.equal(lib.meta.category, '通识', 'an empty category takes the default');
});
