'use strict';
// The home page in the browser: the empty start, a subject made by the real agent, managing
// subjects (rename, reorder by drag, delete) across reloads, the theme cycle, and the controls
// of features this version does not hold yet.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fixtures');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

const cardNames = (page) => page.$$eval('#viewHome .scards .sc-name', (els) => els.map((e) => e.textContent));

test('a first start shows the empty home page', async () => {
  const t = await h.openPage(env);
  const { page } = t;
  try {
    assert.equal(await page.isVisible('#viewHome'), true);
    assert.equal(await page.isVisible('#viewCh'), false);
    assert.equal(await page.isVisible('#sidebar'), false);
    assert.equal(await h.text(page, '#viewHome .home-title p'), '0 个科目 · 共 0 题');
    assert.match(await h.text(page, '#viewHome .empty'), /还没有学习科目[\s\S]*点右上角的「＋」创建科目，或点「导入」载入 JSON 文件。/);
    const buttons = await page.$$eval('#viewHome .home-empty .btn', (els) => els.map((e) => e.textContent));
    assert.deepEqual(buttons, ['题库市场', '备份', '导入备份']);
    assert.equal(await h.text(page, '#crumbMain'), '选择科目');
    assert.equal(await h.text(page, '#crumbSub'), '0 门学科');
    // The guide opens and closes back to the home page.
    await page.click('#viewHome .home-tools [data-act="guide"]');
    assert.equal(await h.text(page, '#viewGuide h1'), '5 分钟上手 Mirevol');
    assert.equal(await h.text(page, '#crumbSub'), '5 分钟上手 Mirevol');
    await page.click('#viewGuide .g-head [data-act="guide-back"]');
    assert.equal(await page.isVisible('#viewHome'), true);
    assert.equal((await h.savedState(page)).tab, 'home');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('a subject made by the real agent can be entered and answered', async () => {
  const subject = f.agentSubject();
  const t = await h.openPage(env);
  const { page } = t;
  try {
    const sid = await h.seedSubject(page, subject);
    await h.reload(page);
    assert.match(await h.text(page, '#viewHome .home-title p'), /^1 个科目 · 共 [1-9]\d* 题$/);
    await page.click(`.scard[data-k="${sid}"]`);
    await page.waitForSelector('#viewCh .qcard');
    const options = page.locator('#viewCh .opt');
    assert.ok(await options.count() >= 2);
    await options.first().click();
    assert.match(await h.text(page, '#viewCh .fb .verdict b'), /^回答(正确|错误)$/);
    assert.deepEqual(await h.scriptTraces(page), []);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('renaming, reordering by drag and deleting subjects survive a reload', async () => {
  const t = await h.openPage(env);
  const { page } = t;
  try {
    const a = await h.seedSubject(page, f.largeSubject(60, 'alpha'));
    const b = await h.seedSubject(page, f.largeSubject(120, 'beta'));
    const c = await h.seedSubject(page, f.handmadeSubject());
    await h.reload(page);
    assert.deepEqual(await cardNames(page), ['大题库 60', '大题库 120', f.SUBJECT_PROBE]);

    // Rename through the card menu; a blank name is refused and keeps the sheet.
    await page.click(`.scard-wrap[data-wrap="${b}"] .sc-more`);
    assert.equal(await page.getAttribute(`.scard-wrap[data-wrap="${b}"] .sc-more`, 'aria-expanded'), 'true');
    await page.click(`.scard-wrap[data-wrap="${b}"] [data-act="sub-rename"]`);
    assert.equal(await h.text(page, '#sheetTitle'), '重命名科目');
    await page.fill('#subName', '   ');
    await page.click('#sheet [data-act="sub-name-save"]');
    await h.expectToast(page, '科目名称不能为空');
    assert.equal(await page.isVisible('#sheet'), true);
    await page.fill('#subName', '  计算机网络  ');
    await page.click('#sheet [data-act="sub-name-save"]');
    await h.expectToast(page, '科目名称已修改');

    // Drag the first card onto the third: the two swap.
    const from = await page.locator(`.scard-wrap[data-wrap="${a}"] .scard`).boundingBox();
    const to = await page.locator(`.scard-wrap[data-wrap="${c}"] .scard`).boundingBox();
    await page.mouse.move(from.x + 40, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 60, from.y + from.height / 2 + 10, { steps: 3 });
    assert.equal(await page.evaluate(() => document.getElementById('dropDel').classList.contains('on')), true);
    await page.mouse.move(to.x + 40, to.y + to.height / 2, { steps: 8 });
    assert.equal(await page.evaluate((sid) => document.querySelector(`.scard-wrap[data-wrap="${sid}"]`).classList.contains('swap-target'), c), true);
    await page.mouse.up();
    // The click that ends a drag does not enter the subject.
    assert.equal(await page.isVisible('#viewHome'), true);
    assert.deepEqual(await cardNames(page), [f.SUBJECT_PROBE, '计算机网络', '大题库 60']);
    // The cards have slid to their places before the next drag measures them.
    await page.waitForFunction(() => !document.querySelector('.scard-wrap.flip, .scard-wrap.settling, .scard-wrap[data-dragged]'));

    // Dropping a card on the delete bar asks first; "取消" keeps it.
    const box = await page.locator(`.scard-wrap[data-wrap="${a}"] .scard`).boundingBox();
    await page.mouse.move(box.x + 40, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 40, 850, { steps: 10 });
    assert.equal(await page.evaluate(() => document.getElementById('dropDel').classList.contains('hot')), true);
    await page.mouse.up();
    await page.waitForSelector('#cfm.on');
    assert.equal(await h.text(page, '#cfmMsg'), '删除科目「大题库 60」？该科目的题库与学习资料会一起删除，无法恢复。');
    await page.click('#cfm .cfm-btn[data-cfm="no"]');
    await page.waitForSelector('#cfm', { state: 'hidden' });
    assert.equal(await page.locator('.scard-wrap').count(), 3);

    // Delete through the menu and confirm.
    await page.click(`.scard-wrap[data-wrap="${a}"] .sc-more`);
    await page.click(`.scard-wrap[data-wrap="${a}"] [data-act="subject-del"]`);
    assert.equal(await h.text(page, '#cfmTitle'), '删除科目');
    await page.click('#cfm .cfm-btn[data-cfm="yes"]');
    await h.expectToast(page, '已删除科目「大题库 60」');
    assert.deepEqual(await cardNames(page), [f.SUBJECT_PROBE, '计算机网络']);

    await h.savedState(page);
    await h.reload(page);
    assert.deepEqual(await cardNames(page), [f.SUBJECT_PROBE, '计算机网络']);
    assert.equal(await h.text(page, '#viewHome .home-title p'), '2 个科目 · 共 126 题');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('the theme cycles system, light, dark with its toasts, follows the system and paints before scripts', async () => {
  const t = await h.openPage(env, { colorScheme: 'light' });
  const { page } = t;
  try {
    const theme = () => page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.dataset.tmode]);
    assert.deepEqual(await theme(), ['light', 'system']);
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    assert.deepEqual(await theme(), ['dark', 'system']);
    const button = '#viewHome .home-theme';
    for (const [label, want] of [['浅色', ['light', 'light']], ['深色', ['dark', 'dark']], ['跟随系统', ['dark', 'system']]]) {
      await page.click(button);
      await h.expectToast(page, '主题：' + label);
      assert.deepEqual(await theme(), want);
      assert.equal(await page.getAttribute(button, 'aria-label'), '主题：' + label + '，点击切换');
    }
    await page.click(button);
    await page.click(button);
    // The page's own listener on the scheme was added at start, before this one, so it has run
    // once this one hears the change.
    await page.evaluate(() => {
      const query = window.matchMedia('(prefers-color-scheme: dark)');
      window.__schemeChanged = new Promise((r) => query.addEventListener('change', r, { once: true }));
    });
    await page.emulateMedia({ colorScheme: 'light' });
    await page.evaluate(() => window.__schemeChanged.then(() => null));
    assert.deepEqual(await theme(), ['dark', 'dark'], 'a chosen theme ignores the system');
    assert.equal((await h.savedState(page)).theme, 'dark');

    // With the application script blocked, only the inline script in the head runs.
    await page.route('**/app.js', (route) => route.abort());
    await page.reload();
    await page.waitForLoadState('load');
    assert.deepEqual(await theme(), ['dark', 'dark']);
    await page.unroute('**/app.js');
  } finally { await t.close(); }
});

test('the home page with subjects, as a screenshot', async () => {
  const t = await h.openPage(env);
  const { page } = t;
  try {
    const sid = await h.seedSubject(page, f.handmadeSubject());
    await h.seedSubject(page, f.largeSubject(450));
    await h.reload(page);
    await page.click(`.scard[data-k="${sid}"]`);
    await page.click('#viewCh .opt[data-k="B"]');
    await page.click('#subjPill');
    await page.waitForSelector('#viewHome .home-cur');
    assert.equal(await h.text(page, '#viewHome .hc-sub'), '6 题 · 已完成 17%');
    assert.equal(await h.text(page, '#viewHome .home-cur .btn'), '继续学习');
    await h.quiet(page);
    await h.screenshot(page, 'home');
  } finally { await t.close(); }
});
