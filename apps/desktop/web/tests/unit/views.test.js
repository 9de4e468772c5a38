'use strict';
// MirViews, the view registry: one owner per view name, tab and action, and the page's real view
// files registered together with an owner for every action their markup names.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, PAGE_ORDER, WEB_ROOT } = require('../helpers/page');

const registry = () => loadPage({ scripts: ['ui/views.js'], indexedDB: null }).MirViews;

test('a view name, a tab or an action defined twice throws and registers nothing of the second view', () => {
  const cases = [
    ['view name', { name: 'a', spec: {} }, /view "a" is defined twice/],
    ['action in another view', { name: 'b', spec: { actions: { go: () => {}, keep: () => {} } } },
      /action "go" is defined by both a and b/],
    ['tab in another view', { name: 'b', spec: { render: { ch: () => '' } } }, /tab "ch" is defined by both a and b/],
  ];
  for (const [name, second, message] of cases) {
    const views = registry();
    views.define('a', { render: { ch: () => 'a' }, actions: { go: () => 'a' } });
    assert.throws(() => views.define(second.name, second.spec), message, name);
    assert.deepEqual([...views.names()], ['a'], name);
    assert.equal(views.forTab('ch').render.ch(), 'a', name);
    assert.deepEqual(Object.keys(views.actions()), ['go'], name);
  }
});

test('the merged table, tab owners and hooks in definition order', () => {
  const views = registry();
  const calls = [];
  const a = views.define('a', { render: { home: () => 'home' }, actions: { x: () => 'ax' }, start: (ctx) => calls.push('a:' + ctx) });
  views.define('b', { actions: { y: () => 'by', z: () => 'bz' }, bind: () => calls.push('b:bind') });
  views.define('c', { start: (ctx) => calls.push('c:' + ctx) });
  const table = views.actions();
  assert.deepEqual(Object.keys(table).sort(), ['x', 'y', 'z']);
  assert.equal(table.y(), 'by');
  assert.equal(table.toString, undefined, 'no inherited names answer a click');
  assert.equal(views.forTab('home'), a);
  assert.equal(views.forTab('stats'), null);
  assert.equal(views.get('b').actions.z(), 'bz');
  assert.equal(views.get('nope'), null);
  views.start('ctx');
  views.each('bind');
  assert.deepEqual(calls, ['a:ctx', 'c:ctx', 'b:bind']);
});

// Every data-act name written in the page's markup and scripts, but the subject-card menu button
// that the click listener itself opens.
function markupActions() {
  const files = ['index.html', ...PAGE_ORDER.filter((s) => /^(ui|views)\//.test(s) && fs.existsSync(path.join(WEB_ROOT, s)))];
  const names = new Set();
  for (const f of files) {
    for (const m of fs.readFileSync(path.join(WEB_ROOT, f), 'utf8').matchAll(/data-act="([a-z0-9-]+)"/g)) names.add(m[1]);
  }
  names.delete('sc-menu');
  return [...names];
}

test('the page\'s view files register together and own every action their markup names', () => {
  const page = loadPage({ scripts: PAGE_ORDER.filter((s) => /^(ui|views)\//.test(s)), indexedDB: null });
  const table = page.MirViews.actions();
  const missing = markupActions().filter((n) => typeof table[n] !== 'function');
  assert.deepEqual(missing, []);
  for (const tab of ['home', 'guide', 'ch', 'case', 'learn', 'wrong', 'fav', 'review', 'plan', 'exam', 'stats']) {
    const owner = page.MirViews.forTab(tab);
    assert.ok(owner && typeof owner.crumbs[tab] === 'function', 'tab ' + tab + ' has a view with its crumbs');
  }
});
