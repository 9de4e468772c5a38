'use strict';
// The envelope, the install id and backups in Chromium: the browser's own Web Crypto, local
// storage, IndexedDB, Blob and FileReader, which the Node tests stand in for.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const slices = require('../helpers/utf8-slices');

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

test('the browser\'s built-in base64 conversion reads and refuses what the portable one does', async () => {
  const t = await h.openPage(env);
  try {
    const res = await t.page.evaluate(() => {
      const { b64, unb64 } = window.MirSecure._pure;
      const big = Uint8Array.from({ length: 32768 * 3 + 5 }, (_, i) => (i * 31 + 7) & 255);
      const text = (u) => Array.from(u, (c) => String.fromCharCode(c)).join('');
      // Whole: the bytes are never a view into a larger buffer that a caller could hand on.
      const tryRead = (s) => {
        try { const u = unb64(s); return u.byteLength === u.buffer.byteLength ? text(u) : 'a view'; } catch (e) { return 'refused'; }
      };
      return {
        native: typeof Uint8Array.fromBase64 === 'function' && typeof big.toBase64 === 'function',
        big: b64(big) === btoa(text(big)) && text(unb64(b64(big))) === text(big),
        reads: ['Zm9v\nYmFy', ' Zm9vYg== ', 'Zm9vYg', 'Zm9vYmE', '', 'ab*d', 'Zm9=vYg', 'Zm9vY', 'Zm9vYg===', 'Zm9v-_', 'Zm9v中']
          .map(tryRead),
        // Lengths of whole groups of four, where the size is known before reading: with and
        // without padding, with white space that makes the bytes fewer, and refused late.
        groups: ['Zg==', 'Zm8=', 'Zm9vYmFy', 'Zm9 vYmE', 'Zm9v\nYg==', 'Zm9vYmFy!!!!'].map(tryRead),
      };
    });
    assert.equal(res.native, true, 'this Chromium has the built-in conversion, so the fast road is the one tested');
    assert.equal(res.big, true);
    assert.deepEqual(res.reads, ['foobar', 'foob', 'foob', 'fooba', '', 'refused', 'refused', 'refused', 'refused', 'refused', 'refused']);
    assert.deepEqual(res.groups, ['f', 'fo', 'foobar', 'fooba', 'foob', 'refused']);
  } finally {
    await t.close();
  }
});

test('the browser\'s UTF-8 converters, a slice at a time, give what one whole call gives', async () => {
  const t = await h.openPage(env);
  try {
    const res = await t.page.evaluate(({ texts, bytes, build }) => {
      const { payloadBytes, payloadText } = window.MirSecure._pure;
      const buildText = new Function('return ' + build.text)();
      const buildBytes = new Function('return ' + build.bytes)();
      const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
      const read = (f) => { try { return f(); } catch (e) { return 'refused'; } };
      return {
        texts: texts.map(([name, pieces]) => {
          const text = buildText(pieces);
          return [name, same(payloadBytes(text), new TextEncoder().encode(text))];
        }),
        bytes: bytes.map(([name, pieces]) => {
          const b = buildBytes(pieces);
          const whole = read(() => new TextDecoder('utf-8', { fatal: true }).decode(b));
          return [name, whole === 'refused' ? 'fault' : 'text', read(() => payloadText(b)) === whole];
        }),
      };
    }, { texts: slices.TEXTS, bytes: slices.BYTES, build: { text: String(slices.buildText), bytes: String(slices.buildBytes) } });
    assert.deepEqual(res.texts, slices.TEXTS.map(([name]) => [name, true]));
    assert.deepEqual(res.bytes, slices.BYTES.map(([name, , fault]) => [name, fault ? 'fault' : 'text', true]));
  } finally {
    await t.close();
  }
});
