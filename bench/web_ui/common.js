'use strict';
// What the browser benches share: the page harness and fixtures of the e2e tests, medians and
// millisecond figures.
const path = require('node:path');

const E2E = path.join(__dirname, '..', '..', 'apps', 'desktop', 'web', 'tests', 'e2e');
const h = require(path.join(E2E, 'harness'));
const f = require(path.join(E2E, 'fixtures'));

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const ms = (x) => x.toFixed(2) + ' ms';

module.exports = { h, f, median, ms };
