'use strict';
// Mock exam papers in the browser: drawing from the paper form, the open paper with and without
// answers, the drawing rules, printing (the hidden frame of a plain browser and the desktop's
// print_window through an in-memory bridge), the Word file's bytes, deleting, and papers on a
// subject from the real agent and on the hand-made hostile one.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');
const f = require('./fixtures');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

const openExamTab = async (page) => {
  await page.click('.tab[data-tab="exam"]');
  await page.waitForSelector('#viewExam:not([hidden])');
};

// Every print() of a hidden frame is recorded with the frame document's title and heading
// instead of opening a print dialog.
const recordFramePrints = (page) => page.evaluate(() => {
  window.__prints = [];
  const append = Node.prototype.appendChild;
  Node.prototype.appendChild = function (node) {
    const out = append.call(this, node);
    if (node instanceof HTMLIFrameElement && node.contentWindow) {
      const w = node.contentWindow;
      w.print = () => window.__prints.push({ title: w.document.title, h1: w.document.querySelector('h1').textContent });
    }
    return out;
  };
});

const safeFile = (s) => s.replace(/[\\/:*?"<>|]/g, '-');

// The elements of an exported document that could run or load something: tags other than the
// document's own few, on* attributes, script-scheme values.
const activeParts = (page, doc) => page.evaluate((text) => {
  const d = new DOMParser().parseFromString(text, 'text/html');
  const own = new Set(['HTML', 'HEAD', 'META', 'TITLE', 'STYLE', 'BODY', 'DIV', 'H1', 'H2', 'P', 'B', 'SPAN']);
  const found = [];
  for (const el of d.querySelectorAll('*')) {
    if (!own.has(el.tagName)) found.push(el.tagName);
    for (const a of el.attributes) if (/^on/i.test(a.name) || /javascript:/i.test(a.value)) found.push(el.tagName + '[' + a.name + ']');
  }
  return found;
}, doc);

test('a paper is drawn from the form, opened, answered against its key, printed, exported and deleted', async () => {
  const t = await h.enterSubject(env, f.handmadeSubject());
  const { page } = t;
  try {
    await openExamTab(page);
    assert.equal(await h.text(page, '#viewExam .empty b'), '还没有模拟考卷');
    assert.equal(await h.text(page, '#crumbSub'), '0 份考卷 · 可导出 PDF / Word');
    await page.click('#viewExam [data-act="exam-new"]');
    assert.equal(await h.text(page, '#sheetTitle'), '生成模拟考卷');
    assert.equal(await h.text(page, '#sheetBody .ex-total'), '题库共 6 题');
    assert.deepEqual(await page.$$eval('.ex-chk', (els) => els.map((e) => [e.value, e.checked, e.disabled])), [['0', true, false], ['1', true, false]]);
    assert.equal(await page.inputValue('#exCount'), '6');

    // No chapter: refused. Then every chapter and far more questions than the bank holds.
    await page.click('#sheetBody [data-act="exam-none"]');
    await page.click('#sheetBody [data-act="exam-gen"]');
    await h.expectToast(page, '请至少勾选一个章节');
    await page.click('#sheetBody [data-act="exam-all"]');
    await page.fill('#exCount', '500');
    await page.fill('#exDur', '5');
    await page.fill('#exTitle', '期中 <b>测验</b>');
    await page.click('#sheetBody [data-act="exam-gen"]');
    await h.expectToast(page, '已生成考卷 · 6 题');
    assert.equal(await page.isHidden('#sheet'), true);
    assert.equal(await h.text(page, '#viewExam .ex-head h2'), '期中 <b>测验</b>');
    assert.equal(await h.text(page, '#viewExam .ex-head p'), '共 6 题 · 满分 100 分 · 建议用时 10 分钟');
    assert.equal(await h.text(page, '#crumbSub'), '共 6 题');
    assert.equal(await page.locator('#viewExam .ex-q').count(), 6);
    assert.equal(await page.locator('#viewExam .ex-ans').count(), 0);

    // The five-option question of chapter 2 is lettered A to E.
    const letters = await page.$$eval('#viewExam .ex-q', (qs) => qs.map((q) => Array.from(q.querySelectorAll('.ex-opts b'), (b) => b.textContent).join('')));
    assert.ok(letters.includes('A.B.C.D.E.'), letters.join(' '));

    // Marking: the key with every question, the multiple choice joined by 、.
    await page.click('#viewExam [data-act="exam-ans"]');
    assert.equal(await page.locator('#viewExam .ex-ans').count(), 6);
    const answers = await page.$$eval('#viewExam .ex-ans p:first-child', (els) => els.map((e) => e.textContent));
    assert.ok(answers.includes('答案：A、C'), answers.join(' | '));
    assert.equal(await h.text(page, '#viewExam [data-act="exam-ans"]'), '隐藏答案');
    const saved = await h.savedState(page);
    const [paper] = saved.exam[t.sid];
    assert.equal(saved.examShowAns, true);
    assert.equal(saved.examOpen, paper.id);
    assert.match(paper.id, /^ex[0-9a-z]+$/);
    assert.deepEqual([paper.count, paper.per, paper.total, paper.duration, paper.chapters, paper.qids.length], [6, 16.7, 100, 10, [0, 1], 6]);

    // PDF in a plain browser: the hidden frame gets the full document and is printed.
    await recordFramePrints(page);
    await page.click('#viewExam .ex-head [data-act="exam-pdf"]');
    await h.expectToast(page, '已打开打印面板，目标选择「存储为 PDF」即可导出');
    await page.waitForFunction(() => window.__prints.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__prints), [{ title: '期中 <b>测验</b>', h1: '期中 <b>测验</b>' }]);
    await page.waitForFunction(() => !document.querySelector('iframe'), null, { timeout: 30000 });

    // Word: the full document as a .doc download, every text escaped.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#viewExam .ex-head [data-act="exam-word"]')]);
    assert.equal(download.suggestedFilename(), safeFile(f.SUBJECT_PROBE + '-期中 <b>测验</b>') + '.doc');
    const doc = fs.readFileSync(await download.path(), 'utf8');
    assert.ok(doc.startsWith('<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>期中 &lt;b&gt;测验&lt;/b&gt;</title>'), doc.slice(0, 160));
    assert.match(doc, /@page\{size:A4;margin:18mm 16mm\}/);
    assert.match(doc, /共 6 题 · 满分 100 分 · 建议用时 10 分钟 · 每题 16\.7 分/);
    assert.ok(doc.includes('a&lt;b 的文字'));
    assert.ok(doc.indexOf('<h2>参考答案与解析</h2>') > doc.indexOf('（判断）'));
    assert.ok(doc.includes('答案：A、C'));
    assert.deepEqual(await activeParts(page, doc), []);
    await h.expectToast(page, '已导出 ' + download.suggestedFilename());

    // A paper of its own items: six options lettered A to F, and < > written as entities stay
    // characters on screen and in the file.
    const custom = await page.evaluate((sid) => MirViews.get('exam').examBuildCustom(sid, {
      title: '自拟', req: 'x'.repeat(600), items: [
        { t: '单选题', s: '比较 &lt;T&gt; 与 a &lt; b<script>window.__xss=1</script>', o: ['一', '二', '三', '四', '五', '六'], a: 'f', ana: '' },
        { s: '  ' }, { t: '判断题', s: '对吗', o: [], a: 'b' }, { s: '简述 <b>分层</b>', a: '' }] }), t.sid);
    assert.deepEqual([custom.count, custom.req.length, custom.items[1].o, custom.items[0].a, custom.items[2].t], [3, 500, ['正确', '错误'], 'F', '简答题']);
    await page.click('#viewExam [data-act="exam-close"]');
    await page.click(`#viewExam [data-act="exam-open"][data-id="${custom.id}"]`);
    await page.click('#viewExam [data-act="exam-ans"]');
    // Tags go, their text stays as text.
    assert.equal(await h.text(page, '#viewExam .ex-q .ex-stem'), '比较 <T> 与 a < bwindow.__xss=1');
    assert.equal(await page.$eval('#viewExam .ex-q .ex-opts', (o) => Array.from(o.querySelectorAll('b'), (b) => b.textContent).join('')), 'A.B.C.D.E.F.');
    assert.deepEqual(await page.$$eval('#viewExam .ex-ans', (els) => els.map((e) => e.textContent)),
      ['答案：F暂无解析', '答案：B暂无解析', '参考答案略暂无解析']);
    assert.deepEqual(await page.$$eval('#viewExam .ex-type', (els) => els.map((e) => e.textContent)), ['单选题', '判断题', '简答题']);
    const [customDoc] = await Promise.all([page.waitForEvent('download'), page.click('#viewExam .ex-head [data-act="exam-word"]')]);
    const customText = fs.readFileSync(await customDoc.path(), 'utf8');
    assert.ok(customText.includes('比较 &lt;T&gt; 与 a &lt; b'), customText);
    assert.ok(customText.includes('参考答案：略'));
    assert.deepEqual(await activeParts(page, customText), []);
    assert.ok(customText.includes('简述 分层'));
    await page.click('#viewExam [data-act="exam-close"]');
    assert.equal(await page.locator('#viewExam .ex-card').count(), 2);
    await page.click(`#viewExam .ex-card [data-act="exam-del"][data-id="${custom.id}"]`);
    await h.expectToast(page, '考卷已删除');

    // The list: the drawn paper's card; deleting it empties the list.
    assert.equal(await page.locator('#viewExam .ex-card').count(), 1);
    assert.match(await h.text(page, '#viewExam .ex-card-main span'), /^6 题 · 满分 100 分 · 10 分钟$/);
    assert.match(await h.text(page, '#viewExam .ex-card-main small'), /^\d{4}-\d\d-\d\d \d\d:\d\d$/);
    await page.click('#viewExam .ex-card [data-act="exam-del"]');
    await h.expectToast(page, '考卷已删除');
    assert.equal(await h.text(page, '#viewExam .empty b'), '还没有模拟考卷');
    assert.deepEqual(await h.scriptTraces(page), []);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('drawing clamps the count and duration, keeps 30 papers per subject and follows the bank', async () => {
  const t = await h.openPage(env);
  const { page } = t;
  try {
    const big = await h.seedSubject(page, f.largeSubject(250, 'exbig'));
    const small = await h.seedSubject(page, f.largeSubject(12, 'exsmall'));
    await h.reload(page);
    await page.click(`.scard[data-k="${small}"]`);
    const build = (sid, opts) => page.evaluate(([s, o]) => {
      const p = MirViews.get('exam').examBuild(s, o);
      return p && { count: p.count, per: p.per, total: p.total, duration: p.duration, chapters: p.chapters, id: p.id, title: p.title };
    }, [sid, opts]);
    const cases = [
      ['500 questions draw 200', big, { count: 500 }, { count: 200, duration: 90 }],
      ['0 draws 50', big, { count: 0, duration: 0 }, { count: 50, duration: 90 }],
      ['nothing given draws 50', big, {}, { count: 50, duration: 90 }],
      ['a negative count draws 1', big, { count: -3, duration: 400 }, { count: 1, duration: 300, per: 100, total: 100 }],
      ['a duration of 5 becomes 10', big, { count: 30, duration: 5 }, { count: 30, duration: 10, per: 3.3, total: 99 }],
      ['a pool of 12 gives 12', small, { count: 50 }, { count: 12, per: 8.3, total: 100 }],
      ['chosen chapters are kept sorted', big, { chapters: [3, 0, 0], count: 5 }, { count: 5, chapters: [0, 3] }],
    ];
    for (const [name, sid, opts, want] of cases) {
      const got = await build(sid, opts);
      for (const k of Object.keys(want)) assert.deepEqual(got[k], want[k], name + ': ' + k);
    }
    assert.equal(await build(big, { chapters: [7] }), null, 'chapters without questions draw nothing');

    // The 31st paper of a subject pushes out its oldest; the other subject's papers stay.
    const first = await build(big, { count: 1 });
    for (let i = 0; i < 30; i++) await build(big, { count: 1 });
    let saved = await h.savedState(page);
    assert.equal(saved.exam[big].length, 30);
    assert.equal(saved.exam[big].some((p) => p.id === first.id), false);
    assert.equal(saved.exam[small].length, 1);

    // A paper whose questions left the bank shows what remains, and closes when none remain.
    const gone = { ...saved.exam[small][0], id: 'exgone', qids: ['nope-1', 'nope-2'] };
    const half = { ...saved.exam[small][0], id: 'exhalf', title: '半张', qids: ['200000003', 'nope-3'] };
    saved.exam[small] = [gone, half];
    saved.examOpen = 'exhalf';
    await h.seedStateOnce(t.context, saved);
    await h.reload(page);
    await openExamTab(page);
    assert.equal(await h.text(page, '#viewExam .ex-head p'), '共 1 题 · 满分 100 分 · 建议用时 90 分钟');
    await page.click('#viewExam [data-act="exam-close"]');
    await page.click('#viewExam .ex-card [data-act="exam-open"][data-id="exgone"]');
    assert.equal(await page.locator('#viewExam .ex-q').count(), 0);
    assert.equal(await page.locator('#viewExam .ex-card').count(), 2);
    assert.equal((await h.savedState(page)).examOpen, '');

    // Exporting without an id takes the newest paper.
    const [download] = await Promise.all([page.waitForEvent('download'),
      page.evaluate(() => MirViews.get('exam').examExport('', 'word'))]);
    assert.match(download.suggestedFilename(), /-大题库 12 · 模拟考卷\.doc$/);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

// A real font for the shell's print font to be served as: one that ships with the test tools.
function toolFont() {
  const dir = path.join(path.dirname(require.resolve('playwright-core/package.json')), 'lib', 'vite', 'recorder', 'assets');
  const name = fs.readdirSync(dir).find((n) => n.endsWith('.ttf'));
  assert.ok(name, 'a font in ' + dir);
  return fs.readFileSync(path.join(dir, name));
}

// The in-memory desktop bridge of the unit tests, with print_window answered as the test says.
// The shell's print font is served as `font` (bytes) when one is given, else not found; the texts
// it is asked for are kept in `fontTexts`.
async function desktopPage(printFails, font) {
  const bridgeSource = fs.readFileSync(path.join(__dirname, '..', 'helpers', 'bridge.js'), 'utf8');
  const context = await env.browser.newContext({ locale: 'zh-CN', viewport: h.WIDE, reducedMotion: 'reduce' });
  const fontTexts = [];
  await context.route('**/print-font?*', (route) => {
    fontTexts.push(new URL(route.request().url()).searchParams.get('text'));
    return font ? route.fulfill({ status: 200, contentType: 'font/ttf', body: font }) : route.fulfill({ status: 404, body: '' });
  });
  await context.addInitScript({ content: `(() => {
    const module = { exports: {} };
    ${bridgeSource}
    const b = module.exports.fakeBridge();
    // The desktop's files outlive a reload of the page, as on disk.
    for (const [k, v] of JSON.parse(sessionStorage.getItem('__files') || '[]')) b.files.set(k, v);
    const invoke = b.core.invoke;
    window.__printCalls = [];
    b.core.invoke = (cmd, args) => {
      if (cmd !== 'print_window') {
        return invoke(cmd, args).then((r) => { sessionStorage.setItem('__files', JSON.stringify([...b.files])); return r; });
      }
      const box = document.getElementById('printDoc');
      window.__printCalls.push({ printing: document.body.classList.contains('printing-exam'), title: box && box.querySelector('h1').textContent,
        style: !!(box && box.querySelector('style')), text: box.querySelector('.exdoc').textContent,
        font: box.classList.contains('paper-font') && [...document.fonts].some((x) => x.family.replace(/"/g, '') === 'Mirevol Paper' && x.status === 'loaded') });
      // Printing is done when the test says so.
      return ${printFails ? "Promise.reject('没有打印机')" : 'new Promise((done) => { window.__printDone = () => done(null); })'};
    };
    window.__MIREVOL__ = b;
  })();` });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e && e.message || e)));
  await page.goto(env.server.url);
  await h.ready(page);
  return { page, errors, fontTexts, close: () => context.close() };
}

test('on the desktop the paper prints through print_window; a failing command falls back to the hidden frame', async () => {
  // The paper is set in the shell's font when it gives one that loads; else in the page's fonts.
  const cases = [
    { fails: false, font: toolFont(), inFont: true },
    { fails: false, font: Buffer.from('not a font'), inFont: false },
    { fails: true, font: null, inFont: false },
  ];
  for (const { fails, font, inFont } of cases) {
    const t = await desktopPage(fails, font);
    const { page } = t;
    try {
      const sid = await page.evaluate(async (s) => {
        const { bank, kb } = AGENT.parseAppData(s.dataText, s.kbText);
        const S = MirCoreState.create();
        const runtime = MirCore.createRuntime({ base: window.BANK, more: {}, kb: null, S });
        const store = AGENT.createSubjectStore({ S, runtime, kb: { meta: { subjects: [] } }, durable: DURABLE });
        const pack = AGENT.buildSubject(s.name, bank, kb, []);
        await store.saveCustomSubject(pack, { topic: '导入' });
        return pack.sid;
      }, f.largeSubject(20, 'exdesk'));
      await h.reload(page);
      await page.click(`.scard[data-k="${sid}"]`);
      await page.evaluate((id) => MirViews.get('exam').examBuild(id, { count: 8, title: '桌面打印' }), sid);
      await recordFramePrints(page);
      await openExamTab(page);
      await page.evaluate(() => { window.__printTitleBefore = document.title; });
      await page.click('#viewExam .ex-card [data-act="exam-pdf"]');
      await page.waitForFunction(() => window.__printCalls.length === 1);
      const [call] = await page.evaluate(() => window.__printCalls);
      assert.deepEqual({ ...call, text: undefined }, { printing: true, title: '桌面打印', style: true, font: inFont, text: undefined });
      // The fonts are asked for with the characters of the paper's own text, each once, not its
      // style sheet's: the Latin ones for one face, the Chinese ones for the other.
      assert.match(call.text, /^桌面打印.*参考答案与解析/s);
      const asked = t.fontTexts.slice(0, 2).map((s) => [...s]).sort((a, b) => a[0].codePointAt(0) - b[0].codePointAt(0));
      for (const chars of asked) assert.deepEqual(chars, [...new Set(chars)]);
      assert.ok(asked[0].every((c) => c.codePointAt(0) < 0x2e80) && asked[1].every((c) => c.codePointAt(0) >= 0x2e80), asked.join(' | '));
      assert.deepEqual(new Set(asked.flat()), new Set(call.text));
      if (fails) {
        // Cleaned up at once, then the hidden frame prints the full document.
        await page.waitForFunction(() => window.__prints.length === 1);
        assert.equal(await page.evaluate(() => document.body.classList.contains('printing-exam')), false);
        assert.equal(await page.evaluate(() => document.getElementById('printDoc').innerHTML), '');
      } else {
        // Until printing is done the document stays, and the page's title is the paper's.
        const windowTitle = await page.evaluate(() => window.__printTitleBefore);
        // A second print asked for meanwhile waits for the first to be done.
        await page.click('#viewExam .ex-card [data-act="exam-pdf"]');
        await h.frames(page);
        assert.equal(await page.evaluate(() => window.__printCalls.length), 1);
        assert.equal(await page.evaluate(() => document.body.classList.contains('printing-exam')), true);
        assert.equal(await page.title(), '桌面打印');
        // The print styles show only the paper, on white.
        await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
        await page.emulateMedia({ media: 'print' });
        const shown = await page.evaluate(() => Array.from(document.body.children)
          .filter((e) => getComputedStyle(e).display !== 'none').map((e) => e.id));
        assert.deepEqual(shown, ['printDoc']);
        for (const el of ['html', 'body']) {
          assert.equal(await page.evaluate((s) => getComputedStyle(document.querySelector(s)).backgroundColor, el), 'rgb(255, 255, 255)', el);
        }
        await page.emulateMedia({ media: 'screen' });
        await page.evaluate(() => window.__printDone());
        await page.waitForFunction(() => window.__printCalls.length === 2);
        assert.deepEqual(await page.evaluate(() => ({ ...window.__printCalls[1], text: undefined })),
          { printing: true, title: '桌面打印', style: true, font: inFont, text: undefined });
        await page.evaluate(() => window.__printDone());
        await page.waitForFunction(() => !document.body.classList.contains('printing-exam'));
        assert.equal(await page.evaluate(() => document.getElementById('printDoc').innerHTML), '');
        assert.equal(await page.title(), windowTitle);
        assert.deepEqual(await page.evaluate(() => window.__prints), []);
        // The paper's font goes with its document.
        assert.equal(await page.evaluate(() => [...document.fonts].some((x) => x.family.replace(/"/g, '') === 'Mirevol Paper')), false);
      }
      assert.deepEqual(t.errors, []);
    } finally { await t.close(); }
  }
});

test('a paper of a subject made by the real agent, in light, dark and narrow layouts', async () => {
  const subject = f.agentSubject();
  for (const [name, opts] of h.LAYOUTS) {
    const t = await h.enterSubject(env, subject, opts);
    const { page } = t;
    try {
      await openExamTab(page);
      await page.click('#viewExam [data-act="exam-new"]');
      const total = Number((await h.text(page, '#sheetBody .ex-total')).match(/\d+/)[0]);
      assert.ok(total > 0);
      await h.screenshot(page, 'exam-form-' + name);
      await page.fill('#exCount', '10');
      await page.click('#sheetBody [data-act="exam-gen"]');
      const n = Math.min(10, total);
      await h.expectToast(page, '已生成考卷 · ' + n + ' 题');
      await page.click('#viewExam [data-act="exam-ans"]');
      assert.equal(await page.locator('#viewExam .ex-ans').count(), n);
      await h.screenshot(page, 'exam-paper-' + name);
      await page.click('#viewExam [data-act="exam-close"]');
      await h.screenshot(page, 'exam-list-' + name);
      assert.deepEqual(await h.scriptTraces(page), []);
      assert.deepEqual(t.errors, []);
    } finally { await t.close(); }
  }
});
