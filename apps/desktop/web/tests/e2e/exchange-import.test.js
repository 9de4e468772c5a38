'use strict';
// Imports in the browser through the page's own file picker: a backup becomes a new subject with
// its records, a sealed one opens through the password sheet, and markup inside an imported file
// never runs.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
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
    await pick(page, '#viewHome [data-act="lib-import"]', 'backup.json', JSON.stringify(probeBackup(name)));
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
    // Sealed as the export seals a backup: its JSON Lines form in the payload, the watermark in the head.
    const mark = { at: '2025-03-04T05:06:07.000Z', inst: 'a1b2c3d4e5f60718', code: 'a1b2c3', dev: '', subject: '化学' + f.XSS.img, count: 7 };
    const sealed = await page.evaluate(async ([record, m]) => {
      record.mark = m;
      const payload = MirBackup.bkSealedPayload(record, MirBackup.bkToJSONL(record));
      return JSON.stringify(await MirSecure.seal(payload, 'secret1', m), null, 2);
    }, [probeBackup('化学'), mark]);
    await pick(page, '#viewHome .home-empty [data-act="bk-import"]', '化学.enc.json', sealed);
    await page.waitForSelector('#sheet:not([hidden]) #secPass');
    assert.equal(await h.text(page, '#sheetTitle'), '解密导入');
    assert.match(await h.text(page, '#sheetBody'), /这个文件已加密，请输入导出时设置的密码。/);
    const when = await page.evaluate((iso) => MirWatermark.wmAt(iso), mark.at);
    assert.equal(await h.text(page, '#sheetBody .sec-mark'), '水印码 a1b2c3 · ' + when + ' · 未知设备 · 化学' + f.XSS.img);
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
    await pick(page, '#viewHome [data-act="lib-import"]', '化学.enc.json', sealed);
    await page.waitForSelector('#sheet:not([hidden]) #secPass');
    await page.click('[data-act="sec-cancel"]');
    assert.equal(await page.isVisible('#sheet'), false);
    assert.equal(await page.locator('#viewHome .scards .scard').count(), 1);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

// A package whose every text carries markup probes: the manifest's title, chapter and section
// names, stems, options, explanations, an image with a script address, and an SVG figure and
// plate diagram with script, onload and foreignObject.
function probePackage() {
  const evilSvg = '<svg xmlns="http://www.w3.org/2000/svg" onload="window.__xss=\'svgload\'"><script>window.__xss=\'svgscript\'</script>' +
    '<foreignObject><img src="x" onerror="window.__xss=\'fo\'"/></foreignObject><circle r="3"/></svg>';
  const question = (i, stem) => ({
    id: 'p' + i, type: 'single', stem, options: [f.XSS.link + '甲', f.XSS.img + '乙', f.XSS.svg + '丙', f.XSS.script + '丁'],
    answer: ['A'], analysis: f.XSS.bold + '解析', difficulty: '中', tags: [],
  });
  const library = {
    schema: 'plexa/v1', meta: { title: '探针库' + f.XSS.img, slug: 'probe' },
    chapters: [{ name: '章' + f.XSS.img, sections: [{ name: '节' + f.XSS.svg, questions: [
      question(1, '题干 ' + f.XSS.img + ' ![图](resources/images/evil.svg)'),
      question(2, '链接图 ![x](javascript:window.__xss=\'mdimg\') 与 <img src="javascript:window.__xss=\'jsimg\'">'),
    ] }] }],
    knowledge: { plates: [{ id: 'pl1', name: '板块' + f.XSS.img, color: '#4263eb', lead: f.XSS.img, points: [f.XSS.svg], exam: [],
      chapters: [], diagram: 'resources/images/evil.svg', diagramNote: '' }] },
  };
  return {
    'pkg/manifest.json': JSON.stringify({ title: '探针' + f.XSS.svg }),
    'pkg/content/library.json': JSON.stringify(library),
    'pkg/resources/images/evil.svg': evilSvg,
  };
}

// Several files handed to the dispatch as a folder pick hands them over (each with its path in
// the chosen folder).
const dropFolder = (page, texts) => page.evaluate((all) => MirViews.get('import').importAnyFiles(
  Object.entries(all).map(([p, x]) => {
    const file = new File([x], p.split('/').pop());
    Object.defineProperty(file, 'webkitRelativePath', { value: p });
    return file;
  })), texts);

test('a package folder, a question-lines file and a library document become subjects, and their markup never runs', async () => {
  const t = await h.openPage(env);
  const { page } = t;
  try {
    await dropFolder(page, probePackage());
    const name = '探针' + f.XSS.svg;
    await h.expectToast(page, '已导入「' + name + '」：2 题');
    await page.waitForSelector('#viewCh .qcard');
    assert.equal(await h.text(page, '#spName'), name);
    await h.screenshot(page, 'import-package');

    // Question lines, picked through the home page's import button.
    await page.click('#subjPill');
    const lines = [
      JSON.stringify({ type: 'subject', app: 'mirevol', kind: 'questions', subject: { name: '行题' + f.XSS.img }, chapters: [{ name: '一', sections: [{ name: '一' }] }] }),
      JSON.stringify({ type: 'question', chapterIndex: 0, sectionIndex: 0, qtype: '单选', stem: '行' + f.XSS.img, options: ['甲' + f.XSS.svg, '乙'], answer: 'A', analysis: f.XSS.script }),
      JSON.stringify({ type: 'question', chapterIndex: 0, sectionIndex: 0, qtype: '判断', stem: '对吗', options: [], answer: '正确', analysis: '' }),
    ].join('\n') + '\n';
    await pick(page, '#viewHome [data-act="lib-import"]', 'questions.jsonl', lines);
    await h.expectToast(page, '已导入新科目「行题' + f.XSS.img + '」：2 题');
    await page.waitForSelector('#viewCh .qcard');

    // A single library document.
    await page.click('#subjPill');
    const doc = JSON.parse(probePackage()['pkg/content/library.json']);
    await pick(page, '#viewHome [data-act="lib-import"]', 'library.json', JSON.stringify(doc));
    await h.expectToast(page, '已导入「探针库' + f.XSS.img + '」：2 题');
    await page.click('#subjPill');
    const cards = await page.$$eval('#viewHome .scards .sc-name', (els) => els.map((e) => e.textContent));
    assert.deepEqual(cards, [name, '行题' + f.XSS.img, '探针库' + f.XSS.img]);

    // Every imported subject and each of its questions shows without running anything.
    for (let i = 0; i < 3; i++) {
      if (i) await page.click('#subjPill');
      await page.click(`#viewHome .scards .scard >> nth=${i}`);
      await page.waitForSelector('#viewCh .qcard');
      for (let k = 0; k < 2; k++) {
        assert.match(await h.text(page, '#viewCh .qidx'), new RegExp('^第 ' + (k + 1) + ' / 2 题'));
        // The package and the document hold the same questions, so the third subject finds them answered.
        const open = page.locator('#viewCh .opt:not([disabled])');
        if (await open.count()) await open.first().click();
        assert.deepEqual(await h.scriptTraces(page), [], 'subject ' + i + ', question ' + k);
        if (!k) await page.click('#viewCh [data-act="next"]');
      }
    }
    await h.quiet(page);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

// Every file below dir, by its path from dir's parent (as a folder pick names them), as text.
function folderTexts(dir) {
  const out = {};
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p); else out[path.relative(path.dirname(dir), p)] = fs.readFileSync(p, 'utf8');
    }
  };
  walk(dir);
  return out;
}

test('a package folder written by the real agent becomes a subject with all its choice questions', async () => {
  const dir = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-e2e-import-')), 'network');
  f.agentPackage(dir);
  const t = await h.openPage(env);
  const { page } = t;
  try {
    const texts = folderTexts(dir);
    assert.ok(texts['network/content/library.json'] && texts['network/manifest.json']);
    const want = await page.evaluate(async (all) => {
      const map = {};
      for (const [p, x] of Object.entries(all)) map[p.slice(p.indexOf('/') + 1)] = new TextEncoder().encode(x);
      return (await LIB.parseFiles(map)).bank.questions.length;
    }, texts);
    assert.ok(want > 0);
    await dropFolder(page, texts);
    const shown = await page.waitForFunction(() => {
      const el = document.getElementById('toast');
      return el.classList.contains('show') && el.textContent.startsWith('已导入') ? el.textContent : null;
    });
    assert.match(await shown.jsonValue(), new RegExp('^已导入「.+」：' + want + ' 题$'));
    await page.waitForSelector('#viewCh .qcard');
    await page.click('#subjPill');
    assert.equal(await h.text(page, '#viewHome .home-title p'), '1 个科目 · 共 ' + want + ' 题');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});
