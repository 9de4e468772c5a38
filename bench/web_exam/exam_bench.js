'use strict';
// Mock exam papers in Debian's Chromium: from the click that draws a paper until the open paper
// is laid out, 100 questions against 10 from the same 2,000-question bank (goal <= 3x).
// Medians of interleaved runs. Prints the figures and exits 1 when the goal is missed.
const { h, f, median, ms } = require('../web_ui/common');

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
    const times = { 10: [], 100: [] };
    for (let i = 0; i <= RUNS; i++) {
      for (const n of SIZES) {
        const dt = await drawOnce(page, n);
        if (i > 0) times[n].push(dt);
        await page.waitForTimeout(300); // the debounced save runs outside the measurement
      }
    }
    const small = median(times[10]);
    const large = median(times[100]);
    const ratio = large / small;
    console.log(`draw and show a paper from a 2,000-question bank: 100 questions ${ms(large)}, 10 questions ${ms(small)}, ` +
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
