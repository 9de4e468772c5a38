'use strict';
// The named operations of the study state (core/study-ops.js): what each changes, and that each
// ends in its one finish (saves, renders and scrolls to the top counted), as the views rely on.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain, studyChange } = require('../helpers/page');

const w = loadPage();
const { MirCoreState: ST, MirCore } = w;

// id, chapter, section, stem, material, options, answer, analysis, type
const q = (id, ci, si, answer, type = '单选') => [id, ci, si, 'stem ' + id, '', ['a', 'b', 'c', 'd'], answer, '', type];
const BANK = {
  chapters: [{ name: '一', sections: [{ name: '1.1' }, { name: '1.2' }] }, { name: '二', sections: [{ name: '2.1' }] }],
  questions: [q(1, 0, 0, 'A'), q(2, 0, 0, 'BD', '多选'), q(3, 0, 1, 'B'), q(4, 1, 0, 'A')],
};

function setup() {
  const S = ST.create();
  const RT = MirCore.createRuntime({ base: BANK, more: {}, kb: null, S });
  RT.indexBank();
  RT.useBank('');
  const seen = {};
  const change = studyChange(w, S, RT, seen);
  const finish = () => { const f = [seen.saves || 0, seen.renders || 0, seen.scrolls || 0]; for (const k of Object.keys(seen)) delete seen[k]; return f; };
  return { S, RT, change, finish };
}

test('each operation ends in its one finish: [saves, renders, scrolls to the top]', () => {
  const SETTLE = [1, 1, 1];
  const SHOW = [1, 1, 0];
  const KEEP = [1, 0, 0];
  const NONE = [0, 0, 0];
  const rows = [
    ['showTab', (c) => c.showTab('home'), SETTLE],
    ['showGuide keeps nothing', (c) => c.showGuide(), [0, 1, 1]],
    ['openSection', (c) => c.openSection(0, 1, 0, true), SETTLE],
    ['stepToSection', (c) => c.stepToSection(1, 0, 0), SETTLE],
    ['showQuestionAt', (c) => c.showQuestionAt(1), SETTLE],
    ['openFocus', (c) => c.openFocus('wrong', '1', ['1']), SETTLE],
    ['exitFocus', (c) => c.exitFocus(), SETTLE],
    ['setQuery waits for the search timer', (c) => c.setQuery('x'), NONE],
    ['filterNumbers', (c) => c.filterNumbers('wrong'), NONE],
    ['toggleChapter redraws in the view', (c) => c.toggleChapter(1), KEEP],
    ['foldChapters', (c) => c.foldChapters(true), KEEP],
    ['clampPlace', (c) => c.clampPlace(), SHOW],
    ['correct while drawing', (c) => c.correct('kg', 'p'), NONE],
    ['enterSubject', (c) => c.enterSubject('', false), SHOW],
    ['dropSubject', (c) => c.dropSubject('a', [], true, false), KEEP],
    ['orderSubjects', (c) => c.orderSubjects(['b', 'a']), SHOW],
    ['leaveSubjects', (c) => c.leaveSubjects(), SETTLE],
    ['answer', (c) => c.answer(BANK.questions[0], 'A'), SHOW],
    ['forgetAnswer', (c) => c.forgetAnswer('1'), SHOW],
    ['toggleFavourite', (c) => c.toggleFavourite('1'), SHOW],
    ['toggleMark', (c) => c.toggleMark('q:1'), SHOW],
    ['keepNote', (c) => c.keepNote('q:1', { t: 'n' }), SHOW],
    ['deleteNote', (c) => c.deleteNote('q:1'), SHOW],
    ['keepHighlights paints in the view', (c) => c.keepHighlights('k', [{ s: 0, e: 1, c: 'red' }]), KEEP],
    ['togglePen', (c) => c.togglePen(), SHOW],
    ['pickPen', (c) => c.pickPen('#fff'), SHOW],
    ['showLearn', (c) => c.showLearn(), SETTLE],
    ['choose', (c) => c.choose('caseCat', 'ai'), SHOW],
    ['jumpToArea', (c) => c.jumpToArea('p', 2), SETTLE],
    ['toggleCase', (c) => c.toggleCase('case:1'), SHOW],
    ['openMaterial', (c) => c.openMaterial('rk', 'case'), SETTLE],
    ['keepPapers opens nothing', (c) => c.keepPapers('s', [{ id: 'p' }]), KEEP],
    ['deletePaper', (c) => c.deletePaper('s', 'p', []), SHOW],
    ['openPaper', (c) => c.openPaper('p'), SETTLE],
    ['closePaper', (c) => c.closePaper(), SETTLE],
    ['togglePaperAnswers', (c) => c.togglePaperAnswers(), SHOW],
    ['keepPlan', (c) => c.keepPlan('s', { days: [] }), SHOW],
    ['clearPlan', (c) => c.clearPlan('s'), SHOW],
    ['changePlanDay', (c) => c.changePlanDay({ quota: 1 }, (d) => { d.quota = 2; }), SHOW],
    ['setAi saves without a render', (c) => c.setAi({ key: 'k', model: 'm', base: 'b' }), KEEP],
    ['takeRecords is saved with its import', (c) => c.takeRecords('fav', { 1: 1 }, (k) => k, 5), NONE],
    ['repairPlace before the first render', (c) => c.repairPlace(['home', 'ch'], [], () => true), NONE],
  ];
  for (const [name, run, want] of rows) {
    const { change, finish } = setup();
    run(change);
    assert.deepEqual(finish(), want, name);
  }
});

test('an answer is kept, graded by the one answer rule and stamped; forgetting it removes all three', () => {
  const { S, change } = setup();
  const multi = BANK.questions[1];
  change.answer(multi, 'db');
  assert.equal(S.ans['2'], 'db');
  assert.ok(S.ts.ans['2'] > 0, 'stamped for sync');
  assert.equal(ST.isRight(S, multi), true, 'the letters in any order and case are right');
  const graded = plain(S.srs['2']);
  change.answer(BANK.questions[0], 'B');
  assert.equal(ST.isWrong(S, BANK.questions[0]), true);
  assert.notDeepEqual(plain(S.srs['1']), graded, 'a wrong answer is graded otherwise than a right one');
  change.forgetAnswer('2');
  assert.equal(S.ans['2'], undefined);
  assert.equal(S.srs['2'], undefined);
  assert.equal(S.del.ans['2'], 1, 'buried for sync');
});

test('toggles answer their new state and keep or bury the record for sync', () => {
  const rows = [
    ['toggleFavourite', 'fav', '1'],
    ['toggleMark', 'marks', 'q:1'],
  ];
  for (const [op, kind, key] of rows) {
    const { S, change } = setup();
    assert.equal(change[op](key), true, op);
    assert.equal(S[kind][key], 1, op);
    assert.equal(S.del[kind][key], undefined, op);
    assert.equal(change[op](key), false, op);
    assert.equal(S[kind][key], undefined, op);
    assert.equal(S.del[kind][key], 1, op);
  }
});

test('a note or a highlight with nothing left is removed, not kept empty', () => {
  const { S, change } = setup();
  change.keepNote('q:1', { t: '', d: null, a: null });
  assert.equal('q:1' in S.notes, false);
  assert.equal(S.del.notes['q:1'], 1);
  change.keepNote('q:1', { t: '笔记' });
  assert.deepEqual(plain(S.notes['q:1']), { t: '笔记' });
  change.keepHighlights('k', [{ s: 0, e: 2, c: 'red' }]);
  change.keepHighlights('k', []);
  assert.equal('k' in S.hl, false);
  assert.equal(S.del.hl['k'], 1);
});

test('places: entering a subject resets it, a dropped subject gives way, a restored place is repaired', () => {
  const { S, change } = setup();
  Object.assign(S, { examOpen: 'p', kg: 'x', ci: 1, qi: 3, focus: { kind: 'fav' } });
  change.enterSubject('', false);
  assert.deepEqual([S.tab, S.focus, S.examOpen, S.kg, S.ci, S.qi], ['ch', null, '', '', 0, 0]);
  assert.equal(S.open['s|0'], 1, 'the first chapter opens when none was open');

  S.subject = 'b';
  change.dropSubject('b', ['c', 'd'], true, true);
  change.dropSubject('b', ['c', 'd'], true, false);
  assert.deepEqual([S.subject, plain(S.order), plain(S.hidden)], ['c', ['c', 'd'], ['b']], 'hidden once');
  change.dropSubject('c', ['d'], false, false);
  assert.deepEqual([S.subject, plain(S.hidden)], ['c', ['b']], 'a custom subject is not hidden; another stays current');

  Object.assign(S, { subject: 'gone', tab: 'nowhere', ci: 9, si: 9, qi: 9, learn: 'case' });
  change.repairPlace(['home', 'ch', 'case'], ['a'], () => false);
  assert.deepEqual([S.subject, S.tab, S.ci, S.si, S.qi, S.learn], ['', 'home', 0, 0, 0, null]);
  assert.throws(() => change.correct('ans', {}), /no place field/);
  assert.throws(() => change.choose('tab', 'x'), /no choice field/);
});
