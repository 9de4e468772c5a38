'use strict';
// app.js answers some clicks before the nearest data-act (FIRST_CLICKS: selector and action):
// every action that list names must be one the page's views register, or the click would only
// be reported as unknown.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, PAGE_ORDER, WEB_ROOT } = require('../helpers/page');

function firstClicks() {
  const src = fs.readFileSync(path.join(WEB_ROOT, 'app.js'), 'utf8');
  const m = /const FIRST_CLICKS = \[\n([\s\S]*?)\n {2}\];/.exec(src);
  assert.ok(m, 'app.js has its FIRST_CLICKS list');
  return Array.from(m[1].matchAll(/^ {4}\['([^']+)', '([a-z0-9-]+)'\],$/gm), (r) => [r[1], r[2]]);
}

test('every action of the first clicks is registered by a view', () => {
  const rows = firstClicks();
  assert.ok(rows.length >= 6, 'the list was read');
  const page = loadPage({ scripts: PAGE_ORDER.filter((s) => /^(ui|views)\//.test(s)), indexedDB: null });
  const table = page.MirViews.actions();
  assert.deepEqual(rows.filter(([, act]) => typeof table[act] !== 'function'), []);
});
