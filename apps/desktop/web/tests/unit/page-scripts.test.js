'use strict';
// index.html's script tags: each names a file that exists or a module still to come, and the
// view files load after the registry and before the application script that starts them.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { PAGE_ORDER, MODULES_TO_COME, WEB_ROOT } = require('../helpers/page');

const exists = (rel) => fs.existsSync(path.join(WEB_ROOT, rel));

test('every script index.html names exists or is still to come, and no module to come exists yet', () => {
  assert.ok(PAGE_ORDER.length > 0 && PAGE_ORDER.includes('core/state.js'), 'the script tags were read');
  assert.deepEqual(PAGE_ORDER.filter((s) => !exists(s) && !MODULES_TO_COME.includes(s)), []);
  assert.deepEqual(MODULES_TO_COME.filter(exists), [], 'a module that exists is no longer to come');
  assert.deepEqual(MODULES_TO_COME.filter((s) => !PAGE_ORDER.includes(s)), [], 'every module to come has its tag');
  assert.equal(new Set(PAGE_ORDER).size, PAGE_ORDER.length, 'no script is loaded twice');
});

test('view files load after ui/views.js and before app.js, which comes last', () => {
  const at = (s) => PAGE_ORDER.indexOf(s);
  assert.equal(PAGE_ORDER[PAGE_ORDER.length - 1], 'app.js');
  const defining = PAGE_ORDER.filter((s) => exists(s) && s !== 'ui/views.js' &&
    fs.readFileSync(path.join(WEB_ROOT, s), 'utf8').includes('MirViews.define('));
  assert.ok(defining.length > 0);
  for (const s of defining) assert.ok(at(s) > at('ui/views.js'), s + ' loads after ui/views.js');
});
