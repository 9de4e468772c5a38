// Adds: none
// Needs: MirUtil, MirUI, MirNet, MirViews
/* AI exam items: a paper written by DeepSeek to the user's requirement, after a clarify dialogue
 * in which the model restates the requirement and asks at most three questions. The clarify
 * panel's helpers serve the subject wizard's clarification too. The paper itself is stored and
 * shown by the exam-paper view (its examBuildCustom); items never join the bank. Model text is
 * text: every stem, option, summary and question is escaped where it is drawn. */
(function () {
  'use strict';

  const { esc, plain } = window.MirUI;
  const EXAM_MAX = 200;
  const MOCK_ITEMS_MS = 600;
  const MOCK_CLARIFY_MS = 500;
  const NETWORK = '网络不可用或请求超时，请稍后重试';
  const NO_KEY = '请先在「AI 设置」里填写 API Key';

  // Core modules are looked up at start, after every script has loaded.
  let app, $, S, NET;
  let examClarify = null;
  let clarifying = false;
  let building = false;
  // Bumped when a paper form opens: an answer for an earlier form is dropped, not drawn here.
  let formRun = 0;

  const { isRecord } = window.MirUtil;
  const trimmed = (v) => (typeof v === 'string' ? v.trim() : v == null ? '' : String(v).trim());
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  const fail = (msg) => { throw new Error(msg); };

  // ---- items -----------------------------------------------------------------------------

  const TRUE_WORDS = ['正确', '对', '√', 'true', '是'];
  const FALSE_WORDS = ['错误', '错', '×', 'false', '否'];
  const LABEL = /^[A-Za-z][.、．:：]\s*/;

  function examNormItem(it) {
    const o = isRecord(it) ? it : {};
    const t = trimmed(o.type) || trimmed(o.t) || '简答题';
    let opts = [];
    if (Array.isArray(o.options)) {
      opts = o.options.map((x) => {
        const raw = typeof x === 'string' ? x : isRecord(x) ? (x.text != null ? x.text : x.label) : x;
        return plain(raw == null ? '' : String(raw)).replace(LABEL, '').trim();
      }).filter(Boolean);
    }
    let a = o.answer == null ? '' : String(o.answer);
    if (t.includes('判断')) {
      if (opts.length !== 2) opts = ['正确', '错误'];
      const w = a.trim().toLowerCase();
      if (TRUE_WORDS.includes(w)) a = 'A';
      else if (FALSE_WORDS.includes(w)) a = 'B';
    }
    if (opts.length) a = a.replace(/[^A-Za-z]/g, '').toUpperCase();
    const s = trimmed(o.stem) || trimmed(o.question) || trimmed(o.q);
    const ana = trimmed(o.analysis) || trimmed(o.explain);
    return { t, s, o: opts, a, ana };
  }

  const unfence = (text) => String(text == null ? '' : text).trim()
    .replace(/^```(?:json)?/i, '').replace(/```\s*$/, '').trim();

  function examParseItems(text) {
    const t = unfence(text);
    const a = t.indexOf('[');
    const b = t.lastIndexOf(']');
    if (a < 0 || b < a) fail('模型没有返回题目，请调整要求后重试');
    let list;
    try { list = JSON.parse(t.slice(a, b + 1)); } catch (e) { fail('题目 JSON 解析失败，请重试'); }
    if (!Array.isArray(list)) fail('题目 JSON 解析失败，请重试');
    return list.map(examNormItem).filter((x) => x.s);
  }

  function examMockItems(count) {
    const all = [
      { t: '单选题', s: '（模拟）以下哪项最符合题目要求？', o: ['选项一', '选项二', '选项三', '选项四'], a: 'A',
        ana: '模拟解析：用于验证自定义出卷链路，不发起真实网络请求。' },
      { t: '简答题', s: '（模拟）请简述你的复习安排。', o: [], a: '按章节顺序复习，先做真题再回顾错题，最后留出模拟考时间。',
        ana: '模拟解析：主观题按要点给分。' },
    ];
    const n = Math.min(2, Math.max(1, Number(count) || 0));
    return all.slice(0, n);
  }

  function countOf(opt) {
    const n = Math.round(Number(opt && opt.count));
    return Math.max(1, Math.min(EXAM_MAX, Number.isFinite(n) && n ? n : 10));
  }

  function examApi() {
    for (const name of MirViews.names()) {
      const v = MirViews.get(name);
      if (v && typeof v.examBuildCustom === 'function') return v;
    }
    return null;
  }

  function bankOf(sid) {
    const api = examApi();
    return api && typeof api.examBankOf === 'function' ? api.examBankOf(sid) : app.RT.bankFor(sid);
  }

  function chapterNames(opt) {
    const bank = bankOf(app.subjectId()) || {};
    const chs = Array.isArray(bank.chapters) ? bank.chapters : [];
    return (Array.isArray(opt.chs) ? opt.chs : []).map((i) => chs[i] && chs[i].name).filter(Boolean);
  }

  const cfg = () => NET.normalizeConfig(S.ai);

  // One request about a paper: no key fails, a mock key answers `mock()` after `mockMs`; else
  // the system text `system`, the scope, count and requirement lines, and `last`.
  async function paperAsk(opt, o) {
    const c = cfg();
    if (!c.key) fail(NO_KEY);
    const count = countOf(opt);
    if (NET.isMockKey(c.key)) { await wait(o.mockMs); return { mock: o.mock(count) }; }
    const names = chapterNames(opt);
    const user = ['章节范围：' + (names.length ? names.join('、') : '全部章节'), o.countLabel + count + ' 题',
      '用户要求：' + trimmed(opt.req), o.last].join('\n');
    const answer = await NET.chat(Object.assign({
      config: c, messages: [{ role: 'system', content: o.system }, { role: 'user', content: user }], networkError: NETWORK,
    }, o.chat(count)));
    return { answer };
  }

  async function examGenItems(opt) {
    const r = await paperAsk(opt, {
      mockMs: MOCK_ITEMS_MS, mock: examMockItems, countLabel: '题目总数：', last: '请按要求输出 JSON 数组。',
      chat: (count) => ({ maxTokens: Math.min(8000, 900 + 340 * count), temperature: 0.4, timeout: 180000 }),
      system: GEN_SYSTEM(),
    });
    if (r.mock) return r.mock;
    const items = examParseItems(r.answer);
    if (!items.length) fail('模型没有返回可用题目，请调整要求后重试');
    return items.slice(0, EXAM_MAX);
  }

  const GEN_SYSTEM = () => '你是资深命题专家，为「' + app.subjectName() + '」出一份考卷的题目。要求：\n' +
      '1. 严格遵循用户的要求；题型可以是单选题、多选题、判断题、填空题、名词解释、简答题、论述题、计算题、案例分析题等，不要只出选择题；\n' +
      '2. 只输出 JSON 数组，不要解释、不要代码块，元素形如 {"type":"单选题","stem":"题干","options":["选项A内容","选项B内容"],"answer":"A","analysis":"解析"}；\n' +
      '3. 选择类题目（单选、多选、判断）必须有 options（2~6 项），answer 为选项字母，多选题可有多个字母，如 "ABD"；判断题的 options 固定为 ["正确","错误"]，answer 为 "A" 或 "B"；\n' +
      '4. 主观题（填空、名词解释、简答、论述、计算、案例分析）的 options 为空数组，answer 写完整的参考答案；\n' +
      '5. analysis 至少 60 字，写明解题思路或评分要点；\n' +
      '6. 题干、选项和答案里不要出现 HTML 标签；\n' +
      '7. 题目数量尽量接近要求的数量。';

  // ---- clarify ---------------------------------------------------------------------------

  function aiClarifyParse(text) {
    const t = unfence(text);
    const a = t.indexOf('{');
    const b = t.lastIndexOf('}');
    if (a < 0 || b < a) fail('模型没有返回确认问题');
    let d;
    try { d = JSON.parse(t.slice(a, b + 1)); } catch (e) { fail('确认问题解析失败，请重试'); }
    if (!isRecord(d)) fail('确认问题解析失败，请重试');
    return { summary: trimmed(d.summary), questions: Array.isArray(d.questions) ? d.questions : [] };
  }

  function clarifyNorm(res) {
    const r = isRecord(res) ? res : {};
    const questions = (Array.isArray(r.questions) ? r.questions : []).map((x) => {
      const o = isRecord(x) ? x : {};
      const q = trimmed(o.q) || trimmed(o.question);
      const options = (Array.isArray(o.options) ? o.options : []).map(trimmed).filter(Boolean).slice(0, 6);
      return { q, options, multi: !!o.multi };
    }).filter((x) => x.q).slice(0, 3);
    return {
      summary: trimmed(r.summary).slice(0, 300), questions,
      picked: questions.map(() => ({})), texts: questions.map(() => ''),
    };
  }

  // acts: [[action, label, class], …]
  function clarifyHTML(st, acts) {
    const buttons = '<div class="form-row exc-acts">' + (acts || []).map(([act, label, cls]) =>
      '<button class="btn' + (cls ? ' ' + esc(cls) : '') + '" type="button" data-act="' + esc(act) + '">' + esc(label) + '</button>').join('') + '</div>';
    if (!st) return '';
    if (st.error) return '<p class="exc-note bad">' + esc(st.error) + '</p>' + buttons;
    let html = '<div class="exc-head"><b>先确认一下方向</b><span>答完再出题，题目会更贴你的要求</span></div>';
    // The summary, questions and options are the model's words.
    if (st.summary) html += '<p class="exc-sum ai-b">' + esc(st.summary) + '</p>';
    if (!st.questions.length) html += '<p class="exc-note">要求已经比较明确，可以直接开始。</p>';
    st.questions.forEach((q, qi) => {
      html += '<div class="exc-q"><p><b>' + (qi + 1) + '.</b> <span class="ai-b">' + esc(q.q) + '</span>' + (q.multi ? ' <span class="exc-multi">可多选</span>' : '') + '</p>' +
        '<div class="exc-opts">' + q.options.map((o, oi) => '<button class="chip2 ai-b' + (st.picked[qi][oi] ? ' on' : '') +
          '" type="button" data-act="clarify-pick" data-qi="' + qi + '" data-oi="' + oi + '">' + esc(o) + '</button>').join('') + '</div>' +
        '<input class="exc-in" data-qi="' + qi + '" type="text" placeholder="也可以直接写你的答案或补充要求（选填）"></div>';
    });
    return html + buttons;
  }

  // Typed answers go back into the drawn panel through .value, never through markup.
  function clarifyFill(root, st) {
    if (!root || !st || st.error) return;
    for (const input of root.querySelectorAll('input.exc-in')) {
      const qi = Number(input.dataset.qi);
      if (qi >= 0 && qi < st.texts.length) input.value = st.texts[qi];
    }
  }

  function collectInputs(root, st) {
    if (!root || !st || st.error) return;
    for (const input of root.querySelectorAll('input.exc-in')) {
      const qi = Number(input.dataset.qi);
      if (qi >= 0 && qi < st.texts.length) st.texts[qi] = input.value.trim();
    }
  }

  function clarifyCollect(root, st) {
    if (!st || st.error) return '';
    collectInputs(root, st);
    const lines = [];
    st.questions.forEach((q, qi) => {
      const chosen = q.options.filter((o, oi) => st.picked[qi][oi]).join('、');
      const answer = [chosen, st.texts[qi]].filter(Boolean).join('；');
      if (answer) lines.push(q.q + ' → ' + answer);
    });
    return lines.join('\n');
  }

  function clarifyPick(st, qi, oi) {
    const q = st && !st.error ? st.questions[qi] : null;
    if (!q || oi < 0 || oi >= q.options.length) return;
    const was = !!st.picked[qi][oi];
    if (!q.multi) st.picked[qi] = {};
    if (was) delete st.picked[qi][oi]; else st.picked[qi][oi] = true;
  }

  function examClarifyMock(opt) {
    const names = chapterNames(opt);
    const scope = names.length ? '「' + names.slice(0, 3).join('、') + (names.length > 3 ? ' 等' : '') + '」范围的' : '全部章节的';
    const count = Math.round(Number(opt.count)) || 10;
    return {
      summary: '我理解你要一份' + scope + '考卷，共 ' + count + ' 题，要求是：' + trimmed(opt.req).slice(0, 80) + '。',
      questions: [
        { q: '这份考卷更想考查哪类能力？', options: ['概念记忆', '理解与应用', '综合案例分析'], multi: false },
        { q: '难度希望到什么程度？', options: ['基础', '中等', '偏难'], multi: false },
        { q: '有必须覆盖的重点吗？', options: [...(names.length ? names.slice(0, 3) : ['重点章节']), '易错点'].slice(0, 4), multi: true },
      ],
    };
  }

  async function examClarifyAsk(opt) {
    const r = await paperAsk(opt, {
      mockMs: MOCK_CLARIFY_MS, mock: () => examClarifyMock(opt), countLabel: '题目数量：', last: '请输出确认问题 JSON。',
      chat: () => ({ maxTokens: 900, temperature: 0.3, timeout: 60000 }),
      system: CLARIFY_SYSTEM(),
    });
    return r.mock || aiClarifyParse(r.answer);
  }

  const CLARIFY_SYSTEM = () => '你是资深命题顾问，正在帮用户确认「' + app.subjectName() + '」考卷的出题方向。要求：\n' +
      '1. 先用一两句话复述你对这份考卷的理解；\n' +
      '2. 再提出 0~3 个问题，只问会显著改变题目结果、且用户没有写明的信息；可确认的方向有题型搭配、难度、覆盖的章节与重点、是否需要计算或案例分析、时长与题量是否合适、是否参照历年真题风格；\n' +
      '3. 用户已经写明的不要再问；要求已足够具体时 questions 为空数组；\n' +
      '4. 只输出 JSON，不要解释、不要代码块，格式为 {"summary":"一两句话复述理解","questions":[{"q":"问题","options":["选项1","选项2"],"multi":false}]}；\n' +
      '5. 每个问题给 2~4 个简短选项，可以多选时 multi 为 true。';

  const errText = (e) => MirViews.get('files').errText(e);

  function genButton(text, disabled) {
    const btn = $('[data-act="exam-gen"]');
    if (!btn) return;
    btn.disabled = !!disabled;
    btn.textContent = text;
  }

  function reqMsg(text) {
    const el = $('#exReqMsg');
    if (el) el.textContent = text;
  }

  function examClarifyRender() {
    const box = $('#exClarify');
    if (!box) return;
    if (!examClarify) { box.hidden = true; box.innerHTML = ''; return; }
    const err = !!examClarify.error;
    box.innerHTML = clarifyHTML(examClarify, [['exam-clarify-go', '确认并生成', 'pri'],
      ['exam-clarify-skip', err ? '按原要求直接生成' : '跳过确认', err ? 'pri' : '']]);
    clarifyFill(box, examClarify);
    box.hidden = false;
  }

  async function examClarifyStart(opt) {
    if (clarifying || building) return;
    clarifying = true;
    const run = formRun;
    genButton('理解要求…', true);
    reqMsg('正在理解你的出题要求，先确认几个关键点…');
    let st;
    try {
      st = Object.assign({ opt }, clarifyNorm(await examClarifyAsk(opt)));
    } catch (e) {
      st = { opt, summary: '', questions: [], picked: [], texts: [], error: '暂时无法确认出题方向：' + errText(e) };
    }
    if (run !== formRun) return;
    clarifying = false;
    examClarify = st;
    reqMsg('');
    examClarifyRender();
    genButton('重新理解要求', false);
  }

  async function examCustomBuild(opt, extra) {
    // One paper per press: the panel's buttons stay on screen while the items are written.
    if (building || clarifying) return;
    building = true;
    const run = formRun;
    genButton('出题中…', true);
    reqMsg('正在按你确认的方向生成题目，可能需要一会儿…');
    const req = trimmed(opt.req) + (extra ? '\n用户补充确认：\n' + extra : '');
    try {
      const items = await examGenItems(Object.assign({}, opt, { req }));
      // A form opened anew meanwhile is left alone; the paper is still kept and opened behind it.
      const current = run === formRun;
      if (current) building = false;
      const api = examApi();
      const sid = app.subjectId();
      const paper = api ? api.examBuildCustom(sid, { title: opt.title, duration: opt.duration, chapters: opt.chs, items, req }) : null;
      if (!paper) fail('没有生成可用题目');
      if (current) { examClarify = null; app.closeSheet(); }
      app.change.openPaper(paper.id);
      app.toast('已按你的要求生成考卷 · ' + paper.count + ' 题');
    } catch (e) {
      if (run !== formRun) return;
      building = false;
      genButton('重新理解要求', false);
      reqMsg('出题失败：' + errText(e));
    }
  }

  function examCustomGenerate(opt) {
    if (opt && opt.skipClarify) return examCustomBuild(opt, opt.answers || '');
    return examClarifyStart(opt);
  }

  // The clarify state of the panel a press sits in: the paper's, or the wizard's.
  function stateOf(el) {
    if (el.closest('#exClarify')) return { st: examClarify, redraw: examClarifyRender, root: $('#exClarify') };
    if (el.closest('#mkClarify')) {
      const wiz = MirViews.names().map((n) => MirViews.get(n)).find((v) => v && typeof v.mkClarifyState === 'function');
      if (wiz) return { st: wiz.mkClarifyState(), redraw: () => wiz.mkClarifyRender && wiz.mkClarifyRender(), root: $('#mkClarify') };
    }
    return { st: null };
  }

  MirViews.define('ai-exam', {
    uses: ['$', 'change', 'closeSheet', 'RT', 'S', 'subjectId', 'subjectName', 'toast'],
    start(ctx) { app = ctx; ({ $, S } = ctx); NET = window.MirNet; },
    actions: {
      'clarify-pick': (el) => {
        const { st, redraw, root } = stateOf(el);
        if (!st || st.error) return;
        collectInputs(root, st);
        clarifyPick(st, Number(el.dataset.qi), Number(el.dataset.oi));
        redraw();
      },
      'exam-clarify-go': () => {
        if (!examClarify || examClarify.error) return;
        const extra = clarifyCollect($('#exClarify'), examClarify);
        return examCustomBuild(examClarify.opt, extra);
      },
      'exam-clarify-skip': () => {
        if (!examClarify) return;
        return examCustomBuild(Object.assign({}, examClarify.opt, { skipClarify: true }), '');
      },
    },
    EXAM_MAX, examNormItem, examParseItems, examMockItems, examGenItems, aiClarifyParse, clarifyNorm, clarifyHTML,
    clarifyCollect, clarifyFill, clarifyPick, examClarifyMock, examClarifyAsk, examClarifyStart, examClarifyRender, examCustomBuild,
    examCustomGenerate,
    // The paper form clears the dialogue when it opens.
    examClarifyReset: () => { examClarify = null; clarifying = false; building = false; formRun++; },
    examClarifyState: () => examClarify,
  });
})();
