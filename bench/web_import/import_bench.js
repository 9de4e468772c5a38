'use strict';
// The import of a learning-library package through `importLibraryInput` in Debian's Chromium:
// a package of 10,000 questions against one of 1,000 (goal <= 12x, no worse than linear), from
// the file map until the new subject is entered and laid out. Medians of interleaved runs.
// Prints the figures and exits 1 when the goal is missed.
const path = require('node:path');
const h = require(path.join(__dirname, '..', '..', 'apps', 'desktop', 'web', 'tests', 'e2e', 'harness'));
const f = require(path.join(__dirname, '..', '..', 'apps', 'desktop', 'web', 'tests', 'e2e', 'fixtures'));

const RUNS = 7;
const GOAL = 12;

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const ms = (x) => x.toFixed(1) + ' ms';

// One import in the page: the texts become bytes first (outside the measurement), then the time
// until the entered subject's first question has a layout.
function importOnce(page, files) {
  return page.evaluate(async (texts) => {
    const map = {};
    for (const k of Object.keys(texts)) map[k] = new TextEncoder().encode(texts[k]);
    const t0 = performance.now();
    await MirViews.get('import').importLibraryInput(map, 'bench');
    const q = document.querySelector('#viewCh .qcard .opt');
    if (!q) throw new Error('no question shown: ' + document.getElementById('toast').textContent);
    q.getBoundingClientRect();
    return performance.now() - t0;
  }, files);
}

async function main() {
  const env = await h.openBrowser();
  let failed = false;
  try {
    const t = await h.openPage(env);
    const { page } = t;
    const files = { 1000: f.libraryPackage(1000), 10000: f.libraryPackage(10000) };
    const times = { 1000: [], 10000: [] };
    for (let i = 0; i <= RUNS; i++) {
      for (const n of [1000, 10000]) {
        const dt = await importOnce(page, files[n]);
        if (i > 0) times[n].push(dt);
        await page.waitForTimeout(300); // the debounced save runs outside the measurement
      }
    }
    const small = median(times[1000]);
    const large = median(times[10000]);
    const ratio = large / small;
    console.log(`library import to the first question laid out: 10,000 questions ${ms(large)}, 1,000 questions ${ms(small)}, ` +
      `ratio ${ratio.toFixed(2)} (goal <= ${GOAL})`);
    if (!(ratio <= GOAL)) failed = true;
    if (t.errors.length) { console.log('page errors: ' + t.errors.join('; ')); failed = true; }
    await t.close();
  } finally {
    await env.close();
  }
  return failed ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => { console.error(e); process.exit(1); });
