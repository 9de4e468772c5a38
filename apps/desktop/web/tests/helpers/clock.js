'use strict';
// A clock and timers under the test's control: advance(ms) moves time and runs what fell due.
function fakeClock(start = Date.UTC(2024, 0, 15, 9, 0, 0)) {
  let t = start;
  let seq = 0;
  const timers = new Map();
  return {
    now: () => t,
    setTimeout(f, ms) { const id = ++seq; timers.set(id, { at: t + ms, f }); return id; },
    clearTimeout(id) { timers.delete(id); },
    pending: () => timers.size,
    advance(ms) {
      const end = t + ms;
      for (;;) {
        const next = [...timers.entries()].filter(([, x]) => x.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!next) break;
        timers.delete(next[0]);
        t = next[1].at;
        next[1].f();
      }
      t = end;
    },
  };
}

module.exports = { fakeClock };
