'use strict';
// The tutor's offline answer in Debian's Chromium, a 10,000-question subject against a
// 1,000-question one in the same page: from submitting a question to the answer drawn in the
// panel. The ranking documents are built in idle slices after the subject is entered; the
// first question is asked a moment later (as a person would), then more. Goals: ratio
// 10,000 : 1,000 <= 12 for both, and under 50 ms per question on 10,000.
// The sizes alternate run by run (bench/web/runner.js); minimum and median of each, the goal judged
// on the median of the rounds' pair ratios (bench/web/verdict.js).
// Prints the figures and exits 1 when a goal is missed.
const { f, median, alternate, ratioLine, settle, seedSubjects, runInPage } = require('../web/runner');
const v = require('../web/verdict');

const RUNS = 9;
const ASKS = 5;
const RATIO_GOAL = 12;
const PER_QUESTION_MS = 50;
const IDLE_MS = 1500;


// Submits one question in the open panel; time until its answer is in the log and laid out.
function askOnce(page, q) {
  return page.evaluate((text) => {
    const log = document.getElementById('aiLog');
    const before = log.children.length;
    const input = document.getElementById('aiText');
    input.value = text;
    const t0 = performance.now();
    document.getElementById('aiForm').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    if (log.children.length < before + 2) throw new Error('no answer drawn');
    log.getBoundingClientRect();
    return performance.now() - t0;
  }, q);
}

runInPage(async (page) => {
  const sids = await seedSubjects(page, [1000, 10000], (n) => f.largeSubject(n, 'tutor' + n));
  const later = { 1000: [], 10000: [] };
  const first = await alternate([1000, 10000], RUNS, async (n, i) => {
    // Entering a subject again after another one rebuilds its documents.
    await page.click(`.scard[data-k="${sids[n]}"]`);
    await page.waitForSelector('#viewCh .qcard');
    await page.waitForTimeout(IDLE_MS);
    await page.click('#viewCh .qcard [data-act="ai"]');
    const a = await askOnce(page, '关于协议第 ' + i + ' 条的说法哪个正确');
    const rest = [];
    for (let k = 0; k < ASKS; k++) rest.push(await askOnce(page, '协议 选项甲 ' + (i * ASKS + k) + ' 解析'));
    if (i > 0) later[n].push(median(rest));
    await page.click('#aiPanel [data-act="ai-clear"]');
    await page.click('#aiPanel [data-close-ai].icon-btn');
    await page.click('#subjPill');
    await settle(page);
    return a;
  });
  let met = true;
  for (const [kind, m] of [['first question', first], ['later questions', later]]) {
    if (!ratioLine(`tutor offline answer (${kind})`, '10,000 questions', m[10000], '1,000 questions', m[1000], RATIO_GOAL)) met = false;
    const large = v.verdict(m[10000], PER_QUESTION_MS, { digits: 1 });
    console.log(`  10,000 questions, median of the rounds: ${large.text} ms`);
    if (!large.met) met = false;
  }
  return met;
});
