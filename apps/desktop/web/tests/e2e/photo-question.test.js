'use strict';
// Photo-to-question in the browser with a stand-in desktop bridge: the OCR bar of a minimal
// question form (the edit form's field ids), one or several recognised questions filling it,
// the choice list, the failures, and recognised markup shown as text.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fixtures');
const { bridgeScript } = require('./bridge-stub');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

const TWO = '1. 哪项是对称加密？\nA. RSA\nB. AES\nC. ECC\nD. DSA\n答案：B\n\n2. ' + f.XSS.img + '属于传输层的有\n' +
  'A.TCP B.IP C.UDP D.ARP\n答案：AC\n解析：TCP 与 UDP';

// The question form's fields as the edit form names them; `multi` gives the text answer field.
async function form(page, multi) {
  await page.evaluate((m) => {
    const qocr = window.MirViews.get('photo-question');
    qocr.qOcrReset();
    const box = document.createElement('div');
    box.id = 'fx';
    const answer = m ? '<input id="efAns">' : '<select id="efAns"><option>A</option><option>B</option><option>C</option><option>D</option></select>';
    box.innerHTML = qocr.qOcrBarHTML() + '<textarea id="efStem"></textarea>' +
      ['A', 'B', 'C', 'D'].map((l) => '<input id="efOpt' + l + '">').join('') + answer + '<textarea id="efAna"></textarea>';
    document.getElementById('fx')?.remove();
    document.body.appendChild(box);
  }, !!multi);
}
const fields = (page) => page.evaluate(() => ['efStem', 'efOptA', 'efOptB', 'efOptC', 'efOptD', 'efAns', 'efAna']
  .map((id) => document.getElementById(id).value));

test('several recognised questions offer a list; the chosen one fills the form, markup kept as text', async () => {
  const t = await h.openPage(env, { initScript: bridgeScript({ dialog: ['/pics/q.png'], answers: { la_extract_ocr: { text: TWO } } }) });
  const { page } = t;
  try {
    await form(page, true);
    assert.equal(await h.text(page, '#efOcrBar .ocr-tip'), '识别结果会填入下方表单，请核对后再保存');
    await page.click('#efOcrBar [data-act="q-ocr"]');
    await page.waitForSelector('#efOcrBar [data-act="q-ocr-use"]');
    const dialog = await page.evaluate(() => window.__bridge.dialogs[0]);
    assert.deepEqual([dialog.title, dialog.multiple, dialog.filters[0].name], ['选择题目图片', false, '题目图片']);
    assert.ok(dialog.filters[0].extensions.includes('heic'));
    assert.deepEqual(await page.evaluate(() => window.__bridge.calls.filter(([c]) => c === 'la_extract_ocr').map(([, a]) => a)),
      [{ path: '/pics/q.png' }]);
    assert.equal(await h.text(page, '#efOcrBar .ocr-list b'), '识别到 2 道题');
    assert.deepEqual(await page.$$eval('#efOcrBar [data-act="q-ocr-use"]', (els) => els.map((e) => e.textContent)),
      ['1. 哪项是对称加密？', '2. ' + f.XSS.img + '属于传输层的有']);
    await h.screenshot(page, 'photo-question-list');
    await page.click('#efOcrBar [data-act="q-ocr-use"][data-i="1"]');
    assert.deepEqual(await fields(page), [f.XSS.img + '属于传输层的有', 'TCP', 'IP', 'UDP', 'ARP', 'AC', 'TCP 与 UDP']);
    await h.expectToast(page, '已回填，请核对后保存');
    assert.equal(await page.isVisible('#efOcrBar [data-act="q-ocr"]'), true, 'the bar is back');
    assert.deepEqual(await h.scriptTraces(page), []);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('one question fills the form at once; the select takes a known answer and warnings are listed', async () => {
  const cases = [
    { name: 'single choice, select answer', multi: false, text: '下列哪项正确\nA. 甲\nB. 乙\nC. 丙\n答案：C',
      want: ['下列哪项正确', '甲', '乙', '丙', '', 'C', ''], toast: '已回填，请核对后保存' },
    { name: 'multiple answer into a select keeps the first value it knows', multi: false, text: '选两项\nA. 甲\nB. 乙\nE. 戊\n答案：BE',
      want: ['选两项', '甲', '乙', '', '', 'A', ''], toast: '已回填，请核对后保存' },
    { name: 'single choice into the text answer keeps one letter, warnings', multi: true, text: '只有题干没有选项',
      want: ['只有题干没有选项', '', '', '', '', 'A', ''], toast: '已回填，请核对：未识别到答案、未识别到选项' },
    { name: 'true/false leaves the options empty', multi: false, text: '地球是圆的\nA. 对\nB. 错\n答案：错',
      want: ['地球是圆的', '', '', '', '', 'B', ''], toast: '已回填，请核对后保存' },
  ];
  const t = await h.openPage(env, { initScript: bridgeScript({ dialog: '/pics/one.jpg', answers: { la_extract_ocr: { text: '' } } }) });
  const { page } = t;
  try {
    for (const c of cases) {
      await page.evaluate((text) => { window.__bridge.answers.la_extract_ocr = { text }; }, c.text);
      await form(page, c.multi);
      await page.evaluate(() => { document.getElementById('efOptD').value = 'old'; });
      await page.click('#efOcrBar [data-act="q-ocr"]');
      await h.expectToast(page, c.toast);
      assert.deepEqual(await fields(page), c.want, c.name);
    }
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('failures: the OCR command, an empty text, a cancelled dialog', async () => {
  const t = await h.openPage(env, { initScript: bridgeScript({ dialog: ['/pics/x.png'], answers: { la_extract_ocr: { error: '未从图片中识别出文字' } } }) });
  const { page } = t;
  try {
    await form(page, false);
    await page.click('#efOcrBar [data-act="q-ocr"]');
    await h.expectToast(page, '识别失败：未从图片中识别出文字');
    await page.evaluate(() => { window.__bridge.answers.la_extract_ocr = { text: '  \n 1.\n' }; });
    await page.click('#efOcrBar [data-act="q-ocr"]');
    await h.expectToast(page, '未识别到题目，请换一张更清晰的图或手动填写');
    await page.evaluate(() => { window.__bridge.dialog = null; });
    const before = await page.evaluate(() => window.__bridge.calls.length);
    await page.click('#efOcrBar [data-act="q-ocr"]');
    await h.idle(page);
    assert.equal(await page.evaluate(() => window.__bridge.calls.length), before, 'no recognition without a picked image');
    assert.deepEqual(await fields(page), ['', '', '', '', '', 'A', '']);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
  // Outside the desktop program the bar only says so.
  const plain = await h.openPage(env);
  try {
    await form(plain.page, false);
    await plain.page.click('#efOcrBar [data-act="q-ocr"]');
    await h.expectToast(plain.page, '当前环境不支持拍照识别，请手动录入');
  } finally { await plain.close(); }
});
