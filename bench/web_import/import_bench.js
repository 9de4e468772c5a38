'use strict';
// The import of a learning-library package through `importLibraryInput` in Debian's Chromium:
// a package of 10,000 questions against one of 1,000 (goal <= 12x, no worse than linear), from
// the file map until the new subject is entered and laid out. The sizes alternate run by run;
// minimum and median of each, the goal judged on the median of the rounds' pair ratios
// (bench/web/verdict.js). Prints the figures and exits 1 when the goal is missed.
const { f, alternate, ratioLine, settle, runInPage } = require('../web/runner');

const RUNS = 7;
const GOAL = 12;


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

runInPage(async (page) => {
  const files = { 1000: f.libraryPackage(1000), 10000: f.libraryPackage(10000) };
  const times = await alternate([1000, 10000], RUNS, async (n) => {
    const dt = await importOnce(page, files[n]);
    await settle(page);
    return dt;
  });
  return ratioLine('library import to the first question laid out', '10,000 questions', times[10000], '1,000 questions', times[1000], GOAL);
});
