'use strict';
// The study plan's pure part. Registered twice: as is and under TZ=Europe/Berlin, where the
// last Sunday of March has 23 hours and the last Sunday of October 25.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');

const { MirPlan } = loadPage({ scripts: ['core/plan.js'] });

test('day keys and calendar arithmetic hold across daylight-saving changes', () => {
  if (process.env.TZ === 'Europe/Berlin') {
    // The zone is really in force: the October change day is 25 hours long.
    assert.equal(new Date(2026, 9, 26).getTime() - new Date(2026, 9, 25).getTime(), 25 * 3600000);
  }
  const shifts = [
    ['2026-10-24', 1, '2026-10-25'], ['2026-10-25', 1, '2026-10-26'], ['2026-10-20', 10, '2026-10-30'],
    ['2026-03-28', 1, '2026-03-29'], ['2026-03-29', 1, '2026-03-30'], ['2026-03-30', -2, '2026-03-28'],
    ['2026-12-31', 1, '2027-01-01'], ['2028-02-28', 1, '2028-02-29'], ['2026-01-01', 0, '2026-01-01'],
  ];
  for (const [key, n, want] of shifts) assert.equal(MirPlan.dayShift(key, n), want, key + ' ' + n);
  const between = [
    ['2026-10-24', '2026-10-27', 3], ['2026-03-28', '2026-03-31', 3], ['2026-10-25', '2026-10-26', 1],
    ['2026-03-29', '2026-03-30', 1], ['2026-10-27', '2026-10-24', -3], ['2026-01-01', '2027-01-01', 365],
  ];
  for (const [a, b, want] of between) assert.equal(MirPlan.daysBetween(a, b), want, a + '→' + b);
  // Late evening and just after midnight of the change day keep their local dates.
  assert.equal(MirPlan.dayKey(new Date(2026, 9, 25, 23, 59).getTime()), '2026-10-25');
  assert.equal(MirPlan.dayKey(new Date(2026, 2, 29, 0, 1).getTime()), '2026-03-29');
  assert.equal(MirPlan.dayKey(new Date(2026, 0, 5, 12).getTime()), '2026-01-05');
});

const CH = ['网络', '操作系统', '数据库'];
const O = { chNames: CH, start: '2026-10-24', exam: '2026-10-27' };
const day = (date, chapters, more) => ({ date, chapters, questions: 30, focus: '', ...more });

test('validate keeps the days inside the range with known chapters, sorted and unique', () => {
  const r = MirPlan.validate({ days: [
    day('2026-10-27', ['数据库']), // the exam day itself stays
    day('2026-10-23', ['网络']), // yesterday
    day('2026-10-28', ['网络']), // after the exam
    day(' 2026-10-25 ', ['第2章 网络', '操作系统', '网络']), // containment, duplicates once
    day('2026-10-25', ['数据库']), // second entry for a date
    day('2026-10-26', ['编译原理']), // no chapter matches
    day('2026/10/26', ['网络']),
    'not a day',
    day('2026-10-24', '操作系统'), // a single name
  ] }, O);
  assert.equal(r.ok, true);
  assert.deepEqual(plain(r.days.map((d) => [d.d, d.ch])), [
    ['2026-10-24', [1]], ['2026-10-25', [0, 1]], ['2026-10-27', [2]],
  ]);
  assert.ok(r.days.every((d) => d.skip === 0));
});

test('validate settles quotas and focus texts', () => {
  const cases = [[0, 20], ['abc', 20], [undefined, 20], [3, 5], [999, 200], [12.5, 13], ['40', 40], [-7, 5]];
  for (const [questions, want] of cases) {
    const r = MirPlan.validate({ days: [day('2026-10-24', ['网络'], { questions })] }, O);
    assert.equal(r.days[0].quota, want, String(questions));
  }
  const long = '重点'.repeat(40);
  const r = MirPlan.validate({ days: [day('2026-10-24', ['网络'], { focus: '  TCP\n握手\t\t与  挥手 ' }),
    day('2026-10-25', ['网络'], { focus: long })] }, O);
  assert.equal(r.days[0].focus, 'TCP 握手 与 挥手');
  assert.equal(r.days[1].focus, long.slice(0, 60));
});

test('validate names why an answer is refused', () => {
  const cases = [
    [null, O, 'AI 返回的内容里没有每日计划'],
    [{ plan: [] }, O, 'AI 返回的内容里没有每日计划'],
    [{ days: [] }, { ...O, start: '10/24' }, '考试日期或起始日期不合法'],
    [{ days: [] }, { ...O, exam: '2026-10-23' }, '考试日期不能早于今天'],
    [{ days: [day('2026-11-01', ['网络'])] }, O, 'AI 未返回可用的每日计划（日期或章节不匹配）'],
  ];
  for (const [raw, o, reason] of cases) assert.deepEqual(plain(MirPlan.validate(raw, o)), { ok: false, reason });
  // A bare list is taken as the days.
  assert.equal(MirPlan.validate([day('2026-10-24', ['网络'])], O).ok, true);
  // A name matching two chapters takes the first in bank order.
  const two = MirPlan.validate({ days: [day('2026-10-24', ['系统'])] }, { ...O, chNames: ['分布式系统', '操作系统'] });
  assert.deepEqual(plain(two.days[0].ch), [0]);
});

test('parseJSON reads fenced answers and needs an object', () => {
  assert.deepEqual(plain(MirPlan.parseJSON('```JSON\n{"days":[1]}\n```  \n')), { days: [1] });
  assert.deepEqual(plain(MirPlan.parseJSON('说明 {"a":{"b":2}} 完')), { a: { b: 2 } });
  for (const bad of ['[1, 2]', '{"days": [', '', null]) assert.equal(MirPlan.parseJSON(bad), null, String(bad));
  // A bare list of days yields its first day object at most, which holds no plan.
  const list = MirPlan.parseJSON('[{"date":"2026-10-24","chapters":["网络"]}]');
  assert.equal(MirPlan.validate(list, O).reason, 'AI 返回的内容里没有每日计划');
});

test('buildPrompt lists the chapters with counts and accuracy', () => {
  const p = MirPlan.buildPrompt({
    subject: '计算机网络', start: '2026-10-24', examDate: '2026-11-20', dailyMinutes: 90, goal: '冲刺', note: '周末多做',
    chapters: [{ name: '物理层', total: 12, acc: null }, { name: '数据链路层', total: 30, acc: 67 }],
  });
  assert.match(p.system, /备考计划助手/);
  assert.match(p.system, /只输出 JSON，不要代码块，不要解释/);
  assert.equal(p.user, ['学科：计算机网络', '今天：2026-10-24', '考试日期：2026-11-20', '每天可投入：90 分钟', '目标：冲刺',
    '章节列表：', '1. 物理层（12 题）', '2. 数据链路层（30 题，当前正确率 67%）', '补充要求：周末多做'].join('\n'));
  const bare = MirPlan.buildPrompt({ start: '2026-10-24', examDate: '2026-11-20', chapters: [] });
  assert.equal(bare.user, '学科：未命名\n今天：2026-10-24\n考试日期：2026-11-20\n每天可投入：60 分钟\n目标：掌握\n章节列表：\n（无章节）');
});

test('progressOf caps each day at its quota and counts skipped days as not done', () => {
  const byId = {};
  const ans = {};
  for (let i = 0; i < 30; i++) { byId['a' + i] = ['a' + i, 0, 0]; ans['a' + i] = 'A'; }
  for (let i = 0; i < 10; i++) byId['b' + i] = ['b' + i, 1, 0];
  ans.b0 = 'B';
  ans.b1 = null; // a cleared answer does not count
  const now = new Date(2026, 9, 25, 9).getTime();
  const plan = { days: [
    { d: '2026-10-24', ch: [0], quota: 20, skip: 0 },
    { d: '2026-10-25', ch: [0], quota: 20, skip: 1 },
    { d: '2026-10-26', ch: [1], quota: 10, skip: 0 },
    { d: '2026-10-27', ch: [0, 1], quota: 40, skip: 0 },
  ] };
  const r = MirPlan.progressOf(plan, { ans }, byId, now);
  assert.equal(r.totalQuota, 90);
  assert.equal(r.doneQuota, 20 + 20 + 1 + 31);
  assert.equal(r.doneDays, 1);
  assert.equal(r.totalDays, 4);
  assert.equal(r.today.d, '2026-10-25');
  assert.equal(MirPlan.progressOf({ days: [] }, { ans }, byId, now).today, null);
});
