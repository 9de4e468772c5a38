'use strict';
// What the browser benches share: the page harness and fixtures of the e2e tests, the run in one
// Chromium page, and the figures. Every bench times its sides in alternating rounds (the reference right beside what it
// is compared to, so both meet the same load), prints each side's minimum and median, and judges
// its ratio on the minimums: the least time a side took is what it costs, the median shows how
// much a busy machine added.
const path = require('node:path');

const E2E = path.join(__dirname, '..', '..', 'apps', 'desktop', 'web', 'tests', 'e2e');
const h = require(path.join(E2E, 'harness'));
const f = require(path.join(E2E, 'fixtures'));

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const ms = (x) => x.toFixed(2) + ' ms';
const minMedian = (xs) => ({ min: Math.min(...xs), median: median(xs) });
const figures = (xs) => { const s = minMedian(xs); return `min ${ms(s.min)}, median ${ms(s.median)}`; };

// Runs `once(side, round)` for every side in turn, `rounds` times after one warm-up round;
// resolves to {side: [times]}.
async function alternate(sides, rounds, once) {
  const times = Object.fromEntries(sides.map((s) => [s, []]));
  for (let i = 0; i <= rounds; i++) {
    for (const side of sides) {
      const dt = await once(side, i);
      if (i > 0) times[side].push(dt);
    }
  }
  return times;
}

// Prints "label: large …, small …, ratio of minimums r (of medians m) (goal <= g) ok" (or
// "MISSED"); true when met.
// `offset` is a fixed wait inside every time, taken off before the figures.
function ratioLine(label, largeName, largeTimes, smallName, smallTimes, goal, offset = 0) {
  const large = largeTimes.map((x) => x - offset);
  const small = smallTimes.map((x) => x - offset);
  const a = minMedian(large);
  const b = minMedian(small);
  const ratio = a.min / Math.max(0.1, b.min);
  const byMedian = a.median / Math.max(0.1, b.median);
  const ok = ratio <= goal;
  console.log(`${label}: ${largeName} ${figures(large)}; ${smallName} ${figures(small)}; ` +
    `ratio of minimums ${ratio.toFixed(2)} (of medians ${byMedian.toFixed(2)}) (goal <= ${goal}) ` +
    (ok ? 'ok' : 'MISSED'));
  return ok;
}

// What a bench's rounds wait after each action, so that the page's debounced save runs outside
// the measurement.
const SAVE_SETTLE_MS = 300;
const settle = (page) => page.waitForTimeout(SAVE_SETTLE_MS);

// Stores one subject per size through the page's own store, then reloads the page so that its
// home page lists them; resolves to {size: subject id}.
async function seedSubjects(page, sizes, subjectOf) {
  const sids = {};
  for (const n of sizes) sids[n] = await h.seedSubject(page, subjectOf(n));
  await h.reload(page);
  return sids;
}

// Runs `measure(page, env)` in a fresh page of a fresh Chromium and exits: 1 when it resolves to
// false (a goal missed), when the page reported errors or when anything threw; else 0. What runs
// after the page, in further pages of the same browser, goes in `after(env)`, which also gives
// false for a miss.
function runInPage(measure, after) {
  const main = async () => {
    const env = await h.openBrowser();
    let failed = false;
    try {
      const t = await h.openPage(env);
      if ((await measure(t.page, env)) === false) failed = true;
      if (t.errors.length) { console.log('page errors: ' + t.errors.join('; ')); failed = true; }
      await t.close();
      if (after && (await after(env)) === false) failed = true;
    } finally {
      await env.close();
    }
    return failed ? 1 : 0;
  };
  main().then((code) => process.exit(code), (e) => { console.error(e); process.exit(1); });
}

module.exports = { h, f, median, ms, minMedian, figures, alternate, ratioLine, settle, seedSubjects, runInPage };
