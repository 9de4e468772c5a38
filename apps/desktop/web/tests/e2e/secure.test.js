'use strict';
// The envelope, the install id and backups in Chromium: the browser's own Web Crypto, local
// storage, IndexedDB, Blob and FileReader, which the Node tests stand in for.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

test('the page makes one install id at its first start and keeps it across reloads', async () => {
  const t = await h.openPage(env);
  const { page } = t;
  try {
    const stored = () => page.evaluate(() => localStorage.getItem('mirevol_install_v1'));
    await page.waitForFunction(() => !!localStorage.getItem('mirevol_install_v1'));
    const first = await stored();
    assert.match(first, /^[a-f0-9]{16}$/);
    await h.reload(page);
    assert.equal(await stored(), first);
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});

test('a backup with a recording, sealed in the page, opens there; a changed watermark does not', async () => {
  const t = await h.openPage(env);
  const { page } = t;
  try {
    const res = await page.evaluate(async () => {
      const bank = { chapters: [{ name: '一', sections: [{ name: '1.1', count: 1 }] }],
        questions: [[7, 0, 0, '题', '', ['甲', '乙'], 'A', '析', '单选']], meta: { sid: 'b7' } };
      const files = window.MirViews.get('files');
      const audio = window.MirNoteAudio.create({ durable: null, blobName: window.blobName, b64ToBlob: files.b64ToBlob });
      await audio.noteTx('readwrite', (s) => s.put({ blob: new Blob([new Uint8Array([1, 2, 250])], { type: 'audio/webm' }), dur: 2, mime: 'audio/webm' }, 'q:7'));
      const bk = window.MirBackup.create({
        S: { ans: { 7: 'A' } }, subjects: [{ id: 'b7', name: '备份科目' }], bankFor: () => bank,
        subjectName: () => '', audio, blobToB64: files.blobToB64, storage: localStorage,
      });
      const wm = window.MirWatermark.create({ storage: localStorage, subjectName: () => '备份科目' });
      await wm.installId();
      const record = await bk.bkBuild('b7');
      record.mark = wm.wmMake('b7', 1);
      const text = window.MirBackup.bkToJSONL(record);
      const env = JSON.parse(JSON.stringify(await window.MirSecure.seal(window.MirBackup.bkSealedPayload(record, text), 'secret1', record.mark), null, 2));
      const back = window.MirBackup.bkParseJSONL((await window.MirSecure.open(env, 'secret1')).jsonl);
      env.mark.subject = '备份科日';
      let changed = '';
      try { await window.MirSecure.open(env, 'secret1'); } catch (e) { changed = e.message; }
      return { record: JSON.parse(JSON.stringify(record)), back, changed, code: record.mark.code, id: localStorage.getItem('mirevol_install_v1') };
    });
    assert.deepEqual(res.back, res.record);
    assert.deepEqual(res.record.audio, [{ key: 'q:7', mime: 'audio/webm', b64: Buffer.from([1, 2, 250]).toString('base64') }]);
    assert.equal(res.code, res.id.slice(0, 6));
    assert.equal(res.changed, '密码错误或文件已损坏');
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});
