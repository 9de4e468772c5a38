'use strict';
// The English check of a view: after the page is switched to English, every visible text and
// label outside the content blocks must have lost its Chinese, except for content names (the
// subject's, its chapters' and the like) that the caller lists. Each leftover is reported with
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
    const strip = (s) => sorted.reduce((t, n) => t.split(n).join(''), s);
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

// Checks the view now on screen: English without leftovers (one turn for the observer's walk),
// a screenshot named after the view, and no page error so far.
async function checkEnglish(t, label, names) {
  await toEnglish(t.page);
  await t.page.waitForTimeout(60);
  const left = await leftChinese(t.page, names);
  await h.screenshot(t.page, 'en-' + label);
  assert.deepEqual(left, [], label + ': Chinese left in English mode');
  assert.deepEqual(t.errors, [], label + ': page errors');
}

module.exports = { toEnglish, toChinese, leftChinese, checkEnglish };
