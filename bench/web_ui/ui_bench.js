'use strict';
// The study interface in Debian's Chromium, small subject against large in the same page:
//  - entering a subject until its first question is laid out: 10,000 questions against 50
//    (goal <= 3x);
//  - a search keystroke until the results are laid out: 10,000 questions against 1,000. The
//    page waits 150 ms after the last keystroke by design; the goals are on the work beyond that
//    wait: the first search a moment after entering the subject under 50 ms on 10,000 questions
//    and <= 3x the 1,000-question one; later searches (a rare query scans every question, a
//    broad one stops at 400 hits) <= 12x, no worse than linear;
//  - the page's heap per question: the heap after a collection with the 10,000-question subject
//    shown (its search texts and tutor documents made) against the 1,000-question one, over the
//    9,000 questions between them, beside the bytes of their bank text.
// The sizes alternate run by run (bench/web/runner.js); minimum and median of each, the goal judged
// on the median of the rounds' pair ratios (bench/web/verdict.js).
// Prints the figures and exits 1 when a goal is missed.
const { h, f, alternate, ratioLine, settle, seedSubjects, runInPage } = require('../web/runner');
const v = require('../web/verdict');

const ENTER_RUNS = 15;
const SEARCH_RUNS = 9;
const DEBOUNCE_MS = 150;
const ENTER_GOAL = 3;
const SEARCH_GOAL = 12;
const FIRST_SEARCH_GOAL = 3;
const FIRST_SEARCH_MS = 50;
const IDLE_MS = 1000;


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
  await settle(page);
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

// The page's heap after a collection, with a subject of n questions shown and the page idle (its
// search texts and tutor documents made), and the UTF-8 bytes of the subject's bank text.
async function heapWith(env, n) {
  const t = await h.openPage(env);
  const { page } = t;
  const subject = f.largeSubject(n, 'heap' + n);
  const sid = await h.seedSubject(page, subject);
  await h.reload(page);
  await page.click(`.scard[data-k="${sid}"]`);
  await page.waitForSelector('#viewCh .qcard');
  await page.waitForTimeout(3 * IDLE_MS);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  const errors = t.errors.slice();
  await t.close();
  return { heap: usedSize, source: Buffer.byteLength(subject.dataText), errors };
}

runInPage(async (page) => {
  const sids = await seedSubjects(page, [50, 1000, 10000], (n) => f.largeSubject(n, 'bench' + n));
  let met = true;

  // Entering: 50 against 10,000.
  const enter = await alternate([50, 10000], ENTER_RUNS, async (n) => {
    const dt = await enterOnce(page, sids[n]);
    await goHome(page);
    return dt;
  });
  if (!ratioLine('enter subject, first question laid out', '10,000 questions', enter[10000], '50 questions', enter[50], ENTER_GOAL)) met = false;

  // Searching, a moment after the subject is shown (a fresh index: no search texts kept from
  // before): the first search, then a rare query that scans every question and a broad one
  // that stops at 400 hits.
  const kinds = ['first', 'rare', 'broad, 400 hits'];
  const queries = ['不存在的词', '不存在的词 再加一个', '协议'];
  const search = { 1000: kinds.map(() => []), 10000: kinds.map(() => []) };
  await alternate([1000, 10000], SEARCH_RUNS, async (n, i) => {
    await page.click(`.scard[data-k="${sids[n]}"]`);
    await page.waitForTimeout(IDLE_MS);
    for (let k = 0; k < kinds.length; k++) {
      const dt = await searchOnce(page, queries[k]);
      if (i > 0) search[n][k].push(dt);
    }
    await page.fill('#search', '');
    await page.waitForTimeout(DEBOUNCE_MS + 50);
    await goHome(page);
    return 0;
  });
  kinds.forEach((kind, k) => {
    const goal = k === 0 ? FIRST_SEARCH_GOAL : SEARCH_GOAL;
    const label = `search keystroke to results beyond the ${DEBOUNCE_MS} ms wait (${kind})`;
    if (!ratioLine(label, '10,000 questions', search[10000][k], '1,000 questions', search[1000][k], goal, DEBOUNCE_MS)) met = false;
  });
  const first = v.verdict(search[10000][0].map((x) => x - DEBOUNCE_MS), FIRST_SEARCH_MS, { digits: 1 });
  console.log(`  first search on 10,000 questions beyond the wait, median of the rounds: ${first.text} ms`);
  if (!first.met) met = false;
  return met;
}, async (env) => {
  // Heap per question, each size in a page of its own.
  const heap = {};
  for (const n of [1000, 10000]) heap[n] = await heapWith(env, n);
  const perQuestion = (heap[10000].heap - heap[1000].heap) / 9000;
  const source = (heap[10000].source - heap[1000].source) / 9000;
  console.log(`heap per question with the subject shown: ${perQuestion.toFixed(0)} B (bank text ${source.toFixed(0)} B per question; ` +
    `heap ${(heap[1000].heap / 1048576).toFixed(1)} MiB with 1,000 questions, ${(heap[10000].heap / 1048576).toFixed(1)} MiB with 10,000)`);
  let met = true;
  for (const x of [heap[1000], heap[10000]]) if (x.errors.length) { console.log('page errors: ' + x.errors.join('; ')); met = false; }
  return met;
});
