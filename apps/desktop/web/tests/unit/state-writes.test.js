'use strict';
// The views change the study state only through its named operations: the checker of direct
// writes (tests/helpers/state-writes.js) over the page, over planted sources and over a planted
// folder.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { WEB_ROOT } = require('../helpers/page');
const { stateWrites, checkViews } = require('../helpers/state-writes');

const CHECKER = path.join(WEB_ROOT, 'tests', 'helpers', 'state-writes.js');

test('no view file and not app.js writes the study state itself', () => {
  assert.deepEqual(checkViews(WEB_ROOT), []);
});

test('planted sources: every form of a direct write is found, reads and own names are not', () => {
  const rows = [
    // [name, source, expected finds as "line: what"]
    ['assignment', 'S.tab = "home";', ['1: assigns S.tab']],
    ['through the context', 'app.S.ai = {};', ['1: assigns S.ai']],
    ['nested member', 'S.focus.qid = id;', ['1: assigns S.focus.qid']],
    ['computed member', 'S.ans[id] = "A";', ['1: assigns S.ans[…]']],
    ['compound assignments', 'S.qi += 1;\nS.kg ||= "x";\nS.rkMode ??= "";', ['1: assigns S.qi', '2: assigns S.kg', '3: assigns S.rkMode']],
    ['steps', 'S.qi++;\n--S.ci;', ['1: steps S.qi', '2: steps S.ci']],
    ['delete', 'delete S.fav[id];', ['1: deletes S.fav[…]']],
    ['mutating methods', 'S.hidden.push(sid);\nS.order.splice(0, 1);\nS.hidden.sort();',
      ['1: calls S.hidden.push', '2: calls S.order.splice', '3: calls S.hidden.sort']],
    ['calls that write their first argument', 'Object.assign(S.ai, c);\nput(S.open, k, 1);\napp.put(S.fav, id, 1);\nObject.assign(S, d);',
      ['1: hands S.ai to assign', '2: hands S.open to put', '3: hands S.fav to put', '4: hands S to assign']],
    ['through a name bound to a path', 'const e = S.exam[sid];\ne.length = 0;\ne.push(p);',
      ['2: assigns e.length', '3: calls e.push']],
    ['through what own() reads', 'const rec = app.own(S.plan, sid) || {};\nrec.days = [];', ['2: assigns rec.days']],
    ['a name bound later in the file', 'function f() { list.push(1); }\nlet list;\nlist = S.hidden;', ['1: calls list.push']],
    ['reads', [
      'const t = S.tab === "ch" ? S.query : "";', 'if (S.ci >= 1 && S.qi <= 2 && S.si != 3) f(S.ans[id]);',
      'const ids = S.hidden.slice(); ids.push("x");', 'Object.assign({}, S.ai);', 'put(copy, k, S.ans[k]);',
      '({ S, RT } = ctx);', 'S = ctx.S;', 'const o = { S: 1 };',
    ].join('\n'), []],
    ['a value computed from S is no path of it', 'const paper = S.examOpen ? find(S.examOpen) : null;\npaper.seen = 1;', []],
    ['the named operations', 'app.change.showTab("home");\napp.change.answer(q, "A");', []],
    ['in strings and comments', '// S.tab = "x"\nconst s = "S.tab = 1" + `delete S.fav[k]`;', []],
  ];
  for (const [name, src, want] of rows) {
    assert.deepEqual(stateWrites(src).map((w) => w.line + ': ' + w.what), want, name);
  }
});

test('as a program the checker fails on a planted view and names the place', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'state-writes-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'views'));
  fs.mkdirSync(path.join(dir, 'ui'));
  fs.writeFileSync(path.join(dir, 'app.js'), 'app.change.showTab("ch");\n');
  // A helper without a view is not checked; the view is.
  fs.writeFileSync(path.join(dir, 'ui', 'helper.js'), 'S.tab = "x";\n');
  fs.writeFileSync(path.join(dir, 'views', 'planted.js'),
    'let S;\nMirViews.define("planted", {\n  actions: { go: () => { S.tab = "home"; app.render(); } },\n});\n');
  const run = spawnSync(process.execPath, [CHECKER, dir], { encoding: 'utf8' });
  assert.equal(run.status, 1, run.stderr);
  assert.equal(run.stderr, 'views/planted.js:3: assigns S.tab\n');
  const page = spawnSync(process.execPath, [CHECKER], { encoding: 'utf8' });
  assert.equal(page.status, 0, page.stderr);
});
