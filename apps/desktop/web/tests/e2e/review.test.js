'use strict';
// Review and statistics in the browser, and the narrow layout.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fixtures');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

// A page with the hand-made subject entered at its first question.
const inSubject = (opts) => h.enterSubject(env, f.handmadeSubject(), opts);

const figures = (page, view) => page.$$eval(`${view} .fig`, (els) => els.map((e) => [
  e.querySelector('.fig-l').textContent, e.querySelector('.fig-v').textContent, e.querySelector('.fig-n').textContent]));
const days = (page) => page.$$eval('#viewReview .rv-day', (els) => els.map((e) => [
  e.querySelector('.rv-dl').textContent.split(' · ')[0], e.querySelector('.rv-dc').textContent]));

test('a wrong answer is due today, a right one tomorrow; a review answer is graded from its record', async () => {
  const t = await inSubject();
  const { page } = t;
  try {
    await page.click('.tab[data-tab="review"]');
    assert.match(await h.text(page, '#viewReview .rv-hero p'), /^还没有复习计划，作答后会自动排期。$/);
    await page.click('.tab[data-tab="ch"]');
    await page.click('#viewCh .opt[data-k="B"]');          // right: box 1, due tomorrow
    await page.click('#viewCh [data-act="next"]');
    await page.click('#viewCh [data-act="next"]');
    await page.click('#viewCh .opt[data-k="B"]');          // judge answered wrong: box 0, due today
    assert.equal(await h.text(page, '.tab .badge[data-due]'), '1');

    await page.click('.tab[data-tab="review"]');
    assert.equal(await h.text(page, '#crumbSub'), '1 题到期');
    assert.equal(await h.text(page, '#viewReview .rv-due b'), '1');
    assert.deepEqual(await figures(page, '#viewReview'), [
      ['今日到期', '1', '含之前遗漏的题'], ['已排期', '2', '共 6 题'], ['已掌握', '0', '连续答对 5 次以上'], ['待复习', '1', '已排到未来']]);
    const outlook = await days(page);
    assert.equal(outlook.length, 7);
    assert.deepEqual(outlook.slice(0, 2), [['今天', '1 题'], ['明天', '1 题']]);
    assert.match(outlook[2][0], /^周[日一二三四五六]$/);

    // The review opens the due question afresh; a right answer lifts it to box 1.
    await page.click('#viewReview [data-act="review-start"]');
    assert.equal(await h.text(page, '#crumbMain'), '今日复习');
    assert.equal(await h.text(page, '#crumbSub'), '第 1 / 1 题');
    assert.equal(await page.locator('#viewReview .qcard .fb').count(), 0);
    await page.click('#viewReview .opt[data-k="A"]');
    assert.equal(await h.text(page, '#viewReview .fb .verdict b'), '回答正确');
    const saved = await h.savedState(page);
    assert.equal(saved.srs['100000003'].b, 1);
    assert.equal(saved.srs['100000003'].n, 2);

    await page.click('#backBtn');
    assert.deepEqual((await days(page)).slice(0, 2), [['今天', '0 题'], ['明天', '2 题']]);
    assert.equal(await page.isDisabled('#viewReview [data-act="review-start"]'), true);
    assert.equal(await h.text(page, '#viewReview .rv-hero p'), '今天没有到期的题，休息一下，或去错题本再看看。');
    assert.equal(await h.text(page, '#crumbSub'), '暂无到期');
    assert.equal(await page.locator('.tab .badge[data-due]').isVisible(), false);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('statistics count answers, accuracy, the streak, the last seven days and chapter mastery', async () => {
  const t = await inSubject();
  const { page } = t;
  try {
    await page.click('.tab[data-tab="stats"]');
    assert.equal(await h.text(page, '#crumbSub'), '共 6 题 · 正确率 --%');
    assert.deepEqual((await figures(page, '#viewStats'))[1], ['正确率', '--', '答对 0 题']);
    await page.click('.tab[data-tab="ch"]');
    await page.click('#viewCh .opt[data-k="B"]');          // right
    await page.click('#viewCh [data-act="next"]');
    await page.click('#viewCh .opt[data-k="A"]');          // multiple choice: select A
    await page.click('#viewCh .opt[data-k="B"]');
    await page.click('#viewCh [data-act="submit"]');        // AB: wrong
    await page.click('#viewCh [data-act="next"]');
    await page.click('#viewCh .opt[data-k="A"]');          // right
    await page.click('.tab[data-tab="stats"]');
    assert.equal(await h.text(page, '#crumbMain'), '学习统计');
    assert.equal(await h.text(page, '#crumbSub'), '共 6 题 · 正确率 67%');
    assert.deepEqual(await figures(page, '#viewStats'), [
      ['已答题目', '3', '共 6 题 · 覆盖率 50%'], ['正确率', '67%', '答对 2 题'], ['错题', '1', '答对后自动移出'],
      ['连续学习', '1', '天 · 今日复习 1 题']]);
    const cols = await page.$$eval('#viewStats .act-col', (els) => els.map((e) => [e.querySelector('.act-n').textContent, e.querySelector('.act-bar i').style.height]));
    assert.equal(cols.length, 7);
    assert.deepEqual(cols[6], ['3', '100%']);
    assert.deepEqual(cols.slice(0, 6).map((c) => c[1]), ['0%', '0%', '0%', '0%', '0%', '0%']);
    const rows = await page.$$eval('#viewStats .mst-row', (els) => els.map((e) => [e.querySelector('.mst-name').textContent, e.querySelector('.mst-n').textContent]));
    assert.deepEqual(rows, [[f.CHAPTER_PROBE, '3/5 · 67%'], ['进阶', '0/1 · --']]);
    assert.match(await h.text(page, '#viewStats .panel:last-child .panel-h span'), /^到期 1 · 已排期 3 · 已掌握 0$/);
    await h.quiet(page);
    await h.screenshot(page, 'stats');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('at 800 px the sidebar gives way to the narrow head, a bottom tab bar and the chapter sheet; wide, it collapses', async () => {
  const t = await inSubject({ viewport: { width: 800, height: 900 } });
  const { page } = t;
  try {
    assert.equal(await page.isVisible('#sidebar'), false);
    assert.equal(await page.isVisible('.mobile-head'), true);
    assert.equal(await page.isVisible('#searchM'), true);
    const bar = await page.$eval('.tabs', (el) => {
      const r = el.getBoundingClientRect();
      return { position: getComputedStyle(el).position, bottom: Math.round(r.bottom), inSlot: !!el.closest('.tabs-slot') };
    });
    assert.deepEqual(bar, { position: 'fixed', bottom: 900, inSlot: true });
    assert.equal(await page.$eval('#viewCh .qfoot', (el) => getComputedStyle(el).position), 'fixed');
    assert.equal(await page.isVisible('#viewCh .ch-layout > .ch-tree'), false);
    assert.equal(await h.text(page, '#mhSubj'), f.SUBJECT_PROBE + ' · 切换');
    await page.click('#openChapters');
    assert.equal(await h.text(page, '#sheetTitle'), '选择章节');
    await page.click('#sheetBody .sec-item[data-ci="0"][data-si="1"]');
    assert.equal(await page.isVisible('#sheet'), false);
    assert.equal(await h.text(page, '#crumbSub'), '传输层');
    // "/" on a narrow window focuses the narrow search box.
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'searchM');
    await h.screenshot(page, 'card-narrow');

    // Widening moves the tabs back into the sidebar, which collapses to an icon rail; "/" opens
    // it again and focuses its search; the collapsed state is painted before scripts run.
    await page.setViewportSize({ width: 1200, height: 900 });
    await page.waitForFunction(() => !!document.querySelector('.tabs').closest('#sidebar'));
    await page.click('#sideCollapse');
    assert.equal(await page.getAttribute('html', 'data-side'), 'collapsed');
    assert.equal(await page.getAttribute('#sideCollapse', 'aria-label'), '展开侧栏');
    assert.equal(Math.round((await page.locator('#sidebar').boundingBox()).width), 76);
    await page.route('**/app.js', (route) => route.abort());
    await page.reload();
    await page.waitForLoadState('load');
    assert.equal(await page.getAttribute('html', 'data-side'), 'collapsed');
    await page.unroute('**/app.js');
    await h.reload(page);
    await page.keyboard.press('/');
    assert.equal(await page.getAttribute('html', 'data-side'), null);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});
