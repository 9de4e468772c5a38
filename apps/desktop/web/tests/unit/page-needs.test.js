'use strict';
// The "// Adds:" and "// Needs:" lines that open every page script, held against index.html's
// order and against what the code reads and defines, and the views' declarations of what they use
// of the page context and lend to it (tests/helpers/page-needs.js).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { WEB_ROOT } = require('../helpers/page');
const { checkFolder, checkPage, checkContext, PAGE_LATE } = require('../helpers/page-needs');

const CHECKER = path.join(WEB_ROOT, 'tests', 'helpers', 'page-needs.js');
const PLANTED = path.join(WEB_ROOT, 'tests', 'fixtures', 'page-needs');

test('every page script says what it adds and needs, and the page order gives it what it needs', () => {
  assert.deepEqual(checkFolder(WEB_ROOT, PAGE_LATE), []);
});

const head = (adds, needs) => `// Adds: ${adds}\n// Needs: ${needs}\n`;
// Code inside a function, so that its names stay local.
const wrap = (code) => '(function () {\n' + code + '\n})();\n';
// a.js adds MirA and the top-level DURABLE; b.js comes second.
const A = head('MirA, DURABLE', 'none') + '(function (root) { root.MirA = {}; })(window);\nconst DURABLE = {};\n';

test('planted pages: each fault is found and named, and harmless mentions pass', () => {
  const rows = [
    // [name, b.js, late list for b.js, expected faults]
    ['listed need', head('none', 'MirA') + 'window.MirA.x();', null, []],
    ['unlisted member of window', head('none', 'none') + 'window.MirA.x();', null,
      ['b.js: uses MirA (from a.js) without listing it in Needs']],
    ['unlisted bare name in a function', head('none', 'none') + wrap('function f() { return MirA.x; }'), null,
      ['b.js: uses MirA (from a.js) without listing it in Needs']],
    ['unlisted top-level const of a.js', head('none', 'none') + '(function () { DURABLE.blobRead("x"); })();', null,
      ['b.js: uses DURABLE (from a.js) without listing it in Needs']],
    ['unlisted read inside a template', head('none', 'none') + wrap('const t = () => `n=${root.MirA.n}`;'), null,
      ['b.js: uses MirA (from a.js) without listing it in Needs']],
    ['unlisted destructuring of window', head('none', 'none') + wrap('let A; ({ MirA: A } = window);'), null,
      ['b.js: uses MirA (from a.js) without listing it in Needs']],
    ['unlisted typeof look-up', head('none', 'none') + wrap('const has = () => typeof MirA !== "undefined";'), null,
      ['b.js: uses MirA (from a.js) without listing it in Needs']],
    ['mentions that are no use', head('none', 'none') + wrap([
      '// MirA in a comment', '/* window.MirA */', 'const s = "MirA" + \'window.MirA\' + `MirA`;',
      'const o = { MirA: 1, DURABLE() {} };', 'const r = /MirA/.test(s) ? app.MirA : x.DURABLE;',
    ].join('\n')), null, []],
    ['names of its own', head('none', 'none') + wrap('function g(DURABLE) { return DURABLE; }\nlet MirA = 2; MirA += 1;'),
      null, []],
    ['need of a later script', head('none', 'MirC') + 'window.MirC.x();', null,
      ['b.js: needs MirC, which no earlier script adds']],
    ['need nobody adds', head('none', 'MirZ'), null,
      ['b.js: needs MirZ, which no earlier script adds', 'b.js: needs MirZ but does not use it']],
    ['need it does not use', head('none', 'MirA') + 'const later = 1;', null,
      ['b.js: needs MirA but does not use it', 'b.js: defines the global later without listing it in Adds']],
    ['defined global not in Adds', head('none', 'none') + '(function (root) { root.MirB = 1; })(window);', null,
      ['b.js: defines the global MirB without listing it in Adds']],
    ['top-level function not in Adds', head('none', 'none') + 'function helper() {}', null,
      ['b.js: defines the global helper without listing it in Adds']],
    ['Adds that it does not add', head('MirB', 'none') + 'const local = 1;', null,
      ['b.js: defines the global local without listing it in Adds', 'b.js: lists MirB in Adds but neither defines nor extends it']],
    ['extending a needed global', head('MirA', 'MirA') + 'Object.assign(window.MirA, { y: 1 });', null, []],
    ['comparison is no definition', head('none', 'MirA') + 'if (window.MirA === undefined) throw 1;', null, []],
    ['no header', '/* b */\nwindow.MirA.x();', null,
      ['b.js: does not open with "// Adds: …" and "// Needs: …" lines', 'b.js: uses MirA (from a.js) without listing it in Needs']],
    ['header in the wrong order', '// Needs: MirA\n// Adds: none\nwindow.MirA.x();', null,
      ['b.js: does not open with "// Adds: …" and "// Needs: …" lines', 'b.js: uses MirA (from a.js) without listing it in Needs']],
    ['header not first', '/* b */\n' + head('none', 'MirA') + 'window.MirA.x();', null,
      ['b.js: does not open with "// Adds: …" and "// Needs: …" lines', 'b.js: uses MirA (from a.js) without listing it in Needs']],
    ['header with a loose list', head('none', 'MirA,MirC'), null,
      ['b.js: does not open with "// Adds: …" and "// Needs: …" lines']],
    ['late use of a later script, listed', head('none', 'none') + wrap('const c = () => window.MirC && window.MirC.x;'),
      { MirC: 'why' }, []],
    ['late use of a later script, not listed', head('none', 'none') + wrap('const c = () => window.MirC && window.MirC.x;'), null,
      ['b.js: uses MirC (from c.js) without listing it in Needs']],
    ['late list naming an earlier script', head('none', 'none') + wrap('const c = () => window.MirA;'), { MirA: 'why' },
      ['b.js: uses MirA (from a.js) without listing it in Needs']],
    ['late list naming an unused global', head('none', 'none'), { MirC: 'why' },
      ['b.js: is listed as using MirC late but does not use it']],
  ];
  const C = head('MirC', 'none') + 'window.MirC = {};\n';
  for (const [name, b, late, want] of rows) {
    const files = { 'a.js': A, 'b.js': b, 'c.js': C };
    const got = checkPage(['a.js', 'b.js', 'c.js'], (f) => files[f], late ? { 'b.js': late } : {});
    assert.deepEqual(got, want, name);
  }
});

test('planted views: the page context is read and lent only as each view declares', () => {
  // app.js's context: S, change, toast and pct.
  const APP = 'const app = { S, change, toast: sheets.toast, pct: (a, b) => a / b };\nMirViews.start(app);\n';
  // A view named name: its declaration lines, code, and a start that keeps the context as app.
  const view = (decl, code, start = 'start(ctx) { app = ctx; },') =>
    `(function () {\n  let app;\n  ${code}\n  MirViews.define('v', {\n    ${decl}\n    ${start}\n  });\n})();\n`;
  const helper = (decl) => view(decl + '\n    help,', 'function help() {}');
  const rows = [
    // [name, {file: source} besides app.js, app.js's source, expected faults]
    ['declared uses', { 'v.js': view("uses: ['S', 'change'],", 'const f = () => app.change.showTab(app.S.tab);') }, APP, []],
    ['a member of the context no view uses', { 'u.js': view("uses: ['S', 'change', 'toast'],", 'const f = () => app.change.x(app.S, app.toast);') }, APP,
      ['app.js: puts pct in the page context, which no view uses']],
    ['an undeclared use', { 'v.js': view("uses: ['S'],", 'const f = () => app.change.x(app.S);') }, APP,
      ['v.js: uses app.change without listing it in uses']],
    ['an undeclared member taken out of the context', {
      'v.js': view("uses: ['S'],", 'let S, RT;', 'start(ctx) { app = ctx; ({ S, RT } = ctx); },'),
    }, APP, ['v.js: uses app.RT without listing it in uses']],
    ['the start parameter read in start', { 'v.js': view("uses: [],", 'let $;', 'start(c) { $ = c.toast; },') }, APP,
      ['v.js: uses app.toast without listing it in uses']],
    ['a listed member it does not read', { 'v.js': view("uses: ['S', 'pct'],", 'const f = () => app.S;') }, APP,
      ['v.js: lists pct in uses but does not use it']],
    ['no declaration', { 'v.js': view('', 'const f = () => app.S;') }, APP, [
      'v.js: its MirViews.define says nothing of what it uses of the page context (uses: [...])',
      'v.js: uses app.S without listing it in uses',
    ]],
    ['a used member nobody has', { 'v.js': view("uses: ['ghost'],", 'const f = () => app.ghost();') }, APP,
      ['v.js: uses app.ghost, which neither app.js nor any view lends']],
    ['a member lent by another view', {
      'v.js': view("uses: ['help'],", 'const f = () => app.help();'), 'w.js': helper("uses: [],\n    lends: ['help'],"),
    }, APP, []],
    ['a lent member nobody uses', { 'w.js': helper("uses: [],\n    lends: ['help'],") }, APP,
      ['w.js: lends help, which no view uses']],
    ['a member lent twice', {
      'v.js': view("uses: ['help'],", 'const f = () => app.help();'), 'w.js': helper("uses: [],\n    lends: ['help'],"),
      'x.js': helper("uses: [],\n    lends: ['help'],"),
    }, APP, ['x.js: lends help, which w.js lends too']],
    ['a lent member app.js sets already', {
      'v.js': view("uses: ['toast'],", 'const f = () => app.toast();'), 'w.js': helper("uses: [],\n    lends: ['toast'],"),
    }, APP, ['w.js: lends toast, which app.js already sets']],
    ['a member set by hand in a view', { 'v.js': view("uses: ['S', 'extra'],", 'const f = () => { app.extra = app.S; };') }, APP, [
      'v.js: uses app.extra, which neither app.js nor any view lends',
      'v.js: sets app.extra by hand; a member for the others belongs in lends',
    ]],
    ['members set by hand in app.js', {}, APP + 'app.late = 1;\nObject.assign(app, { more: 1 });\n', [
      'app.js: sets app.late outside its context literal; a view lends it by declaring it in lends',
      'app.js: sets members with Object.assign(app, …) outside its context literal; a view lends it by declaring it in lends',
    ]],
  ];
  // Unless a row plants a u.js of its own, this one reads every member of app.js's context.
  const USER = view("uses: ['change', 'pct', 'S', 'toast'],", 'const u = () => [app.S, app.change, app.toast, app.pct];');
  for (const [name, views, app, want] of rows) {
    const list = Object.entries({ 'u.js': USER, ...views }).map(([file, src]) => ({ name: file, src }));
    assert.deepEqual(checkContext(list, { name: 'app.js', src: app }), want, name);
  }
});

test('as a program the checker fails on the planted folder and names the fault', () => {
  const run = spawnSync(process.execPath, [CHECKER, PLANTED], { encoding: 'utf8' });
  assert.equal(run.status, 1, run.stderr);
  assert.equal(run.stderr, 'b.js: uses MirA (from a.js) without listing it in Needs\n');
  const page = spawnSync(process.execPath, [CHECKER], { encoding: 'utf8' });
  assert.equal(page.status, 0, page.stderr);
});

test('as a program the checker fails on a planted page whose view reads an undeclared context member', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'page-context-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const files = {
    'index.html': '<script src="views.js"></script><script src="v.js"></script><script src="app.js"></script>\n',
    'views.js': '// Adds: MirViews\n// Needs: none\n(function (root) { root.MirViews = {}; })(window);\n',
    'v.js': "// Adds: none\n// Needs: MirViews\n(function () {\n  let app;\n  MirViews.define('v', {\n    uses: ['S'],\n" +
      '    start(ctx) { app = ctx; },\n    actions: { go: () => app.toast(app.S) },\n  });\n})();\n',
    'app.js': '// Adds: none\n// Needs: MirViews\n(function () {\n  const app = { S: {}, toast: () => {} };\n  MirViews.start(app);\n})();\n',
  };
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  const run = spawnSync(process.execPath, [CHECKER, dir], { encoding: 'utf8' });
  assert.equal(run.status, 1, run.stderr);
  assert.equal(run.stderr, 'v.js: uses app.toast without listing it in uses\n');
});
