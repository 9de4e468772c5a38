// Adds: MirCoreSrs
// Needs: none
/* MirCoreSrs: spaced repetition by a simplified Leitner system. A right answer moves a question
 * up one box, a wrong one back to box 0; each box has a fixed gap in days. Dates are calendar
 * days in the device's local time zone, written YYYY-MM-DD so that text order is date order. */
(function (root) {
  'use strict';

  const GAPS = [0, 1, 2, 4, 7, 15, 30, 90];
  const TOP_BOX = GAPS.length - 1;
  const MASTERED_BOX = 5;
  const DEFAULT_WINDOW = 7;

  const pad = (n) => (n < 10 ? '0' : '') + n;
  const timeOf = (ts) => (ts === undefined || ts === null ? Date.now() : ts);

  function dayKey(ts) {
    const d = new Date(timeOf(ts));
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate());
  }

  // Local midnight n calendar days away. Built from the date parts, not by adding n × 24 h, so
  // a day of 23 or 25 hours (a daylight-saving change) keeps its date.
  function dayShift(ts, n) {
    const d = new Date(timeOf(ts));
    return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n).getTime();
  }

  const int32 = (v) => Number(v) | 0;
  const hasDue = (rec) => !!rec && typeof rec === 'object' && typeof rec.d === 'string';
  const recOf = (srs, id) => (srs && Object.prototype.hasOwnProperty.call(srs, id) ? srs[id] : undefined);

  function grade(prev, correct, now) {
    const at = timeOf(now);
    const prevBox = Math.min(TOP_BOX, Math.max(0, int32(prev && prev.b)));
    const box = correct ? Math.min(TOP_BOX, prevBox + 1) : 0;
    return { b: box, d: dayKey(dayShift(at, GAPS[box])), t: at, n: int32(prev && prev.n) + 1 };
  }

  function isDue(rec, now) {
    return hasDue(rec) && rec.d <= dayKey(now);
  }

  function dueIds(srs, ids, now) {
    const today = dayKey(now);
    return (ids || []).filter((id) => {
      const rec = recOf(srs, id);
      return hasDue(rec) && rec.d <= today;
    });
  }

  // The number of due records whose id `has` accepts. It walks the records, not the bank: a
  // learner has records for the questions answered, a fraction of a large bank, and the count is
  // made on every render.
  function dueCount(srs, has, now) {
    if (!srs || typeof srs !== 'object') return 0;
    const today = dayKey(now);
    let n = 0;
    for (const id of Object.keys(srs)) {
      const rec = srs[id];
      if (hasDue(rec) && rec.d <= today && has(id)) n++;
    }
    return n;
  }

  function summary(srs, ids, now) {
    const today = dayKey(now);
    const out = { due: 0, later: 0, mastered: 0, planned: 0, total: 0 };
    for (const id of ids || []) {
      out.total++;
      const rec = recOf(srs, id);
      if (!hasDue(rec)) continue;
      out.planned++;
      if (rec.d <= today) out.due++; else out.later++;
      if (int32(rec.b) >= MASTERED_BOX) out.mastered++;
    }
    return out;
  }

  function windowSize(days) {
    const n = int32(days) || DEFAULT_WINDOW;
    return Math.max(1, n);
  }

  function upcoming(srs, ids, days, now) {
    const n = windowSize(days);
    const at = timeOf(now);
    const list = [];
    const slot = new Map();
    for (let i = 0; i < n; i++) {
      const entry = { key: dayKey(dayShift(at, i)), count: 0 };
      list.push(entry);
      slot.set(entry.key, entry);
    }
    const today = list[0];
    for (const id of ids || []) {
      const rec = recOf(srs, id);
      if (!hasDue(rec)) continue;
      const hit = slot.get(rec.d);
      if (hit) hit.count++;
      else if (rec.d < today.key) today.count++;
    }
    return list;
  }

  function activeDays(tsMap) {
    const days = new Set();
    for (const v of Object.values(tsMap || {})) {
      if (typeof v === 'number' && v !== 0 && Number.isFinite(v)) days.add(dayKey(v));
    }
    return days;
  }

  function streak(tsMap, now) {
    const days = activeDays(tsMap);
    if (!days.size) return 0;
    const at = timeOf(now);
    let back = days.has(dayKey(at)) ? 0 : 1;
    let count = 0;
    while (days.has(dayKey(dayShift(at, -back)))) { count++; back++; }
    return count;
  }

  function activity(tsMap, days, now) {
    const n = windowSize(days);
    const at = timeOf(now);
    const list = [];
    const slot = new Map();
    for (let i = n - 1; i >= 0; i--) {
      const entry = { key: dayKey(dayShift(at, -i)), count: 0 };
      list.push(entry);
      slot.set(entry.key, entry);
    }
    for (const v of Object.values(tsMap || {})) {
      if (typeof v !== 'number' || v === 0 || !Number.isFinite(v)) continue;
      const hit = slot.get(dayKey(v));
      if (hit) hit.count++;
    }
    return list;
  }

  root.MirCoreSrs = { GAPS, dayKey, grade, isDue, dueIds, dueCount, summary, upcoming, streak, activity };
})(typeof window !== 'undefined' ? window : globalThis);
