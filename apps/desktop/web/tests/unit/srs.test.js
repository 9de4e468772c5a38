'use strict';
// Every time here is a local wall-clock time, so the cases hold in any zone. CTest runs this
// file twice: in the machine's zone and with TZ=Europe/Berlin, where the night of 26/27 October
// 2024 has 25 hours and day arithmetic by 24-hour steps goes wrong.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');

const { MirCoreSrs: SRS } = loadPage();
const at = (y, mo, d, h = 12, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const HOUR = 3600 * 1000;

test('the Berlin run really is in Europe/Berlin', { skip: process.env.TZ !== 'Europe/Berlin' && 'TZ is not Europe/Berlin' }, () => {
  assert.equal(at(2024, 10, 28, 0) - at(2024, 10, 27, 0), 25 * HOUR);
});

test('dayKey writes the local date', () => {
  assert.equal(SRS.dayKey(at(2024, 1, 5, 0, 0)), '2024-01-05');
  assert.equal(SRS.dayKey(at(2024, 12, 31, 23, 59)), '2024-12-31');
});

test('grade moves the box and sets the due day', () => {
  const t = at(2024, 3, 10, 15);
  const cases = [
    { name: 'first right answer', prev: null, ok: true, want: { b: 1, d: '2024-03-11', n: 1 } },
    { name: 'first wrong answer', prev: null, ok: false, want: { b: 0, d: '2024-03-10', n: 1 } },
    { name: 'box 7 right stays at 7', prev: { b: 7, n: 9 }, ok: true, want: { b: 7, d: '2024-06-08', n: 10 } },
    { name: 'box 7 wrong drops to 0', prev: { b: 7, n: 9 }, ok: false, want: { b: 0, d: '2024-03-10', n: 10 } },
    { name: 'box given as text', prev: { b: '3', n: 3 }, ok: true, want: { b: 4, d: '2024-03-17', n: 4 } },
    { name: 'fractional box is cut', prev: { b: 2.9, n: 1 }, ok: true, want: { b: 3, d: '2024-03-14', n: 2 } },
    { name: 'box beyond the last is clamped', prev: { b: 99, n: 1 }, ok: true, want: { b: 7, d: '2024-06-08', n: 2 } },
    { name: 'negative box counts as 0', prev: { b: -4, n: 1 }, ok: true, want: { b: 1, d: '2024-03-11', n: 2 } },
    { name: 'box that is no number', prev: { b: 'x', n: 'y' }, ok: true, want: { b: 1, d: '2024-03-11', n: 1 } },
  ];
  for (const c of cases) {
    assert.deepEqual(plain(SRS.grade(c.prev, c.ok, t)), { ...c.want, t }, c.name);
  }
});

// Each box's gap, climbing from box 0 by right answers: the days are written out here, not read
// from GAPS, so a changed gap in any box fails.
test('every box waits its own gap: 1, 2, 4, 7, 15, 30 and 90 days', () => {
  const t = at(2024, 1, 1, 9);
  const cases = [
    { from: 0, box: 1, d: '2024-01-02' },
    { from: 1, box: 2, d: '2024-01-03' },
    { from: 2, box: 3, d: '2024-01-05' },
    { from: 3, box: 4, d: '2024-01-08' },
    { from: 4, box: 5, d: '2024-01-16' },
    { from: 5, box: 6, d: '2024-01-31' },
    { from: 6, box: 7, d: '2024-03-31' },
    { from: 7, box: 7, d: '2024-03-31' },
  ];
  for (const c of cases) {
    const r = SRS.grade({ b: c.from, n: 0 }, true, t);
    assert.deepEqual([r.b, r.d], [c.box, c.d], `right answer in box ${c.from}`);
  }
});

test('due days are calendar days, across a daylight-saving change and around midnight', () => {
  const cases = [
    { name: '23:59 right', t: at(2024, 1, 15, 23, 59), ok: true, d: '2024-01-16' },
    { name: '00:01 next day right', t: at(2024, 1, 16, 0, 1), ok: true, d: '2024-01-17' },
    { name: '23:59 wrong', t: at(2024, 1, 15, 23, 59), ok: false, d: '2024-01-15' },
    { name: '00:01 next day wrong', t: at(2024, 1, 16, 0, 1), ok: false, d: '2024-01-16' },
    { name: 'just after midnight on the 25-hour day', t: at(2024, 10, 27, 0, 30), ok: true, d: '2024-10-28' },
    { name: 'late on the 25-hour day', t: at(2024, 10, 27, 23, 30), ok: true, d: '2024-10-28' },
    { name: 'the evening before it, box 2', t: at(2024, 10, 26, 23, 30), ok: true, prev: { b: 1 }, d: '2024-10-28' },
    { name: 'ninety days over the change', t: at(2024, 9, 1, 0, 30), ok: true, prev: { b: 7 }, d: '2024-11-30' },
  ];
  for (const c of cases) assert.equal(SRS.grade(c.prev || null, c.ok, c.t).d, c.d, c.name);
});

test('isDue and dueIds', () => {
  const now = at(2024, 5, 20, 9);
  const srs = JSON.parse('{"a":{"d":"2024-05-19"},"b":{"d":"2024-05-20"},"c":{"d":"2024-05-21"},"d":{"d":20240519},"e":null}');
  const cases = [['a', true], ['b', true], ['c', false], ['d', false], ['e', false], ['none', false]];
  for (const [id, want] of cases) assert.equal(SRS.isDue(srs[id], now), want, id);
  assert.deepEqual(plain(SRS.dueIds(srs, ['c', 'b', 'x', 'a', 'd'], now)), ['b', 'a'], 'in the given order');
  // The count agrees with the list for the ids of any bank, records of other banks left out.
  for (const ids of [['c', 'b', 'x', 'a', 'd'], ['a'], [], ['c', 'd', 'e']]) {
    assert.equal(SRS.dueCount(srs, (id) => ids.includes(id), now), SRS.dueIds(srs, ids, now).length, ids.join());
  }
  assert.equal(SRS.dueCount(null, () => true, now), 0);
});

test('summary counts due, later, mastered, planned and total', () => {
  const srs = {
    a: { b: 5, d: '2024-05-20' }, b: { b: '6', d: '2024-06-01' }, c: { b: 1, d: '2024-05-01' },
    d: { b: 7, d: 5 }, e: { b: 0 },
  };
  assert.deepEqual(plain(SRS.summary(srs, ['a', 'b', 'c', 'd', 'e', 'f'], at(2024, 5, 20))),
    { due: 2, later: 1, mastered: 2, planned: 3, total: 6 });
});

test('upcoming counts due days in the window and overdue ones today', () => {
  const now = at(2024, 5, 20);
  const srs = {
    over: { d: '2024-05-01' }, today: { d: '2024-05-20' }, t1: { d: '2024-05-21' }, t2: { d: '2024-05-21' },
    last: { d: '2024-05-26' }, beyond: { d: '2024-05-27' }, bad: { d: null },
  };
  const ids = Object.keys(srs);
  const counts = (days) => plain(SRS.upcoming(srs, ids, days, now)).map((e) => e.key.slice(8) + ':' + e.count);
  assert.deepEqual(counts(7), ['20:2', '21:2', '22:0', '23:0', '24:0', '25:0', '26:1']);
  assert.deepEqual(counts(0), counts(7), 'days 0 means 7');
  assert.deepEqual(counts(undefined), counts(7));
  assert.deepEqual(counts(-5), ['20:2'], 'at least one day, which holds the overdue ones');
  assert.deepEqual(counts(2.7), ['20:2', '21:2']);
});

test('upcoming, activity and streak step by calendar days over the 25-hour day', () => {
  const keys = (list) => plain(list).map((e) => e.key);
  assert.deepEqual(keys(SRS.upcoming({}, [], 7, at(2024, 10, 27, 0, 30))),
    ['2024-10-27', '2024-10-28', '2024-10-29', '2024-10-30', '2024-10-31', '2024-11-01', '2024-11-02']);
  assert.deepEqual(keys(SRS.activity({}, 3, at(2024, 10, 27, 23, 30))), ['2024-10-25', '2024-10-26', '2024-10-27']);
  const ts = { a: at(2024, 10, 26, 10), b: at(2024, 10, 27, 0, 30), c: at(2024, 10, 28, 23, 30) };
  assert.equal(SRS.streak(ts, at(2024, 10, 28, 23, 45)), 3);
});

test('streak counts back from today, or from yesterday', () => {
  const now = at(2024, 5, 20, 18);
  const day = (n, h = 10) => at(2024, 5, 20 + n, h);
  const cases = [
    { name: 'nothing', ts: {}, want: 0 },
    { name: 'today only', ts: { a: day(0) }, want: 1 },
    { name: 'yesterday and the two days before', ts: { a: day(-1), b: day(-2), c: day(-3, 23) }, want: 3 },
    { name: 'today and yesterday, a gap, then more', ts: { a: day(0), b: day(-1), c: day(-3) }, want: 2 },
    { name: 'neither today nor yesterday', ts: { a: day(-2), b: day(-3) }, want: 0 },
    { name: 'zero and non-number values', ts: { a: 0, b: 'x', c: null, d: day(-1) }, want: 1 },
  ];
  for (const c of cases) assert.equal(SRS.streak(c.ts, now), c.want, c.name);
});

test('activity counts each time on its day, oldest day first', () => {
  const now = at(2024, 5, 20, 8);
  const ts = {
    a: at(2024, 5, 20, 7), b: at(2024, 5, 19, 23, 59), c: at(2024, 5, 19, 0, 1), d: at(2024, 5, 14, 12),
    e: at(2024, 5, 13, 12), f: 0, g: '1716000000000',
  };
  assert.deepEqual(plain(SRS.activity(ts, 7, now)).map((e) => e.key.slice(8) + ':' + e.count),
    ['14:1', '15:0', '16:0', '17:0', '18:0', '19:2', '20:1']);
  assert.equal(SRS.activity(ts, 0, now).length, 7);
  assert.equal(SRS.activity(ts, -1, now).length, 1);
});
