'use strict';
// The AI views in English, state by state: the AI settings sheet, the subject wizard's three
// steps, its adjust mode and a run with its progress, idle and error lines, the tutor offline and
// online, the study plan, the paper form's clarify panel and the photo-question bar. Each state
// must show no Chinese outside content but the fixture's own names; one goes back to Chinese.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fixtures');
const { bridgeScript } = require('./bridge-stub');
const { checkEnglish, toEnglish, toChinese, walkStates } = require('./i18n-walk');
const { startFakeDeepseek } = require('../helpers/fake-deepseek');

const KEY = 'sk-walk-0001';
const MOCK = 'zq-fake-tolvine';
const AGENT_READY = { la_detect: { ok: true, interactive: true, backend: 'native', reason: '' }, la_interact_reply: null, la_interact_cancel: null };
// The hand-made subject's names as its pages show them.
const SUBJECT = ['手工科目', f.CHAPTER_PROBE, '网络基础', '进阶', '网络'];
const STORED = { 'subjects/handmade': JSON.stringify(f.storedSubjectRecord()) };

const { dayFromToday } = f;

let env;
let fake;
before(async () => {
  env = await h.openBrowser();
  fake = await startFakeDeepseek([
    { match: '只回复两个字', responses: [{ content: 'OK' }] },
    { match: '辅导老师', responses: [{ content: '**结论** 七层\n• 第一点' }] },
    { match: '备考计划助手', responses: [{ content: JSON.stringify({ days: [
      { date: dayFromToday(0), chapters: ['网络基础'], questions: 12, focus: '分层模型' },
      { date: dayFromToday(1), chapters: ['进阶'], questions: 20, focus: '' },
    ] }) }] },
  ]);
});
after(async () => {
  if (env) await env.close();
  if (fake) await fake.stop();
});

const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__bridge.emit(n, p), [name, payload]);
const line = (sessionId, ev) => ({ line: JSON.stringify(ev), sessionId });
const waitCalls = (page, cmd, n) => page.waitForFunction(([c, k]) => window.__bridge.calls.filter(([x]) => x === c).length >= k, [cmd, n]);

const OUTLINE = {
  title: '计算机网络大纲', subject: '计算机网络', category: '工程', description: '网络基础',
  chapters: [
    { id: 'ch0', name: '网络基础', summary: '', sections: [{ id: 'ch0s0', name: '分层模型', points: 4 }, { id: 'ch0s1', name: '编址', points: 0 }] },
    { id: 'ch1', name: '传输层', summary: '', sections: [{ id: 'ch1s0', name: 'TCP', points: 2 }] },
  ],
};

// A page with the stored subject, entered at its first question, then on the given tab.
async function subjectPage(bridge, tab) {
  const t = await h.openPage(env, { initScript: bridgeScript(Object.assign({ files: STORED }, bridge)) });
  await t.page.click('.scard[data-k="handmade"]');
  await t.page.waitForSelector('#viewCh .qcard');
  if (tab) await t.page.click('.tab[data-tab="' + tab + '"]');
  return t;
}

// The tutor opened over the page in view (the plan tab has no button of its own for it).
async function openTutor(page) {
  await page.evaluate(() => window.MirViews.get('tutor').aiOpen());
  await page.waitForSelector('#aiPanel:not([hidden]) #aiLog .ai-msg');
}

test('the AI settings sheet: session-only note, mock key, a tested connection and a saved key', async () => {
  const t = await subjectPage({ key: null, persistent: false }, 'plan');
  const { page } = t;
  try {
    await toEnglish(page);
    await openTutor(page);
    await page.click('#aiPanel [data-act="ai-cfg"]');
    await page.waitForSelector('#cfgKeyNote', { state: 'visible' });
    assert.equal(await h.text(page, '#sheetTitle'), 'AI settings · DeepSeek');
    // The sheet's language switch names the language now in use.
    assert.deepEqual(await page.$$eval('.lang-seg', (els) => els.map((e) => [e.dataset.k, e.classList.contains('on'), e.getAttribute('aria-pressed')])),
      [['zh', false, 'false'], ['en', true, 'true']]);
    await checkEnglish(t, 'ai-settings-session', SUBJECT);

    await page.click('[data-act="cfg-mock"]');
    await checkEnglish(t, 'ai-settings-mock', SUBJECT);
    assert.equal(await h.text(page, '#cfgStatus'), 'Filled in ' + MOCK + '; press "Save" for mock mode');

    await page.fill('#cfgKey', KEY);
    await page.fill('#cfgBase', fake.base);
    await page.waitForSelector('#cfgHttpNote', { state: 'visible' });
    await page.click('[data-act="cfg-test"]');
    await page.waitForSelector('#cfgStatus.ok');
    await checkEnglish(t, 'ai-settings-tested', SUBJECT);
    assert.equal(await h.text(page, '#cfgStatus'), 'Connected · deepseek-chat (answer: OK）');

    await page.click('[data-act="cfg-save"]');
    await h.expectToast(page, 'DeepSeek on · deepseek-chat');
    await page.click('#aiPanel [data-act="ai-cfg"]');
    await page.waitForSelector('[data-act="cfg-clear"]');
    await checkEnglish(t, 'ai-settings-saved', SUBJECT);
  } finally { await t.close(); }
});

test('the tutor offline and online', async () => {
  const t = await subjectPage({ key: null, persistent: true }, 'plan');
  const { page } = t;
  try {
    await openTutor(page);
    await checkEnglish(t, 'tutor-offline', SUBJECT);
    assert.match(await h.text(page, '#aiLog .ai-msg'), /^I am the local tutor/);
    await page.fill('#aiText', 'OSI 为什么是七层');
    await page.press('#aiText', 'Enter');
    await page.waitForSelector('#aiLog .ai-msg.a:nth-child(3)');
    await checkEnglish(t, 'tutor-offline-answered', SUBJECT);
    // The answer and the question are the conversation's own words.
    assert.equal(await h.text(page, '#aiLog .ai-msg.u'), 'OSI 为什么是七层');

    await page.click('#aiPanel [data-act="ai-cfg"]');
    await page.fill('#cfgKey', KEY);
    await page.fill('#cfgBase', fake.base);
    await page.click('[data-act="cfg-save"]');
    await openTutor(page);
    await page.click('#aiPanel [data-act="ai-clear"]');
    await page.click('#aiSugg .chip2');
    await page.waitForFunction(() => /第一点/.test(document.getElementById('aiLog').textContent));
    await checkEnglish(t, 'tutor-online', SUBJECT);
    assert.equal(await h.text(page, '#aiSub'), 'DeepSeek · deepseek-chat');
    assert.match(await h.text(page, '#aiLog .ai-msg'), /^DeepSeek \(deepseek-chat\) is on\./);

    // The mock key answers after a pause, shown as waiting dots with a label of the interface's.
    await page.click('#aiPanel [data-act="ai-cfg"]');
    await page.click('[data-act="cfg-mock"]');
    await page.click('[data-act="cfg-save"]');
    await openTutor(page);
    await page.fill('#aiText', 'CAP');
    await page.press('#aiText', 'Enter');
    await page.waitForFunction(() => document.querySelector('#aiLog .ai-msg.pending')?.getAttribute('aria-label') === 'Answering');
    await checkEnglish(t, 'tutor-mock-waiting', SUBJECT);
    await page.waitForSelector('#aiLog .ai-msg.mock');
    assert.equal(await h.text(page, '#aiSub'), 'Mock mode · for testing');
  } finally { await t.close(); }
});

// Saves a key for the fake DeepSeek server through the settings sheet, and closes the panel.
async function useFake(page, key) {
  await openTutor(page);
  await page.click('#aiPanel [data-act="ai-cfg"]');
  await page.fill('#cfgKey', key);
  await page.fill('#cfgBase', fake.base);
  await page.click('[data-act="cfg-save"]');
  await page.click('#aiPanel [data-close-ai].icon-btn');
}

test('the study plan: its form, the plan with its days, and back to Chinese', async () => {
  const t = await subjectPage({ key: null }, 'plan');
  const { page } = t;
  try {
    await checkEnglish(t, 'plan-empty', SUBJECT);
    await page.click('#viewPlan [data-act="plan-new"]');
    await page.click('[data-act="plan-save"]');
    await page.waitForSelector('#planErr:not([hidden])');
    await checkEnglish(t, 'plan-form-no-key', SUBJECT);
    await page.click('[data-act="edit-close"]');

    await useFake(page, KEY);
    await page.click('#viewPlan [data-act="plan-new"]');
    await page.fill('#plDate', dayFromToday(5));
    await page.click('[data-act="plan-save"]');
    await page.waitForSelector('#viewPlan .plan-day');
    await checkEnglish(t, 'plan', SUBJECT);
    assert.deepEqual(await page.$$eval('#viewPlan .plan-day .pd-main span', (els) => els.map((e) => e.textContent)).then((v) => v.slice(0, 1)),
      ['12 questions · 分层模型 · today']);
    await page.click('#viewPlan .plan-day:nth-child(2) [data-act="plan-skip"]');
    await checkEnglish(t, 'plan-skipped', SUBJECT);

    await toChinese(page);
    assert.equal(await h.text(page, '#viewPlan h2'), '学习计划');
    assert.equal(await h.text(page, '#viewPlan .plan-day:nth-child(2) [data-act="plan-skip"]'), '恢复');
    assert.equal(await h.text(page, '#crumbMain'), '学习计划');
    // Once more there and back: the Chinese page comes back as it was.
    await walkStates(t, [['plan-again', async () => {}]], SUBJECT);
  } finally { await t.close(); }
});

test('the paper form\'s clarify panel with the mock key, and its answer written', async () => {
  const t = await subjectPage({ key: MOCK }, 'exam');
  const { page } = t;
  try {
    await checkEnglish(t, 'exam-list', SUBJECT);
    await page.click('#viewExam [data-act="exam-new"]');
    await page.fill('#exReq', '单选 2 题，重点考查分层');
    await page.click('[data-act="exam-gen"]');
    await page.waitForSelector('#exClarify:not([hidden]) [data-act="clarify-pick"]');
    await checkEnglish(t, 'exam-clarify', SUBJECT);
    assert.equal(await h.text(page, '[data-act="exam-gen"]'), 'Read the requirement again');
    await page.click('#exClarify [data-act="clarify-pick"][data-qi="0"][data-oi="1"]');
    await page.click('#exClarify [data-act="exam-clarify-go"]');
    await h.expectToast(page, 'Paper written to your requirement · 2 questions');
  } finally { await t.close(); }
});

test('the wizard in create mode: key row and sources, the outline editor, the counts, a run with its progress, idle and error lines', async () => {
  const t = await h.openPage(env, {
    initScript: bridgeScript({ key: null, dialog: ['/data/notes.md', '/data/slides.pdf'],
      answers: Object.assign({ la_interact_start: { sessionId: 'int-1', outDir: '/runs/int-1' } }, AGENT_READY) }),
  });
  const { page } = t;
  await t.context.route('https://api.deepseek.com/chat/completions', (route) => route.fulfill({
    status: 200, contentType: 'application/json', body: JSON.stringify({ choices: [{ message: { content: 'OK' } }] }),
  }));
  try {
    // The page's timers on a clock the test can move on, for the idle line.
    await page.clock.install();
    await h.reload(page);
    await page.click('#viewHome [data-act="subject-new"]');
    await page.waitForSelector('#mkKey:not([hidden])');
    await page.fill('#mkName', '网络工程师');
    await page.click('[data-act="mk-pick"]');
    await page.waitForSelector('#mkFileList li:nth-child(2)');
    await page.fill('#mkUrls', 'https://example.com/a');
    await page.click('#mkAuth summary');
    await page.selectOption('#mkAuthType', 'basic');
    await page.fill('#mkAuthUser', 'reader');
    await checkEnglish(t, 'wizard-step1', []);
    assert.equal(await page.evaluate(() => document.title), 'Create a subject · Mirevol');
    assert.equal(await h.text(page, '#mkFileHint'), '2 files chosen; add more if you like');

    await page.locator('#mkKey').scrollIntoViewIfNeeded();
    await checkEnglish(t, 'wizard-key-row', []);
    // The key passes its test, and the outline session starts on step 2.
    await page.fill('#mkKeyIn', KEY);
    await page.click('#mkKeySaveBtn');
    await page.waitForSelector('#mkKey', { state: 'hidden' });
    await page.click('#mkNext');
    await waitCalls(page, 'la_interact_start', 1);
    await page.waitForSelector('#mkOutlineTip:not([hidden])');
    await checkEnglish(t, 'wizard-outline-coming', []);
    await emit(page, 'la://interact', line('int-1', { type: 'outline', preview: OUTLINE }));
    await page.waitForSelector('#mkOutline:not([hidden]) .mko-in');
    await checkEnglish(t, 'wizard-outline', ['计算机网络大纲']);
    assert.equal(await h.text(page, '#mkoMeta'), '2 chapters · 3 sections');

    await page.click('#mkNext');
    await checkEnglish(t, 'wizard-counts', []);
    assert.equal(await h.text(page, '#mkCounter'), 'Step 3 / 3');

    await page.click('#mkStart');
    await waitCalls(page, 'la_interact_reply', 1);
    await emit(page, 'la://interact', line('int-1', { type: 'progress', stage: 'questions', label: '生成题目',
      message: '并行生成 2 章题目（并发 2）', percent: 63 }));
    await checkEnglish(t, 'wizard-run', []);
    assert.equal(await h.text(page, '#mkProgMsg'), 'Generating questions · Questions for 2 chapters in parallel (2 at a time) · 63%');
    // The agent's chapter question, as it words it.
    await emit(page, 'la://interact', line('int-1', { type: 'question', qid: 'chapter-0', kind: 'chapter',
      prompt: '第 1/2 章「网络基础」已生成 3 题，是否继续？', options: ['ok', 'abort', 'ok-all'],
      data: { index: 0, total: 2, name: '网络基础', questions: 3 } }));
    await checkEnglish(t, 'wizard-run-question', ['网络基础']);
    assert.equal(await h.text(page, '#mkqTitle'), 'Chapter 1/2 "网络基础": 3 questions done. Go on?');
    assert.equal(await h.text(page, '#mkqData'), 'Chapter 1 / 2 "网络基础": 3 questions done');
    await page.click('#mkqOpts [data-choice="ok"]');

    // Nothing heard for a while: the idle line, with the time spent.
    await page.clock.fastForward(26000);
    await page.waitForFunction(() => /仍在生成中|Still generating/.test(document.getElementById('mkProgMsg').textContent));
    await checkEnglish(t, 'wizard-idle', []);
    assert.match(await h.text(page, '#mkProgMsg'), /^Still generating, waiting for the model \(\d+ s so far\)…$/);

    await emit(page, 'la://interact', line('int-1', { type: 'error', message: '生成结束但没有找到产物' }));
    await page.waitForSelector('#mkErr:not([hidden])');
    await checkEnglish(t, 'wizard-error', []);
    assert.equal(await h.text(page, '#mkErr'), 'Generation failed: The run ended without any output');
  } finally { await t.close(); }
});

test('the wizard in adjust mode with its cost line', async () => {
  const t = await h.openPage(env, {
    initScript: bridgeScript({ key: KEY, files: STORED, answers: Object.assign({ la_generate: 'hold', la_library_meta: { ok: false } }, AGENT_READY) }),
  });
  const { page } = t;
  try {
    await page.click('.sc-more[data-k="handmade"]');
    await page.click('.sc-menu [data-act="subject-ai"][data-k="handmade"]');
    await page.waitForSelector('#viewCreate #mkName');
    await checkEnglish(t, 'wizard-adjust', SUBJECT);
    assert.equal(await page.evaluate(() => document.title), 'Adjust subject with AI · Mirevol');
    assert.equal(await h.text(page, '#mkAdhStats'), '2 chapters · 4 sections · 6 questions · 0 cases');
    assert.equal(await h.text(page, '#mkoCost'), 'Last run ¥0.50 (deepseek-chat · input 100 / output 50 tokens) · total ¥0.50');

    await page.click('#mkStart');
    await checkEnglish(t, 'wizard-adjust-required', SUBJECT);
    await page.fill('#mkAdjust', '第 2 章多出对比题');
    // DeepSeek out of reach: the clarification says why and offers to go on.
    await t.context.route('https://api.deepseek.com/**', (route) => route.abort());
    await page.click('#mkClarifyBtn');
    await page.waitForSelector('#mkClarify:not([hidden]) .exc-note');
    await checkEnglish(t, 'wizard-adjust-clarify-failed', SUBJECT);
    assert.equal(await h.text(page, '#mkClarify .exc-note'), 'The direction cannot be confirmed now: The network is unavailable or the request timed out; ' +
      'try again later; you can also start right away, and questions on the way are asked first');
    await page.click('#mkStart');
    await waitCalls(page, 'la_generate', 1);
    await emit(page, 'la://progress', JSON.stringify({ type: 'progress', stage: 'outline', label: '构建大纲', message: '沿用已确认的目录', percent: 50 }));
    await checkEnglish(t, 'wizard-adjust-run', SUBJECT);
    assert.equal(await h.text(page, '#mkStart'), 'Adjusting…');
  } finally { await t.close(); }
});

test('the photo-question bar and its list of recognised questions', async () => {
  const TWO = '1. 哪项是对称加密？\nA. RSA\nB. AES\n答案：B\n\n2.\nA. TCP\nB. IP\n答案：A';
  const t = await h.openPage(env, { initScript: bridgeScript({ dialog: ['/pics/q.png'], answers: { la_extract_ocr: { text: TWO } } }) });
  const { page } = t;
  try {
    // The edit form's fields, as photo-question.test.js sets them up.
    await page.evaluate(() => {
      const qocr = window.MirViews.get('photo-question');
      const box = document.createElement('div');
      box.innerHTML = qocr.qOcrBarHTML() + '<textarea id="efStem"></textarea><input id="efOptA"><input id="efOptB"><input id="efOptC">' +
        '<input id="efOptD"><input id="efAns"><textarea id="efAna"></textarea>';
      document.body.appendChild(box);
    });
    await checkEnglish(t, 'photo-bar', []);
    await page.click('#efOcrBar [data-act="q-ocr"]');
    await page.waitForSelector('#efOcrBar [data-act="q-ocr-use"]');
    await checkEnglish(t, 'photo-list', []);
    assert.equal(await h.text(page, '#efOcrBar .ocr-list b'), '2 questions found');
    await page.click('#efOcrBar [data-act="q-ocr-use"][data-i="1"]');
    await h.expectToast(page, 'Filled in — please check: no stem found');
  } finally { await t.close(); }
});
