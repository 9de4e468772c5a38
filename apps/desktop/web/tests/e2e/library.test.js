'use strict';
// The learning-library reader in the browser: a package folder picked through a real folder input
// (a FileList whose paths start with the folder's name) reads through LIB with the page's own
// text decoding and base64, and the subject it gives studies like any other, with the package's
// pictures shown and its markup inert.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./harness');
const f = require('./fixtures');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

const FIGURE = '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="60" viewBox="0 0 240 60" onload="window.__xss=\'figure\'">' +
  '<script>window.__xss="figure-script"</script><rect width="240" height="60" rx="8" fill="#4263eb"/>' +
  '<text x="120" y="38" font-size="20" fill="#fff" text-anchor="middle">分层模型</text></svg>';

// A package folder as the agent lays it out, with probes in every text the reader takes.
function writePackage(root) {
  const dir = path.join(root, 'net-1.0.0');
  fs.mkdirSync(path.join(dir, 'content'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'resources', 'images'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'resources', 'images', 'layers.svg'), FIGURE);
  const library = {
    schema: 'plexa/v1',
    meta: { slug: 'net', title: '计算机网络' + f.XSS.img },
    chapters: [{
      name: f.CHAPTER_PROBE,
      sections: [{
        name: '分层' + f.XSS.script,
        questions: [
          {
            id: 'q1', type: 'single', stem: 'OSI 模型的哪一层负责路由？' + f.XSS.img + '\n\n![分层图](images/layers.svg) ![x](javascript:window.__xss=1)',
            options: ['网络层', '传输层' + f.XSS.bold, '会话层' + f.XSS.link, '物理层'], answer: ['A'], analysis: '**网络层**负责路由。' + f.XSS.svg,
          },
          { id: 'q2', type: 'judge', stem: 'TCP 提供可靠传输。', answer: ['正确'], analysis: '' },
          { id: 'c1', type: 'case', title: '案例', material: f.XSS.script, figure: 'resources/images/layers.svg', categoryLabel: 'layers' },
        ],
      }],
    }],
    knowledge: { plates: [{ id: 'layers', name: '分层' + f.XSS.img, diagram: 'resources/images/layers.svg', points: ['七层'] }] },
  };
  fs.writeFileSync(path.join(dir, 'content', 'library.json'), JSON.stringify(library, null, 2));
  fs.writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({ format: 'plexa-pack/v1', title: '计算机网络' }));
  return dir;
}

test('a package folder picked in the browser becomes a subject whose pictures show and whose markup is inert', async () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-e2e-library-'));
  const t = await h.openPage(env);
  const { page } = t;
  try {
    const dir = writePackage(tmp);
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.type = 'file';
      input.webkitdirectory = true;
      input.id = 'libPick';
      document.body.appendChild(input);
    });
    await page.setInputFiles('#libPick', dir);
    const read = await page.evaluate(async () => {
      const input = document.getElementById('libPick');
      const paths = Array.from(input.files, (file) => file.webkitRelativePath).sort();
      const r = await window.LIB.parseFiles(input.files);
      input.remove();
      return { paths, name: r.name, stats: r.stats, bank: r.bank, kb: r.kb };
    });
    assert.deepEqual(read.paths, ['net-1.0.0/content/library.json', 'net-1.0.0/manifest.json', 'net-1.0.0/resources/images/layers.svg']);
    assert.equal(read.name, '计算机网络');
    assert.deepEqual(read.stats, { questions: 2, chapters: 1, plates: 1, skipped: { multiple: 0, judge: 0, case: 1, qa: 0, essay: 0, other: 0 } });
    for (const svg of [read.kb.kg.layers.diagram, read.kb.cases.plate.layers[0].svg]) {
      assert.match(svg, /^<svg[\s\S]*<rect[\s\S]*分层模型[\s\S]*<\/svg>$/);
      assert.doesNotMatch(svg, /script|onload|__xss/);
    }

    const sid = await h.seedSubject(page, { name: read.name, ...f.appFiles(read.bank, read.kb) });
    await h.reload(page);
    await page.click(`.scard[data-k="${sid}"]`);
    await page.waitForSelector('#viewCh .qcard');
    const picture = await page.waitForFunction(() => {
      const img = document.querySelector('#viewCh .qcard img[alt="分层图"]');
      return img && img.complete && img.naturalWidth > 0 ? { src: img.src.slice(0, 26), width: img.naturalWidth } : null;
    });
    assert.deepEqual(await picture.jsonValue(), { src: 'data:image/svg+xml;base64,', width: 240 });
    assert.match(await h.text(page, '#viewCh .qcard'), /OSI 模型的哪一层负责路由？<img src=x onerror=/, 'markup-looking text shows as text');
    await page.click('#viewCh .qcard .opt >> nth=1');
    await h.quiet(page);
    await h.screenshot(page, 'library-import-card');
    assert.deepEqual(await h.scriptTraces(page), []);
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});

test('areas whose ids are "__proto__" or "constructor" keep their material through the import, the store and a reload', async () => {
  const t = await h.openPage(env);
  const { page } = t;
  const ids = ['__proto__', 'constructor'];
  const library = {
    meta: { title: '原型库', slug: 'proto' },
    chapters: [{ name: '第一章', sections: [{ name: '一节', questions: [
      { id: 'q1', type: 'single', stem: '题一', options: ['甲', '乙', '丙', '丁'], answer: 'A' },
      ...ids.map((id) => ({ id: 'c-' + id, type: 'case', title: '案例 ' + id, material: '材料 ' + id, categoryLabel: id })),
    ] }] }],
    knowledge: { plates: ids.map((id, i) => ({ id, name: '区 ' + id, lead: '导语 ' + id, points: ['要点 ' + id], chapters: i ? [] : ['第一章'] })) },
  };
  try {
    await page.evaluate(async (lib) => {
      await MirViews.get('import').importLibraryInput({ 'content/library.json': new TextEncoder().encode(JSON.stringify(lib)) }, 'proto');
    }, library);
    for (const pass of ['imported', 'reloaded']) {
      if (pass === 'reloaded') await h.reload(page);
      await page.click('.tab[data-tab="learn"]');
      await page.waitForSelector('#viewLearn .kg-panel');
      assert.equal(await h.text(page, '#viewLearn .kg-tag'), '所属板块 · 区 __proto__', pass);
      assert.match(await h.text(page, '#viewLearn .kg-panel'), /导语 __proto__[\s\S]*要点 __proto__/, pass);
      const kg = await page.evaluate(() => {
        const map = window.KB.kg;
        const own = (k) => Object.prototype.hasOwnProperty.call(map, k);
        return { proto: own('__proto__') && map.__proto__.lead, ctor: own('constructor') && map.constructor.lead, inherited: map.lead };
      });
      assert.deepEqual(kg, { proto: '导语 __proto__', ctor: '导语 constructor', inherited: undefined }, pass);
      await page.click('.tab[data-tab="case"]');
      const cases = await h.text(page, '#viewCase');
      for (const id of ids) assert.match(cases, new RegExp('材料 ' + id), pass + ': the case labelled ' + id + ' is shown');
    }
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});
