'use strict';
// The English check of a view: after the page is switched to English, every visible text and
// label outside the content blocks must have lost its Chinese, except for content names (the
// subject's, its chapters' and the like) that the caller lists, and the dictionary's pairs that
// keep their Chinese. Each leftover is reported with
// what the dictionary makes of it in Chinese mode, so a missing pair is plain to see.
const assert = require('node:assert/strict');
const h = require('./harness');

async function toEnglish(page) {
  await page.evaluate(() => { if (!window.MirI18n.isEN()) document.getElementById('langBtn').click(); });
  await page.waitForFunction(() => document.documentElement.lang === 'en');
}

async function toChinese(page) {
  await page.evaluate(() => { if (window.MirI18n.isEN()) document.getElementById('langBtn').click(); });
  await page.waitForFunction(() => document.documentElement.lang === 'zh-CN');
}

// Visible Chinese outside content: text nodes, and the labels a reader or a hover shows.
function leftChinese(page, names) {
  return page.evaluate((names) => {
    const CONTENT = '.rich, .qstem, .ai-b, .note-body, .note-prev';
    const HAN = /[\u4e00-\u9fa5]/;
    // Longest first, so a name that contains another is taken out whole.
    const sorted = names.slice().sort((a, b) => b.length - a.length);
    // A card's initial is its name's first character.
    const initials = new Set(names.map((n) => Array.from(n)[0]));
    // Pairs whose English keeps the Chinese ("中文" stays "中文") are the dictionary's own choice.
    const kept = new Set(Object.values(window.MIR_I18N_PAIRS || {}).flat().filter(([zh, en]) => zh === en).map(([zh]) => zh));
    const strip = (s) => (initials.has(s) || kept.has(s) ? '' : sorted.reduce((t, n) => t.split(n).join(''), s));
    const shown = (el) => {
      if (el.closest('[hidden]')) return false;
      const st = getComputedStyle(el);
      if (st.visibility === 'hidden' || st.display === 'none') return false;
      return el.offsetParent !== null || st.position === 'fixed' || el.getClientRects().length > 0;
    };
    const out = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.nodeType === 1 ? n : n.parentElement;
      if (!el || el.closest(CONTENT) || el.closest('script, style, textarea') || !shown(el)) continue;
      if (n.nodeType === 3) {
        const v = n.nodeValue.trim();
        if (HAN.test(strip(v))) out.push(v);
        continue;
      }
      for (const a of ['placeholder', 'aria-label', 'title', 'alt']) {
        const v = n.getAttribute(a);
        if (v && HAN.test(strip(v))) out.push('@' + a + ' ' + v);
      }
      if (n.tagName === 'INPUT' && (n.type === 'button' || n.type === 'submit') && HAN.test(strip(n.value))) out.push('@value ' + n.value);
    }
    if (HAN.test(strip(document.title))) out.push('@title ' + document.title);
    return Array.from(new Set(out));
  }, names || []);
}

// What a reader sees of the page, without the passing toast and the clock (a reopened sheet
// shows the time of its opening). Rows drawn on demand (content-visibility) are left out of the
// text until a frame has decided they are on screen, so the text is read after two frames.
const seen = async (page) => {
  await h.frames(page);
  return page.evaluate(() => {
    const toast = document.getElementById('toast');
    const was = toast ? toast.hidden : true;
    if (toast) toast.hidden = true;
    const text = document.body.innerText;
    if (toast) toast.hidden = was;
    return text.replace(/\b\d{1,2}:\d{2}\b/g, 'hh:mm');
  });
};

// The page once it has stopped changing: no typed search waiting for its pause and no
// translation walk waiting for its turn (marks the page sets), and the text alike across two
// looks, each two frames apart.
const marksClear = (page) =>
  page.waitForSelector('html:not([data-search-pending]):not([data-i18n-pending])', { state: 'attached' });
async function settled(page) {
  await marksClear(page);
  let last = await seen(page);
  for (let i = 0; i < 40; i++) {
    await marksClear(page);
    const now = await seen(page);
    if (now === last) return now;
    last = now;
  }
  return last;
}

// What is left in Chinese once the page has settled. A render in the very moment before the look
// (an answer that arrives, say) is translated on the observer's next turn, so leftovers are looked
// at again a few times; a missing pair stays.
async function settledLeftovers(page, names) {
  await settled(page);
  let left = await leftChinese(page, names);
  for (let i = 0; i < 3 && left.length; i++) {
    await settled(page);
    left = await leftChinese(page, names);
  }
  return left;
}

// Checks the view now on screen: English without leftovers, a screenshot named after the view,
// and no page error so far.
async function checkEnglish(t, label, names) {
  await toEnglish(t.page);
  const left = await settledLeftovers(t.page, names);
  await h.screenshot(t.page, 'en-' + label);
  assert.deepEqual(left, [], label + ': Chinese left in English mode');
  assert.deepEqual(t.errors, [], label + ': page errors');
}

// Walks one page through `states` ([label, open, { again }] each, taken in Chinese): every state
// is switched to English, checked and photographed, and switched back, which must show the same
// Chinese as before. The switch closes sheets and menus (a user cannot reach the language button
// past a sheet), so a state marked `again` is opened again after each switch and left with
// Escape. All findings are reported together, by state.
async function walkStates(t, states, names) {
  const { page } = t;
  const found = {};
  for (const [label, open, opts = {}] of states) {
    await open(page);
    const chinese = await settled(page);
    await toEnglish(page);
    if (opts.again) await open(page);
    const left = await settledLeftovers(page, names);
    await h.screenshot(page, 'en-' + label);
    await toChinese(page);
    if (opts.again) await open(page);
    const back = await settled(page);
    if (opts.again) {
      await page.keyboard.press('Escape');
      await page.evaluate(() => { if (!document.getElementById('sheet').hidden) document.querySelector('#sheet [data-close]').click(); });
      await page.waitForSelector('#sheet', { state: 'hidden' });
    }
    if (left.length) found[label] = left;
    if (back !== chinese) {
      const a = chinese.split('\n');
      const b = back.split('\n');
      found[label + ' (back in Chinese)'] = { gone: a.filter((l) => !b.includes(l)), new: b.filter((l) => !a.includes(l)) };
    }
    if (t.errors.length) found[label + ' (page errors)'] = t.errors.splice(0);
  }
  assert.deepEqual(found, {});
}

module.exports = { toEnglish, toChinese, leftChinese, checkEnglish, walkStates };
