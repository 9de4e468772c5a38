'use strict';
// The study page with a subject of 50,000 questions against one of 1,000, each stored in a
// browser profile of its own (the page loads every stored subject as it starts), in Debian's
// Chromium, the two sizes in alternating rounds:
//  - the page ready: a reload with the subject current, from the navigation until the page has
//    marked itself ready with its first question laid out and the next task runs (goal <= 3x the
//    1,000-question time);
//  - the first search typed right after the subject is entered (from its card on the home page,
//    no pause), keystroke to results laid out, beyond the page's 150 ms wait after the last
//    keystroke (goal: the median of the rounds under 50 ms at 50,000 questions).
// The 10,000-question figures are bench_web_ui's. Prints the figures and exits 1 on a miss.
const { h, f, figures, alternate, ratioLine, settle, runInPage } = require('../web/runner');
const v = require('../web/verdict');

const SIZES = [1000, 50000];
const RUNS = 9;
const DEBOUNCE_MS = 150;
const READY_GOAL = 3;
const FIRST_SEARCH_MS = 50;
const QUERY = '不存在的词';

// A page of its own profile with one subject of n questions stored and made current.
async function profileWith(env, n) {
  const t = await h.openPage(env);
  const sid = await h.seedSubject(t.page, f.largeSubject(n, 'large' + n));
  // The time the page marks itself ready, by the page's own clock (0 at the navigation).
  await t.context.addInitScript(() => {
    new MutationObserver((_, mo) => {
      if (document.documentElement.getAttribute('data-ready') !== '1') return;
      const card = document.querySelector('#viewCh .qcard .opt');
      if (card) card.getBoundingClientRect();
      window.__readyCard = !!card;
      mo.disconnect();
      // Ready means answering: the time the first task after the mark gets to run.
      const ch = new MessageChannel();
      ch.port1.onmessage = () => { window.__readyAt = performance.now(); };
      ch.port2.postMessage(0);
    // At this point the document has no root element yet: its whole tree is watched.
    }).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-ready'] });
  });
  await h.reload(t.page);
  await t.page.click(`.scard[data-k="${sid}"]`);
  await t.page.waitForSelector('#viewCh .qcard');
  await settle(t.page);
  return { ...t, sid };
}

async function readyOnce(p) {
  await p.page.reload();
  await p.page.waitForFunction(() => window.__readyAt !== undefined);
  const { at, card } = await p.page.evaluate(() => ({ at: window.__readyAt, card: window.__readyCard }));
  if (!card) throw new Error('the page was ready without its question');
  return at;
}

// From the home page: the subject's card clicked and the search typed at once.
async function firstSearchOnce(p) {
  await p.page.click('#subjPill');
  await settle(p.page);
  const dt = await p.page.evaluate(async ([id, q]) => {
    document.querySelector(`.scard[data-k="${id}"]`).click();
    const input = document.getElementById('search');
    const host = document.getElementById('viewCh');
    return new Promise((resolve) => {
      let t0 = 0;
      const mo = new MutationObserver(() => {
        if (!host.querySelector('.empty, .qrow')) return;
        mo.disconnect();
        host.getBoundingClientRect();
        resolve(performance.now() - t0);
      });
      mo.observe(host, { childList: true, subtree: true });
      input.value = q;
      t0 = performance.now();
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }, [p.sid, QUERY]);
  await p.page.fill('#search', '');
  await p.page.waitForTimeout(DEBOUNCE_MS + 50);
  return dt;
}

runInPage(async (page, env) => {
  const profiles = {};
  for (const n of SIZES) profiles[n] = await profileWith(env, n);
  let met = true;
  try {
    const ready = await alternate(SIZES, RUNS, (n) => readyOnce(profiles[n]));
    if (!ratioLine('page ready with the subject current', '50,000 questions', ready[50000], '1,000 questions', ready[1000], READY_GOAL)) met = false;
    const search = await alternate(SIZES, RUNS, (n) => firstSearchOnce(profiles[n]));
    const beyond = (n) => search[n].map((x) => x - DEBOUNCE_MS);
    // Judged on the median of the rounds, as bench_web_ui judges its 10,000-question search.
    const first = v.verdict(beyond(50000), FIRST_SEARCH_MS, { digits: 1 });
    console.log(`first search right after entering, beyond the ${DEBOUNCE_MS} ms wait: 50,000 questions ${figures(beyond(50000))}; ` +
      `1,000 questions ${figures(beyond(1000))}; at 50,000, median of the rounds: ${first.text} ms`);
    if (!first.met) met = false;
    for (const n of SIZES) {
      if (profiles[n].errors.length) { console.log('page errors: ' + profiles[n].errors.join('; ')); met = false; }
    }
  } finally {
    for (const n of SIZES) await profiles[n].close();
  }
  return met;
});
