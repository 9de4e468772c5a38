'use strict';
// What the browser benches share: the page harness and fixtures of the e2e tests, and the
// figures. Every bench times its sides in alternating rounds (the reference right beside what it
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

// Prints "label: large …, small …, ratio of minimums r (of medians m) (goal <= g)"; true when met.
// `offset` is a fixed wait inside every time, taken off before the figures.
function ratioLine(label, largeName, largeTimes, smallName, smallTimes, goal, offset = 0) {
  const large = largeTimes.map((x) => x - offset);
  const small = smallTimes.map((x) => x - offset);
  const a = minMedian(large);
  const b = minMedian(small);
  const ratio = a.min / Math.max(0.1, b.min);
  const byMedian = a.median / Math.max(0.1, b.median);
  console.log(`${label}: ${largeName} ${figures(large)}; ${smallName} ${figures(small)}; ` +
    `ratio of minimums ${ratio.toFixed(2)} (of medians ${byMedian.toFixed(2)}) (goal <= ${goal})`);
  return ratio <= goal;
}

module.exports = { h, f, median, ms, minMedian, figures, alternate, ratioLine };
