'use strict';
// Mock exam papers in Debian's Chromium: from the click that draws a paper until the open paper
// is laid out, 100 questions against 10 from the same 2,000-question bank (goal <= 3x).
// The sizes alternate run by run; minimum and median of each, the goal judged on the minimums.
// Prints the figures and exits 1 when the goal is missed.
const { h, f, alternate, ratioLine } = require('../web/runner');

const RUNS = 15;
const GOAL = 3;
const SIZES = [10, 100];

// Draws through the page's own form and its 生成考卷 button; time until the paper's last
// question has a layout.
function drawOnce(page, count) {
  return page.evaluate((n) => {
    document.querySelector('#viewExam [data-act="exam-new"]').click();
    document.getElementById('exCount').value = String(n);
    const t0 = performance.now();
    document.querySelector('#sheetBody [data-act="exam-gen"]').click();
    const qs = document.querySelectorAll('#viewExam .ex-q');
    if (qs.length !== n) throw new Error('the paper shows ' + qs.length + ' questions, not ' + n);
    qs[qs.length - 1].getBoundingClientRect();
    const dt = performance.now() - t0;
    document.querySelector('#viewExam [data-act="exam-close"]').click();
    return dt;
  }, count);
}

async function main() {
  const env = await h.openBrowser();
  let failed = false;
  try {
    const t = await h.openPage(env);
    const { page } = t;
    const sid = await h.seedSubject(page, f.largeSubject(2000, 'benchexam'));
    await h.reload(page);
    await page.click(`.scard[data-k="${sid}"]`);
    await page.click('.tab[data-tab="exam"]');
    const times = await alternate(SIZES, RUNS, async (n) => {
      const dt = await drawOnce(page, n);
      await page.waitForTimeout(300); // the debounced save runs outside the measurement
      return dt;
    });
    if (!ratioLine('draw and show a paper from a 2,000-question bank', '100 questions', times[100], '10 questions', times[10], GOAL)) failed = true;
    if (t.errors.length) { console.log('page errors: ' + t.errors.join('; ')); failed = true; }
    await t.close();
  } finally {
    await env.close();
  }
  return failed ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => { console.error(e); process.exit(1); });
