'use strict';
// Mock exam papers in Debian's Chromium: from the click that draws a paper until the open paper
// is laid out, 100 questions against 10 from the same 2,000-question bank (goal <= 3x).
// The sizes alternate run by run (bench/web/runner.js); minimum and median of each, the goal judged
// on the median of the rounds' pair ratios (bench/web/verdict.js).
// Prints the figures and exits 1 when the goal is missed.
const { f, alternate, ratioLine, settle, seedSubjects, runInPage } = require('../web/runner');

const RUNS = 15;
const GOAL = 3;
const SIZES = [10, 100];
const BANK_SIZE = 2000;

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

runInPage(async (page) => {
  const sids = await seedSubjects(page, [BANK_SIZE], (n) => f.largeSubject(n, 'benchexam'));
  await page.click(`.scard[data-k="${sids[BANK_SIZE]}"]`);
  await page.click('.tab[data-tab="exam"]');
  const times = await alternate(SIZES, RUNS, async (n) => {
    const dt = await drawOnce(page, n);
    await settle(page);
    return dt;
  });
  return ratioLine('draw and show a paper from a 2,000-question bank', '100 questions', times[100], '10 questions', times[10], GOAL);
});
