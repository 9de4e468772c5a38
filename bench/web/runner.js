'use strict';
// What the browser benches share: the page harness and fixtures of the e2e tests, the run in one
// Chromium page, and the figures. Every bench times its sides in alternating rounds (the reference right beside what it
// is compared to, so both meet the same load), every other round in reverse order, prints each
// side's minimum and median, and judges its ratio on the median of the rounds' own pair ratios
// (bench/web/verdict.js).
const path = require('node:path');
const v = require('./verdict');

const E2E = path.join(__dirname, '..', '..', 'apps', 'desktop', 'web', 'tests', 'e2e');
const h = require(path.join(E2E, 'harness'));
const f = require(path.join(E2E, 'fixtures'));

const median = (xs) => v.quantile(xs, 0.5);
const ms = (x) => x.toFixed(2) + ' ms';
const minMedian = (xs) => ({ min: Math.min(...xs), median: median(xs) });
const figures = (xs) => { const s = minMedian(xs); return `min ${ms(s.min)}, median ${ms(s.median)}`; };

// Runs `once(side, round)` for every side in turn, `rounds` (made even) times after one warm-up
// round, every other round in reverse order; resolves to {side: [times]}, round by round.
async function alternate(sides, rounds, once) {
  const times = Object.fromEntries(sides.map((s) => [s, []]));
  const n = v.even(rounds);
  for (let i = 0; i <= n; i++) {
    for (const side of i % 2 ? sides : sides.slice().reverse()) {
      const dt = await once(side, i);
      if (i > 0) times[side].push(dt);
    }
  }
  return times;
}

// Prints "label: large …, small …, ratio 1.05 (IQR 0.98-1.10 of 12 rounds; goal <= 3)" (with
// ", MISSED" when missed); true when met. `offset` is a fixed wait inside every time, taken off
// before the figures; a side's time under 0.1 ms counts as 0.1 in a ratio.
function ratioLine(label, largeName, largeTimes, smallName, smallTimes, goal, offset = 0) {
  const large = largeTimes.map((x) => x - offset);
  const small = smallTimes.map((x) => x - offset);
  const r = v.verdict(v.pairRatios(large, small.map((x) => Math.max(0.1, x))), goal);
  console.log(`${label}: ${largeName} ${figures(large)}; ${smallName} ${figures(small)}; ratio ${r.text}`);
  return r.met;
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
    console.log(v.machineLine());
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
