'use strict';
// Waits for a condition the test can see, checked every few milliseconds; fails naming what did
// not happen. The bound only catches a hang: a loaded machine may take seconds for a write.
const assert = require('node:assert/strict');

async function until(cond, what, ms = 60000) {
  const end = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > end) assert.fail('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 5));
  }
}

module.exports = { until };
