'use strict';
// Backups in the browser (no desktop bridge, so the download road): the export sheet, a plain
// and a sealed backup downloaded, and each imported back into an empty profile through the
// import picker, with the study records following the questions.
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

const NOTE = { text: '第一题的笔记 <b>粗</b>', at: 1700000000000 };

// The hand-made subject entered, its first question answered right and favourited, and a note
// written on it; the snapshot is reloaded so the note is part of the study state.
async function studiedSubject() {
  const t = await h.enterSubject(env, f.handmadeSubject());
  const { page } = t;
  await page.click('#viewCh .opt[data-k="B"]');
  await page.click('#toggleFav');
  const saved = await h.savedState(page);
  assert.equal(saved.ans['100000001'], 'B');
  saved.notes = { 'q:100000001': NOTE };
  // The page saves its state when it goes away, so the note is written from another page of the
  // same origin.
  await page.goto(env.server.url + 'no-such-page');
  await page.evaluate((s) => localStorage.setItem('quorvane_v2', JSON.stringify(s)), saved);
  await page.goto(env.server.url);
  await h.ready(page);
  return t;
}

async function openExport(page, sid, act) {
  if (await page.isVisible('#subjPill')) await page.click('#subjPill');
  await page.click(`.sc-more[data-k="${sid}"]`);
  await page.click(`.sc-menu [data-act="${act}"][data-k="${sid}"]`);
  await page.waitForSelector('#sheet:not([hidden]) #expPass');
}

// Runs the sheet's export and answers the downloaded file's name and text.
async function download(page) {
  const [file] = await Promise.all([page.waitForEvent('download'), page.click('#sheetBody [data-act="exp-go"]')]);
  const to = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-bk-')), file.suggestedFilename());
  await file.saveAs(to);
  return { name: file.suggestedFilename(), text: fs.readFileSync(to, 'utf8'), file: to };
}

test('the export sheet shows the subject escaped, the watermark and the password fields', async () => {
  const t = await studiedSubject();
  const { page } = t;
  try {
    await openExport(page, t.sid, 'bk-export');
    assert.equal(await h.text(page, '#sheetTitle'), '导出备份');
    assert.equal(await h.text(page, '#sheetBody .exp-head'), f.SUBJECT_PROBE + ' · 6 题');
    assert.match(await h.text(page, '#sheetBody .exp-mark'), /^水印码 [0-9a-f]{6} · \d{4}-\d\d-\d\d \d\d:\d\d · /);
    assert.equal(await page.isChecked('#expWm'), true);
    assert.deepEqual(await h.scriptTraces(page), []);
    await h.screenshot(page, 'export-sheet');
    await page.click('#sheetBody [data-act="exp-cancel"]');
    assert.equal(await page.isHidden('#sheet'), true);

    // The switch turned off by one export is the next sheet's default.
    await openExport(page, t.sid, 'questions-export');
    assert.equal(await h.text(page, '#sheetTitle'), '导出题目');
    await page.uncheck('#expWm');
    const q = await download(page);
    assert.match(q.name, /-题目\.jsonl$/);
    assert.equal(q.text.trimEnd().split('\n').length, 7);
    await openExport(page, t.sid, 'bk-export');
    assert.equal(await page.isChecked('#expWm'), false);
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});

// Imports the file in a fresh profile through the home page's import picker; a sealed file asks
// for its password first.
async function importInto(file, pass) {
  const t = await h.openPage(env);
  const { page } = t;
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#viewHome .home-empty [data-act="bk-import"]')]);
  await chooser.setFiles(file);
  if (pass) {
    await page.waitForSelector('#sheet:not([hidden]) #secPass');
    await page.fill('#secPass', pass);
    await page.click('#secGo');
  }
  await page.waitForSelector('#viewCh .qcard');
  return t;
}

for (const [name, pass] of [['plain', ''], ['sealed', 'secret-12']]) {
  test(`a ${name} backup downloaded and imported into an empty profile brings its records back`, async () => {
    const t = await studiedSubject();
    let file;
    try {
      await openExport(t.page, t.sid, 'bk-export');
      if (pass) {
        await t.page.fill('#expPass', pass);
        await t.page.fill('#expPass2', pass);
      }
      const got = await download(t.page);
      file = got.file;
      const code = /-([0-9a-f]{6})\.(?:jsonl|enc\.json)$/.exec(got.name);
      assert.ok(code, 'the name carries the watermark code: ' + got.name);
      assert.match(got.name, new RegExp('^quorvane-backup-.*-\\d{8}-\\d{4}-' + code[1] + (pass ? '\\.enc\\.json$' : '\\.jsonl$')));
      if (pass) {
        const envelope = JSON.parse(got.text);
        assert.equal(envelope.kind, 'secure');
        assert.equal(envelope.mark.code, code[1]);
        assert.doesNotMatch(got.text, /OSI 参考模型/, 'the questions are sealed');
      } else {
        const head = JSON.parse(got.text.split('\n')[0]);
        assert.equal(head.mark.code, code[1]);
        assert.equal(head.format, 'jsonl');
      }
      await h.expectToast(t.page, pass ? '备份已导出（加密）' : '备份已导出');
      assert.deepEqual(t.errors, []);
    } finally {
      await t.close();
    }

    const u = await importInto(file, pass);
    const { page } = u;
    try {
      const saved = await h.savedState(page);
      assert.deepEqual(Object.values(saved.ans), ['B']);
      assert.equal(Object.keys(saved.fav).length, 1);
      assert.equal(Object.keys(saved.ans)[0], Object.keys(saved.fav)[0], 'answer and favourite follow the same question');
      const qid = Object.keys(saved.ans)[0];
      assert.notEqual(qid, '100000001', 'a backup comes back as a new subject with renumbered ids');
      assert.deepEqual(Object.values(saved.notes), [NOTE]);
      assert.deepEqual(Object.keys(saved.notes), ['q:' + qid]);
      assert.equal(saved.srs[qid].b, 1, 'the review box of the right answer');

      assert.equal(await page.locator('#viewCh .qcard .fb').count(), 1, 'the first question shows its answer');
      assert.equal(await page.locator('#toggleFav.active').count(), 1);
      assert.deepEqual(u.errors, []);
    } finally {
      await u.close();
    }
  });
}

// A subject with learning material (two areas, four area and special cases), studied on its
// material: a mark and a note on an area, highlights on an area's lead and on a case of the
// subject, and an exam paper; the records are written from another page of the same origin.
async function studiedMaterial() {
  const t = await h.enterSubject(env, f.learnSubject());
  const { page } = t;
  await page.click('.tab[data-tab="learn"]');
  await page.click('#viewLearn [data-act="mark"][data-key="plate:p1"]');
  const saved = await h.savedState(page);
  assert.equal(saved.marks['plate:p1'], 1);
  const hl = [{ s: 0, e: 2, c: '#ffd43b' }];
  Object.assign(saved.hl, { 'kg:p1:lead': hl, ['case:' + t.sid + ':c1:q']: hl, 'kgch:0:lead': hl });
  saved.notes['plate:p2'] = { text: '加密的笔记', at: 1700000000000 };
  saved.exam[t.sid] = [{ id: 'ex-1', title: '第一套', at: 1700000000000, duration: 60, count: 2, per: 50, total: 100, chapters: [0],
    qids: ['300000001', '300000004'] }];
  await page.goto(env.server.url + 'no-such-page');
  await page.evaluate((s) => localStorage.setItem('quorvane_v2', JSON.stringify(s)), saved);
  await page.goto(env.server.url);
  await h.ready(page);
  return t;
}

const shown = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));

// What the learner sees of a subject's material: the knowledge map's chapters, the case cards
// and the papers.
async function materialSeen(page) {
  await page.click('.tab[data-tab="learn"]');
  await page.waitForSelector('#viewLearn .kg-side .kg-item');
  const chapters = await shown(page, '#viewLearn .kg-side .kg-item');
  const marked = await page.locator('#viewLearn [data-act="mark"][data-key="plate:p1"].active').count();
  await page.click('.tab[data-tab="case"]');
  await page.waitForSelector('#viewCase:not([hidden])');
  const cases = { cats: await shown(page, '#viewCase .case-cats .chip'), cards: await page.locator('#viewCase .case-card').count() };
  await page.click('.tab[data-tab="exam"]');
  await page.waitForSelector('#viewExam:not([hidden])');
  const papers = await shown(page, '#viewExam .ex-card-main b');
  return { chapters, marked, cases, papers };
}

test('a complete backup restores the subject in a fresh home with its material, the records on it and its papers', async () => {
  const t = await studiedMaterial();
  let back;
  try {
    await t.page.click('#subjPill').catch(() => {});
    await t.page.click(`.scard[data-k="${t.sid}"]`);
    const before = await materialSeen(t.page);
    assert.equal(before.chapters.length, 2);
    assert.equal(before.marked, 1);
    assert.ok(before.cases.cats.length >= 2 && before.cases.cards >= 1, JSON.stringify(before.cases));
    assert.deepEqual(before.papers, ['第一套']);
    await openExport(t.page, t.sid, 'bk-export');
    await t.page.uncheck('#expWm');
    const bk = await download(t.page);
    // What older readers take stays where it was.
    const head = JSON.parse(bk.text.split('\n')[0]);
    assert.deepEqual(Object.keys(head).slice(0, 8), ['app', 'kind', 'v', 'exportedAt', 'subject', 'state', 'audio', 'bank']);

    back = await h.openPage(env);
    const [chooser] = await Promise.all([back.page.waitForEvent('filechooser'),
      back.page.click('#viewHome .home-empty [data-act="bk-import"]')]);
    await chooser.setFiles(bk.file);
    await h.expectToast(back.page, '已导入新科目「学习资料探针」：4 题');
    await back.page.waitForSelector('#viewCh .qcard');
    assert.deepEqual(await materialSeen(back.page), before);
    const state = await h.savedState(back.page);
    const sid = state.subject;
    assert.notEqual(sid, t.sid);
    assert.deepEqual(state.hl['kg:p1:lead'], [{ s: 0, e: 2, c: '#ffd43b' }]);
    assert.ok(state.hl['case:' + sid + ':c1:q'], 'a highlight keyed by the subject moves to the new one');
    assert.equal(state.hl['kgch:0:lead'], undefined, 'a key that names no subject stays behind');
    assert.equal(state.notes['plate:p2'].text, '加密的笔记');
    assert.deepEqual(state.exam[sid].map((p) => p.qids), [[sid + '-300000001', sid + '-300000004']]);
    assert.deepEqual(back.errors, []);
    assert.deepEqual(t.errors, []);
  } finally {
    if (back) await back.close();
    await t.close();
  }
});
