'use strict';
// Ratios measured in one run: each side is timed in alternating rounds (every other round in
// reverse order), each round after a full collection (run with --expose-gc) so that no side pays
// for the other's garbage. Each side's minimum and median are shown; a goal is judged on the
// median of the rounds' pair ratios (bench/web/verdict.js).
const path = require('node:path');
const v = require('./verdict');
const { loadPage } = require(path.join(__dirname, '..', '..', 'apps', 'desktop', 'web', 'tests', 'helpers', 'page.js'));

const ROUNDS = 8;
const ROUND_MS = 150;
const LINEAR_GOAL = 120;
const SNAPSHOT_GOAL = 2;

// Mean time of one call, over as many calls as fit in ROUND_MS.
function timeOne(f) {
  let n = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  do {
    f();
    n++;
    elapsed = Number(process.hrtime.bigint() - start) / 1e6;
  } while (elapsed < ROUND_MS);
  return elapsed / n;
}

const median = (xs) => v.quantile(xs, 0.5);

// The minimum of each side's rounds, with the medians as `best(...).medians` and every round's
// times as `best(...).times`.
function best(pairs) {
  const times = pairs.map(() => []);
  for (let r = 0; r < ROUNDS; r++) {
    const order = pairs.map((_, i) => i);
    if (r % 2) order.reverse();
    for (const i of order) {
      if (global.gc) global.gc();
      times[i].push(timeOne(pairs[i]));
    }
  }
  const mins = times.map((xs) => Math.min(...xs));
  mins.medians = times.map(median);
  mins.times = times;
  return mins;
}

// A subject of n questions, ten to a section, five sections to a chapter.
function subject(sid, n) {
  const chapters = [];
  const questions = [];
  for (let i = 0; i < n; i++) {
    const ci = Math.floor(i / 50);
    const si = Math.floor(i / 10) % 5;
    if (!chapters[ci]) chapters[ci] = { name: '第' + (ci + 1) + '章', sections: [] };
    if (!chapters[ci].sections[si]) chapters[ci].sections[si] = { name: ci + 1 + '.' + (si + 1), count: 0 };
    chapters[ci].sections[si].count++;
    questions.push([100000000 + i, ci, si, '<p>题干 ' + i + ' 关于网络分层的描述哪一项正确？</p>', '',
      ['<p>甲</p>', '<p>乙</p>', '<p>丙</p>', '<p>丁</p>'], 'ABCD'[i % 4], '<p>解析 ' + i + '</p>', '单选']);
  }
  return { chapters, questions, meta: { sid, slug: sid, total: n } };
}

async function benchUseBank() {
  const w = loadPage();
  const S = w.MirCoreState.create();
  const rt = w.MirCore.createRuntime({ base: w.BANK, more: w.BANKS, kb: w.KB, S, edit: w.EDIT });
  rt.BANK_MORE.small = subject('small', 100);
  rt.BANK_MORE.large = subject('large', 10000);
  // An edited subject: the overlay is applied on every switch, so the bank is rebuilt too.
  for (const sid of ['small', 'large']) {
    await w.EDIT.load(sid);
    w.EDIT.chRename(sid, '0', '改名的第一章');
  }
  // useBank keeps nothing from an earlier call (the overlay, the index and the review back-fill
  // are all done again), so every timed call does the whole work of a first entry.
  const switches = best([() => rt.useBank('small'), () => rt.useBank('large')]);
  const [small, large] = switches;
  rt.useBank('large'); // the rounds may end on either side
  if (rt.TOTAL !== 10000 || rt.secQs[199][4].length !== 10) throw new Error('the large subject did not load');
  // The id table is built on the first lookup by id (a list, a focus set, opening a question):
  // entering a subject and then making that first lookup shows what the deferred table costs.
  const lastId = (n) => String(100000000 + n - 1);
  const lookup = (sid, n) => () => {
    rt.useBank(sid);
    if (rt.byId[lastId(n)] !== rt.Q[n - 1]) throw new Error('the id table missed a question');
  };
  const [lookupSmall, lookupLarge] = best([lookup('small', 100), lookup('large', 10000)]);
  // Reference: the engine's own cost of a fresh hash table of 10,000 question ids against one of
  // 100, which the index by id cannot avoid.
  const ids = (n) => rt.BANK_MORE[n === 100 ? 'small' : 'large'].questions.map((q) => q[0]);
  const fill = (list) => () => { const m = Object.create(null); for (const id of list) m[id] = id; return m; };
  const [tableSmall, tableLarge] = best([fill(ids(100)), fill(ids(10000))]);
  return {
    small, large, ratios: v.pairRatios(switches.times[1], switches.times[0]),
    tableRatio: tableLarge / tableSmall,
    lookupSmall, lookupLarge, lookupRatio: lookupLarge / lookupSmall,
  };
}

function benchSnapshot() {
  const w = loadPage();
  const ST = w.MirCoreState;
  const S = ST.create();
  const t0 = Date.UTC(2024, 0, 1);
  for (let i = 0; i < 10000; i++) {
    const id = String(100000000 + i);
    S.ans[id] = 'ABCD'[i % 4];
    S.srs[id] = w.MirCoreSrs.grade(null, i % 3 !== 0, t0 + i * 60000);
    ST.touch(S, 'ans', id, t0 + i * 60000);
  }
  const order = ['net', 'os'];
  let a = '';
  let b = '';
  const saves = best([
    () => { a = JSON.stringify(ST.snapshot(S, 'system', order)); },
    () => { b = JSON.stringify(S); },
  ]);
  const [snap, plainText] = saves;
  if (a.length < b.length * 0.9) throw new Error('the snapshot lost content');
  return { snap, plainText, ratios: v.pairRatios(saves.times[0], saves.times[1]), bytes: a.length };
}

(async () => {
  console.log(v.machineLine());
  const u = await benchUseBank();
  const s = benchSnapshot();
  const ru = v.verdict(u.ratios, LINEAR_GOAL, { digits: 1 });
  const rs = v.verdict(s.ratios, SNAPSHOT_GOAL);
  console.log(`useBank + buildIndex (edited subject): 100 questions ${u.small.toFixed(4)} ms, ` +
    `10000 questions ${u.large.toFixed(3)} ms (minimums), ratio ${ru.text}`);
  console.log(`  then the first lookup by id, which builds the id table: 100 questions ${u.lookupSmall.toFixed(4)} ms, ` +
    `10000 questions ${u.lookupLarge.toFixed(3)} ms, ratio ${u.lookupRatio.toFixed(1)}`);
  console.log(`  reference: a fresh id table of 10000 entries against one of 100, ratio ${u.tableRatio.toFixed(1)}`);
  console.log(`snapshot + JSON.stringify, 10000 answers and review records (${s.bytes} bytes): ` +
    `${s.snap.toFixed(3)} ms, plain JSON.stringify(S) ${s.plainText.toFixed(3)} ms, ` +
    `ratio ${rs.text}`);
  process.exit(ru.met && rs.met ? 0 : 1);
})().catch((e) => { console.error('bench_web_data: ' + (e && e.stack || e)); process.exit(1); });
