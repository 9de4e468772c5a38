'use strict';
// The subject wizard in the browser with a stand-in desktop bridge: the three create steps, the
// outline editor and the interactive session's replies, the agent's questions and progress, the
// stored outcome with its cost, hostile agent texts, cancellation, the key prompt, and the adjust
// mode's one-shot road with its cost line.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fixtures');
const { bridgeScript } = require('./bridge-stub');

let env;
before(async () => { env = await h.openBrowser(); });
after(async () => { if (env) await env.close(); });

const KEY = 'sk-wizard-test-0001';
const TOKEN = 'tok-never-stored-77';
const AGENT_READY = { la_detect: { ok: true, interactive: true, backend: 'native', reason: '' }, la_interact_reply: null, la_interact_cancel: null };

const calls = (page, cmd) => page.evaluate((c) => window.__bridge.calls.filter(([n]) => n === c).map(([, a]) => a), cmd);
const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__bridge.emit(n, p), [name, payload]);
const line = (sessionId, ev) => ({ line: JSON.stringify(ev), sessionId });
const waitCalls = (page, cmd, n) => page.waitForFunction(([c, k]) => window.__bridge.calls.filter(([x]) => x === c).length >= k, [cmd, n]);
const values = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.value));

const PREVIEW = {
  title: '计算机网络大纲', subject: '计算机网络', category: '工程', description: '网络基础',
  chapters: [
    { id: 'ch0', name: '网络基础', summary: '概念', sections: [{ id: 'ch0s0', name: '分层模型', points: 4 }, { id: 'ch0s1', name: '编址', points: 0 }] },
    { id: 'ch1', name: '传输层', summary: '', sections: [{ id: 'ch1s0', name: 'TCP', points: 2 }] },
  ],
};

async function openWizard(t) {
  await t.page.click('#viewHome [data-act="subject-new"]');
  await t.page.waitForSelector('#viewCreate #mkName');
}

// Fills step 1 and enters step 2, where the outline session starts.
async function toOutlineStep(page, name = '网络工程师', topic = '帮我整理一套计算机网络考点') {
  await page.fill('#mkName', name);
  await page.fill('#mkTopic', topic);
  await page.click('#mkNext');
}

test('create: three steps, the edited outline confirmed, a chapter question answered, the subject stored with its cost', async () => {
  const { dataText, kbText } = f.handmadeSubject();
  const t = await h.openPage(env, {
    initScript: bridgeScript({ key: KEY, dialog: ['/data/notes.md', ' /data/notes.md ', '/data/slides.pdf'],
      answers: Object.assign({ la_interact_start: 'hold' }, AGENT_READY) }),
  });
  const { page } = t;
  try {
    await openWizard(t);
    assert.equal(await h.text(page, '#mkTitle'), '创建学习科目');
    assert.equal(await h.text(page, '#mkCounter'), '第 1 / 3 步');
    assert.equal(await page.evaluate(() => document.body.classList.contains('mk-page-open')), true);
    assert.equal(await page.isVisible('#mkStart'), false);

    // Step 1: the name is required; an input clears the error line.
    await page.click('#mkNext');
    assert.equal(await h.text(page, '#mkErr'), '请先填写科目名称');
    assert.equal(await page.getAttribute('#mkName', 'aria-invalid'), 'true');
    await page.fill('#mkName', '网络工程师');
    assert.equal(await page.isVisible('#mkErr'), false);
    assert.equal(await page.getAttribute('#mkName', 'aria-invalid'), null);

    // Sources: the native dialog's paths without duplicates, one removed, address lines after them.
    await page.click('[data-act="mk-pick"]');
    await page.waitForSelector('#mkFileList li:nth-child(2)');
    const dialog = await page.evaluate(() => window.__bridge.dialogs[0]);
    assert.equal(dialog.title, '选择学习资料');
    assert.equal(dialog.multiple, true);
    assert.equal(dialog.filters[0].name, '学习资料');
    assert.ok(dialog.filters[0].extensions.includes('docx') && dialog.filters[0].extensions.includes('png'));
    assert.equal(await h.text(page, '#mkFileHint'), '已选择 2 个文件，可继续添加');
    assert.deepEqual(await page.$$eval('#mkFileList li span', (els) => els.map((e) => [e.textContent, e.title])),
      [['notes.md', '/data/notes.md'], ['slides.pdf', '/data/slides.pdf']]);
    await page.click('[data-act="mk-file-remove"][data-i="0"]');
    await page.fill('#mkUrls', ' https://example.com/a \n\n');
    assert.equal(await page.inputValue('#mkSrc'), '/data/slides.pdf\nhttps://example.com/a');
    await page.fill('#mkTopic', '帮我整理一套计算机网络考点');

    // Credentials: chosen but empty stops the start; filled they reach only the session's arguments.
    await page.click('#mkAuth summary');
    await page.selectOption('#mkAuthType', 'bearer');
    assert.equal(await h.text(page, '#mkAuthBadge'), 'Bearer Token');
    await page.fill('#mkAuthToken', ' ' + TOKEN + ' ');
    await page.fill('#mkAuthHosts', 'https://Example.com/login');
    await h.screenshot(page, 'wizard-step1');

    // Step 2: the outline session starts; an outline that arrives before the start returns is shown.
    await page.click('#mkNext');
    await waitCalls(page, 'la_interact_start', 1);
    const [start] = await calls(page, 'la_interact_start');
    assert.equal(start.topic, '计算机网络');
    assert.deepEqual(start.sources, ['/data/slides.pdf', 'https://example.com/a']);
    assert.deepEqual([start.web, start.mock, start.perSection, start.questionCount, start.caseCount, start.maxSections],
      [false, false, 13, 320, 20, 24], 'the total counts the 300 choice questions and the 20 cases');
    assert.equal(start.apiKey, KEY);
    assert.equal(start.sourceAuth, JSON.stringify({ type: 'bearer', token: TOKEN, hosts: ['example.com'] }));
    assert.match(start.note, /^目录请尽量细化：按科目的知识体系拆章/);
    assert.equal(await h.text(page, '#mkOutlineTip'), '正在按科目生成目录章节…');
    await emit(page, 'la://interact', line('int-7', { type: 'outline', preview: PREVIEW, suggest: {} }));
    await page.evaluate(() => window.__bridge.settle('la_interact_start', { sessionId: 'int-7', outDir: '/runs/int-7' }));
    await page.waitForSelector('#mkOutline:not([hidden]) .mko-in');
    assert.equal(await h.text(page, '#mkoTitle'), '计算机网络大纲');
    assert.equal(await h.text(page, '#mkoMeta'), '2 章 · 3 节');
    assert.deepEqual(await values(page, '#mkoList .mko-in'), ['网络基础', '传输层']);
    assert.deepEqual(await values(page, '#mkoList .mko-sec-in'), ['分层模型', '编址', 'TCP']);
    assert.equal(await page.inputValue('#mkoCategory'), '工程');
    assert.equal(await page.isVisible('#mkOutlineTip'), false);

    // Outline edits: a rename, a refused deletion, an added section that must be named.
    await page.fill('#mkoList .mko-in[data-ch="0"]', '网络基础（改）');
    await page.click('[data-act="mko-sec-del"][data-ch="1"][data-si="0"]');
    await h.expectToast(page, '每章至少保留一节');
    await page.click('[data-act="mko-sec-add"][data-ch="1"]');
    assert.equal(await h.text(page, '#mkoMeta'), '2 章 · 4 节');
    assert.deepEqual(await values(page, '#mkoList .mko-in'), ['网络基础（改）', '传输层'], 'a typed name survives the redraw');
    await page.click('[data-act="mko-fold"][data-ch="0"]');
    assert.equal(await page.getAttribute('#mkoList .mko-ch:first-child .mko-fold', 'aria-expanded'), 'false');
    await h.screenshot(page, 'wizard-step2');

    await page.click('#mkNext');
    assert.equal(await h.text(page, '#mkCounter'), '第 3 / 3 步');
    await page.fill('#mkSelect', '60');
    await page.fill('#mkCases', '800');
    await h.screenshot(page, 'wizard-step3');
    await page.click('#mkStart');
    assert.equal(await h.text(page, '#mkErr'), '目录里还有空的章节或小节：请补全名称，或删除后再生成');
    assert.equal(await h.text(page, '#mkCounter'), '第 2 / 3 步');
    await page.fill('#mkoList .mko-sec-in[data-ch="1"][data-si="1"]', '拥塞控制');
    await page.click('#mkNext');
    await page.click('#mkStart');

    // The start confirms the edited outline with the counts and the note.
    await waitCalls(page, 'la_interact_reply', 1);
    const [confirm] = await calls(page, 'la_interact_reply');
    assert.equal(confirm.sessionId, 'int-7');
    const m = confirm.message;
    // 800 cases are the agent's 50; 60 choice questions and those 50 make a total of 110.
    assert.equal(await page.getAttribute('#mkCases', 'max'), '50');
    assert.deepEqual([m.type, m.accepted, m.perSection, m.questionCount, m.caseCount], ['confirm', true, 15, 110, 50]);
    assert.deepEqual(m.outline, {
      title: '计算机网络大纲', subject: '计算机网络', category: '工程', description: '网络基础',
      chapters: [
        { id: 'ch0', name: '网络基础（改）', summary: '概念', sections: [{ id: 'ch0s0', name: '分层模型' }, { id: 'ch0s1', name: '编址' }] },
        { id: 'ch1', name: '传输层', summary: '', sections: [{ id: 'ch1s0', name: 'TCP' }, { id: '', name: '拥塞控制' }] },
      ],
    });
    assert.match(m.note, /^选择题必须严格生成 60 道：按大纲小节数精确分配，总数不多不少\n案例精析必须严格生成 50 个：/);
    assert.match(m.note, /\n优先覆盖重点、容易混淆、常考的题目；解析先给结论，再讲原因和易错点。$/);
    assert.equal(await page.getAttribute('#mkPage', 'aria-busy'), 'true');
    assert.equal(await h.text(page, '#mkStart'), '生成中…');

    // A chapter question: its data line, labels, and the answer reply.
    await emit(page, 'la://interact', line('int-7', { type: 'question', qid: 'chapter-2', kind: 'chapter', prompt: '第 3 章已完成',
      hint: '', options: ['ok', 'abort', 'ok-all'], data: { index: 2, name: '传输层' } }));
    assert.equal(await h.text(page, '#mkqData'), '第 3 / ? 章「传输层」已生成 0 题');
    assert.deepEqual(await page.$$eval('#mkqOpts button', (els) => els.map((e) => [e.textContent, e.classList.contains('pri')])),
      [['继续下一章', true], ['取消生成', false], ['全部继续，不再询问', true]]);
    await page.click('#mkqOpts [data-choice="ok"]');
    await waitCalls(page, 'la_interact_reply', 2);
    assert.deepEqual((await calls(page, 'la_interact_reply'))[1].message, { type: 'answer', qid: 'chapter-2', choice: 'ok' });
    assert.equal(await page.isVisible('#mkQuestion'), false);

    // Progress is clamped; another session's lines are ignored.
    await emit(page, 'la://interact', line('int-7', { type: 'progress', stage: 'questions', label: '题目', message: '第 3 章', percent: 130 }));
    assert.equal(await h.text(page, '#mkProgMsg'), '题目 · 第 3 章 · 100%');
    assert.equal(await page.getAttribute('#mkProg .mk-bar', 'aria-valuenow'), '100');
    await emit(page, 'la://interact', line('int-other', { type: 'progress', label: '别的', percent: 5 }));
    assert.equal(await h.text(page, '#mkProgMsg'), '题目 · 第 3 章 · 100%');
    await emit(page, 'la://interact', line('int-7', { type: 'progress', label: '题目', percent: 'many' }));
    assert.equal(await h.text(page, '#mkProgMsg'), '题目 · 0%');

    // The end: usage from the result line, the files from the desktop's done line.
    await emit(page, 'la://interact', line('int-7', { type: 'result', ok: true,
      stats: { llm: { calls: 3, promptTokens: 1000000, completionTokens: 500000 } } }));
    await emit(page, 'la://interact', line('int-7', { type: 'done', dataText, kbText, outDir: '/runs/int-7/app' }));
    await h.expectToast(page, '已创建科目「网络工程师」 · 本次约 ¥2.00（累计 ¥2.00）');
    assert.equal(await page.isVisible('#viewCreate'), false);
    assert.equal(await page.isVisible('#viewCh'), true);
    const stored = await page.evaluate(() => [...window.__bridge.files].filter(([k]) => k.startsWith('subjects/')).map(([, v]) => JSON.parse(v)));
    assert.equal(stored.length, 1);
    assert.deepEqual([stored[0].subject.name, stored[0].topic, stored[0].level, stored[0].select, stored[0].cases, stored[0].spent],
      ['网络工程师', '计算机网络', 'custom', 60, 50, 2]);
    assert.deepEqual(stored[0].sources, ['/data/slides.pdf', 'https://example.com/a']);
    assert.deepEqual([stored[0].category, stored[0].description], ['工程', '网络基础']);
    await page.click('#subjPill');
    assert.ok((await page.$$eval('#viewHome .sc-name', (els) => els.map((e) => e.textContent))).includes('网络工程师'));

    // The credentials and the key reached the bridge call only.
    const kept = await page.evaluate(() => JSON.stringify([...window.__bridge.files.values()]) + JSON.stringify({ ...localStorage }));
    assert.equal(kept.includes(TOKEN), false, 'the source token is in no store');
    assert.equal(kept.includes(KEY), false, 'the key is in no store but the credential part');
    assert.equal(await page.evaluate(() => window.__bridge.listening('la://interact')), 0, 'the listener is released');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('texts from the agent and the model are shown as text and never run', async () => {
  const X = f.XSS;
  const t = await h.openPage(env, {
    initScript: bridgeScript({ key: KEY, answers: Object.assign({ la_interact_start: { sessionId: 'int-9', outDir: '/r' } }, AGENT_READY) }),
  });
  const { page } = t;
  try {
    await openWizard(t);
    await toOutlineStep(page);
    await waitCalls(page, 'la_interact_start', 1);
    const hostile = {
      title: X.script + '大纲', subject: X.svg, category: X.link, description: X.bold,
      chapters: [{ name: X.img + '章', sections: [{ name: X.altGt + '节', points: 1 }] }, { name: X.comment, sections: [{ name: 'ok' }] }],
    };
    await emit(page, 'la://interact', line('int-9', { type: 'outline', preview: hostile }));
    await page.waitForSelector('#mkOutline:not([hidden]) .mko-in');
    assert.equal(await h.text(page, '#mkoTitle'), X.script + '大纲');
    assert.deepEqual(await values(page, '#mkoList .mko-in'), [X.img + '章', X.comment]);
    assert.deepEqual(await values(page, '#mkoList .mko-sec-in'), [X.altGt + '节', 'ok']);
    assert.deepEqual([await page.inputValue('#mkoSubject'), await page.inputValue('#mkoDesc')], [X.svg, X.bold]);
    await page.click('#mkNext');
    await page.click('#mkStart');
    await waitCalls(page, 'la_interact_reply', 1);
    // While the run goes on the steps and fields cannot change it; leaving still answers.
    const locked = () => page.$$eval('#mkPrev, #mkSelect, #mkCases, #mkPlan, #mkClarifyBtn, #mkoList .mko-in',
      (els) => els.filter((e) => e.disabled).map((e) => e.id || e.className));
    assert.deepEqual(await locked(), ['mko-in', 'mko-in', 'mkSelect', 'mkCases', 'mkPlan', 'mkClarifyBtn', 'mkPrev']);
    await emit(page, 'la://interact', line('int-9', { type: 'question', qid: 'insufficient', kind: 'insufficient',
      prompt: X.img + '内容不足', hint: X.link, options: ['continue', X.svg] }));
    assert.equal(await h.text(page, '#mkqTitle'), X.img + '内容不足');
    assert.equal(await h.text(page, '#mkqHint'), X.link);
    assert.deepEqual(await page.$$eval('#mkqOpts button', (els) => els.map((e) => e.textContent)), ['继续用现有资料', X.svg]);
    await h.screenshot(page, 'wizard-hostile-question');
    assert.deepEqual(await h.scriptTraces(page), []);

    // The agent's error event: message and hint inside `error`.
    await emit(page, 'la://interact', line('int-9', { type: 'error', ok: false,
      error: { code: 'LA016', message: X.img + '用户未确认大纲', hint: X.link, retryable: false } }));
    await page.waitForSelector('#mkErr:not([hidden])');
    assert.equal(await h.text(page, '#mkErr'), '生成失败：' + X.img + '用户未确认大纲（' + X.link + '）');
    assert.equal(await h.text(page, '#mkOutlineTip'), X.img + '用户未确认大纲（' + X.link + '）');
    assert.equal(await h.text(page, '#mkStart'), '开始生成');
    assert.deepEqual(await locked(), [], 'a run that ended gives the controls back');
    assert.deepEqual(await h.scriptTraces(page), []);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('a changed topic cancels the old session; leaving cancels the live one silently; the desktop final error line is read', async () => {
  const t = await h.openPage(env, {
    initScript: bridgeScript({ key: KEY, answers: Object.assign({ la_interact_start: { sessionId: 'int-1', outDir: '/r' } }, AGENT_READY) }),
  });
  const { page } = t;
  try {
    await openWizard(t);
    await toOutlineStep(page);
    await waitCalls(page, 'la_interact_start', 1);
    const [{ topic: first }] = await calls(page, 'la_interact_start');
    // The same name and topic again keep the session.
    await page.click('#mkPrev');
    await page.click('#mkNext');
    // A new topic: the old session ends and a new one starts. Its start is the sign that the
    // kept one's step has run: a session started anew there would have come before it.
    await page.click('#mkPrev');
    await page.evaluate(() => { window.__bridge.answers.la_interact_start = { sessionId: 'int-2', outDir: '/r2' }; });
    await page.fill('#mkTopic', '操作系统');
    await page.click('#mkNext');
    await waitCalls(page, 'la_interact_start', 2);
    assert.deepEqual(await calls(page, 'la_interact_cancel'), [{ sessionId: 'int-1' }]);
    assert.deepEqual((await calls(page, 'la_interact_start')).map((a) => a.topic), [first, '操作系统'],
      'the same name and topic kept the first session');
    await emit(page, 'la://interact', line('int-1', { type: 'outline', preview: PREVIEW }));
    assert.equal(await page.isVisible('#mkOutline'), false, 'the cancelled session is not listened to');

    // "下一步" while the outline is still coming.
    await page.click('#mkNext');
    assert.equal(await h.text(page, '#mkErr'), '目录还在生成中，请稍候再进入下一步');

    // Leaving with unsaved input asks; "离开" cancels the session and shows nothing.
    await page.keyboard.press('Escape');
    await page.waitForSelector('#cfm:not([hidden])');
    assert.equal(await h.text(page, '#cfmMsg'), '填写的内容还没有保存，离开后需要重新填写。');
    await page.click('#cfm [data-cfm="yes"]');
    await page.waitForFunction(() => document.getElementById('viewCreate').hidden);
    assert.deepEqual((await calls(page, 'la_interact_cancel')).map((a) => a.sessionId), ['int-1', 'int-2']);
    assert.equal(await page.evaluate(() => document.title), 'Mirevol · AI 智能学习');

    // A session whose agent ends without files: the desktop's own final line, top-level message.
    await page.evaluate(() => { window.__bridge.answers.la_interact_start = { sessionId: 'int-3', outDir: '/r3' }; });
    await openWizard(t);
    assert.equal(await page.inputValue('#mkName'), '', 'a reopened page starts empty');
    await toOutlineStep(page, '系统', '操作系统');
    await waitCalls(page, 'la_interact_start', 3);
    await emit(page, 'la://interact', line('int-3', { type: 'error', message: '生成结束但没有找到产物', detail: 'killed' }));
    await page.waitForFunction(() => document.getElementById('mkOutlineTip').textContent === '生成结束但没有找到产物');
    await page.click('#mkNext');
    assert.equal(await h.text(page, '#mkErr'), '目录生成失败，无法进入下一步：请先测试 Key 并重新生成目录');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('without a usable key the prompt asks for one, refuses the mock key and resumes the outline after a test', async () => {
  const t = await h.openPage(env, {
    initScript: bridgeScript({ key: null, answers: Object.assign({ la_interact_start: { sessionId: 'int-5', outDir: '/r' } }, AGENT_READY) }),
  });
  const { page } = t;
  const sent = [];
  await t.context.route('https://api.deepseek.com/chat/completions', (route) => {
    sent.push(route.request().postDataJSON());
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ choices: [{ message: { content: '正常' } }] }) });
  });
  try {
    await openWizard(t);
    await page.waitForSelector('#mkKey:not([hidden])');
    assert.equal(await h.text(page, '#mkKeyStatus'), '生成科目需要可用的 DeepSeek API Key：请先填写并点「测试并继续」，验证通过后才能继续');
    await toOutlineStep(page);
    assert.equal(await h.text(page, '#mkOutlineTip'), '先填写并测试 DeepSeek API Key，通过后会自动生成目录');
    assert.deepEqual(await calls(page, 'la_interact_start'), []);
    await page.fill('#mkKeyIn', 'ZQ-FAKE-tolvine');
    await page.click('#mkKeySaveBtn');
    assert.equal(await h.text(page, '#mkKeyStatus'), '模拟 Key 不能生成真实科目，请填写真实的 DeepSeek Key');
    assert.equal(sent.length, 0);
    await page.fill('#mkKeyIn', KEY);
    await page.press('#mkKeyIn', 'Enter');
    await waitCalls(page, 'la_interact_start', 1);
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0].messages, [{ role: 'user', content: '只回复两个字：正常' }]);
    assert.equal(sent[0].max_tokens, 16);
    assert.equal((await calls(page, 'la_interact_start'))[0].apiKey, KEY);
    await page.waitForFunction((k) => window.__bridge.key === k, KEY); // the key went to the credential part
    assert.equal(await page.isVisible('#mkKey'), false);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

for (const look of [
  // The narrow run's usage counts model calls that failed (their parts were made offline).
  { name: 'light', viewport: { width: 1280, height: 900 }, colorScheme: 'light', failures: 0 },
  { name: 'dark-narrow', viewport: { width: 390, height: 844 }, colorScheme: 'dark', failures: 4 },
]) {
  test('adjust (' + look.name + '): the subject\'s own outline and cost line, the one-shot road, the updated subject', async () => {
    const { dataText, kbText } = f.handmadeSubject();
    const rec = f.storedSubjectRecord();
    const t = await h.openPage(env, {
      viewport: look.viewport, colorScheme: look.colorScheme,
      initScript: bridgeScript({ key: KEY, files: { 'subjects/handmade': JSON.stringify(rec) },
        answers: Object.assign({ la_generate: 'hold', la_library_meta: { ok: false } }, AGENT_READY) }),
    });
    const { page } = t;
    try {
      await page.click('.sc-more[data-k="handmade"]');
      await page.click('.sc-menu [data-act="subject-ai"][data-k="handmade"]');
      await page.waitForSelector('#viewCreate #mkName');
      assert.equal(await h.text(page, '#mkTitle'), 'AI 调整科目');
      assert.equal(await page.evaluate(() => document.body.classList.contains('mk-adjust-open')), true);
      assert.equal(await page.isVisible('#mkSteps'), false);
      assert.equal(await page.isVisible('#mkAdjustField'), true);
      assert.equal(await page.inputValue('#mkName'), '手工科目');
      assert.deepEqual(await values(page, '#mkoList .mko-in'), [f.CHAPTER_PROBE, '进阶'], 'chapter names as text');
      assert.equal(await h.text(page, '#mkAdhStats'), '2 章 · 4 节 · 6 题 · 0 案例');
      assert.equal(await h.text(page, '#mkAdhCost'), '累计 ¥0.50');
      assert.equal(await h.text(page, '#mkoCost'), '最近一次 ¥0.50（deepseek-chat · 输入 100 / 输出 50 tokens）· 累计 ¥0.50');
      assert.match(await page.getAttribute('#mkoCost', 'title'), /^2026\/1\/2 .*  ¥0\.50$/);
      await h.screenshot(page, 'wizard-adjust-' + look.name);

      await page.click('#mkStart');
      assert.equal(await h.text(page, '#mkErr'), '请填写调整要求，例如：增加 60 道交通标志题 / 补充第 7 章 / 解析写细一点');
      await page.fill('#mkAdjust', '第 2 章多出对比题');
      await page.fill('#mkCases', '4');
      await page.click('#mkStart');
      await waitCalls(page, 'la_generate', 1);
      const [args] = await calls(page, 'la_generate');
      assert.deepEqual([args.web, args.mock, args.note, args.sources, args.apiKey], [false, false, '第 2 章多出对比题', [], KEY]);
      assert.deepEqual([args.questionCount, args.caseCount], [10, 4], 'the one-shot total counts the 6 questions and the 4 cases');
      assert.deepEqual(args.outline.chapters.map((c) => [c.id, c.name, c.sections.map((s) => s.id)]),
        [['ch0', f.CHAPTER_PROBE, ['ch0s0', 'ch0s1']], ['ch1', '进阶', ['ch1s0', 'ch1s1']]]);
      assert.match(args.draftText, /^# 手工科目 学习资料\n\n学科：网络\n\n## 目录\n1\. 网络基础/);
      assert.equal(await h.text(page, '#mkStart'), '调整中…');

      await emit(page, 'la://progress', JSON.stringify({ type: 'progress', stage: 'outline', label: '大纲', message: '沿用已确认的目录', percent: 50 }));
      assert.equal(await h.text(page, '#mkProgMsg'), '大纲 · 沿用已确认的目录 · 50%');
      // A stage the agent names by its key alone shows the page's label for it.
      await emit(page, 'la://progress', JSON.stringify({ type: 'progress', stage: 'cases', label: 'cases', message: '并行生成 20 个案例', percent: 84 }));
      assert.equal(await h.text(page, '#mkProgMsg'), '生成案例 · 并行生成 20 个案例 · 84%');
      await h.screenshot(page, 'wizard-progress-cases-' + look.name);
      assert.equal(await page.isDisabled('#mkAdjust'), true);
      assert.equal(await page.isDisabled('#mkoList .mko-in'), true);
      assert.equal(await page.isDisabled('[data-act="mk-pick"]'), true);
      await page.evaluate(([d, k, failures]) => window.__bridge.settle('la_generate', {
        dataText: d, kbText: k, stats: { chapters: 2 },
        llm: { model: 'deepseek-chat', stats: { calls: 2, promptTokens: 200000, completionTokens: 100000, failures, retries: 3 * failures } },
      }), [dataText, kbText, look.failures]);
      await h.expectToast(page, '已更新科目「手工科目」 · 本次约 ¥0.40（累计 ¥0.90）' +
        (look.failures ? ' · 4 次模型调用失败，已用离线生成的内容代替' : ''));
      const saved = await page.evaluate(() => JSON.parse(window.__bridge.files.get('subjects/handmade')));
      assert.equal(saved.spent, 0.9);
      assert.equal(saved.runs.length, 2);
      assert.equal(await page.evaluate(() => window.__bridge.listening('la://progress')), 0);
      assert.deepEqual(await h.scriptTraces(page), []);
      assert.deepEqual(t.errors, []);
    } finally { await t.close(); }
  });
}

test('the clarification asks first and writes the answers into the plan; without a key it says why', async () => {
  const t = await h.openPage(env, {
    initScript: bridgeScript({ key: 'zq-fake-tolvine', files: { 'subjects/handmade': JSON.stringify(f.storedSubjectRecord()) },
      answers: Object.assign({ la_library_meta: { ok: false } }, AGENT_READY) }),
  });
  const { page } = t;
  try {
    await page.click('.sc-more[data-k="handmade"]');
    await page.click('.sc-menu [data-act="subject-ai"][data-k="handmade"]');
    await page.waitForSelector('#mkClarifyBtn');
    await page.click('#mkClarifyBtn');
    assert.equal(await h.text(page, '#mkClarifyBtn'), '理解中…');
    await page.waitForSelector('#mkClarify:not([hidden]) [data-act="clarify-pick"]');
    assert.equal(await h.text(page, '#mkClarifyBtn'), '让 AI 先确认出题方向');
    await page.click('#mkClarify [data-act="mk-clarify-write"]');
    await h.expectToast(page, '先选一项或写一句补充再确认');
    await page.click('#mkClarify [data-act="clarify-pick"][data-qi="0"][data-oi="1"]');
    await page.fill('#mkClarify input.exc-in[data-qi="2"]', '多举例');
    await page.click('#mkClarify [data-act="mk-clarify-write"]');
    await h.expectToast(page, '已写入生成方案，点「开始生成」按确认的方向出题');
    assert.equal(await page.inputValue('#mkPlan'),
      '优先覆盖重点、容易混淆、常考的题目；解析先给结论，再讲原因和易错点。\n这次更侧重哪些能力？ → 理解应用\n解析希望写到多细？ → 多举例');
    assert.equal(await page.isVisible('#mkClarify'), false);

    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
  // No key at all: the panel says so and offers only closing.
  const bare = await h.openPage(env, {
    initScript: bridgeScript({ key: null, files: { 'subjects/handmade': JSON.stringify(f.storedSubjectRecord()) },
      answers: Object.assign({ la_library_meta: { ok: false } }, AGENT_READY) }),
  });
  try {
    const p = bare.page;
    await p.click('.sc-more[data-k="handmade"]');
    await p.click('.sc-menu [data-act="subject-ai"][data-k="handmade"]');
    await p.click('#mkClarifyBtn');
    await p.waitForSelector('#mkClarify:not([hidden]) .exc-note');
    assert.equal(await h.text(p, '#mkClarify .exc-note'),
      '暂时无法确认出题方向：请先在「AI 设置」里填写 API Key；也可以直接开始生成，过程中的疑问会先问你');
    await p.click('#mkClarify [data-act="mk-clarify-close"]');
    assert.equal(await p.isVisible('#mkClarify'), false);
    assert.deepEqual(bare.errors, []);
  } finally { await bare.close(); }
});
