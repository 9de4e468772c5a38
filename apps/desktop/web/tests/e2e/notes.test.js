'use strict';
// Notes in the browser (Chromium's fake microphone, permission granted without a prompt): text,
// a drawing and a recording that survive a reload; clearing a note; the recorder's failures and
// a permission answer that comes after the sheet closed; marks; a note on a subject from the
// real agent, in light, dark and narrow layouts.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fixtures');

let env;
before(async () => { env = await h.openBrowser({ args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] }); });
after(async () => { if (env) await env.close(); });

const HOSTILE = '易错 </textarea><img src=x onerror="window.__xss=1"> & 口诀\n第二行';

const openNoteSheet = async (page) => {
  await page.click('#viewCh .qtools [data-act="note"]');
  await page.waitForSelector('#sheet:not([hidden]) #noteText');
};

// Drags over the canvas from (x0, y0) to (x1, y1), fractions of its box, in steps.
async function drag(page, [x0, y0], [x1, y1], steps = 8) {
  const box = await page.locator('#noteCanvas').boundingBox();
  await page.mouse.move(box.x + x0 * box.width, box.y + y0 * box.height);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) {
    await page.mouse.move(box.x + (x0 + ((x1 - x0) * i) / steps) * box.width, box.y + (y0 + ((y1 - y0) * i) / steps) * box.height);
  }
  await page.mouse.up();
}

const audioKeys = (page) => page.evaluate(() => new Promise((resolve, reject) => {
  const req = indexedDB.open('quorvane_note_audio_v1', 1);
  req.onupgradeneeded = () => req.result.createObjectStore('audio');
  req.onsuccess = () => {
    const keys = req.result.transaction('audio').objectStore('audio').getAllKeys();
    keys.onsuccess = () => { resolve(keys.result.map(String)); req.result.close(); };
  };
  req.onerror = () => reject(req.error);
}));

test('a note with text, a drawing and a recording survives a reload, and an emptied note is removed', async () => {
  const t = await h.enterSubject(env, f.handmadeSubject());
  const { page } = t;
  try {
    await openNoteSheet(page);
    assert.equal(await h.text(page, '#sheetTitle'), '笔记 · 题目：OSI 参考模型共有几层？');
    await page.fill('#noteText', HOSTILE);
    assert.equal(await h.text(page, '#noteCount'), '共 ' + HOSTILE.length + ' 字');

    // The drawing: undo on an empty canvas does nothing; a line, a click (a dot), and a line
    // dragged past the right edge that comes back, which stays one stroke.
    await page.click('#sheetBody [data-act="note-tab"][data-tab="draw"]');
    assert.equal(await page.isVisible('#noteCanvas'), true);
    await page.click('#sheetBody [data-act="note-undo"]');
    await drag(page, [0.1, 0.2], [0.5, 0.6]);
    const box = await page.locator('#noteCanvas').boundingBox();
    await page.mouse.click(box.x + box.width * 0.8, box.y + box.height * 0.3);
    await drag(page, [0.9, 0.5], [1.2, 0.5], 4);
    await drag(page, [0.2, 0.9], [0.3, 0.9], 2);
    await page.click('#sheetBody [data-act="note-undo"]');
    const inked = await page.$eval('#noteCanvas', (c) => {
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i]) n++;
      return n;
    });
    assert.ok(inked > 50, 'the strokes are painted');

    // The recording with Chromium's fake microphone, a short one.
    await page.click('#sheetBody [data-act="note-tab"][data-tab="audio"]');
    assert.equal(await h.text(page, '#recState'), '还没有录音');
    await page.click('#recBtn');
    await page.waitForFunction(() => document.getElementById('recBtn').textContent === '停止录音');
    await h.recordingRuns(page);
    await page.click('#recBtn');
    await h.expectToast(page, '录音完成，点「保存笔记」留存');
    assert.equal(await h.text(page, '#recBtn'), '重新录音');
    // A short recording counts whole seconds (the exact rounding: the unit test); how many
    // depends on the load of the machine, as the clock stops when the recorder has stopped.
    assert.match(await h.text(page, '#recState'), /^已录制 \d+:\d\d$/);
    assert.notEqual(await h.text(page, '#recState'), '已录制 0:00');
    assert.match(await page.getAttribute('#recPlay audio', 'src'), /^blob:/);

    await page.click('#sheetBody [data-act="note-save"]');
    await h.expectToast(page, '笔记已保存');
    const saved = await h.savedState(page);
    const note = saved.notes['q:100000001'];
    assert.equal(note.t, HOSTILE.trim());
    assert.equal(note.d.length, 3);
    assert.deepEqual(note.d[0][0], [0.1, 0.2]);
    assert.equal(note.d[1].length, 1, 'a click without moving is one point');
    assert.ok(note.d[2].some(([x]) => x > 1), 'a point dragged past the edge keeps its value over 1');
    assert.ok(note.d[2].some(([x]) => x < 1), 'and the stroke began inside');
    assert.ok(note.a.dur >= 1 && note.a.dur < 10, 'duration ' + note.a.dur);
    assert.match(note.a.mime, /^audio\//);
    assert.ok(note.a.size > 0);
    assert.ok(saved.ts.notes['q:100000001'] > 0);
    assert.deepEqual(await audioKeys(page), ['q:100000001']);

    // After a reload: the preview under the question, then the sheet holds it all again.
    await h.reload(page);
    await page.waitForSelector('#viewCh .note-pv');
    assert.equal(await page.$eval('#viewCh .note-pv-t', (p) => p.innerHTML), HOSTILE.trim()
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/\n/g, '<br>'));
    assert.equal(await page.$eval('#viewCh .note-pv-a', (e) => e.textContent), '录音0:0' + note.a.dur + '播放 / 重录');
    assert.ok(await page.$eval('#viewCh canvas.note-mini', (c) => c.width > 0));
    assert.equal(await h.text(page, '#viewCh .qtools [data-act="note"]'), '笔记 ✓');
    await page.click('#viewCh .note-pv [data-act="note"][data-tab="audio"]');
    await page.waitForSelector('#recPlay audio');
    assert.equal(await page.isVisible('#recBtn'), true);
    assert.equal(await page.inputValue('#noteText'), HOSTILE.trim());
    assert.deepEqual(await h.scriptTraces(page), []);

    // Emptied: no text, no strokes, no recording.
    await page.click('#sheetBody [data-act="rec-del"]');
    await h.expectToast(page, '录音已移除，保存后生效');
    await page.click('#sheetBody [data-act="note-tab"][data-tab="draw"]');
    await page.click('#sheetBody [data-act="note-clear"]');
    await page.click('#sheetBody [data-act="note-tab"][data-tab="text"]');
    await page.fill('#noteText', '   ');
    await page.click('#sheetBody [data-act="note-save"]');
    await h.expectToast(page, '笔记已清空');
    const after = await h.savedState(page);
    assert.equal('q:100000001' in after.notes, false);
    assert.equal(after.del.notes['q:100000001'], 1);
    assert.deepEqual(await audioKeys(page), []);
    assert.equal(await page.locator('#viewCh .note-pv').count(), 0);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

// A recorder plugged in by the test: start waits for the test's answer.
const plugRecorder = (page) => page.evaluate(() => {
  window.__rec = { stops: [], answer: null };
  MirRecorder.setBackend({
    supported: () => true,
    start: () => new Promise((resolve, reject) => {
      window.__rec.answer = (err) => (err ? reject(Object.assign(new Error(err), { name: err }))
        : resolve({ active: true, startedAt: Date.now(), stop: (o) => { window.__rec.stops.push(o || {}); return Promise.resolve(undefined); } }));
    }),
  });
});

test('recorder failures are told apart, and a start answered after the sheet closed is discarded', async () => {
  const t = await h.enterSubject(env, f.handmadeSubject());
  const { page } = t;
  try {
    await plugRecorder(page);
    const cases = [
      ['Timeout', '没有等到麦克风授权，可改用文字或画布', '未等到麦克风授权'],
      ['NotAllowedError', '麦克风权限被拒绝，请在系统设置中允许 Mirevol 使用麦克风', '还没有录音'],
      ['SecurityError', '麦克风权限被拒绝，请在系统设置中允许 Mirevol 使用麦克风', '还没有录音'],
      ['RecorderError', '录音启动失败，请检查系统麦克风权限', '还没有录音'],
      ['Unsupported', '当前环境不支持录音，可改用文字或画布', '还没有录音'],
      ['OtherError', '无法打开麦克风', '还没有录音'],
    ];
    await openNoteSheet(page);
    await page.click('#sheetBody [data-act="note-tab"][data-tab="audio"]');
    for (const [name, toast, state] of cases) {
      await page.click('#recBtn');
      assert.equal(await h.text(page, '#recState'), '正在请求麦克风权限…', name);
      await page.evaluate((n) => window.__rec.answer(n), name);
      await h.expectToast(page, toast);
      assert.equal(await h.text(page, '#recState'), state, name);
    }

    // Saving while recording is refused; closing the sheet discards the running recording.
    await page.click('#recBtn');
    await page.evaluate(() => window.__rec.answer(null));
    await page.waitForFunction(() => document.getElementById('recBtn').textContent === '停止录音');
    await page.click('#sheetBody [data-act="note-save"]');
    await h.expectToast(page, '请先停止录音');
    await page.click('#sheet .sheet-head [data-close]');
    assert.deepEqual(await page.evaluate(() => window.__rec.stops), [{ discard: true }]);

    // The permission answer comes after the sheet was closed: the recording is stopped unheard.
    await openNoteSheet(page);
    await page.click('#sheetBody [data-act="note-tab"][data-tab="audio"]');
    await page.click('#recBtn');
    await page.click('#sheet .sheet-head [data-close]');
    await page.evaluate(() => window.__rec.answer(null));
    await page.waitForFunction(() => window.__rec.stops.length === 2);
    assert.deepEqual(await page.evaluate(() => window.__rec.stops[1]), { discard: true });
    assert.equal((await h.savedState(page)).notes['q:100000001'], undefined);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('a note stored as plain text opens with that text only; marks set and clear with their toasts', async () => {
  const t = await h.enterSubject(env, f.handmadeSubject());
  const { page } = t;
  try {
    const saved = await h.savedState(page);
    saved.notes = { 'q:100000001': 'abc' };
    await h.seedStateOnce(t.context, saved);
    await h.reload(page);
    await page.waitForSelector('#viewCh .note-pv');
    assert.equal(await h.text(page, '#viewCh .note-pv-t'), 'abc');
    assert.equal(await page.locator('#viewCh .note-mini, #viewCh .note-pv-a').count(), 0);
    await openNoteSheet(page);
    assert.equal(await page.inputValue('#noteText'), 'abc');
    await page.click('#sheetBody [data-act="note-tab"][data-tab="audio"]');
    assert.equal(await h.text(page, '#recState'), '还没有录音');
    assert.equal(await page.locator('#recPlay audio').count(), 0);
    await page.click('#sheet .sheet-head [data-close]');

    // Marks through the action (the learning views carry its buttons).
    const mark = (key) => page.evaluate((k) => {
      const b = document.createElement('button');
      b.dataset.act = 'mark';
      b.dataset.key = k;
      document.body.appendChild(b);
      b.click();
      b.remove();
    }, key);
    await mark('plate:os');
    await h.expectToast(page, '已标记为重点');
    assert.equal((await h.savedState(page)).marks['plate:os'], 1);
    await mark('plate:os');
    await h.expectToast(page, '已取消标记');
    const s = await h.savedState(page);
    assert.equal('plate:os' in s.marks, false);
    assert.equal(s.del.marks['plate:os'], 1);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('a note on a subject from the real agent, in light, dark and narrow layouts', async () => {
  const subject = f.agentSubject();
  for (const [name, opts] of h.LAYOUTS) {
    const t = await h.enterSubject(env, subject, opts);
    const { page } = t;
    try {
      await openNoteSheet(page);
      await page.fill('#noteText', '分层：物理、链路、网络、传输');
      await page.click('#sheetBody [data-act="note-tab"][data-tab="draw"]');
      await drag(page, [0.1, 0.3], [0.6, 0.7]);
      await drag(page, [0.6, 0.3], [0.1, 0.7]);
      const pad = await page.locator('#noteCanvas').boundingBox();
      await h.screenshot(page, 'note-draw-' + name);
      await page.click('#sheetBody [data-act="note-tab"][data-tab="audio"]');
      await page.click('#recBtn');
      await page.waitForFunction(() => document.getElementById('recBtn').textContent === '停止录音');
      await h.recordingRuns(page, 1);
      await page.click('#recBtn');
      await page.waitForSelector('#recPlay audio');
      await h.screenshot(page, 'note-audio-' + name);
      await page.click('#sheetBody [data-act="note-save"]');
      await h.expectToast(page, '笔记已保存');
      await page.waitForSelector('#viewCh .note-pv canvas.note-mini');
      await page.locator('#viewCh .note-pv').scrollIntoViewIfNeeded();
      await h.screenshot(page, 'note-preview-' + name);
      // The preview has the pad's shape, so the drawing is not squashed.
      const mini = await page.locator('#viewCh canvas.note-mini').boundingBox();
      const ratio = (mini.width / mini.height) / (pad.width / pad.height);
      assert.ok(Math.abs(ratio - 1) < 0.03, `preview ${mini.width}×${mini.height}, pad ${pad.width}×${pad.height}`);
      assert.ok(mini.height >= 40, 'the preview is tall enough to read: ' + mini.height);
      assert.deepEqual(await h.scriptTraces(page), []);
      assert.deepEqual(t.errors, []);
    } finally { await t.close(); }
  }
});
