'use strict';
// Imports in the browser through the page's own file picker: a backup becomes a new subject with
// its records, a sealed one opens through the password sheet, and markup inside an imported file
// never runs.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fixtures');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

// The hand-made bank (markup probes in chapter names, ids, stems, options and explanations) as a
// backup record of a subject whose name is a probe too, with an answer and a note on question 1.
function probeBackup(name) {
  const { dataText } = f.handmadeSubject();
  const bank = JSON.parse(dataText.slice(dataText.indexOf('=') + 1).replace(/;\s*$/, ''));
  bank.questions.push([100000009, 0, 0, '图 <svg><script>window.__xss="svgscript"</script><foreignObject><img src=x onerror="window.__xss=\'fo\'"></foreignObject>' +
    '<circle r="2" onload="window.__xss=\'onload\'"/></svg> 与 <img src="javascript:window.__xss=\'jsimg\'">', '',
  ['<p>甲</p>', '<p>乙</p>', '<p>丙</p>', '<p>丁</p>'], 'A', '', '单选']);
  return {
    app: 'quorvane', kind: 'backup', v: 2, exportedAt: '2025-01-01T00:00:00.000Z',
    subject: { name, domain: 'it' },
    state: { ans: { 100000001: 'B' }, fav: {}, srs: {}, notes: { 'q:100000001': '我的笔记' }, marks: {}, hl: {} },
    audio: [], bank,
  };
}

// Clicks the control that opens the picker and chooses one file with the given text.
async function pick(page, selector, name, text) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(selector)]);
  assert.equal(chooser.isMultiple(), false);
  await chooser.setFiles({ name, mimeType: 'application/json', buffer: Buffer.from(text) });
}

// Hands one file to the import dispatch as the picker does (the home import button of a page
// with subjects needs the library reader).
const drop = (page, name, text) => page.evaluate(([n, x]) => MirViews.get('import').importAnyFiles([new File([x], n)]), [name, text]);

test('a backup picked on the home page becomes a new subject with its records, and its markup never runs', async () => {
  const t = await h.openPage(env);
  const { page } = t;
  try {
    const name = '物理' + f.XSS.img;
    await pick(page, '#viewHome .home-empty [data-act="bk-import"]', 'backup.json', JSON.stringify(probeBackup(name)));
    await h.expectToast(page, '已导入新科目「' + name + '」：7 题');
    await page.waitForSelector('#viewCh .qcard');
    assert.equal(await h.text(page, '#spName'), name);
    assert.match(await h.text(page, '#viewCh .qidx'), /^第 1 \/ \d+ 题$/);
    await h.screenshot(page, 'import-backup');
    const state = await h.savedState(page);
    const sid = state.subject;
    assert.match(sid, /^imp-/);
    assert.equal(state.ans[sid + '-100000001'], 'B');
    assert.equal(state.notes['q:' + sid + '-100000001'], '我的笔记');

    // A second import of the same backup is one more subject with its own name and id.
    await page.click('#subjPill');
    await drop(page, 'backup.json', JSON.stringify(probeBackup(name)));
    await h.expectToast(page, '已导入新科目「' + name + '（导入）」：7 题');
    await page.click('#subjPill');
    const cards = await page.$$eval('#viewHome .scards .sc-name', (els) => els.map((e) => e.textContent));
    assert.deepEqual(cards, [name, name + '（导入）']);
    // The imported questions show, after a reload too, without running anything.
    await page.click('#viewHome .scard >> nth=0');
    await page.waitForSelector('#viewCh .qcard');
    await h.reload(page);
    assert.deepEqual(await h.scriptTraces(page), []);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('a sealed backup opens through the password sheet: a wrong password keeps it open, a trailing space is accepted', async () => {
  const t = await h.openPage(env);
  const { page } = t;
  try {
    const sealed = await page.evaluate(async (record) => JSON.stringify(await window.MirSecure.seal(record, 'secret1', null), null, 2),
      probeBackup('化学'));
    await pick(page, '#viewHome .home-empty [data-act="bk-import"]', '化学.enc.json', sealed);
    await page.waitForSelector('#sheet:not([hidden]) #secPass');
    assert.equal(await h.text(page, '#sheetTitle'), '解密导入');
    assert.match(await h.text(page, '#sheetBody'), /这个文件已加密，请输入导出时设置的密码。/);
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'secPass');

    await page.click('#secGo');
    await h.expectToast(page, '请输入密码');
    await page.fill('#secPass', 'secret2');
    await page.click('[data-act="sec-eye"]');
    assert.equal(await page.getAttribute('#secPass', 'type'), 'text');
    assert.equal(await h.text(page, '[data-act="sec-eye"]'), '隐藏');
    await page.click('#secGo');
    await h.expectToast(page, '密码错误或文件已损坏');
    assert.equal(await page.isVisible('#secPass'), true);
    assert.equal(await h.text(page, '#secGo'), '解密导入');
    assert.equal(await page.isDisabled('#secGo'), false);
    await h.screenshot(page, 'import-password-sheet');

    await page.fill('#secPass', 'secret1 ');
    await page.click('#secGo');
    await h.expectToast(page, '已导入新科目「化学」：7 题');
    assert.equal(await page.isVisible('#sheet'), false);
    await page.waitForSelector('#viewCh .qcard');
    assert.equal(await h.text(page, '#spName'), '化学');

    // Cancelling forgets the file: nothing is imported.
    await page.click('#subjPill');
    await drop(page, '化学.enc.json', sealed);
    await page.waitForSelector('#sheet:not([hidden]) #secPass');
    await page.click('[data-act="sec-cancel"]');
    assert.equal(await page.isVisible('#sheet'), false);
    assert.equal(await page.locator('#viewHome .scards .scard').count(), 1);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});
