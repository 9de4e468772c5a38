'use strict';
// The study interface in Debian's Chromium, small subject against large in the same page:
//  - entering a subject until its first question is laid out: 10,000 questions against 50
//    (goal <= 3x);
//  - a search keystroke until the results are laid out: 10,000 questions against 1,000
//    (goal <= 12x, no worse than linear; the search stops at 400 hits). The page waits 150 ms
//    after the last keystroke by design, so the ratio is given for the whole wait and for the
//    work beyond that fixed delay; the goal is checked on the latter.
// Medians of interleaved runs. Prints the figures and exits 1 when a goal is missed.
const { h, f, median, ms } = require('./common');

const ENTER_RUNS = 15;
const SEARCH_RUNS = 9;
const DEBOUNCE_MS = 150;
const ENTER_GOAL = 3;
const SEARCH_GOAL = 12;


// Clicks the subject's card on the home page; time until the first question card has a layout.
function enterOnce(page, sid) {
  return page.evaluate((id) => {
    const card = document.querySelector(`.scard[data-k="${id}"]`);
    const t0 = performance.now();
    card.click();
    const q = document.querySelector('#viewCh .qcard .opt');
    if (!q) throw new Error('no question shown');
    q.getBoundingClientRect();
    return performance.now() - t0;
  }, sid);
}

async function goHome(page) {
  await page.click('#subjPill');
  await page.waitForTimeout(300); // let the debounced save run outside the measurement
}

// Types the query as one input event; time until the results are in the view and laid out.
function searchOnce(page, query) {
  return page.evaluate((q) => new Promise((resolve) => {
    const input = document.getElementById('search');
    const host = document.getElementById('viewCh');
    let t0 = 0;
    const mo = new MutationObserver(() => {
      mo.disconnect();
      host.getBoundingClientRect();
      resolve(performance.now() - t0);
    });
    mo.observe(host, { childList: true, subtree: true });
    input.value = q;
    t0 = performance.now();
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }), query);
}

async function main() {
  const env = await h.openBrowser();
  let failed = false;
  try {
    const t = await h.openPage(env);
    const { page } = t;
    const sids = {};
    for (const n of [50, 1000, 10000]) sids[n] = await h.seedSubject(page, f.largeSubject(n, 'bench' + n));
    await h.reload(page);

    // Entering: 50 against 10,000, interleaved, after one warm-up each.
    const enter = { 50: [], 10000: [] };
    for (let i = 0; i <= ENTER_RUNS; i++) {
      for (const n of [50, 10000]) {
        const dt = await enterOnce(page, sids[n]);
        if (i > 0) enter[n].push(dt);
        await goHome(page);
      }
    }
    const e50 = median(enter[50]);
    const e10k = median(enter[10000]);
    const enterRatio = e10k / e50;
    console.log(`enter subject, first question laid out: 10,000 questions ${ms(e10k)}, 50 questions ${ms(e50)}, ` +
      `ratio ${enterRatio.toFixed(2)} (goal <= ${ENTER_GOAL})`);
    if (!(enterRatio <= ENTER_GOAL)) failed = true;

    // Searching: a rare query scans every question (first with the search texts still to build,
    // then cached); a broad one stops at 400 hits.
    const kinds = ['rare, first', 'rare, cached', 'broad, 400 hits'];
    const queries = ['不存在的词', '不存在的词 再加一个', '协议'];
    const search = { 1000: kinds.map(() => []), 10000: kinds.map(() => []) };
    for (let i = 0; i < SEARCH_RUNS; i++) {
      for (const n of [1000, 10000]) {
        await page.click(`.scard[data-k="${sids[n]}"]`); // a fresh index: no cached search texts
        await page.waitForTimeout(300);
        for (let k = 0; k < kinds.length; k++) search[n][k].push(await searchOnce(page, queries[k]));
        await page.fill('#search', '');
        await page.waitForTimeout(DEBOUNCE_MS + 50);
        await goHome(page);
      }
    }
    kinds.forEach((kind, k) => {
      const small = median(search[1000][k]);
      const large = median(search[10000][k]);
      const whole = large / small;
      const work = (large - DEBOUNCE_MS) / Math.max(0.5, small - DEBOUNCE_MS);
      console.log(`search keystroke to results (${kind}): 10,000 questions ${ms(large)}, 1,000 questions ${ms(small)}, ` +
        `ratio ${whole.toFixed(2)}; beyond the ${DEBOUNCE_MS} ms wait ${ms(large - DEBOUNCE_MS)} vs ${ms(small - DEBOUNCE_MS)}, ` +
        `ratio ${work.toFixed(2)} (goal <= ${SEARCH_GOAL})`);
      if (!(work <= SEARCH_GOAL)) failed = true;
    });
    if (t.errors.length) { console.log('page errors: ' + t.errors.join('; ')); failed = true; }
    await t.close();
  } finally {
    await env.close();
  }
  return failed ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => { console.error(e); process.exit(1); });
