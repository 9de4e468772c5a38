'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');

const w = loadPage();
const { AGENT } = w;

// The agent's files: a header comment, then the assignment of one compact JSON value.
const header = (title) => `/* ${title} · 数据文件（转换生成）\n * 来源：net v1.0.0 | 授权：未声明 | 版权状态：未声明\n */\n`;
const dataJs = (bank, title = '网络') => header(title) + 'window.BANK=' + JSON.stringify(bank) + ';\n';
const kbJs = (kb) => '/* 网络 · 学习资料 · 学习资料数据（转换生成）\n */\nwindow.KB=' + JSON.stringify(kb) + ';\n';
const BANK = { chapters: [{ name: 'c', sections: [{ name: 's', count: 1 }] }], questions: [[123456789, 0, 0, '<p>q</p>', '', [], 'A', '', '单选']], meta: { slug: 'net' } };
const KB = { meta: { slug: 'net' }, plates: [], kg: {}, cases: {}, rk: { chapters: [] } };

test('parseAppData reads the JSON after each assignment', () => {
  const { bank, kb } = AGENT.parseAppData(dataJs(BANK), kbJs(KB));
  assert.deepEqual(plain(bank), BANK);
  assert.deepEqual(plain(kb), KB);
  const spaced = AGENT.parseAppData('window.BANK =\n ' + JSON.stringify(BANK) + ' ;; \n', 'window.KB= ' + JSON.stringify(KB));
  assert.equal(spaced.bank.questions.length, 1, 'blanks around "=" and trailing semicolons');
  const quoted = AGENT.parseAppData(dataJs(BANK, 'window.BANK={"chapters":[]} 之题'), kbJs(KB));
  assert.equal(quoted.bank.questions.length, 1, 'an assignment quoted in the header comment is not taken');
});

test('parseAppData errors carry the texts the user sees', () => {
  const good = [dataJs(BANK), kbJs(KB)];
  const cases = [
    { name: 'no BANK assignment', texts: ['/* 头 */\nwindow.BANKS={}', good[1]], msg: '产物里缺少 window.BANK' },
    { name: 'no KB assignment', texts: [good[0], 'KB={}'], msg: '产物里缺少 window.KB' },
    { name: 'missing data text', texts: [undefined, good[1]], msg: '产物里缺少 window.BANK' },
    { name: 'BANK not JSON', texts: ['window.BANK={chapters:[]};', good[1]], msg: 'window.BANK 不是合法 JSON' },
    { name: 'KB not JSON', texts: [good[0], 'window.KB={"plates":[],};'], msg: 'window.KB 不是合法 JSON' },
    { name: 'bank without questions', texts: [dataJs({ chapters: [] }), good[1]], msg: '题库产物结构不正确' },
    { name: 'bank is an array', texts: [dataJs([]), good[1]], msg: '题库产物结构不正确' },
    { name: 'kb without rk.chapters', texts: [good[0], kbJs({ plates: [], rk: {} })], msg: '学习资料产物结构不正确' },
    { name: 'kb plates not an array', texts: [good[0], kbJs({ plates: {}, rk: { chapters: [] } })], msg: '学习资料产物结构不正确' },
  ];
  for (const c of cases) {
    assert.throws(() => AGENT.parseAppData(...c.texts), (e) => e.message === c.msg, c.name);
  }
});

test('parseAppData never runs what it reads', () => {
  const code = 'window.BANK=(function(){ window.ran = 1; return {"chapters":[],"questions":[]}; })();';
  const page = loadPage();
  assert.throws(() => page.AGENT.parseAppData(code, kbJs(KB)), /window\.BANK 不是合法 JSON/);
  assert.equal(page.ran, undefined);
});

test('parseSources keeps the trimmed non-empty lines', () => {
  assert.deepEqual(plain(AGENT.parseSources('  a.md \r\n\r\n\nhttps://x/y\r  c  ')), ['a.md', 'https://x/y', 'c']);
  assert.deepEqual(plain(AGENT.parseSources(null)), []);
});

test('buildSubject numbers slugs and makes ids the store can keep', () => {
  const long = 'x'.repeat(100);
  const cases = [
    { name: 'free slug', kbSlug: 'net', taken: [], want: 'net' },
    { name: 'taken twice', kbSlug: 'net', taken: ['net', 'net-2'], want: 'net-3' },
    { name: 'bank slug when the material has none', kbSlug: '', bankSlug: 'os', taken: ['os'], want: 'os-2' },
    { name: 'no slug at all', taken: ['subject'], want: 'subject-2' },
    { name: 'an outside slug is cleaned', kbSlug: '网络 基础/../v2', taken: [], want: 'v2' },
    { name: 'nothing usable left', kbSlug: '网络基础', taken: [], want: 'subject' },
    { name: 'kept valid characters', kbSlug: 'a_b-C9', taken: [], want: 'a_b-C9' },
    { name: 'too long', kbSlug: long, taken: [], want: 'x'.repeat(80) },
    { name: 'too long and taken', kbSlug: long, taken: ['x'.repeat(80)], want: 'x'.repeat(78) + '-2' },
    { name: 'a given id is kept', kbSlug: 'net', taken: ['net', 'keep'], sid: 'keep', want: 'keep' },
  ];
  for (const c of cases) {
    const pack = AGENT.buildSubject('', { chapters: [], questions: [], meta: { slug: c.bankSlug } },
      { meta: { slug: c.kbSlug }, plates: [], rk: { chapters: [] } }, c.taken, c.sid);
    assert.equal(pack.sid, c.want, c.name);
    assert.match(pack.sid, /^[A-Za-z0-9_-]{1,80}$/, c.name);
  }
});

test('buildSubject tags the bank and every area, case and past-exam chapter', () => {
  const bank = { chapters: [], questions: [] };
  const kb = {
    meta: { slug: 'db' },
    plates: [{ id: 'p0' }, null],
    cases: { pred: [{ q: 1 }], fill: [], ai: [null], iot: [{ q: 2 }], plate: { p0: [{ q: 3 }], c1: [{ q: 4 }] } },
    rk: { chapters: [{ name: 'c' }] },
  };
  const pack = AGENT.buildSubject('  数据库  ', bank, kb, [], undefined);
  assert.deepEqual(plain(pack.subject), { id: 'db', name: '数据库', domain: 'it' });
  assert.equal(pack.bank, bank);
  assert.equal(bank.meta.sid, 'db');
  const tagged = [kb.plates[0], kb.cases.pred[0], kb.cases.iot[0], kb.cases.plate.p0[0], kb.cases.plate.c1[0], kb.rk.chapters[0]];
  assert.ok(tagged.every((x) => x.sid === 'db'));
  assert.equal(AGENT.buildSubject(' ', { meta: {} }, { meta: { slug: 'x y' } }, []).subject.name, 'x y', 'no name: the slug');
});

function base() {
  return {
    meta: { subjects: [], essayBy: {} }, plates: [], kg: {},
    cases: { pred: [], fill: [], ai: [], iot: [], plate: {} },
    rk: { chapters: [], plateName: {}, casePlate: {} },
  };
}
function pack(sid, area) {
  return AGENT.buildSubject(sid, { chapters: [], questions: [], meta: {} }, {
    meta: { slug: sid },
    plates: [{ id: area, name: sid + '板块' }],
    kg: { [area]: { lead: sid } },
    cases: { pred: [{ q: sid }], fill: [], ai: [], iot: [], plate: { [area]: [{ q: sid + '案例' }] } },
    rk: { chapters: [{ name: 'c', plate: area }], plateName: { [area]: sid + '名', pred: '预测' }, casePlate: { [area]: 1 }, essays: [sid + '论述'] },
  }, []);
}

test('applySubject merges a pack; applying twice adds the entry once', () => {
  const kb = base();
  const env = { subjects: kb.meta.subjects, banks: {}, kb };
  assert.equal(AGENT.applySubject(env, { sid: 'x' }), false);
  assert.equal(AGENT.applySubject(null, pack('a', 'p0')), false);
  const a = pack('a', 'p0');
  assert.equal(AGENT.applySubject(env, a), true);
  assert.equal(AGENT.applySubject(env, a), true);
  assert.deepEqual(plain(kb.meta.subjects), [{ id: 'a', name: 'a', domain: 'it' }]);
  assert.equal(env.banks.a, a.bank);
  assert.equal(kb.plates.length, 2, 'areas appended twice');
  assert.equal(kb.cases.plate.p0.length, 2);
  assert.deepEqual(plain(kb.meta.essayBy.a), ['a论述']);
  assert.equal(kb.rk.plateName.pred, '预测');
  kb.plates[0].name = 'edited in the base';
  assert.equal(a.kb.plates[0].name, 'a板块', 'the pack keeps its own records');

  const bare = { subjects: [], banks: {}, kb: {} };
  AGENT.applySubject(bare, pack('b', 'q0'));
  assert.equal(bare.kb.kg.q0.lead, 'b', 'missing containers are created');
});

test('removeSubject keeps what another subject still uses', () => {
  const kb = base();
  const env = { subjects: kb.meta.subjects, banks: {}, kb };
  AGENT.applySubject(env, pack('a', 'p0'));
  AGENT.applySubject(env, pack('b', 'p0'));
  AGENT.applySubject(env, pack('c', 'p9'));
  assert.equal(AGENT.removeSubject(env, ''), false);
  assert.equal(AGENT.removeSubject(env, 'a'), true);
  assert.deepEqual(plain(kb.meta.subjects).map((s) => s.id), ['b', 'c']);
  assert.equal(env.banks.a, undefined);
  assert.deepEqual(plain(kb.plates).map((p) => p.sid), ['b', 'c']);
  assert.deepEqual(plain(kb.cases.pred).map((c) => c.q), ['b', 'c']);
  assert.equal(kb.rk.plateName.p0, 'b名', 'p0 is still used by b');
  assert.equal(kb.rk.casePlate.p0, 1);
  AGENT.removeSubject(env, 'c');
  assert.equal(kb.rk.plateName.p9, undefined);
  assert.equal(kb.cases.plate.p9, undefined, 'an emptied area list goes');
  assert.equal(kb.meta.essayBy.c, undefined);
  assert.equal(kb.kg.p9.lead, 'c', 'knowledge nodes without sid stay');
});

test('outside ids cannot replace the prototype of the merged maps', () => {
  const kb = base();
  AGENT.applySubject({ subjects: [], banks: {}, kb }, pack('__proto__', '__proto__'));
  for (const m of [kb.kg, kb.cases.plate, kb.rk.plateName, kb.meta.essayBy]) {
    assert.equal(Object.getPrototypeOf(m), Object.prototype, 'prototype unchanged');
    assert.ok(Object.prototype.hasOwnProperty.call(m, '__proto__'), 'an own entry instead');
  }
  assert.equal(kb.kg.lead, undefined);
});

test('cliArgs builds the agent command line', () => {
  assert.deepEqual(plain(AGENT.cliArgs({ topic: 'T', sources: ['a', 'b'], mock: true, out: '/o' })),
    ['generate', '--topic', 'T', '--source', 'a', '--source', 'b', '--mock', '--out', '/o', '--emit', 'app', '--app-dir', '/o/app', '--json-progress', '--force']);
  assert.deepEqual(plain(AGENT.cliArgs({ topic: 'T', out: '' })).slice(3),
    ['--out', '', '--emit', 'app', '--app-dir', '', '--json-progress', '--force']);
});
