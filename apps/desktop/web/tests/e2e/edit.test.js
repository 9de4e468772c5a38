'use strict';
// The content-editing forms in the browser: a question (errors, saving, restoring, deleting,
// adding), the chapter and section manager, a knowledge area, a case and an essay topic; every
// stored change survives a reload and shows in its view.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fixtures');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

const NARROW = { width: 390, height: 844 };

async function enter(opts) {
  const t = await h.enterSubject(env, f.learnSubject(), opts);
  return t;
}

const sheetTitle = (page) => h.text(page, '#sheetTitle');
const overlay = (page, sid) => page.evaluate((s) => JSON.parse(JSON.stringify(window.EDIT.overlay(s))), sid);
const stem = (page) => h.text(page, '#viewCh .qcard .qstem');

// Saves the open question form and expects the toast; the sheet stays open on a refusal.
async function saveExpecting(page, toast) {
  await page.click('#sheet [data-act="q-save"]');
  await h.expectToast(page, toast);
  assert.equal(await page.isVisible('#sheet'), toast !== '已保存', toast);
}

test('the question form: refusals, a saved edit in the card after a reload, judge answers, restore and delete', async () => {
  const t = await enter();
  const { page, sid } = t;
  try {
    await page.click('#viewCh .qcard [data-act="q-edit"]');
    assert.equal(await sheetTitle(page), '编辑题目');
    assert.equal(await page.inputValue('#efStem'), 'OSI 参考模型共有几层？');
    assert.deepEqual(await Promise.all(['A', 'B', 'C', 'D'].map((L) => page.inputValue('#efOpt' + L))), ['5 层', '7 层', '4 层', '6 层']);
    assert.equal(await page.inputValue('#efAns'), 'B');
    assert.equal(await page.inputValue('#efDiff'), '中');
    assert.equal(await page.locator('#sheet [data-act="q-reset"]').count(), 0);
    await page.fill('#efStem', '   ');
    await saveExpecting(page, '题干不能为空');
    await page.fill('#efStem', 'OSI 模型共有几层（已改）');
    await page.selectOption('#efAns', 'D');
    await page.selectOption('#efDiff', '难');
    await page.fill('#efTags', 'x，y, ,z');
    await h.screenshot(page, 'edit-question-light');
    await saveExpecting(page, '已保存');
    assert.equal(await stem(page), 'OSI 模型共有几层（已改）');
    assert.equal(await h.text(page, '#viewCh .qcard .tag.edited'), '已编辑');
    const patch = (await overlay(page, sid)).q['300000001'];
    assert.deepEqual([patch.answer, patch.difficulty, patch.tags], ['D', '难', ['x', 'y', 'z']]);
    await h.reload(page);
    assert.equal(await stem(page), 'OSI 模型共有几层（已改）');
    await page.click('#viewCh .opt[data-k="D"]');
    assert.equal(await h.text(page, '#viewCh .fb .verdict b'), '回答正确');
    await page.click('#viewCh .qcard [data-act="q-edit"]');
    assert.equal(await page.inputValue('#efTags'), 'x, y, z');
    assert.equal(await page.inputValue('#efDiff'), '难');
    await page.click('#sheet [data-act="q-reset"]');
    await h.expectToast(page, '已恢复原文');
    assert.equal(await stem(page), 'OSI 参考模型共有几层？');

    // Multiple choice: two options typed and two blank keep two; the answer must fit them.
    await page.click('#viewCh [data-act="next"]');
    await page.click('#viewCh .qcard [data-act="q-edit"]');
    await page.fill('#efOptA', 'a');
    await page.fill('#efOptB', 'b');
    await page.fill('#efOptC', ' ');
    await page.fill('#efOptD', '');
    for (const [answer, toast] of [['AC', '答案超出了选项范围'], ['a', '多选题至少要有两个正确答案'], ['1 2', '请填写答案字母'], ['b a', '已保存']]) {
      await page.fill('#efAns', answer);
      await saveExpecting(page, toast);
    }
    assert.deepEqual(await page.$$eval('#viewCh .opt .ot', (els) => els.map((e) => e.textContent)), ['a', 'b']);
    assert.equal((await overlay(page, sid)).q['300000002'].answer, 'AB');

    // Judge: only 错误 (B, in any case and spacing) stores B; anything else stores A.
    await page.click('#viewCh [data-act="next"]');
    for (const [value, want] of [['B', 'B'], [' b ', 'B'], ['A', 'A'], ['x', 'A']]) {
      await page.click('#viewCh .qcard [data-act="q-edit"]');
      assert.equal(await page.locator('#efOptA').count(), 0, 'a judge question has no option fields');
      await page.evaluate((v) => {
        const sel = document.getElementById('efAns');
        if (![...sel.options].some((o) => o.value === v)) sel.add(new Option(v, v));
        sel.value = v;
      }, value);
      await saveExpecting(page, '已保存');
      assert.equal((await overlay(page, sid)).q['300000003'].answer, want, JSON.stringify(value));
    }

    // Deleting takes the question out of the bank view.
    await page.click('#viewCh .qcard [data-act="q-edit"]');
    await page.click('#sheet [data-act="q-del"]');
    await h.expectToast(page, '题目已删除');
    assert.equal(await page.isVisible('#sheet'), false);
    assert.equal(await page.locator('#viewCh .qcard').count(), 0);
    await h.reload(page);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#viewCh .sec-item')[1].textContent), '协议0/0');
    assert.deepEqual(await h.scriptTraces(page), []);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('after a question is deleted, every count of the subject is taken from the bank on screen', async () => {
  const t = await enter();
  const { page, sid } = t;
  try {
    await page.click('#viewCh .qcard [data-act="q-edit"]');
    await page.click('#sheet [data-act="q-del"]');
    await h.expectToast(page, '题目已删除');
    await h.reload(page);

    await page.click('.tab[data-tab="stats"]');
    assert.match(await h.text(page, '#viewStats .fig-n'), /^共 3 题 /);
    await page.click('.tab[data-tab="exam"]');
    await page.click('#viewExam [data-act="exam-new"]');
    assert.equal(await h.text(page, '#sheetBody .ex-total'), '题库共 3 题');
    await page.keyboard.press('Escape');

    if (await page.isVisible('#subjPill')) await page.click('#subjPill');
    assert.equal(await h.text(page, `.scard[data-k="${sid}"] .sc-sub`), '3 题 · 未开始');
    await page.click(`.sc-more[data-k="${sid}"]`);
    await page.click(`.sc-menu [data-act="questions-export"][data-k="${sid}"]`);
    assert.match(await h.text(page, '#sheetBody .exp-head'), / · 3 题$/);
    // The file holds what the sheet counted: the head line and three questions.
    await page.uncheck('#expWm');
    const [file] = await Promise.all([page.waitForEvent('download'), page.click('#sheetBody [data-act="exp-go"]')]);
    const lines = require('node:fs').readFileSync(await file.path(), 'utf8').trimEnd().split('\n');
    assert.equal(lines.length, 4);
    assert.ok(!lines.some((l) => l.includes('OSI 参考模型')), 'the deleted question is not exported');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('adding a question opens it in the form and keeps it when the form is cancelled', async () => {
  const t = await enter({ viewport: NARROW });
  const { page } = t;
  try {
    await page.click('#openChapters');
    assert.equal(await h.text(page, '#sheet .sheet-foot [data-act="q-add"]'), '＋ 在「分层」新增题目');
    await page.click('#sheet [data-act="q-add"]');
    assert.equal(await sheetTitle(page), '编辑题目');
    assert.equal(await page.inputValue('#efStem'), '新题目：请填写题干');
    await h.screenshot(page, 'edit-question-light-narrow');
    await page.click('#sheet [data-act="edit-close"]');
    assert.equal(await stem(page), '新题目：请填写题干');
    assert.match(await h.text(page, '#viewCh .qidx'), /^第 3 \/ 3 题/);
    await h.reload(page);
    assert.match(await h.text(page, '#viewCh .qidx'), /^第 3 \/ 3 题/);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

const mgInputs = (page) => page.$$eval('#sheet .mg-ch', (groups) => groups.map((g) =>
  [g.querySelector('.mg-ch-name').value, ...Array.from(g.querySelectorAll('.mg-sec-name')).map((i) => i.value)]));

test('the chapter manager: refusals, renames read their own row, add, move and delete', async () => {
  const t = await enter({ colorScheme: 'dark' });
  const { page } = t;
  try {
    await page.evaluate(() => document.getElementById('openChapters').click());
    await page.click('#sheet [data-act="mg-open"]');
    assert.equal(await sheetTitle(page), '管理章节');
    const before = await mgInputs(page);
    assert.deepEqual(before, [[f.CASE_CHAPTER, '分层', '协议'], ['第二章 传输', '拥塞', '流量']]);
    const group = (i) => page.locator('#sheet .mg-ch').nth(i);
    await group(0).locator('.mg-ch-name').fill('  ');
    await group(0).locator('[data-act="mg-ch-save"]').click();
    await h.expectToast(page, '章节名不能为空');
    await group(1).locator('.mg-sec-name').first().fill('');
    await group(1).locator('[data-act="mg-sec-save"]').first().click();
    await h.expectToast(page, '小节名不能为空');
    await page.click('#sheet [data-act="mg-ch-add"]');
    await h.expectToast(page, '请输入章节名称');
    await group(0).locator('[data-act="mg-sec-add"]').click();
    await h.expectToast(page, '请输入小节名称');

    // The first section of the second chapter reads its own input, not the first chapter's.
    await group(1).locator('.mg-sec-name').first().fill(' 拥塞（改） ');
    await group(1).locator('[data-act="mg-sec-save"]').first().click();
    assert.deepEqual(await mgInputs(page), [[f.CASE_CHAPTER, '分层', '协议'], ['第二章 传输', '拥塞（改）', '流量']]);
    await page.fill('#mgChNew', '第三章 新增');
    await page.click('#sheet [data-act="mg-ch-add"]');
    await group(2).locator('.mg-sec-new').fill('新小节');
    await group(2).locator('[data-act="mg-sec-add"]').click();
    await group(1).locator('[data-act="mg-sec-down"]').first().click();
    await group(2).locator('[data-act="mg-ch-up"]').click();
    assert.deepEqual(await mgInputs(page), [[f.CASE_CHAPTER, '分层', '协议'], ['第三章 新增', '新小节'], ['第二章 传输', '流量', '拥塞（改）']]);
    await h.screenshot(page, 'edit-chapters-dark');
    await page.click('#sheet [data-act="edit-close"]');

    // Deleting the last chapter while its section is current moves to the new last one.
    await page.click('#viewCh .ch-item:nth-child(3) .ch-head');
    await page.click('#viewCh .ch-item:nth-child(3) .sec-item:nth-child(2)');
    assert.equal((await h.savedState(page)).ci, 2);
    await page.evaluate(() => document.getElementById('openChapters').click());
    await page.click('#sheet [data-act="mg-open"]');
    await group(2).locator('[data-act="mg-ch-del"]').click();
    assert.deepEqual(await mgInputs(page), [[f.CASE_CHAPTER, '分层', '协议'], ['第三章 新增', '新小节']]);
    const st = await h.savedState(page);
    assert.deepEqual([st.ci, st.si], [1, 0]);
    await h.reload(page);
    assert.deepEqual(await page.$$eval('#viewCh .ch-name', (els) => els.map((e) => e.textContent)), [f.CASE_CHAPTER, '第三章 新增']);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('editing a knowledge area, a case and an essay topic; stored texts stay text in the fields', async () => {
  const t = await enter();
  const { page, sid } = t;
  try {
    await page.click('.tab[data-tab="learn"]');
    await page.click('#viewLearn [data-act="kb-edit"]');
    assert.equal(await sheetTitle(page), '编辑知识板块');
    assert.equal(await page.inputValue('#efPlateName'), f.AREA_PROBE);
    await page.fill('#efPlateName', ' ');
    await page.click('#sheet [data-act="kb-save"]');
    await h.expectToast(page, '板块名称不能为空');
    const hostile = '新板块</textarea><img src=x onerror="window.__xss=1">';
    await page.fill('#efPlateName', hostile);
    await page.fill('#efPlateLead', '  新导语  ');
    await page.fill('#efPlatePoints', '第一条\n\n  **第二条**  \n');
    await h.screenshot(page, 'edit-area-light');
    await page.click('#sheet [data-act="kb-save"]');
    await h.expectToast(page, '知识板块已保存');
    assert.equal(await h.text(page, '#viewLearn .kg-tag'), '所属板块 · ' + hostile);
    assert.deepEqual(await page.$$eval('#viewLearn .kg-points li', (els) => els.map((e) => e.innerHTML)), ['第一条', '<strong>第二条</strong>']);
    await h.reload(page);
    assert.equal(await h.text(page, '#viewLearn .kg-lead'), '新导语');
    await page.click('#viewLearn [data-act="kb-edit"]');
    assert.equal(await page.inputValue('#efPlateName'), hostile);
    await page.click('#sheet [data-act="kb-reset"]');
    await h.expectToast(page, '已恢复原文');
    assert.equal(await h.text(page, '#viewLearn .kg-tag'), '所属板块 · ' + f.AREA_PROBE);

    // The case form holds the stored answer as text, markup and all.
    await page.click('.tab[data-tab="case"]');
    await page.click('#viewCase .case-card [data-act="case-edit"]');
    assert.equal(await sheetTitle(page), '编辑案例');
    assert.equal(await page.inputValue('#efCaseA'), '答案开头</textarea><img src=x onerror="window.__xss=\'ta\'">结尾');
    await page.fill('#efCaseQ', '改过的材料\n第二行');
    await page.click('#sheet [data-act="case-save"]');
    await h.expectToast(page, '案例已保存');
    assert.equal(await h.text(page, '#viewCase .case-q'), '改过的材料\n第二行');
    assert.ok((await overlay(page, sid)).kb['pcase:p1:0']);
    await h.reload(page);
    assert.equal(await h.text(page, '#viewCase .case-q'), '改过的材料\n第二行');

    // Essay topics, from the past-exam map.
    await page.click('.tab[data-tab="learn"]');
    await page.click('#viewLearn [data-act="learn-mod"][data-k="rk"]');
    await page.click('#viewLearn [data-act="rkmode"][data-k="essay"]');
    await page.click('#viewLearn [data-act="essay-edit"][data-i="1"]');
    assert.equal(await sheetTitle(page), '编辑论文题');
    await page.fill('#efEssay', '  ');
    await page.click('#sheet [data-act="essay-save"]');
    await h.expectToast(page, '论文题不能为空');
    await page.fill('#efEssay', '  新论文题  ');
    await page.click('#sheet [data-act="essay-save"]');
    await h.expectToast(page, '论文题已保存');
    assert.deepEqual(await page.$$eval('#viewLearn .rk-essays [data-hk]', (els) => els.map((e) => e.textContent)), ['论文题一' + f.XSS.img, '新论文题']);
    await page.click('#viewLearn [data-act="essay-edit"][data-i="1"]');
    await page.click('#sheet [data-act="essay-reset"]');
    await h.expectToast(page, '已恢复原文');
    assert.equal(await page.locator('#viewLearn .rk-essays [data-hk]').nth(1).textContent(), '论文题二');
    assert.deepEqual(await h.scriptTraces(page), []);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('an area case of a list two subjects share is patched at its place among this subject\'s cases', async () => {
  const t = await h.openPage(env);
  const { page } = t;
  try {
    const first = await h.seedSubject(page, f.learnSubject());
    const second = await h.seedSubject(page, { ...f.learnSubject(), name: '第二个科目' });
    await h.reload(page);
    await page.click(`.scard[data-k="${second}"]`);
    await page.click('.tab[data-tab="case"]');
    // Both subjects' cases sit in one area list: this subject's first card is the list's third.
    assert.equal(await page.getAttribute('#viewCase .case-card', 'data-cid'), 'p1:2');
    await page.click('#viewCase .case-card [data-act="case-edit"]');
    await page.fill('#efCaseK', '第二个科目的速记');
    await page.click('#sheet [data-act="case-save"]');
    await h.expectToast(page, '案例已保存');
    assert.deepEqual(Object.keys((await overlay(page, second)).kb), ['pcase:p1:0']);
    await page.click('#viewCase [data-act="case-toggle"]');
    assert.equal(await h.text(page, '#viewCase .case-k'), '第二个科目的速记');
    await page.click('#subjPill');
    await page.click(`.scard[data-k="${first}"]`);
    await page.click('.tab[data-tab="case"]');
    await page.click('#viewCase [data-act="case-toggle"]');
    assert.equal(await h.text(page, '#viewCase .case-k'), '先记三点');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});
