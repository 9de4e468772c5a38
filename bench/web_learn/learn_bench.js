'use strict';
// The knowledge map in Debian's Chromium: a click on the learning tab until the map's panel is
// laid out, for a subject of 200 knowledge areas (each with its past-exam chapter, points,
// exam points and a diagram) against one of 20, in the same page (goal <= 3x). The sizes
// alternate run by run; minimum and median of each, the goal judged on the median of the rounds'
// pair ratios (bench/web/verdict.js). Prints the figures and exits 1 when the goal is missed.
const { f, alternate, ratioLine, settle, seedSubjects, runInPage } = require('../web/runner');

const RUNS = 15;
const GOAL = 3;
const SIZES = [20, 200];

// A subject of n areas, one past-exam chapter per area, as the agent lays its material out.
function areaSubject(n) {
  const chapters = [{ name: '第 1 章', sections: [{ name: '第 1 节', count: 1 }] }];
  const questions = [[400000000, 0, 0, '题干', '', ['<p>甲</p>', '<p>乙</p>', '<p>丙</p>', '<p>丁</p>'], 'A', '', '单选']];
  const bank = { chapters, questions, meta: { version: '1.0.0', total: 1, slug: 'areas' + n, title: '板块 ' + n } };
  const kb = {
    meta: { title: '板块 ' + n, slug: 'areas' + n },
    plates: [], kg: {}, cases: { pred: [], fill: [], ai: [], iot: [], plate: {} },
    rk: { overview: {}, chapters: [], caseTop: [], casePlate: {}, caseSecArr: [], essays: [], plateName: {} },
  };
  for (let i = 0; i < n; i++) {
    const id = 'a' + n + '-' + i;
    kb.plates.push({ id, name: '板块 ' + i, color: i % 2 ? '#4263eb' : '#0ca678' });
    kb.kg[id] = {
      lead: '第 ' + i + ' 个板块的导语，说明本板块的范围与重点。',
      points: Array.from({ length: 6 }, (_, k) => '**要点 ' + k + '**：板块 ' + i + ' 的第 ' + k + ' 条知识点。'),
      exam: ['考点甲 ' + i, '考点乙 ' + i],
      diagram: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 300 80"><rect x="4" y="4" width="292" height="72" rx="6" fill="#eef2ff"/>' +
        '<text x="20" y="44" font-size="16">板块 ' + i + '</text></svg>',
      diagramNote: '图注 ' + i,
    };
    kb.rk.chapters.push({ name: '第 ' + (i + 1) + ' 章', plate: id, kps: [['考点甲 ' + i, 3], ['考点乙 ' + i, 1]], total: 10, secs: 2, ch: 8, ca: 1, es: 1 });
  }
  return { name: '板块 ' + n, ...f.appFiles(bank, kb) };
}

function showLearn(page) {
  return page.evaluate(() => {
    const t0 = performance.now();
    document.querySelector('.tab[data-tab="learn"]').click();
    const panel = document.querySelector('#viewLearn .kg-panel');
    if (!panel) throw new Error('no knowledge map shown');
    panel.getBoundingClientRect();
    return performance.now() - t0;
  });
}

async function enter(page, sid) {
  if (await page.isVisible('#subjPill')) await page.click('#subjPill');
  await page.click(`.scard[data-k="${sid}"]`);
  await settle(page);
}

runInPage(async (page) => {
  const sids = await seedSubjects(page, SIZES, areaSubject);
  const times = await alternate(SIZES, RUNS, async (n) => {
    await enter(page, sids[n]);
    return showLearn(page);
  });
  return ratioLine('learning tab, knowledge map laid out', '200 areas', times[200], '20 areas', times[20], GOAL);
});
