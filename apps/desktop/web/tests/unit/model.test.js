'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, plain, WEB_ROOT } = require('../helpers/page');

const w = loadPage();
const { MirCore } = w;

// id, chapter, section, stem, material, options, answer, analysis, type
const q = (id, ci, si, answer, type = '单选') => [id, ci, si, 'stem ' + id, '', ['a', 'b', 'c', 'd'], answer, '', type];

test('normalizeAnswer keeps only letters, upper-cased and sorted', () => {
  const cases = [
    [null, ''], [undefined, ''], ['d b', 'BD'], ['BDA', 'ABD'], ['a, b d', 'ABD'], ['AAB', 'AAB'],
    ['正确', ''], [['c', 'a'], 'AC'], [3, ''],
  ];
  for (const [input, want] of cases) assert.equal(MirCore.normalizeAnswer(input), want, JSON.stringify(input));
});

test('selfGradeAnswer: "right" reads right and "wrong" reads wrong by the letters every reader compares', () => {
  // Answers whose letters are none, one letter (X itself), or several.
  for (const answer of ['传输层', '', 'X', 'x', 'TCP/IP', null]) {
    const open = [1, 0, 0, 'stem', '', [], answer, '', '填空'];
    const given = (right) => MirCore.normalizeAnswer(MirCore.selfGradeAnswer(open, right));
    const own = MirCore.normalizeAnswer(answer);
    assert.equal(given(true), own, JSON.stringify(answer));
    assert.notEqual(given(false), own, JSON.stringify(answer));
    assert.ok(MirCore.selfGradeAnswer(open, true) !== '', 'a right answer is stored as a text that counts as answered');
  }
});

test('answerText of choice and true/false questions', () => {
  const cases = [
    [q(1, 0, 0, 'b', '判断'), '错误'],
    [q(1, 0, 0, 'A', '判断'), '正确'],
    [q(1, 0, 0, '', '判断'), '正确'],
    [q(1, 0, 0, 'dba', '多选'), 'A、B、D'],
    [q(1, 0, 0, 'c', ''), 'C'],
  ];
  for (const [question, want] of cases) assert.equal(MirCore.answerText(question), want, JSON.stringify(question));
});

test('stats counts done, right, wrong and favourites by id as text', () => {
  const qs = [q(1, 0, 0, 'A'), q(2, 0, 0, 'BC', '多选'), q(3, 0, 0, 'D'), q(4, 0, 0, 'A')];
  const cases = [
    { name: 'empty list', qs: [], ans: {}, fav: {}, want: { done: 0, right: 0, wrong: 0, fav: 0, total: 0, acc: null } },
    { name: 'nothing answered', qs, ans: {}, fav: {}, want: { done: 0, right: 0, wrong: 0, fav: 0, total: 4, acc: null } },
    {
      name: 'one right, two wrong; null is not done',
      qs, ans: { 1: 'a', 2: 'cb', 3: 'A', 4: null }, fav: { 2: 1, 3: 0 },
      want: { done: 3, right: 2, wrong: 1, fav: 1, total: 4, acc: 67 },
    },
    {
      name: 'one right, two wrong gives 33',
      qs: qs.slice(0, 3), ans: { 1: 'A', 2: 'B', 3: 'A' }, fav: {},
      want: { done: 3, right: 1, wrong: 2, fav: 0, total: 3, acc: 33 },
    },
    { name: 'halves round up', qs: qs.slice(0, 2), ans: { 1: 'A', 2: 'A' }, fav: {}, want: { done: 2, right: 1, wrong: 1, fav: 0, total: 2, acc: 50 } },
  ];
  for (const c of cases) assert.deepEqual(plain(MirCore.stats(c.qs, c.ans, c.fav)), c.want, c.name);
});

test('buildIndex lists questions by section; a stray index is only found by id', () => {
  const chapters = [{ name: 'c0', sections: [{ name: 's0' }, { name: 's1' }] }, { name: 'c1', sections: [{ name: 's0' }] }];
  const qs = [q(1, 0, 0, 'A'), q(2, 0, 1, 'A'), q(3, 1, 0, 'A'), q(4, 0, 5, 'A'), q(5, 9, 0, 'A'), q(1, 1, 0, 'B')];
  const { byId, secQs } = MirCore.buildIndex(chapters, qs);
  assert.deepEqual(plain(secQs).map((c) => c.map((s) => s.map((x) => x[0]))), [[[1], [2]], [[3, 1]]]);
  assert.equal(byId['4'], qs[3]);
  assert.equal(byId['5'], qs[4]);
  assert.equal(byId['1'], qs[5], 'a later question with the same id replaces the earlier');
});

test('ids that name Object members are plain keys', () => {
  const qs = [q('__proto__', 0, 0, 'A'), q('constructor', 0, 0, 'B')];
  const { byId } = MirCore.buildIndex([{ name: 'c', sections: [{ name: 's' }] }], qs);
  assert.equal(Object.getPrototypeOf(byId), null);
  assert.equal(byId.__proto__, qs[0]);
  assert.equal(MirCore.buildIndex([], [])['byId'].toString, undefined);
  const st = MirCore.stats(qs, JSON.parse('{"__proto__":"A"}'), {});
  assert.equal(st.done, 1, 'an own "__proto__" answer counts; "constructor" is not taken from the prototype');
  assert.equal(st.right, 1);
});

test('the shipped data files hold no subject and are plain JSON after their assignment', () => {
  assert.deepEqual(plain(w.BANK), { chapters: [], questions: [], meta: {} });
  assert.deepEqual(plain(w.BANKS), {});
  assert.deepEqual(plain(w.KB.meta.subjects), []);
  for (const [file, name] of [['data.js', 'BANK'], ['kb.js', 'KB'], ['data-subjects.js', 'BANKS']]) {
    const src = fs.readFileSync(path.join(WEB_ROOT, file), 'utf8');
    const body = src.slice(src.indexOf(`window.${name}=`) + name.length + 8).trim().replace(/;$/, '');
    assert.deepEqual(JSON.parse(body), plain(w[name]), file);
  }
  const again = loadPage({ scripts: ['data-subjects.js', 'data-c1.js'] });
  assert.deepEqual(plain(again.BANKS), {}, 'data-c1.js keeps an existing BANKS');
});

test('runtime: bankFor, useBank and the per-subject lookups', () => {
  const page = loadPage();
  const S = page.MirCoreState.create();
  const rt = page.MirCore.createRuntime({ base: page.BANK, more: page.BANKS, kb: page.KB, S, edit: page.EDIT });
  assert.equal(rt.kbOK(), true);
  rt.useBank('');
  assert.equal(rt.TOTAL, 0, 'shipped files: the empty subject has an empty bank');
  assert.deepEqual(plain(rt.bankFor('nope')), { chapters: [], questions: [], meta: { sid: 'nope', total: 0 } });
  assert.equal(rt.bankFor(''), rt.BANK_BASE);
  assert.equal(rt.bankFor('sa-architect'), rt.BANK_BASE);

  const bank = {
    chapters: [{ name: '第一章', sections: [{ name: '1.1', count: 2 }] }],
    questions: [q(11, 0, 0, 'A'), q(12, 0, 0, 'B')],
    meta: { sid: 'net' },
  };
  rt.BANK_MORE.net = bank;
  page.KB.plates.push({ id: 'p0', name: '网络', sid: 'net' }, { id: 'p1', name: '共享' }, { id: 'p2', name: '别科', sid: 'os' });
  page.KB.rk.plateName.c0 = '第一章';
  S.ans['11'] = 'A';
  rt.useBank('net');
  assert.equal(rt.BANK, bank, 'no overlay: the raw bank itself');
  assert.equal(rt.TOTAL, 2);
  assert.deepEqual(plain(rt.secQs[0][0]).map((x) => x[0]), [11, 12]);
  assert.equal(rt.chName(0), '第一章');
  assert.equal(rt.secName(0, 0), '1.1');
  assert.equal(rt.secName(0, 3), '');
  assert.equal(rt.chName(4), '');
  assert.deepEqual(plain(rt.platesFor('net')).map((p) => p.id), ['p0', 'p1']);
  assert.equal(rt.pname('p0'), '网络');
  assert.equal(rt.pname('c0'), '第一章');
  assert.equal(rt.pname('zz'), 'zz');
  assert.equal(S.srs['11'].b, 1, 'useBank back-fills review records of answered questions');
  assert.equal(S.srs['12'], undefined);

  // The id table is built on first use: after a switch it must hold the new subject's ids only.
  assert.equal(rt.byId['11'][0], 11);
  rt.BANK_MORE.os = { chapters: [{ name: 'x', sections: [{ name: 'y', count: 1 }] }], questions: [q(21, 0, 0, 'A')], meta: { sid: 'os' } };
  rt.useBank('os');
  assert.equal(rt.byId['11'], undefined, 'no id of the previous subject');
  assert.equal(rt.byId['21'][0], 21);
  rt.useBank('net');
  assert.equal(rt.byId['21'], undefined);
  assert.equal(rt.byId['12'][0], 12);
});
