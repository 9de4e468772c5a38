'use strict';
// The verdict every JavaScript bench prints, as bench/timing.h and bench/timing.py print it: a
// goal is judged on the median of the rounds' own pair ratios (the two sides of a round met the
// same moment of the machine), over an even number of rounds so that both running orders count
// alike, with the interquartile range beside it; a missed goal prints MISSED. machineLine() is
// every bench's first line: what the figures depend on.
const fs = require('node:fs');
const os = require('node:os');

// The round count made even.
const even = (rounds) => rounds + (rounds % 2);

// The value at fraction q of the sorted values, interpolated between neighbours.
function quantile(xs, q) {
  const s = xs.slice().sort((a, b) => a - b);
  if (!s.length) return NaN;
  const k = (s.length - 1) * q;
  const i = Math.floor(k);
  return s[i] + (s[Math.min(i + 1, s.length - 1)] - s[i]) * (k - i);
}

// A/B of each round.
const pairRatios = (a, b) => a.slice(0, Math.min(a.length, b.length)).map((x, i) => x / b[i]);

// {met, text} for a goal on pair ratios: "1.05 (IQR 0.98-1.10 of 12 rounds; goal <= 1.2)".
function verdict(ratios, goal, { atLeast = false, digits = 2 } = {}) {
  const m = quantile(ratios, 0.5);
  const met = atLeast ? m >= goal : m <= goal;
  const f = (x) => x.toFixed(digits);
  const iqr = `IQR ${f(quantile(ratios, 0.25))}-${f(quantile(ratios, 0.75))} of ${ratios.length} rounds`;
  return { met, median: m, text: `${f(m)} (${iqr}; goal ${atLeast ? '>=' : '<='} ${goal}${met ? '' : ', MISSED'})` };
}

// {met, text} for one figure against its goal: "212 ms (goal <= 250)".
function goal(value, bound, { atLeast = false, digits = 2, unit = '' } = {}) {
  const met = atLeast ? value >= bound : value <= bound;
  const text = `${value.toFixed(digits)}${unit} (goal ${atLeast ? '>=' : '<='} ${bound}${met ? '' : ', MISSED'})`;
  return { met, text };
}

// "machine: AMD EPYC, 8 threads; AVX2 yes, AVX-512 no, SHA extensions yes".
function machineLine() {
  let model = (os.cpus()[0] || {}).model || 'unknown processor';
  let flags = new Set();
  try {
    const info = fs.readFileSync('/proc/cpuinfo', 'utf8');
    const m = /^model name\s*:\s*(.*)$/m.exec(info);
    if (m) model = m[1].trim();
    const f = /^flags\s*:\s*(.*)$/m.exec(info);
    if (f) flags = new Set(f[1].trim().split(/\s+/));
  } catch (_) { /* not Linux: the model alone */ }
  const yes = (flag) => (flags.has(flag) ? 'yes' : 'no');
  return `machine: ${model}, ${os.cpus().length} threads; AVX2 ${yes('avx2')}, AVX-512 ${yes('avx512f')}, ` +
    `SHA extensions ${yes('sha_ni')}`;
}

module.exports = { even, quantile, pairRatios, verdict, goal, machineLine };
