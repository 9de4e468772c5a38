'use strict';
// The learning tab, the case tab and the past-exam map in the browser, on a subject made by the
// real agent and on hand-made hostile material; the highlighter's marks across renders and
// reloads; and the theme button and toast faults mended with them.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fixtures');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

const NARROW = { width: 390, height: 844 };

async function tab(page, name) {
  await page.click(`.tab[data-tab="${name}"]`);
  await page.waitForSelector(`#view${name === 'learn' ? 'Learn' : 'Case'}:not([hidden])`);
}

const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));

// Requests that leave the loopback server are recorded and refused.
async function watchOutside(t) {
  const outside = [];
  await t.context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(env.server.url) || url.startsWith('data:')) return route.continue();
    outside.push(url);
    return route.abort();
  });
  return outside;
}

test('the material of a subject made by the real agent: knowledge map, cases and past-exam map', async () => {
  const subject = f.agentSubject(4);
  for (const [theme, viewport] of [['light', h.WIDE], ['dark', h.WIDE], ['light', NARROW]]) {
    const t = await h.enterSubject(env, subject, { colorScheme: theme, viewport });
    const { page } = t;
    const shot = (name) => h.screenshot(page, name + '-' + theme + (viewport === NARROW ? '-narrow' : ''));
    try {
      await tab(page, 'learn');
      // The agent's outline gives past-exam chapters: the chapter layout, first chapter selected.
      const chapters = await texts(page, '#viewLearn .kg-side .kg-item');
      assert.deepEqual(chapters, ['分层模型', '应用层']);
      assert.equal(await h.text(page, '#viewLearn .kg-panel h3'), '分层模型');
      assert.equal(await h.text(page, '#viewLearn .kg-tag'), '所属板块 · 分层模型');
      assert.match(await h.text(page, '#viewLearn .kg-meta'), /第 1 \/ 2 章 · \d+ 题/);
      assert.equal(await page.locator('#viewLearn .kg-fig svg rect').count() > 0, true, 'the agent diagram is drawn');
      assert.deepEqual(await texts(page, '#viewLearn .kg-panel h4'), ['本章高频考点', '知识点', '图解助记', '高频考点']);
      assert.equal(await h.text(page, '#crumbSub'), '分层模型');
      await shot('learn-map');
      await page.click('#viewLearn .kg-item[data-i="1"]');
      assert.equal(await h.text(page, '#viewLearn .kg-panel h3'), '应用层');
      assert.equal(await h.text(page, '#crumbSub'), '应用层');
      assert.equal((await h.savedState(page)).kgCh, 1);

      // The past-exam map sits beside the knowledge map; its area chip jumps back to the map.
      await page.click('#viewLearn [data-act="learn-mod"][data-k="rk"]');
      assert.equal(await h.text(page, '#viewLearn .rk-head h3'), '真题考点地图');
      assert.deepEqual(await texts(page, '#viewLearn .rk-bar .rk-name'), ['分层模型', '应用层']);
      await shot('learn-rk');
      await page.click('#viewLearn .rk [data-act="rkmode"][data-k="ch"]');
      assert.match(await h.text(page, '#viewLearn .rk'), /共 2 章 · \d+ 题/);
      await page.click('#viewLearn .rk [data-act="rkmode"][data-k="essay"]');
      assert.match(await h.text(page, '#viewLearn .rk .empty'), /本学科暂无论文题/);
      await page.click('#viewLearn .rk [data-act="rkmode"][data-k="case"]');
      await page.click('#viewLearn .rk-bar [data-act="kg-jump"]');
      assert.equal(await h.text(page, '#viewLearn .kg-panel h3'), '分层模型');

      // Cases sit in their chapters; the reference answer enters the page only when opened.
      await tab(page, 'case');
      assert.deepEqual(await texts(page, '#viewCase .case-cats .chip'), ['分层模型', '应用层']);
      const card = page.locator('#viewCase .case-card').first();
      assert.match(await card.locator('.kg-tag').innerText(), /^案例 1 · 分层模型 · /);
      assert.equal(await card.locator('.case-ans').innerHTML(), '');
      await card.locator('[data-act="case-toggle"]').click();
      assert.equal(await card.locator('.case-memo b').innerText(), '速记（先记这些）');
      assert.equal(await card.locator('[data-act="case-toggle"]').innerText(), '收起参考答案');
      await shot('case-open');
      assert.deepEqual(await h.scriptTraces(page), []);
      assert.deepEqual(t.errors, []);
    } finally { await t.close(); }
  }
});

test('hostile material stays text, fetches nothing, and keeps the chapter and category rules', async () => {
  const t = await h.openPage(env);
  const { page } = t;
  const outside = await watchOutside(t);
  try {
    const sid = await h.seedSubject(page, f.learnSubject());
    await h.reload(page);
    await page.click(`.scard[data-k="${sid}"]`);
    await tab(page, 'learn');
    // The chapter names carry markup: shown as text in the list and the heading.
    assert.deepEqual(await texts(page, '#viewLearn .kg-side .kg-item'), [f.CASE_CHAPTER, '第二章 传输']);
    assert.equal(await h.text(page, '#viewLearn .kg-panel h3'), f.CASE_CHAPTER);
    assert.equal(await h.text(page, '#viewLearn .kg-tag'), '所属板块 · ' + f.AREA_PROBE);
    // A colour that is no colour never reaches a style: the dot falls back to grey.
    const styles = await page.$$eval('#viewLearn [style]', (els) => els.map((e) => e.getAttribute('style')));
    assert.ok(styles.every((st) => !/url\(|outside/.test(st)), styles.join(' | '));
    assert.equal(await page.$eval('#viewLearn .kg-item.on .kg-dot', (e) => getComputedStyle(e).backgroundColor), 'rgb(134, 142, 150)');
    // The diagram keeps its drawing and loses everything that runs or fetches.
    const fig = await page.$eval('#viewLearn .kg-fig', (e) => e.innerHTML);
    assert.match(fig, /<rect/);
    // Painted, it fetches nothing: not through a reference after a space or a tab, a CSS escape,
    // a character reference or a local reference.
    await h.frames(page);
    assert.deepEqual(outside, [], 'the drawn diagram made no outside request');
    assert.match(fig, /链接文字/);
    assert.doesNotMatch(fig, /script|style|foreignObject|animate|<set|<a |<image|<use|outside\.test/i);
    assert.match(await h.text(page, '#viewLearn .kg-fig-note'), /^图注<img src=x/);
    // A stored chapter index beyond this subject's chapters (as another subject leaves it) shows
    // the first chapter and stores 0. The snapshot is changed as the next load starts, after the
    // page has written its own on leaving.
    await page.click('#viewLearn .kg-item[data-i="1"]');
    await h.savedState(page);
    await t.context.addInitScript(() => {
      if (sessionStorage.getItem('kgch-set')) return;
      sessionStorage.setItem('kgch-set', '1');
      const snap = JSON.parse(localStorage.getItem('quorvane_v2'));
      snap.kgCh = 9;
      localStorage.setItem('quorvane_v2', JSON.stringify(snap));
    });
    await h.reload(page);
    assert.equal(await h.text(page, '#viewLearn .kg-panel h3'), f.CASE_CHAPTER);
    await page.click('#viewLearn [data-act="pen"]');
    assert.equal((await h.savedState(page)).kgCh, 0, 'the corrected index goes out with the next save');
    await page.click('#viewLearn [data-act="pen"]');
    await h.screenshot(page, 'learn-hostile');

    // The second area has no chapter: its embedded picture is the diagram.
    await page.click('#viewLearn [data-act="learn-mod"][data-k="rk"]');
    await page.click('#viewLearn .rk [data-act="rkmode"][data-k="essay"]');
    assert.deepEqual(await texts(page, '#viewLearn .rk-essays li [data-hk]'), ['论文题一' + f.XSS.img, '论文题二']);
    await page.click('#viewLearn .rk [data-act="rkmode"][data-k="ch"]');
    assert.match(await h.text(page, '#viewLearn .rk-ch'), /分层<img src=x/);

    await tab(page, 'case');
    // Chapters first (named chapter, scored chapter, the rest), then the special lists.
    assert.deepEqual(await texts(page, '#viewCase .case-cats .chip'),
      [f.CASE_CHAPTER, '第二章 传输', '其它案例', '★ 10月预测', '★ 图解填空', 'AI 基础与辨析']);
    const first = page.locator('#viewCase .case-card').first();
    assert.equal(await first.locator('.kg-tag').innerText(), '案例 1 · ' + f.CASE_CHAPTER + ' · 分层');
    // Case text keeps its line breaks.
    assert.equal(await first.locator('.case-q').innerText(), '第一行材料\n第二行材料');
    await first.locator('[data-act="case-toggle"]').click();
    assert.match(await first.locator('.case-a').innerText(), /^答案开头<\/textarea><img src=x/);
    await page.click('#viewCase .case-cats .chip:nth-child(2)');
    assert.equal(await h.text(page, '#viewCase .case-q'), '关于拥塞控制算法的案例');
    await page.click('#viewCase .case-cats .chip:nth-child(3)');
    assert.equal(await h.text(page, '#viewCase .case-q'), '毫无关联的材料');
    await page.click('#viewCase .case-cats .chip:nth-child(4)');
    assert.equal(await h.text(page, '#viewCase .kg-tag'), '预测 1 · 热门' + f.XSS.svg + ' ★★★★★');
    await page.click('#viewCase .case-cats .chip:nth-child(5)');
    const fill = await page.$eval('#viewCase .case-fig', (e) => e.innerHTML);
    assert.match(fill, /<rect/);
    assert.doesNotMatch(fill, /script|foreignObject|<image|outside\.test/i);
    await page.click('#viewCase .case-cats .chip:nth-child(6)');
    assert.equal(await h.text(page, '#viewCase .case-group'), '基础辨析（1 道）');
    assert.deepEqual(await h.scriptTraces(page), []);
    assert.deepEqual(outside, []);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

// Selects [s, e) of a block's text, as a drag of the mouse leaves the selection.
function select(page, key, s, e) {
  return page.evaluate(({ key, s, e }) => {
    const block = Array.from(document.querySelectorAll('[data-hk]')).find((b) => b.dataset.hk === key);
    const walk = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    let at = 0;
    let started = false;
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const len = n.data.length;
      if (!started && at + len > s) { range.setStart(n, s - at); started = true; }
      if (started && at + len >= e) { range.setEnd(n, e - at); break; }
      at += len;
    }
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  }, { key, s, e });
}

// The painted marks of a block: [text, s, e, colour, background].
const marksOf = (page, key) => page.evaluate((k) => {
  const block = Array.from(document.querySelectorAll('[data-hk]')).find((b) => b.dataset.hk === k);
  return Array.from(block.querySelectorAll('mark.hl-red')).map((m) =>
    [m.textContent, Number(m.dataset.s), Number(m.dataset.e), m.dataset.c, m.style.getPropertyValue('--hl-bg')]);
}, key);

const barShown = (page) => page.waitForSelector('#hlBar:not([hidden])', { timeout: 30000 });

test('highlights: the bar, refused overlaps, the pen, and marks that survive renders, reloads and clearing', async () => {
  const t = await h.openPage(env);
  const { page } = t;
  try {
    const sid = await h.seedSubject(page, f.learnSubject());
    await h.reload(page);
    await page.click(`.scard[data-k="${sid}"]`);
    await tab(page, 'learn');
    const lead = 'kg:p1:lead';
    await select(page, lead, 0, 3);
    await barShown(page);
    const box = await page.locator('#hlBar').boundingBox();
    assert.ok(box.x >= 8, 'the bar stays inside the window');
    await page.click('#hlBar [data-color="#ffd43b"]');
    await h.expectToast(page, '已用黄色标记');
    assert.equal(await page.isVisible('#hlBar'), false);
    assert.equal(await page.evaluate(() => getSelection().isCollapsed), true);
    // Ranges touching at an edge are both kept; one overlapping either is refused.
    for (const [s, e, colour, toast] of [[3, 5, '#ff6363', '已用红色标记'], [2, 4, '#51cf66', '这段已经标记过了']]) {
      await select(page, lead, s, e);
      await barShown(page);
      await page.click(`#hlBar [data-color="${colour}"]`);
      await h.expectToast(page, toast);
    }
    const painted = [['分层的', 0, 3, '#ffd43b', 'rgba(255,212,59,0.46)'], ['导语', 3, 5, '#ff6363', 'rgba(255,99,99,0.34)']];
    assert.deepEqual(await marksOf(page, lead), painted);
    assert.deepEqual((await h.savedState(page)).hl[lead], [{ s: 0, e: 3, c: '#ffd43b' }, { s: 3, e: 5, c: '#ff6363' }]);

    // A selection across two knowledge points has no single block: no bar.
    const seenBefore = await page.evaluate(() => Number(document.documentElement.dataset.selectionsSeen || 0));
    await page.evaluate(() => {
      const [a, b] = document.querySelectorAll('#viewLearn .kg-points li');
      const range = document.createRange();
      range.setStart(a.firstChild, 0);
      range.setEnd(b.lastChild, 1);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
    });
    await page.waitForFunction((n) => Number(document.documentElement.dataset.selectionsSeen || 0) > n, seenBefore);
    assert.equal(await page.isVisible('#hlBar'), false);

    // Whitespace is stored but paints nothing; a colour outside the palette paints red.
    const point = 'kg:p1:p:1';
    assert.equal(await page.evaluate((k) => MirViews.get('highlighter').commitHL(k, 3, 6, null, '#ff6363'), point), true);
    assert.equal(await page.evaluate((k) => MirViews.get('highlighter').commitHL(k, 0, 2, null, '#123456'), point), true);
    await h.expectToast(page, '已用红色标记');
    assert.deepEqual(await marksOf(page, point), [['第二', 0, 2, '#ff6363', 'rgba(255,99,99,0.34)']]);

    // A re-render and a reload paint the same characters in their own colours.
    await page.click('#viewLearn .kg-item[data-i="1"]');
    await page.click('#viewLearn .kg-item[data-i="0"]');
    assert.deepEqual(await marksOf(page, lead), painted);
    await h.reload(page);
    assert.deepEqual(await marksOf(page, lead), painted);
    assert.equal(await page.$eval('[data-hk="kg:p1:lead"]', (e) => e.textContent), '分层的导语：每层只依赖下一层。' + f.XSS.img);

    // A click on a mark clears it; the last one of a block removes the key and leaves a tombstone.
    await page.click('[data-hk="kg:p1:lead"] mark[data-s="0"]');
    await h.expectToast(page, '已清除标记');
    assert.deepEqual((await h.savedState(page)).hl[lead], [{ s: 3, e: 5, c: '#ff6363' }]);
    await page.click('[data-hk="kg:p1:lead"] mark[data-s="3"]');
    const st = await h.savedState(page);
    assert.equal(lead in st.hl, false);
    assert.equal(st.del.hl[lead], 1);
    assert.equal(await page.$eval('[data-hk="kg:p1:lead"]', (e) => [e.childNodes.length, e.textContent].join('|')),
      '1|分层的导语：每层只依赖下一层。' + f.XSS.img);

    // The pen: a colour from the palette turns it on; a drag over text marks it without the bar.
    await page.click('#viewLearn [data-act="pen-colors"]');
    assert.equal(await page.isVisible('#penPal'), true);
    await page.click('#penPal [data-color="#4dabf7"]');
    await h.expectToast(page, '涂抹颜色：蓝');
    assert.equal(await page.getAttribute('#viewLearn [data-act="pen"]', 'aria-pressed'), 'true');
    assert.equal(await page.getAttribute('#viewLearn [data-act="pen"]', 'title'), '涂抹（蓝）：选中文字即标记，点已标记的文字可清除');
    await h.screenshot(page, 'learn-pen');
    const exam = page.locator('[data-hk="kg:p1:e:0"]');
    const eb = await exam.boundingBox();
    await page.mouse.move(eb.x + 1, eb.y + eb.height / 2);
    await page.mouse.down();
    await page.mouse.move(eb.x + 60, eb.y + eb.height / 2, { steps: 5 });
    await page.mouse.up();
    await h.expectToast(page, '已用蓝色标记');
    assert.equal(await page.isVisible('#hlBar'), false);
    const penMarks = await marksOf(page, 'kg:p1:e:0');
    assert.equal(penMarks.length, 1);
    assert.equal(penMarks[0][3], '#4dabf7');
    await page.click('#viewLearn [data-act="pen"]');
    await h.expectToast(page, '涂抹已关闭：选中文字后点颜色即可标记');

    // A mark in a reference answer comes back when the card is opened again.
    await tab(page, 'case');
    await page.click('#viewCase .case-card [data-act="case-toggle"]');
    const answer = 'case:' + sid + ':p1:0:a';
    await select(page, answer, 0, 4);
    await barShown(page);
    await page.click('#hlBar [data-color="#b197fc"]');
    await h.expectToast(page, '已用紫色标记');
    await page.click('#viewCase .case-card [data-act="case-toggle"]');
    assert.equal(await page.locator('#viewCase mark').count(), 0);
    await page.click('#viewCase .case-card [data-act="case-toggle"]');
    assert.deepEqual((await marksOf(page, answer)).map((m) => m[0]), ['答案开头']);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('every theme button carries the current theme after a render, and the toast is dark in both palettes', async () => {
  const t = await h.openPage(env, { colorScheme: 'light' });
  const { page } = t;
  const labels = () => page.$$eval('.theme-btn', (els) => els.map((b) => [b.id || b.className, b.getAttribute('aria-label'), b.title]));
  const toastLook = () => page.$eval('#toast', (e) => [getComputedStyle(e).backgroundColor, getComputedStyle(e).color]);
  try {
    for (const [label, palette] of [['浅色', 'light'], ['深色', 'dark']]) {
      await page.click('#viewHome .home-theme');
      await h.expectToast(page, '主题：' + label);
      assert.deepEqual(await toastLook(page), ['rgba(15, 23, 42, 0.88)', 'rgb(255, 255, 255)'], palette);
      await h.savedState(page);
      await h.reload(page);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), palette);
      const all = await labels();
      assert.equal(all.length, 2, 'the top bar and the home page each have one');
      for (const [which, aria, title] of all) {
        assert.equal(aria, '主题：' + label + '，点击切换', which);
        assert.equal(title, '主题：' + label, which);
      }
    }
  } finally { await t.close(); }
});

test('at 420 px wide every case tag holds its text inside its pill, in English too', async () => {
  const t = await h.enterSubject(env, f.learnSubject(), { viewport: { width: 420, height: 860 } });
  const { page } = t;
  // Each tag's text boxes, measured against the pill around them.
  const overflows = () => page.$$eval('#viewCase .case-card .kg-tag', (tags) => tags.flatMap((tag) => {
    const pill = tag.getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(tag);
    return Array.from(range.getClientRects()).filter((r) => r.width > 0 && (r.top < pill.top - 1 || r.bottom > pill.bottom + 1 ||
      r.left < pill.left - 1 || r.right > pill.right + 1)).map(() => tag.textContent);
  }));
  try {
    await tab(page, 'case');
    for (const lang of ['zh', 'en']) {
      if (lang === 'en') {
        await page.click('#langBtn');
        await page.waitForFunction(() => document.documentElement.lang === 'en');
      }
      for (const cat of await page.$$eval('#viewCase .case-cats .chip', (els) => els.map((e) => e.dataset.k))) {
        await page.click(`#viewCase .case-cats .chip[data-k="${cat}"]`);
        await h.frames(page);
        assert.ok(await page.locator('#viewCase .case-card .kg-tag').count() > 0, cat);
        assert.deepEqual(await overflows(), [], lang + ' ' + cat);
        assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'the page is no wider than the window');
        if (cat === 'chapter:0') await h.screenshot(page, 'case-tags-420-' + lang);
      }
    }
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});
