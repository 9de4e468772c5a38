// Adds: none
// Needs: MirUtil, DESKTOP_EVENTS, DESKTOP_IPC, MirNet, AGENT, MirViews
/* The wizard's generation roads: agent detection, the DeepSeek key prompt, the interactive outline
 * session (la_interact_*), the one-shot road (la_generate), progress with the idle message, the
 * agent's questions, and the outcome stored as a subject with its cost. The page itself is
 * views/wizard.js. Every text from the agent or the model reaches the page as text (textContent or
 * .value), never as markup; the key and the source credentials go only into the bridge call. */
(function () {
  'use strict';

  const { isObjectLike, parseJSON } = window.MirUtil;
  const IDLE_CHECK_MS = 5000;
  const IDLE_AFTER_MS = 20000;
  const CANCELLED = '已取消生成';
  const OUTLINE_NOTE = '目录请尽量细化：按科目的知识体系拆章，每章 4–6 节，每节 4–6 个知识点；每节聚焦一个可独立出题的知识点，' +
    '知识点要写清定义、流程、对比和易错点；章名要落到具体知识模块，不要用「概述」「基础」「综合」这类空泛命名，并覆盖案例题所需的场景。';
  const CHOICE_LABEL = { continue: '继续用现有资料', abort: '取消生成', ok: '继续下一章', 'ok-all': '全部继续，不再询问' };
  // The agent names a stage without a label of its own by its key ("cases"); the page shows a
  // label for it instead of the key.
  const STAGE_LABEL = { cases: '生成案例' };

  let app, $;
  const wiz = () => MirViews.get('wizard');

  const R = {
    busy: false, session: null, settle: null, usage: null, unlisten: null, questionId: null, lastEventAt: 0,
    outlineRun: null, outlineReady: false, outlineFailed: false, outlineFor: '', outlinePrepping: false,
    keyResume: null, keyBusy: false, keyTested: null, idleTimer: null, runStarted: 0,
  };

  const ipc = () => (typeof DESKTOP_IPC !== 'undefined' ? DESKTOP_IPC : null);
  const events = () => (typeof DESKTOP_EVENTS !== 'undefined' ? DESKTOP_EVENTS : null);
  const desktop = () => !!ipc();
  const net = () => window.MirNet;
  const errText = (e) => MirViews.get('files').errText(e);
  const aiCfg = () => net().normalizeConfig(app.S.ai);
  const needsKey = () => { const k = aiCfg().key; return !k || net().isMockKey(k); };

  const show = (id, on) => { const el = $('#' + id); if (el) el.hidden = !on; };
  const setText = (id, t) => { const el = $('#' + id); if (el) el.textContent = t == null ? '' : String(t); };

  // ---- markup ------------------------------------------------------------------------------

  function panelsHTML() {
    return '<div class="mk-question" id="mkQuestion" hidden><b id="mkqTitle"></b><p class="mk-hint" id="mkqHint"></p>' +
      '<p id="mkqData"></p><div class="mk-row" id="mkqOpts"></div></div>' +
      '<div class="mk-prog" id="mkProg" hidden><div class="mk-bar" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0">' +
      '<i id="mkProgBar" style="width:0%"></i></div><p id="mkProgMsg"></p></div>' +
      '<p class="mk-err" id="mkErr" role="alert" hidden></p>' +
      '<div class="mk-key" id="mkKey" hidden><label class="fld"><span>DeepSeek API Key</span>' +
      '<input id="mkKeyIn" type="password" autocomplete="off" placeholder="sk-…"></label>' +
      '<div class="mk-row"><button class="btn sm" type="button" id="mkKeyTestBtn" data-act="mk-key-test">测试 Key</button>' +
      '<button class="btn sm pri" type="button" id="mkKeySaveBtn" data-act="mk-key-save">测试并继续</button></div>' +
      '<p class="cfg-status" id="mkKeyStatus"></p>' +
      '<p class="mk-hint">Key 只保存在本机。点「测试并继续」会先验证 Key，可用后才会继续生成；失败会留在本页，不会进入下一步。</p></div>';
  }

  // ---- detection -----------------------------------------------------------------------------

  function detectStatus(text, cls) {
    const el = $('#mkDetect');
    if (!el) return;
    el.textContent = text || '';
    el.className = 'mk-hint' + (cls ? ' ' + cls : '');
    el.hidden = !text;
  }

  async function mkDetect() {
    if (!desktop()) { detectStatus('当前环境无法生成学习库，请在 Mirevol 桌面应用中使用', 'bad'); return false; }
    detectStatus('');
    try {
      const r = await ipc().invoke('la_detect', {});
      if (r && r.ok) return true;
      detectStatus((r && r.reason) || '生成器不可用，请重新安装应用后重试', 'bad');
    } catch (e) {
      detectStatus('生成器不可用：' + errText(e), 'bad');
    }
    return false;
  }

  async function mkCanInteract() {
    if (!desktop() || !events()) return false;
    try { const r = await ipc().invoke('la_detect', {}); return !!(r && r.interactive); } catch (e) { return false; }
  }

  // ---- key prompt ----------------------------------------------------------------------------

  function mkKeyStatus(msg, kind) {
    const el = $('#mkKeyStatus');
    if (!el) return;
    el.textContent = msg || '';
    el.className = 'cfg-status' + (kind ? ' ' + kind : '');
  }

  function mkKeyAsk(msg, resume, soft) {
    R.keyResume = typeof resume === 'function' ? resume : null;
    if (soft) mkKeyStatus(msg, 'bad');
    else { wiz().mkError(msg); mkKeyStatus(''); }
    show('mkKey', true);
    setTimeout(() => {
      const input = $('#mkKeyIn');
      if (input) input.focus();
      const box = $('#mkKey');
      if (box && typeof box.scrollIntoView === 'function') box.scrollIntoView({ block: 'nearest' });
    }, 0);
  }

  function mkKeyHide() {
    show('mkKey', false);
    const input = $('#mkKeyIn');
    if (input) input.value = '';
    mkKeyStatus('');
  }

  function mkKeyBusyUI(on) {
    for (const id of ['mkKeyTestBtn', 'mkKeySaveBtn']) { const b = $('#' + id); if (b) b.disabled = !!on; }
  }

  async function mkKeyTest(key) {
    const k = String(key || '').trim();
    if (!k) throw new Error('请先填写 DeepSeek API Key');
    if (net().isMockKey(k)) throw new Error('模拟 Key 不能生成真实科目，请填写真实的 DeepSeek Key');
    const cfg = net().normalizeConfig({ key: k, model: app.S.ai && app.S.ai.model, base: app.S.ai && app.S.ai.base });
    const t = R.keyTested;
    if (t && t.ok && t.key === cfg.key && t.base === cfg.base && t.model === cfg.model) return;
    await net().chat({
      config: cfg, messages: [{ role: 'user', content: '只回复两个字：正常' }], maxTokens: 16, timeout: 20000, allowEmpty: true,
      mapHttp: false, httpErrorPrefix: 'Key 测试失败', networkError: 'Key 测试失败：网络不可用或请求超时',
    });
    R.keyTested = { key: cfg.key, base: cfg.base, model: cfg.model, ok: true };
  }

  async function mkKeyTestRun() {
    if (R.keyBusy) return false;
    const input = $('#mkKeyIn');
    const key = input ? input.value.trim() : '';
    if (!key) { mkKeyStatus('请先填写 DeepSeek API Key', 'bad'); if (input) input.focus(); return false; }
    R.keyBusy = true;
    mkKeyBusyUI(true);
    mkKeyStatus('正在测试 Key…', 'busy');
    try {
      await mkKeyTest(key);
      mkKeyStatus('Key 可用，可以继续', 'ok');
      return true;
    } catch (e) {
      R.keyTested = null;
      mkKeyStatus(errText(e), 'bad');
      return false;
    } finally {
      R.keyBusy = false;
      mkKeyBusyUI(false);
    }
  }

  async function mkKeySave() {
    if (R.keyBusy) return;
    if (!(await mkKeyTestRun())) return;
    const key = $('#mkKeyIn').value.trim();
    const cfg = net().normalizeConfig({ key, model: app.S.ai && app.S.ai.model, base: app.S.ai && app.S.ai.base });
    app.change.setAi(cfg);
    const tutor = MirViews.get('tutor');
    if (tutor && typeof tutor.refreshStatus === 'function') tutor.refreshStatus();
    R.keyTested = null;
    mkKeyHide();
    const resume = R.keyResume;
    R.keyResume = null;
    if (!resume) { app.toast('Key 已验证并保存'); return; }
    try { await resume(); } catch (e) { wiz().mkError(errText(e)); }
  }

  // ---- progress --------------------------------------------------------------------------------

  function mkElapsed(ms) {
    const s = Math.max(0, Math.round(Number(ms) / 1000) || 0);
    return s < 60 ? s + ' 秒' : Math.floor(s / 60) + ' 分 ' + (s % 60) + ' 秒';
  }

  function progressSet(percent, msg) {
    show('mkProg', true);
    const bar = $('#mkProgBar');
    if (bar) bar.style.width = percent + '%';
    const box = $('#mkProg .mk-bar');
    if (box) box.setAttribute('aria-valuenow', String(percent));
    setText('mkProgMsg', msg);
  }

  function progressHide() {
    show('mkProg', false);
    const bar = $('#mkProgBar');
    if (bar) bar.style.width = '0%';
  }

  const parseLine = (line) => {
    if (line && typeof line === 'object') return line;
    const v = parseJSON(String(line), null);
    return isObjectLike(v) ? v : null;
  };

  function mkProgress(line) {
    const ev = parseLine(line);
    if (!ev || ev.type !== 'progress') return;
    R.lastEventAt = Date.now();
    const n = Number(ev.percent);
    const percent = Number.isFinite(n) ? Math.min(100, Math.max(0, Math.round(n))) : 0;
    const stage = ev.stage == null ? '' : String(ev.stage);
    const given = ev.label ? String(ev.label) : '';
    const label = given && given !== stage ? given : (app.own(STAGE_LABEL, stage) || '生成中');
    progressSet(percent, label + (ev.message ? ' · ' + String(ev.message) : '') + ' · ' + percent + '%');
  }

  function idleStart() {
    idleStop();
    R.runStarted = Date.now();
    R.lastEventAt = R.runStarted;
    R.idleTimer = setInterval(() => {
      if (Date.now() - R.lastEventAt < IDLE_AFTER_MS) return;
      setText('mkProgMsg', '仍在生成中，正在等待模型响应（已用 ' + mkElapsed(Date.now() - R.runStarted) + '）…');
    }, IDLE_CHECK_MS);
  }

  function idleStop() {
    if (R.idleTimer) clearInterval(R.idleTimer);
    R.idleTimer = null;
  }

  // ---- interactive session -------------------------------------------------------------------

  // The agent writes code, message and hint inside `error`; the desktop's own final line carries
  // `message` at the top level. Both are read.
  function lineError(ev) {
    const inner = ev.error && typeof ev.error === 'object' ? ev.error : {};
    const message = ev.message || inner.message || '生成失败';
    const hint = ev.hint || inner.hint || '';
    return String(message) + (hint ? '（' + String(hint) + '）' : '');
  }

  // The agent reports its model usage as llm {model, baseUrl, stats {calls, …}}; a usage given
  // as stats.llm is taken as it is.
  function usageOf(x) {
    if (!x || typeof x !== 'object') return null;
    if (x.stats && typeof x.stats === 'object' && x.stats.llm && typeof x.stats.llm === 'object') return x.stats.llm;
    const llm = x.llm && typeof x.llm === 'object' ? x.llm : null;
    if (!llm || !llm.stats || typeof llm.stats !== 'object') return null;
    const u = Object.assign({}, llm.stats);
    if (llm.model) u.model = llm.model;
    if (llm.baseUrl) u.baseUrl = llm.baseUrl;
    return u;
  }

  function mkSettleWith(err, payload) {
    const s = R.settle;
    if (!s) return;
    R.settle = null;
    if (err) s.reject(err instanceof Error ? err : new Error(String(err)));
    else s.resolve(payload);
  }

  function releaseListener() {
    const un = R.unlisten;
    R.unlisten = null;
    if (typeof un === 'function') { try { un(); } catch (e) { /* already gone */ } }
  }

  function mkQuestionHide() {
    R.questionId = null;
    show('mkQuestion', false);
  }

  function mkQuestionRender(ev) {
    R.questionId = ev.qid == null ? '' : String(ev.qid);
    setText('mkqTitle', ev.prompt || '请确认');
    setText('mkqHint', ev.hint || '');
    const d = ev.data && typeof ev.data === 'object' ? ev.data : null;
    setText('mkqData', ev.kind === 'chapter' && d
      ? '第 ' + ((Number(d.index) || 0) + 1) + ' / ' + (d.total != null ? d.total : '?') + ' 章「' + (d.name || '') + '」已生成 ' + (d.questions || 0) + ' 题'
      : '');
    const box = $('#mkqOpts');
    box.textContent = '';
    for (const opt of Array.isArray(ev.options) ? ev.options : []) {
      const key = String(opt);
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'btn sm' + (key === 'abort' ? '' : ' pri');
      b.dataset.act = 'mkq-choice';
      b.dataset.choice = key;
      b.textContent = CHOICE_LABEL[key] || key;
      box.appendChild(b);
    }
    show('mkOutline', false);
    show('mkQuestion', true);
  }

  async function mkChoice(el) {
    if (!R.session || R.questionId == null) return;
    const qid = R.questionId;
    const sid = R.session;
    mkQuestionHide();
    try {
      await ipc().invoke('la_interact_reply', { sessionId: sid, message: { type: 'answer', qid, choice: String(el.dataset.choice || '') } });
    } catch (e) {
      mkSettleWith(new Error(errText(e)));
    }
  }

  function mkInteractEvent(p) {
    if (!R.session || !p || p.sessionId !== R.session) return;
    const ev = parseLine(p.line);
    if (!ev || !ev.type) return;
    const W = wiz();
    switch (ev.type) {
      case 'result':
        if (usageOf(ev)) R.usage = usageOf(ev);
        break;
      case 'progress': mkProgress(ev); break;
      case 'outline':
        mkQuestionHide();
        W.mkOutlineRender(ev.preview);
        R.outlineReady = true;
        R.outlineFailed = false;
        progressHide();
        W.mkOutlineTip(W.isAdjust() ? '目录已按调整要求生成：可增删改章节，再次点击「开始调整」才正式重新生成内容' : '');
        break;
      case 'question': mkQuestionRender(ev); break;
      case 'error':
        show('mkOutline', false);
        mkQuestionHide();
        mkSettleWith(new Error(lineError(ev)));
        break;
      case 'done':
        show('mkOutline', false);
        mkQuestionHide();
        mkSettleWith(null, { dataText: ev.dataText || '', kbText: ev.kbText || '', usage: R.usage });
        break;
      default: break;
    }
  }

  async function mkInteractRun(params) {
    const buffer = [];
    let live = false;
    try {
      R.unlisten = await events().listen('la://interact', (e) => {
        const p = e && e.payload;
        if (live) mkInteractEvent(p); else buffer.push(p);
      });
    } catch (e) {
      throw new Error('无法订阅生成器事件：' + errText(e));
    }
    let r;
    try {
      r = await ipc().invoke('la_interact_start', params);
    } catch (e) {
      releaseListener();
      throw new Error(errText(e));
    }
    if (!r || !r.sessionId) { releaseListener(); throw new Error('无法启动交互式生成器'); }
    R.session = String(r.sessionId);
    const done = new Promise((resolve, reject) => { R.settle = { resolve, reject }; });
    live = true;
    for (const p of buffer) mkInteractEvent(p);
    return done;
  }

  function cancelSession() {
    const id = R.session;
    if (!id) return;
    R.session = null;
    R.outlineRun = null;
    mkSettleWith(new Error(CANCELLED));
    Promise.resolve().then(() => ipc().invoke('la_interact_cancel', { sessionId: id })).catch(() => {});
  }

  function mkOutlineReset() {
    cancelSession();
    if (!R.busy) releaseListener();
    R.outlineRun = null;
    R.outlineReady = false;
    R.outlineFailed = false;
    R.outlinePrepping = false;
    R.outlineFor = '';
    wiz().mkOutlineHide();
  }

  // The failed run's session is over (its error line came, or it never started).
  function mkOutlineFail(text) {
    R.session = null;
    if (!R.busy) releaseListener();
    R.outlineRun = null;
    R.outlineReady = false;
    R.outlineFailed = true;
    wiz().mkOutlineTip(text);
    progressHide();
  }

  function markPresetOutline(sid) {
    R.outlineReady = true;
    R.outlineFailed = false;
    R.outlineFor = 'preset|' + sid;
  }

  // The arguments both roads share; the key and the credentials go only here.
  function baseArgs() {
    const W = wiz();
    const level = W.mkLevel();
    const sources = AGENT.parseSources(W.val('mkSrc'));
    const cfg = aiCfg();
    return {
      topic: W.topicOf(W.val('mkTopic').trim() || W.val('mkName').trim()), sources, draftText: '', web: !sources.length,
      mock: false, perSection: level.perSection, questionCount: W.questionTotalOf(level.select, level.cases), caseCount: level.cases,
      maxSections: level.maxSections,
      apiKey: cfg.key, baseUrl: app.S.ai && app.S.ai.base ? cfg.base : '', model: app.S.ai && app.S.ai.model ? cfg.model : '',
      sourceAuth: W.mkAuthPayload(),
    };
  }

  async function mkOutlinePrep(adjustNote) {
    const W = wiz();
    const note = adjustNote ? String(adjustNote) : '';
    if (R.outlinePrepping || !W.isOpen() || !W.val('mkName').trim()) return;
    const key = W.mkOutlineKey() + '|' + note;
    if (R.outlineFor === key && (R.session || R.outlineReady)) return;
    if (R.session || R.outlineReady || R.outlineFailed) mkOutlineReset();
    if (!desktop()) { W.mkOutlineTip('当前环境无法生成目录，请在 Mirevol 桌面应用中使用'); return; }
    if (needsKey()) {
      W.mkOutlineTip('先填写并测试 DeepSeek API Key，通过后会自动生成目录');
      mkKeyAsk('生成目录需要可用的 DeepSeek API Key：填写并点「测试并继续」，验证通过后会自动生成目录', () => mkOutlinePrep(note));
      return;
    }
    mkKeyHide();
    W.mkOutlineTip(note ? '正在按调整要求重新生成目录…' : '正在按科目生成目录章节…');
    progressSet(0, note ? '正在按调整要求生成目录…' : '正在按科目生成目录…');
    R.outlinePrepping = true;
    try {
      if (!(await mkCanInteract())) { mkOutlineFail('当前生成器不支持先生成目录，请更新应用后重试'); return; }
      if (!(await mkDetect())) { mkOutlineFail('生成器不可用，暂时无法生成目录'); return; }
      R.outlineFor = key;
      R.outlineReady = false;
      R.outlineFailed = false;
      const params = Object.assign(baseArgs(), { note: OUTLINE_NOTE + (note ? '\n本次调整要求：' + note : '') });
      const pending = mkInteractRun(params);
      R.outlineRun = pending;
      pending.catch((e) => { if (R.outlineRun === pending) mkOutlineFail(errText(e)); });
    } catch (e) {
      mkOutlineFail(errText(e));
    } finally {
      R.outlinePrepping = false;
    }
  }

  // "下一步" on step 2: the reason the move stops, or null.
  function stepTwoBlocker() {
    const W = wiz();
    if (needsKey()) {
      mkKeyAsk('进入下一步前需要可用的 DeepSeek API Key：填写并点「测试并继续」，验证通过后才能继续', () => mkOutlinePrep());
      return 'key';
    }
    if (R.session && !R.outlineReady) { W.mkError('目录还在生成中，请稍候再进入下一步'); return 'running'; }
    if (R.outlineFailed) { W.mkError('目录生成失败，无法进入下一步：请先测试 Key 并重新生成目录'); return 'failed'; }
    if (!R.outlineReady) { W.mkError('目录还没有生成完成，请稍候再进入下一步'); return 'not-ready'; }
    return null;
  }

  // ---- start action ------------------------------------------------------------------------------

  function generationNote(W, counts) {
    const lines = [];
    if (W.isAdjust()) lines.push(W.val('mkAdjust').trim());
    else {
      if (counts.select > 0) lines.push('选择题必须严格生成 ' + counts.select + ' 道：按大纲小节数精确分配，总数不多不少');
      if (counts.cases > 0) {
        lines.push('案例精析必须严格生成 ' + counts.cases + ' 个：按章节均匀分配，每个案例都要对应到具体章节，不要集中在一章；每个都要有背景、场景、分析过程、结论总结和小问');
      }
      lines.push(W.val('mkPlan').trim());
    }
    return lines.filter(Boolean).join('\n');
  }

  // While a run goes on, what it has already taken cannot change it: the steps and the fields
  // are disabled (the agent's questions, the key prompt and leaving stay usable). Controls that
  // were disabled before stay so afterwards.
  const RUN_LOCKED = '#mkPage .mk-work input, #mkPage .mk-work textarea, #mkPage .mk-work select, #mkPage .mk-work button, #mkPrev, #mkNext';

  function lockForRun(on) {
    for (const el of app.$$(on ? RUN_LOCKED : '[data-run-locked]')) {
      if (on && el.disabled) continue;
      el.disabled = on;
      if (on) el.dataset.runLocked = '1'; else delete el.dataset.runLocked;
    }
  }

  function busyEnter(adj) {
    R.busy = true;
    $('#mkPage').setAttribute('aria-busy', 'true');
    lockForRun(true);
    const b = $('#mkStart');
    b.disabled = true;
    b.textContent = adj ? '调整中…' : '生成中…';
    progressSet(0, '');
    idleStart();
  }

  function busyLeave(adj) {
    idleStop();
    R.busy = false;
    R.session = null;
    R.settle = null;
    releaseListener();
    const page = $('#mkPage');
    if (page) page.removeAttribute('aria-busy');
    lockForRun(false);
    const b = $('#mkStart');
    if (b) { b.disabled = false; b.textContent = adj ? '开始调整' : '开始生成'; }
    progressHide();
  }

  async function oneShot(W, adj, note, sources) {
    const args = baseArgs();
    const outline = adj && W.W.outline.length ? W.mkOutlineEdits() : null;
    if (adj && !sources.length) {
      setText('mkProgMsg', '按你确认的目录和已有知识点重新生成内容…');
      args.draftText = W.mkAdjustDraft();
    } else {
      setText('mkProgMsg', sources.length ? '资料就绪（' + sources.length + ' 个来源），正在生成学习库…' : '正在用 DeepSeek 检索公开资料并整理…');
    }
    args.web = !sources.length && !adj;
    args.note = note;
    args.outline = outline;
    const ev = events();
    if (ev) {
      try { R.unlisten = await ev.listen('la://progress', (e) => mkProgress(e && e.payload)); } catch (e) { /* progress is optional here */ }
    }
    return ipc().invoke('la_generate', args);
  }

  async function outcome(W, adj, result, wantExam) {
    const parsed = AGENT.parseAppData(result.dataText, result.kbText);
    const name = W.val('mkName').trim();
    const sid = adj ? W.W.adjust.sid : '';
    const pack = AGENT.buildSubject(name, parsed.bank, parsed.kb, app.SUBJECTS.map((s) => s.id), sid);
    if (adj) app.STORE.purgeSubject(sid);
    app.STORE.applySubject(pack);
    if (adj) { const entry = app.SUBJECTS.find((s) => s.id === pack.sid); if (entry) entry.name = name; }
    const usage = result.usage || usageOf(result) || R.usage || null;
    const counts = W.mkCounts();
    const edits = W.W.outline.length ? W.mkOutlineEdits() : null;
    await app.STORE.saveCustomSubject(pack, {
      topic: W.topicOf(W.val('mkTopic').trim() || name), sources: AGENT.parseSources(W.val('mkSrc')), level: 'custom',
      select: counts.select, cases: counts.cases, category: edits ? edits.category : '', description: edits ? edits.description : '',
      usage,
    });
    await W.mkClose(true, { keepFocus: true });
    app.enterSubject(pack.sid);
    let paper = false;
    const exam = MirViews.get('exam');
    if (wantExam && exam && typeof exam.examAutoCreate === 'function') {
      try { paper = !!(await exam.examAutoCreate(pack.sid)); } catch (e) { paper = false; }
    }
    const model = (app.S.ai && app.S.ai.model) || 'deepseek-chat';
    const cost = usage && (Number(usage.calls) > 0 || Number(usage.promptTokens) > 0) ? net().usageCost(usage, usage.model || model) : 0;
    const meta = app.own(app.STORE.SUBJECT_META, pack.sid);
    const spent = meta && Number.isFinite(meta.spent) ? meta.spent : cost;
    // Calls that gave up were made up offline by the agent: the subject stands, but the learner
    // should know part of it is not the model's work.
    const failed = usage ? Math.max(0, Math.floor(Number(usage.failures) || 0)) : 0;
    app.toast((adj ? '已更新科目「' : '已创建科目「') + name + '」' + (paper ? ' · 已生成模拟考卷' : '') +
      (cost > 0 ? ' · 本次约 ' + net().yuan(cost) + '（累计 ' + net().yuan(spent) + '）' : '') +
      (failed ? ' · ' + failed + ' 次模型调用失败，已用离线生成的内容代替' : ''));
  }

  async function mkStart() {
    if (R.busy) return;
    const W = wiz();
    R.usage = null;
    if (!W.val('mkName').trim()) { W.mkNameError('请填写科目名称'); return; }
    W.mkNameValid();
    if (W.mkAuthIncomplete()) {
      W.mkError('已选择认证方式，但凭证还没有填完整：请补全，或把「地址需要登录凭证」改回「不需要」');
      $('#mkAuth').open = true;
      return;
    }
    if (!desktop()) { W.mkError('当前环境无法生成学习库，请在 Mirevol 桌面应用中使用'); return; }
    const adj = W.isAdjust();
    if (adj && !W.val('mkAdjust').trim()) {
      W.mkError('请填写调整要求，例如：增加 60 道交通标志题 / 补充第 7 章 / 解析写细一点');
      $('#mkAdjust').focus();
      return;
    }
    const counts = W.mkCounts();
    const wantExam = !!$('#mkExam').checked;
    const note = generationNote(W, counts);
    W.mkError('');
    const blankMsg = '目录里还有空的章节或小节：请补全名称，或删除后再生成';
    if (R.session && !R.outlineReady) { W.mkError('目录还在生成中，请稍候再开始生成'); if (!adj) W.mkGoStep(2); return; }
    if (R.session && W.mkOutlineBlank()) { W.mkError(blankMsg); if (!adj) W.mkGoStep(2); return; }
    if (!R.session && adj && W.W.outline.length && W.mkOutlineBlank()) { W.mkError(blankMsg); return; }
    if (!adj && R.outlineFailed) { W.mkError('目录生成失败，无法继续生成：请先测试 Key 并重新生成目录'); W.mkGoStep(2); return; }
    const key = aiCfg().key;
    if (!key) { mkKeyAsk('创建学习库需要 DeepSeek API Key：填写并点「测试并继续」，验证通过后会继续当前设置', mkStart); return; }
    if (net().isMockKey(key)) { mkKeyAsk('当前 Key 是测试用的模拟 Key，无法生成真实内容；请填写真实的 DeepSeek Key 并测试通过', mkStart); return; }
    mkKeyHide();
    if (!(await mkDetect())) { W.mkError('生成器不可用，暂时无法创建学习库：请确认应用安装完整后重试'); return; }
    const interact = await mkCanInteract();
    if (adj && interact && !R.session && !W.W.outline.length) {
      progressSet(0, '正在按调整要求生成目录…');
      await mkOutlinePrep(W.val('mkAdjust').trim());
      setText('mkProgMsg', R.session ? '正在按调整要求生成目录，完成后可修改章节，再点击「开始调整」' : '目录生成失败，请查看下方提示后重试');
      return;
    }
    const sources = AGENT.parseSources(W.val('mkSrc'));
    if (!R.session && interact && !adj) { W.mkError('请回上一步等待目录生成完成，再开始生成'); return; }
    busyEnter(adj);
    const viaSession = !!R.session;
    try {
      let result;
      if (viaSession) {
        setText('mkProgMsg', '已确认目录，正在并行生成题目与知识板块…');
        const pending = R.outlineRun;
        // The run's failure is this action's now, not the outline's.
        R.outlineRun = null;
        await ipc().invoke('la_interact_reply', {
          sessionId: R.session,
          message: {
            type: 'confirm', accepted: true, outline: W.mkOutlineEdits(), perSection: W.mkOutlinePerSection(), note,
            questionCount: W.questionTotalOf(counts.select, counts.cases), caseCount: counts.cases,
          },
        });
        result = await pending;
        R.session = null;
      } else {
        result = await oneShot(W, adj, note, sources);
      }
      await outcome(W, adj, result || {}, wantExam);
    } catch (e) {
      const msg = errText(e);
      if (viaSession) { R.session = null; mkOutlineFail(msg); }
      if (msg !== CANCELLED) W.mkError('生成失败：' + msg);
    } finally {
      busyLeave(adj);
    }
  }

  MirViews.define('wizard-run', {
    uses: ['$', '$$', 'change', 'enterSubject', 'own', 'S', 'STORE', 'SUBJECTS', 'toast'],
    start(ctx) { app = ctx; ({ $ } = ctx); },
    actions: {
      'mk-start': () => mkStart(),
      'mk-key-save': () => mkKeySave(),
      'mk-key-test': () => mkKeyTestRun(),
      'mkq-choice': (el) => mkChoice(el),
    },
    panelsHTML, mkDetect, mkCanInteract, mkKeyAsk, mkKeyHide, mkKeySave, mkOutlinePrep, mkOutlineReset, mkOutlineFail,
    mkQuestionHide, progressHide, markPresetOutline, cancelSession, stepTwoBlocker, mkProgress, mkElapsed, desktop, needsKey,
    busy: () => R.busy, keyShown: () => { const k = $('#mkKey'); return !!k && !k.hidden; },
    OUTLINE_NOTE,
  });
})();
