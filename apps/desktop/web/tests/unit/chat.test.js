'use strict';
// The tutor's pure part: tokens and ranking of the offline answer, the borrowed query, the
// history sent with a question, and the thread store with its limits and desktop copy.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');
const { fakeBridge, fakeDurable } = require('../helpers/bridge');

const SCRIPTS = ['core/state.js', 'core/model.js', 'core/chat.js'];
const { MirChat } = loadPage({ scripts: SCRIPTS });

test('aiTokens splits text into words and ideograph pairs', () => {
  const cases = [
    ['分布式事务', ['分布式事务', '分布', '布式', '式事', '事务']],
    ['abcdefghi 与 TCP/IP', ['tcp', 'ip']], // a 9-letter word gives nothing
    ['什么是 CAP 的 取舍?', ['什么是', '么是', 'cap', '取舍']], // stop words (什么) and single characters drop
    ['这个题目怎么做', ['这个题目怎么做', '个题', '目怎', '么做']],
    ['', []],
    [null, []],
  ];
  for (const [s, want] of cases) assert.deepEqual(plain(MirChat.aiTokens(s)), want, String(s));
  const many = Array.from({ length: 40 }, (_, i) => 'w' + i).join(' ');
  assert.equal(MirChat.aiTokens(many).length, 24);
});

const docs = (...texts) => texts.map((t, i) => ({ id: i, t: t.toLowerCase() }));

test('aiRank scores occurrences up to three by token length, ties in document order', () => {
  const d = docs('cap cap cap cap cap', 'cap 分区', 'tcp 分区', '无关', 'cap');
  const ranked = MirChat.aiRank(d, 'cap', '');
  assert.deepEqual(plain(ranked.map((x) => x.id)), [0, 1, 4]);
  // Five hits count three: 3 × 3 = 9; "cap" + "分区" 5; "cap" 3; "分区" 2.
  assert.deepEqual(plain(MirChat.aiRank(d, 'cap 分区').map((x) => x.id)), [0, 1, 4, 2]);
  // Overlapping hits count: "aaaa" holds "aa" three times.
  assert.deepEqual(plain(MirChat.aiRank(docs('aa', 'aaaa'), 'aa').map((x) => x.id)), [1, 0]);
  // Two tokens of lengths 2 and 4 once each score 6, above one of length 4 (4).
  assert.deepEqual(plain(MirChat.aiRank(docs('raft', 'ip raft'), 'ip raft').map((x) => x.id)), [1, 0]);
  // The hint counts like the query.
  assert.deepEqual(plain(MirChat.aiRank(d, '', 'tcp').map((x) => x.id)), [2]);
  assert.deepEqual(plain(MirChat.aiRank(d, '的 了', '')), []);
  assert.equal(MirChat.aiRank(docs(...Array.from({ length: 60 }, () => 'cap')), 'cap').length, 40);
});

test('aiQueryText borrows the last other question for a short follow-up', () => {
  const msgs = [{ role: 'u', text: '分布式系统里的 CAP 定理是什么意思' }, { role: 'a', text: '……' }, { role: 'u', text: '那 CAP 呢' }];
  assert.equal(MirChat.aiQueryText('那 CAP 呢', msgs), '那 CAP 呢 ' + '分布式系统里的 CAP 定理是什么意思'.slice(0, 30));
  const long = '请详细比较一下两阶段提交与三阶段提交的差别';
  assert.equal(MirChat.aiQueryText(long, [...msgs, { role: 'u', text: long }]), long);
  assert.equal(MirChat.aiQueryText('那 CAP 呢', [{ role: 'u', text: '那 CAP 呢' }]), '那 CAP 呢');
});

test('aiHistory skips what may not be sent and keeps to the budget', () => {
  const msgs = [
    { role: 'a', text: '欢迎', welcome: true },
    { role: 'u', text: 'q1' },
    { role: 'a', text: 'x'.repeat(7000) }, // never fits
    { role: 'u', text: 'q2' },
    { role: 'a', text: 'y'.repeat(100) },
    { role: 'a', text: '本地', local: true },
    { role: 'a', text: '模拟', mock: true },
    { role: 'a', text: '失败', err: true },
    { role: 'u', text: 'q3' }, // the question just asked
  ];
  assert.deepEqual(plain(MirChat.aiHistory(msgs)), [
    { role: 'user', content: 'q1' }, { role: 'user', content: 'q2' }, { role: 'assistant', content: 'y'.repeat(100) },
  ]);
  const chatty = Array.from({ length: 20 }, (_, i) => ({ role: i % 2 ? 'a' : 'u', text: 'm' + i }));
  const sent = MirChat.aiHistory(chatty);
  assert.equal(sent.length, 12);
  assert.equal(sent[11].content, 'm18');
  // Budget: newest first, a message larger than what is left is skipped, smaller older ones still go.
  const tight = [{ role: 'u', text: 'a'.repeat(3000) }, { role: 'u', text: 'b'.repeat(2500) }, { role: 'u', text: 'c'.repeat(3500) },
    { role: 'u', text: 'now' }];
  assert.deepEqual(plain(MirChat.aiHistory(tight)).map((m) => m.content[0]), ['b', 'c']);
});

function store(opts = {}) {
  const page = loadPage({ scripts: SCRIPTS });
  let t = opts.t || 1000;
  const chat = page.MirChat.create({ storage: opts.storage || page.localStorage, durable: opts.durable || null, now: () => t });
  return { chat, page, tick: (n) => { t += n; } };
}

test('a failed call\'s answer is kept with its question, marked, and never sent as history', async () => {
  const { chat, page } = store();
  await chat.saveThread('q1', [{ role: 'u', text: '问' }, { role: 'a', text: 'DeepSeek 调用失败\n本地答案', err: true }, { role: 'u', text: '再问' }]);
  const back = chat.loadThread('q1');
  assert.deepEqual(plain(back), [{ role: 'u', text: '问' }, { role: 'a', text: 'DeepSeek 调用失败\n本地答案', err: true }, { role: 'u', text: '再问' }]);
  assert.deepEqual(plain(page.MirChat.aiHistory(back.concat([{ role: 'u', text: '现在' }]))).map((m) => m.content), ['问', '再问']);
});

test('the 31st thread pushes out the one saved longest ago', async () => {
  const { chat, tick } = store();
  for (let i = 0; i < 31; i++) {
    tick(i === 5 ? -500 : 10); // thread q5 is the oldest
    await chat.saveThread('q' + i, [{ role: 'u', text: 'Q' + i }]);
  }
  const keys = Object.keys(chat.aiThreadStore());
  assert.equal(keys.length, 30);
  assert.equal(keys.includes('q5'), false);
  assert.equal(keys.includes('q30'), true);
});

test('threads keep the last 20 real messages, restored cut to 2000 characters', async () => {
  const { chat, page } = store();
  const msgs = [{ role: 'a', text: '欢迎', welcome: true }, { role: 'a', text: '', pending: true }, { role: 'a', text: 'E', err: true }];
  for (let i = 0; i < 24; i++) msgs.push({ role: i % 2 ? 'a' : 'u', text: (i === 23 ? 'z'.repeat(3000) : 'm' + i), local: i % 2 === 1 });
  await chat.saveThread('q1', msgs);
  const saved = JSON.parse(page.localStorage.getItem(page.MirChat.AI_STORE));
  assert.equal(saved.v, 2);
  assert.equal(saved.threads.q1.msgs.length, 20);
  assert.deepEqual(saved.threads.q1.msgs[0], { role: 'u', text: 'm4' });
  const back = chat.loadThread('q1');
  assert.equal(back.length, 20);
  assert.equal(back[19].text.length, 2000);
  // A thread left without messages is deleted.
  await chat.saveThread('q1', [{ role: 'a', text: '欢迎', welcome: true }]);
  assert.deepEqual(plain(chat.aiThreadStore()), {});
  // Damaged or foreign stored messages read as nothing.
  page.localStorage.setItem(page.MirChat.AI_STORE, JSON.stringify({ v: 2, threads: { none: { msgs: [{ role: 'x', text: 'a' }, { role: 'u', text: '  ' }, 5], at: 1 } } }));
  assert.deepEqual(plain(chat.loadThread('none')), []);
});

test('chatAt and start-up hydration take the newer desktop copy only', async () => {
  assert.equal(MirChat.chatAt(JSON.stringify({ v: 2, threads: { a: { at: 5 }, b: { at: 9 } } })), 9);
  assert.equal(MirChat.chatAt(JSON.stringify({ msgs: [], at: 7 })), 7);
  for (const t of ['', 'nope', null, '[]']) assert.equal(MirChat.chatAt(t), 0);

  const bridge = fakeBridge();
  const durable = fakeDurable(bridge);
  const newer = JSON.stringify({ v: 2, threads: { none: { msgs: [{ role: 'u', text: '桌面' }], at: 500 } } });
  bridge.files.set('blobs/ai_chat', newer);
  const a = store({ durable });
  a.page.localStorage.setItem(a.page.MirChat.AI_STORE, JSON.stringify({ v: 2, threads: { none: { msgs: [{ role: 'u', text: '本地' }], at: 100 } } }));
  assert.equal(await a.chat.hydrate(), true);
  assert.equal(a.chat.loadThread('none')[0].text, '桌面');
  // Local storage newer: kept.
  const b = store({ durable });
  const local = JSON.stringify({ v: 2, threads: { none: { msgs: [{ role: 'u', text: '本地' }], at: 900 } } });
  b.page.localStorage.setItem(b.page.MirChat.AI_STORE, local);
  assert.equal(await b.chat.hydrate(), false);
  assert.equal(b.page.localStorage.getItem(b.page.MirChat.AI_STORE), local);
  // A write goes to the desktop blob as well.
  await b.chat.saveThread('p1', [{ role: 'u', text: '存' }]);
  await durable.settled();
  assert.equal(JSON.parse(bridge.files.get('blobs/ai_chat')).threads.p1.msgs[0].text, '存');
});
