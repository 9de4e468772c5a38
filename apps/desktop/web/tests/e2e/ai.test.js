'use strict';
// The interface's own AI features in the browser against the scripted DeepSeek stand-in: the
// settings sheet (save, test, clear; where the key is kept), the tutor offline and online with
// its thread kept across a reload, and a study plan generated and followed. Model text carries
// markup probes that must never run.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fixtures');
const { startFakeDeepseek } = require('../helpers/fake-deepseek');

const PROBE = f.XSS.img + f.XSS.script;

const { dayFromToday } = f;
const TODAY = dayFromToday(0);
const EXAM = dayFromToday(5);
const planAnswer = {
  content: '```json\n' + JSON.stringify({ days: [
    { date: TODAY, chapters: ['网络基础'], questions: 12, focus: '分层 ' + PROBE },
    { date: dayFromToday(1), chapters: ['进阶', '不存在'], questions: 999, focus: '' },
    { date: dayFromToday(-1), chapters: ['进阶'], questions: 20 },
    { date: dayFromToday(9), chapters: ['进阶'], questions: 20 },
  ] }) + '\n```',
};

let env;
let fake;
before(async () => {
  env = await h.openBrowser();
  fake = await startFakeDeepseek([
    { match: '只回复两个字', responses: [{ content: '正常' }, { status: 401, body: { error: { message: 'Authentication **Fails**' } } }] },
    { match: '辅导老师', responses: [
      { content: '**结论** ' + PROBE + '\n• 第一点\n• 第二点' },
      { content: '第二个回答' },
      { status: 503, body: { error: { message: 'busy' } } },
    ] },
    { match: '备考计划助手', responses: [planAnswer] },
  ]);
});
after(async () => {
  if (env) await env.close();
  if (fake) await fake.stop();
});

// A stand-in desktop bridge in the page: the store commands over sessionStorage (so that a
// reload finds them) and the credential part reporting whether it keeps the key.
function bridgeScript(persistent) {
  return `(() => {
    const K = 'stub-bridge:';
    const get = (k) => sessionStorage.getItem(K + k);
    const list = (dir) => Object.keys(sessionStorage).filter((k) => k.startsWith(K + dir + '/')).map((k) => k.slice(K.length + dir.length + 1)).sort();
    const cmds = {
      state_read: () => get('state'), state_write: (a) => { sessionStorage.setItem(K + 'state', a.contents); return null; },
      subject_list: () => list('subjects'), subject_read: (a) => get('subjects/' + a.sid),
      subject_write: (a) => { sessionStorage.setItem(K + 'subjects/' + a.sid, a.contents); return null; },
      subject_delete: (a) => { sessionStorage.removeItem(K + 'subjects/' + a.sid); return null; },
      blob_list: () => list('blobs'), blob_read: (a) => get('blobs/' + a.name),
      blob_write: (a) => { sessionStorage.setItem(K + 'blobs/' + a.name, a.contents); return null; },
      blob_delete: (a) => { sessionStorage.removeItem(K + 'blobs/' + a.name); return null; },
    };
    window.__MIREVOL__ = Object.freeze({
      core: { invoke: (c, a) => (cmds[c] ? Promise.resolve(cmds[c](a || {})) : Promise.reject('unknown command ' + c)) },
      secret: {
        get: () => Promise.resolve(get('secret')),
        set: (v) => { sessionStorage.setItem(K + 'secret', v); return Promise.resolve(null); },
        delete: () => { sessionStorage.removeItem(K + 'secret'); return Promise.resolve(null); },
        status: () => Promise.resolve({ persistent: ${persistent ? 'true' : 'false'} }),
      },
    });
  })();`;
}

async function openWith(opts = {}) {
  const context = await env.browser.newContext({
    locale: 'zh-CN', viewport: { width: 1280, height: 860 }, colorScheme: opts.colorScheme || 'light', reducedMotion: 'reduce',
  });
  if (opts.bridge) await context.addInitScript(bridgeScript(opts.bridge === 'persistent'));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e && e.message || e)));
  page.on('dialog', (d) => { errors.push('dialog: ' + d.message()); d.dismiss().catch(() => {}); });
  await page.goto(env.server.url);
  await h.ready(page);
  return { page, context, errors, close: () => context.close() };
}

async function enter(t) {
  const sid = await h.seedSubject(t.page, f.handmadeSubject());
  await h.reload(t.page);
  await t.page.click(`.scard[data-k="${sid}"]`);
  await t.page.waitForSelector('#viewCh .qcard');
  return sid;
}

const status = (page) => page.$eval('#cfgStatus', (e) => ({ cls: e.className, text: e.textContent }));

async function openSettings(page) {
  if (await page.isHidden('#aiPanel')) await page.click('#viewCh .qcard [data-act="ai"]');
  await page.click('#aiPanel [data-act="ai-cfg"]');
  await page.waitForSelector('#cfgKey');
}

async function saveKey(page, key, base, toast) {
  await openSettings(page);
  await page.fill('#cfgKey', key);
  await page.fill('#cfgBase', base);
  await page.click('[data-act="cfg-save"]');
  if (toast) await h.expectToast(page, toast);
  await page.click('#aiPanel [data-close-ai].icon-btn');
}

test('the settings sheet tests, saves and clears the key, which stays out of the page\'s storage', async () => {
  const t = await openWith({ bridge: 'session' });
  const { page } = t;
  try {
    await enter(t);
    await openSettings(page);
    assert.equal(await h.text(page, '#sheetTitle'), 'AI 设置 · DeepSeek');
    assert.equal(await page.inputValue('#cfgBase'), 'https://api.deepseek.com');
    // The bridge keeps the key for this session only, and says so.
    await page.waitForSelector('#cfgKeyNote', { state: 'visible' });
    assert.equal(await page.isHidden('#cfgHttpNote'), true);
    assert.deepEqual(await page.$$eval('#sheetBody .form-row .btn', (els) => els.map((e) => e.textContent)),
      ['保存', '测试连接', '填入 Mock Key']);

    await page.click('[data-act="cfg-test"]');
    assert.deepEqual(await status(page), { cls: 'cfg-status bad', text: '先填写 API Key' });
    await page.click('[data-act="cfg-mock"]');
    assert.equal(await page.inputValue('#cfgKey'), 'zq-fake-tolvine');
    assert.deepEqual(await status(page), { cls: 'cfg-status busy', text: '已填入 zq-fake-tolvine，点「保存」进入模拟模式' });
    await page.click('[data-act="cfg-test"]');
    assert.equal((await status(page)).text, '模拟模式可用：保存后即可验证成功链路，不会发起真实请求');

    // A real test against the stand-in: an http:// base warns that the key travels in clear.
    await page.fill('#cfgKey', 'sk-test-123');
    await page.fill('#cfgBase', fake.base + '/chat/completions/');
    assert.equal(await page.isVisible('#cfgHttpNote'), true);
    const before = fake.requests().length;
    await page.click('[data-act="cfg-test"]');
    await page.waitForFunction(() => /连接正常/.test(document.getElementById('cfgStatus').textContent));
    assert.deepEqual(await status(page), { cls: 'cfg-status ok', text: '连接正常 · deepseek-chat（返回：正常）' });
    const sent = fake.requests().slice(before);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].path, '/chat/completions');
    assert.deepEqual(sent[0].headers.find(([k]) => k.toLowerCase() === 'authorization'), ['Authorization', 'Bearer sk-test-123']);
    assert.equal(sent[0].json.max_tokens, 16);
    await page.click('[data-act="cfg-test"]');
    await page.waitForFunction(() => /HTTP/.test(document.getElementById('cfgStatus').textContent));
    assert.deepEqual(await status(page), { cls: 'cfg-status bad', text: '连接失败（HTTP 401）：Authentication ··Fails··' });

    await h.screenshot(page, 'ai-settings-light');
    await page.click('[data-act="cfg-save"]');
    await h.expectToast(page, '已启用 DeepSeek · deepseek-chat');
    assert.equal(await h.text(page, '#aiSub'), '本题：OSI 参考模型共有几层？');
    const saved = await h.savedState(page);
    assert.equal(saved.ai.base, fake.base);
    assert.equal(JSON.stringify(saved).includes('sk-test-123'), false);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('stub-bridge:secret')), 'sk-test-123');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('stub-bridge:state')).then((s) => s.includes('sk-test-123')), false);

    // The key comes back from the credential part after a reload; clearing removes it.
    await h.reload(page);
    await page.click('#viewCh .qcard [data-act="ai"]');
    await openSettings(page);
    assert.equal(await page.inputValue('#cfgKey'), 'sk-test-123');
    await page.click('[data-act="cfg-clear"]');
    await h.expectToast(page, '已清除 API Key');
    await h.savedState(page);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('stub-bridge:secret')), null);
    assert.equal(await h.text(page, '#aiSub'), '本题：OSI 参考模型共有几层？');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('a credential part that keeps the key shows no session note', async () => {
  const t = await openWith({ bridge: 'persistent' });
  try {
    await enter(t);
    await openSettings(t.page);
    await h.idle(t.page);  // the sheet has asked the credential part whether it keeps the key
    assert.equal(await t.page.isHidden('#cfgKeyNote'), true);
  } finally { await t.close(); }
});

test('the tutor answers offline, then online with context and history, and keeps the thread across a reload', async () => {
  const t = await openWith();
  const { page } = t;
  try {
    await enter(t);
    await page.click('#viewCh .qcard [data-act="ai"]');
    assert.equal(await page.isVisible('#aiPanel'), true);
    // The input has the focus on opening, and Escape closes the tutor from there.
    assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'aiText');
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#aiPanel'), true);
    await page.click('#viewCh .qcard [data-act="ai"]');
    assert.match(await h.text(page, '#aiLog .ai-msg'), /我是本地知识问答/);
    assert.equal(await page.$$eval('#aiSugg .chip2', (els) => els.length), 4);
    await page.fill('#aiText', 'OSI 为什么是七层');
    await page.press('#aiText', 'Enter');
    await page.waitForSelector('#aiLog .ai-msg.a:nth-child(3)');
    const local = await page.$eval('#aiLog .ai-msg.a:last-child', (e) => e.innerHTML);
    assert.match(local, /<b>本题正确答案：B<\/b>/);
    assert.match(local, /OSI 模型分七层/);
    // After sending, from the input again.
    await page.press('#aiText', 'Escape');
    assert.equal(await page.isHidden('#aiPanel'), true);

    // Online: the answer's markup is text, its marks are drawn.
    await saveKey(page, 'sk-live', fake.base);
    await page.click('#viewCh .qcard [data-act="ai"]');
    assert.match(await h.text(page, '#aiLog .ai-msg'), /已启用 DeepSeek（deepseek-chat）/);
    const before = fake.requests().length;
    await page.fill('#aiText', '这道题为什么选 B');
    await page.click('#aiForm button[type="submit"]');
    await page.waitForFunction(() => /第二点/.test(document.getElementById('aiLog').textContent));
    const online = await page.$eval('#aiLog .ai-msg.a:last-child', (e) => e.innerHTML);
    assert.match(online, /^<b>结论<\/b> &lt;img src=x onerror=/);
    assert.match(online, /<span class="ai-li">• 第一点<\/span>/);
    const first = fake.requests()[before].json;
    assert.equal(first.messages[0].role, 'system');
    assert.match(first.messages[0].content, /^你是「手工科目.*」的辅导老师。/);
    assert.match(first.messages[0].content, /【当前题目】\nOSI 参考模型共有几层？\n选项：A. 5 层 B. 7 层 C. 4 层 D. 6 层\n正确答案：B/);
    // The local answer given before is not history; the question it answered is.
    assert.deepEqual(first.messages.slice(1).map((m) => [m.role, m.content]),
      [['user', 'OSI 为什么是七层'], ['user', '这道题为什么选 B']]);
    await page.fill('#aiText', '那 UDP 呢');
    await page.press('#aiText', 'Enter');
    await page.waitForFunction(() => /第二个回答/.test(document.getElementById('aiLog').textContent));
    const second = fake.requests()[before + 1].json;
    assert.deepEqual(second.messages.slice(1).map((m) => m.content.slice(0, 9)), ['OSI 为什么是七', '这道题为什么选 B', '**结论** <i', '那 UDP 呢']);
    // A failing request falls back to the local answer, which is kept with its question.
    await page.fill('#aiText', '还有别的吗');
    await page.press('#aiText', 'Enter');
    await page.waitForSelector('#aiLog .ai-msg.err');
    assert.match(await h.text(page, '#aiLog .ai-msg.err'), /DeepSeek 调用失败\nDeepSeek 服务繁忙：busy\n\n以下为本地知识库结果/);
    await h.screenshot(page, 'tutor-light');
    assert.deepEqual(await h.scriptTraces(page), []);

    await h.reload(page);
    await page.click('#viewCh .qcard [data-act="ai"]');
    await h.expectToast(page, '已恢复上次对话，可继续追问');
    const texts = await page.$$eval('#aiLog .ai-msg', (els) => els.map((e) => e.textContent.slice(0, 8)));
    const kept = ['OSI 为什么是七层', '本题正确答案：B', '这道题为什么选 B', '结论 <img src', '那 UDP 呢', '第二个回答', '还有别的吗',
      'DeepSeek 调用失败'];
    assert.deepEqual(texts.slice(1), kept.map((x) => x.slice(0, 8)));
    assert.match(await h.text(page, '#aiLog .ai-msg.err'), /DeepSeek 调用失败\nDeepSeek 服务繁忙：busy\n\n以下为本地知识库结果/);
    // A new conversation empties the thread for good.
    await page.click('#aiPanel [data-act="ai-clear"]');
    await h.expectToast(page, '已开始新对话');
    await h.reload(page);
    await page.click('#viewCh .qcard [data-act="ai"]');
    assert.equal(await page.$$eval('#aiLog .ai-msg', (els) => els.length), 1);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('the mock key answers locally and the panel reads well in dark mode', async () => {
  const t = await openWith({ colorScheme: 'dark' });
  const { page } = t;
  try {
    await enter(t);
    await saveKey(page, 'ZQ-FAKE-anything', 'api.deepseek.com', '已进入模拟模式（测试用）');
    await page.click('#viewCh .qcard [data-act="ai"]');
    assert.equal(await h.text(page, '#aiSub'), '本题：OSI 参考模型共有几层？');
    assert.equal(await page.getAttribute('#aiSub', 'class'), 'ai-sub on mock');
    const before = fake.requests().length;
    await page.click('#aiSugg .chip2');
    await page.waitForSelector('#aiLog .ai-msg.pending');
    await page.waitForSelector('#aiLog .ai-msg.mock');
    assert.match(await h.text(page, '#aiLog .ai-msg.mock'), /^（模拟回答 · 未调用真实接口）\n本题正确答案：B/);
    assert.equal(fake.requests().length, before);
    await h.screenshot(page, 'tutor-dark');
    await page.click('#aiPanel [data-act="ai-cfg"]');
    await h.screenshot(page, 'ai-settings-dark');
  } finally { await t.close(); }
});

test('a study plan is generated from the model\'s answer, checked, shown and followed', async () => {
  const t = await openWith();
  const { page } = t;
  try {
    await enter(t);
    await page.click('.tab[data-tab="plan"]');
    assert.match(await h.text(page, '#viewPlan .empty'), /还没有学习计划/);
    await page.click('#viewPlan [data-act="plan-new"]');
    assert.equal(await h.text(page, '#sheetTitle'), '制定学习计划');
    const today = await page.evaluate(() => window.MirPlan.dayKey());
    assert.equal(today, TODAY);
    assert.equal(await page.inputValue('#plDate'), dayFromToday(60));
    await page.click('[data-act="plan-save"]');
    assert.equal(await h.text(page, '#planErr'), '请先在「AI 设置」里填写 DeepSeek API Key');
    await page.click('[data-act="edit-close"]');

    await page.click('.tab[data-tab="ch"]');
    await saveKey(page, 'sk-plan', fake.base);
    const exam = EXAM;
    await page.click('.tab[data-tab="plan"]');
    await page.click('#viewPlan [data-act="plan-new"]');
    await page.fill('#plDate', exam);
    await page.selectOption('#plMin', '90');
    await page.selectOption('#plGoal', '冲刺');
    await page.fill('#plNote', '周末多做');
    const before = fake.requests().length;
    await page.click('[data-act="plan-save"]');
    await h.expectToast(page, '学习计划已生成');
    const sent = fake.requests()[before].json;
    assert.equal(sent.max_tokens, 4000);
    assert.equal(sent.temperature, 0.4);
    assert.match(sent.messages[1].content, new RegExp('今天：' + today + '\\n考试日期：' + exam + '\\n每天可投入：90 分钟\\n目标：冲刺'));
    assert.match(sent.messages[1].content, /2\. 进阶（1 题）\n补充要求：周末多做$/);

    assert.equal(await h.text(page, '#crumbSub'), '考试 ' + exam + ' · 每天 90 分钟');
    const rows = await page.$$eval('#viewPlan .plan-day .pd-main', (els) => els.map((e) => e.textContent));
    assert.equal(rows.length, 2);
    assert.match(rows[0], /^网络基础<img src=x onerror=.*12 题 · 分层 <img/);
    assert.match(rows[1], /^进阶200 题/);
    assert.equal(await page.$$eval('#viewPlan .figs .fig-v', (els) => els.map((e) => e.textContent)).then((v) => v.slice(0, 3).join('|')), '5|2|0/212');
    await h.screenshot(page, 'plan-light');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    await h.screenshot(page, 'plan-dark');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    assert.deepEqual(await h.scriptTraces(page), []);

    // Quota steps stop at the limits; skipping marks the row; the plan survives a reload.
    const second = dayFromToday(1);
    await page.click(`#viewPlan [data-act="plan-quota"][data-d="${second}"][data-step="10"]`);
    assert.match((await page.$$eval('#viewPlan .plan-day .pd-main', (els) => els.map((e) => e.textContent)))[1], /200 题/);
    await page.click(`#viewPlan [data-act="plan-quota"][data-d="${second}"][data-step="-10"]`);
    await page.click(`#viewPlan [data-act="plan-skip"][data-d="${second}"]`);
    assert.match((await page.$$eval('#viewPlan .plan-day .pd-main', (els) => els.map((e) => e.textContent)))[1], /190 题 · 已跳过/);
    await h.savedState(page);
    await h.reload(page);
    await page.click('.tab[data-tab="plan"]');
    assert.equal(await page.$$eval('#viewPlan .plan-day.skip', (els) => els.length), 1);

    // Today's task opens its chapter.
    await page.click('#viewPlan .plan-today [data-act="plan-start"]');
    await page.waitForSelector('#viewCh .qcard');
    assert.equal((await h.savedState(page)).tab, 'ch');

    // Clearing needs a second press.
    await page.click('.tab[data-tab="plan"]');
    await page.click('#viewPlan [data-act="plan-clear"]');
    await h.expectToast(page, '再点一次「清空」确认删除计划');
    await page.click('#viewPlan [data-act="plan-clear"]');
    await h.expectToast(page, '学习计划已清空');
    assert.match(await h.text(page, '#viewPlan .empty'), /还没有学习计划/);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});
