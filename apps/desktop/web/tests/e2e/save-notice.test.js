'use strict';
// A desktop whose disk is full: the state and blob writes fail, the page says once and visibly
// that progress is not being saved, keeps saying it while the writes fail, and says once that
// saving works again. In a plain browser there is no such notice.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { bridgeScript } = require('./bridge-stub');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

const FAILING = '进度没有保存：写入磁盘失败（磁盘可能已满），重启后会丢失最近的答题和设置';

// Every text the notice showed and every toast, in order, as the page put them up.
function watchNotices(page) {
  return page.evaluate(() => {
    window.__notices = [];
    const seen = (what, el) => window.__notices.push([what, el.hidden === true ? 'hidden' : el.textContent]);
    new MutationObserver((records) => {
      for (const r of records) {
        const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
        const notice = el && el.closest && el.closest('#saveNotice, #toast');
        if (notice && (notice.id === 'toast' ? notice.classList.contains('show') : true)) seen(notice.id, notice);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['hidden', 'class'] });
  });
}

const notices = (page) => page.evaluate(() => window.__notices.map(([what, text]) => what + ': ' + text))
  .then((list) => list.filter((v, i) => v !== list[i - 1]));

// A theme change is saved at once on leaving the page; the write's answer decides the notice.
async function saveOnce(page) {
  const writes = await page.evaluate(() => window.__bridge.calls.filter((c) => c[0] === 'state_write').length);
  await page.click('#viewHome .home-theme');
  await page.evaluate(() => window.dispatchEvent(new Event('pagehide')));
  await page.waitForFunction((n) => window.__bridge.calls.filter((c) => c[0] === 'state_write').length > n, writes);
  await h.frames(page);
}

test('a full disk is told once and visibly, and so is saving that works again', async () => {
  const t = await h.openPage(env, { initScript: bridgeScript({}) });
  const { page } = t;
  try {
    assert.equal(await page.$('#saveNotice:not([hidden])'), null, 'nothing to tell while saving works');
    await watchNotices(page);
    await page.evaluate(() => { window.__bridge.failing.add('state_write'); window.__bridge.failing.add('blob_write'); });
    await saveOnce(page);
    await page.waitForSelector('#saveNotice:not([hidden])');
    assert.equal(await h.text(page, '#saveNotice'), FAILING);
    assert.equal(await page.getAttribute('#saveNotice', 'role'), 'alert');
    const box = await page.locator('#saveNotice').boundingBox();
    assert.ok(box && box.width > 100 && box.height > 10 && box.y >= 0, 'the notice is on screen: ' + JSON.stringify(box));
    await h.screenshot(page, 'save-notice');

    // More failing writes, of the state and of a blob, tell nothing new.
    await saveOnce(page);
    await page.evaluate(() => DURABLE.blobWrite('probe', 'x'));
    await saveOnce(page);
    assert.equal(await page.isVisible('#saveNotice'), true);

    await page.evaluate(() => { window.__bridge.failing.clear(); });
    await saveOnce(page);
    await h.expectToast(page, '进度已恢复保存');
    assert.equal(await page.isVisible('#saveNotice'), false);
    await saveOnce(page);
    assert.deepEqual((await notices(page)).filter((n) => !n.startsWith('toast: 主题')), [
      'saveNotice: ' + FAILING, 'saveNotice: hidden', 'toast: 进度已恢复保存',
    ]);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('in English the notice is English; without the desktop there is none', async () => {
  const t = await h.openPage(env, { initScript: bridgeScript({ failing: ['state_write'] }) });
  const { page } = t;
  try {
    await page.click('#viewHome .home-lang');
    await saveOnce(page);
    await page.waitForSelector('#saveNotice:not([hidden])');
    assert.match(await h.text(page, '#saveNotice'), /^Progress is not being saved/);
  } finally { await t.close(); }
  const plain = await h.openPage(env);
  try {
    await plain.page.click('#viewHome .home-theme');
    await plain.page.evaluate(() => window.dispatchEvent(new Event('pagehide')));
    await h.frames(plain.page);
    assert.equal(await plain.page.$('#saveNotice'), null);
  } finally { await plain.close(); }
});
