// Adds: none
// Needs: MirQuestion, MirUI, MirNet, MirCore, MirChat, MirViews
/* The tutor, "AI 知识问答": offline answers ranked from the subject's own material, online answers
 * from DeepSeek with the current question, local excerpts and the recent conversation, and one
 * stored thread per context (question, plate, case topic or none). Model text is text: it is
 * escaped before the two marks (bold lines, "• " lists) are drawn. */
(function () {
  'use strict';

  const QUESTION = window.MirQuestion;

  const { esc, plain, clip } = window.MirUI;
  const LETTERS = ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'];
  const MOCK_DELAY_MS = 750;
  const CASE_LISTS = ['pred', 'fill', 'ai', 'iot'];

  // Core modules are looked up at start, after every script has loaded.
  let app, $, S, RT, store, NET, CHAT, CORE;
  const AI = { msgs: [], ctx: null, busy: false, thread: '', restored: 0, loaded: false };
  let aiDocs = null;
  let aiDocsSid = null;

  const cfg = () => NET.normalizeConfig(S.ai);
  const textOf = (v) => (v == null ? '' : typeof v === 'string' ? v : String(v.text || v.t || v.name || v.title || ''));
  const list = (v) => (Array.isArray(v) ? v : []);
  const bold = (t) => '**' + t + '**';
  const answerText = (q) => CORE.answerText(q);

  // ---- documents and ranking ------------------------------------------------------------

  // The lower-case copy is the text itself when lower-casing changes nothing (most Chinese
  // text), instead of a second string per document.
  const lower = (t) => { const l = t.toLowerCase(); return l === t ? t : l; };

  function doc(src, ref, text) {
    const t = plain(text);
    return Object.assign({ src, text: t, t: lower(t) }, ref);
  }

  // Question documents are most of a large subject's: built with as few passes and as little
  // garbage as the plain-text rule allows.
  function questionDoc(q) {
    let raw = textOf(QUESTION.stem(q));
    const opts = QUESTION.options(q);
    if (Array.isArray(opts)) for (let i = 0; i < opts.length; i++) raw += ' ' + textOf(opts[i]);
    raw += ' ' + textOf(QUESTION.analysis(q));
    const text = plain(raw);
    return { src: 'q', qid: QUESTION.key(q), text, t: lower(text) };
  }

  // The subject's material first (small), then its questions; a large bank's questions are
  // built in slices while the page is idle, and a question asked meanwhile finishes the rest.
  // Slices wait for the page to be idle: the search texts, made in slices of their own as a
  // subject opens, come first (a search typed at once waits on them, the tutor is opened later).
  const SLICE = 1000;
  const whenIdle = typeof requestIdleCallback === 'function'
    ? (f) => requestIdleCallback(f, { timeout: 2000 }) : (f) => setTimeout(f, 0);
  let building = null;

  function startDocs(sid) {
    const out = [];
    const KB = RT.KB;
    if (RT.kbOK()) {
      const plates = RT.platesFor(sid);
      const mine = new Set(plates.map((p) => p.id));
      for (const p of plates) {
        const node = CORE.own(KB.kg, p.id) || {};
        for (const k of list(node.points)) out.push(doc('kp', { pid: p.id }, textOf(k)));
        for (const k of list(node.exam)) out.push(doc('exam', { pid: p.id }, textOf(k)));
        if (node.lead) out.push(doc('kp', { pid: p.id }, textOf(node.lead)));
      }
      for (const cat of CASE_LISTS) {
        for (const c of list(KB.cases && KB.cases[cat])) {
          if (!c || (c.sid && c.sid !== sid)) continue;
          out.push(doc('case', { cat }, [textOf(c.tag) || textOf(c.cat) || cat, textOf(c.q), textOf(c.a)].join(' ')));
        }
      }
      const byPlate = (KB.cases && KB.cases.plate) || {};
      for (const pid of Object.keys(byPlate)) {
        if (!mine.has(pid)) continue;
        for (const c of list(CORE.own(byPlate, pid))) if (c) out.push(doc('case', { cat: 'plate', pid }, textOf(c.q) + ' ' + textOf(c.a)));
      }
    }
    return { sid, Q: RT.Q, at: 0, out };
  }

  // Adds up to n question documents; true when the bank is done.
  function stepDocs(b, n) {
    const end = Math.min(b.Q.length, b.at + n);
    for (; b.at < end; b.at++) b.out.push(questionDoc(b.Q[b.at]));
    return b.at >= b.Q.length;
  }

  function buildAIDocs() {
    const sid = app.subjectId();
    if (aiDocs && aiDocsSid === sid) return aiDocs;
    if (!building || building.sid !== sid || building.Q !== RT.Q) building = startDocs(sid);
    stepDocs(building, Infinity);
    aiDocs = building.out;
    aiDocsSid = sid;
    building = null;
    return aiDocs;
  }

  function prebuildDocs() {
    const sid = app.subjectId();
    if (!sid || S.tab === 'home' || (aiDocs && aiDocsSid === sid) || (building && building.sid === sid)) return;
    const b = building = startDocs(sid);
    const slice = () => {
      if (building !== b) return;
      if (stepDocs(b, SLICE)) { aiDocs = b.out; aiDocsSid = sid; building = null; return; }
      whenIdle(slice);
    };
    whenIdle(slice);
  }

  const aiTokens = (s) => CHAT.aiTokens(s);
  const aiRank = (query, hint) => CHAT.aiRank(buildAIDocs(), query, hint);

  // ---- context ---------------------------------------------------------------------------

  function aiCtx() {
    const study = MirViews.get('study');
    if ((S.tab === 'ch' || S.focus) && study) {
      const q = study.curQuestion();
      if (q) {
        return {
          kind: 'q', q, label: '本题：' + clip(QUESTION.stem(q), 22),
          hint: plain([QUESTION.stem(q), ...list(QUESTION.options(q)), QUESTION.analysis(q)].map(textOf).join(' ')),
        };
      }
    }
    if (!RT.kbOK()) return null;
    if (S.tab === 'learn' && S.kg) {
      const node = CORE.own(RT.KB.kg, S.kg) || {};
      return {
        kind: 'kg', pid: S.kg, label: '板块：' + RT.pname(S.kg),
        hint: plain([textOf(node.lead), ...list(node.points).map(textOf)].join(' ')),
      };
    }
    if (S.tab === 'case') return { kind: 'case', cat: S.caseCat || '', label: '专题：' + (S.caseCat || '案例'), hint: '' };
    return null;
  }

  function aiThreadKey(ctx) {
    if (!ctx) return 'none';
    if (ctx.kind === 'q') return 'q' + QUESTION.key(ctx.q);
    if (ctx.kind === 'kg') return 'p' + ctx.pid;
    return 'c' + ctx.cat;
  }

  // ---- answers ---------------------------------------------------------------------------

  const aiQueryText = (question) => CHAT.aiQueryText(plain(question), AI.msgs.slice(0, -1));

  function addRef(refs, r) {
    if (refs.length >= 5) return;
    if (refs.some((x) => (r.qid != null ? x.qid === r.qid : x.pid === r.pid))) return;
    refs.push(r);
  }

  function aiAnswer(question) {
    const ctx = AI.ctx;
    const ranked = aiRank(aiQueryText(question), ctx ? ctx.hint : '');
    const lines = [];
    const refs = [];
    if (ctx && ctx.kind === 'q') {
      lines.push(bold('本题正确答案：' + answerText(ctx.q)));
      const ana = plain(QUESTION.analysis(ctx.q));
      lines.push(ana ? clip(ana, 200) : '本题暂无详细解析，可以先看下面的相关知识点。');
    }
    const kp = ranked.filter((d) => d.src === 'kp').slice(0, 3);
    if (kp.length) {
      lines.push('', bold('相关知识点'));
      for (const d of kp) {
        lines.push('• ' + clip(d.text, 110));
        addRef(refs, { pid: d.pid, label: RT.pname(d.pid) });
      }
    }
    // Cases made from the same section can read alike word for word: each text is listed once.
    const cases = ranked.filter((d, i, all) => d.src === 'case' && all.findIndex((x) => x.src === 'case' && x.text === d.text) === i).slice(0, 2);
    if (cases.length) {
      lines.push('', bold('相关案例'));
      for (const d of cases) lines.push('• ' + clip(d.text, 100));
    }
    // The panel draws no references, so the related questions are lines under their heading
    // (and references too); without any, there is no heading.
    const cur = ctx && ctx.kind === 'q' ? QUESTION.key(ctx.q) : null;
    const qs = ranked.filter((d) => d.src === 'q' && d.qid !== cur).slice(0, 3);
    if (qs.length) {
      lines.push('', bold('相关真题'));
      for (const d of qs) {
        lines.push('• ' + clip(d.text, 60));
        addRef(refs, { qid: d.qid, label: clip(d.text, 24) });
      }
    }
    if (!lines.length) {
      const first = RT.platesFor(app.subjectId())[0];
      lines.push('本地资料里没有找到足够匹配的内容。', '可以换个说法，或者试试：',
        '• 直接输入考点名，例如「' + (first ? first.name : 'CAP') + '」',
        '• 先打开一道题，再问「这道题为什么这么选」',
        '• 打开知识图谱的某个板块后问「这个板块最常考什么」');
    }
    return { text: lines.join('\n'), refs };
  }

  function aiSugg() {
    const ctx = AI.ctx;
    const out = [];
    if (ctx && ctx.kind === 'q') out.push('这道题为什么这么选', '这道题考的是哪个知识点', '类似的题还有哪些');
    if (ctx && ctx.kind === 'kg') out.push('这个板块最常考什么', '这个板块有哪些易错点');
    const plates = RT.kbOK() ? RT.platesFor(app.subjectId()) : [];
    if (plates.length) {
      out.push('「' + plates[0].name + '」的核心考点是什么');
      if (plates[1]) out.push('「' + plates[1].name + '」容易混淆的地方');
    } else {
      out.push('怎么记住 CAP 的取舍', '微服务拆分的依据是什么');
    }
    return out.slice(0, 4);
  }

  function aiPromptLayers(question) {
    const ctx = AI.ctx;
    const ranked = aiRank(aiQueryText(question), ctx ? ctx.hint : '');
    const refs = [];
    for (const d of ranked) {
      if (refs.length >= 4) break;
      if (d.src === 'q') addRef(refs, { qid: d.qid, label: clip(d.text, 24) });
      else if (d.src === 'kp') addRef(refs, { pid: d.pid, label: RT.pname(d.pid) });
    }
    const bits = [];
    if (ctx && ctx.kind === 'q') {
      const q = ctx.q;
      const rows = ['【当前题目】', plain(QUESTION.stem(q))];
      const opts = list(QUESTION.options(q));
      if (opts.length) rows.push('选项：' + opts.map((o, i) => LETTERS[i] + '. ' + plain(o)).join(' '));
      rows.push('正确答案：' + answerText(q), '解析：' + (plain(QUESTION.analysis(q)) || '（无）'));
      const given = CORE.own(S.ans, QUESTION.key(q));
      if (given != null) {
        rows.push('用户已选：' + CORE.normalizeAnswer(given) + (app.isRight(q) ? '（正确）' : '（错误）'));
      }
      bits.push(rows.join('\n'));
    }
    const top = ranked.slice(0, 5);
    if (top.length) bits.push('【本地资料摘录】\n' + top.map((d, i) => (i + 1) + '. ' + clip(d.text, 220)).join('\n'));
    if (bits.length) bits.unshift('说明：以下「当前题目 / 本地资料」是本轮最新上下文；若与历史对话冲突，以本轮为准。');
    return { bits, refs };
  }

  function aiSys() {
    return '你是「' + app.subjectName() + '」的辅导老师。要求：\n' +
      '1. 用简洁的中文回答，先给结论，再说原因，需要时分点；\n' +
      '2. 优先依据给出的「当前题目」和「本地资料摘录」，资料里没有的内容不要编造，不确定时直接说明；\n' +
      '3. 不超过 400 字，不要使用 Markdown 标题，列表最多用「•」。';
  }

  function aiMockAnswer(question, bits) {
    const ctx = AI.ctx;
    const lines = [bold('（模拟回答 · 未调用真实接口）')];
    if (ctx && ctx.kind === 'q') {
      const q = ctx.q;
      const ans = answerText(q);
      const type = String(QUESTION.type(q) || '');
      lines.push(bold('本题正确答案：' + ans));
      if (type.includes('判断')) lines.push('本题是判断题，先看题干陈述与教材原文是否一致，再决定选「正确」还是「错误」。');
      else if (type.includes('多选')) lines.push('本题是多选题，正确答案为 ' + ans + '；漏选或多选都会判错，逐项核对每个选项。');
      else lines.push('先定位考点，再排除与题干场景不符的选项。就「' + clip(QUESTION.stem(q), 40) + '」而言，' + ans + ' 项最符合教材给出的定义与适用条件。');
      if (plain(QUESTION.analysis(q))) lines.push('• ' + clip(QUESTION.analysis(q), 150));
    } else {
      lines.push(bold('要点'), '• 先把问题拆成「概念定义 → 适用场景 → 代价与取舍」三步，再对齐到具体考点。',
        '• 回答依据下面这段本地资料，不引入资料之外的细节。');
    }
    if (bits && bits.length) {
      const last = bits[bits.length - 1].split('\n').filter((l) => l && l !== '【本地资料摘录】')[0] || '';
      lines.push('• 资料依据：' + last.replace(/^\d+\.\s*/, '').slice(0, 110));
    }
    lines.push('（Mock 响应仅用于验证「发送 → 等待 → 成功渲染 → 跳转按钮」链路；填真实 Key 后会走 DeepSeek。）');
    return lines.join('\n');
  }

  const wait = (ms) => new Promise((r) => setTimeout(r, ms));

  async function aiRemote(question) {
    const c = cfg();
    if (!c.key) throw new Error('未填写 API Key');
    const layers = aiPromptLayers(question);
    if (NET.isMockKey(c.key)) {
      await wait(MOCK_DELAY_MS);
      return { text: aiMockAnswer(question, layers.bits), refs: layers.refs, mock: true };
    }
    const system = [aiSys(), ...layers.bits].join('\n\n');
    const messages = [{ role: 'system', content: system }, ...CHAT.aiHistory(AI.msgs), { role: 'user', content: question }];
    const text = await NET.chat({
      config: c, messages, maxTokens: 900, temperature: 0.3, timeout: 60000,
      networkError: '网络不可用或请求超时，请检查网络后重试。',
    });
    return { text, refs: layers.refs };
  }

  // ---- drawing ---------------------------------------------------------------------------

  // Escaped first; then **bold** and "• " list lines, and line breaks.
  function aiFmt(t) {
    return esc(t).split('\n').map((line) => {
      const html = line.replace(/\*\*([^*\n]+)\*\*/g, '<b>$1</b>');
      return line.startsWith('• ') ? '<span class="ai-li">' + html + '</span>' : html;
    }).join('<br>');
  }

  function aiStatus() {
    const c = cfg();
    if (!c.key) return '本地知识库 · 离线可用';
    return NET.isMockKey(c.key) ? '模拟模式 · 测试用' : 'DeepSeek · ' + c.model;
  }

  function aiUpdateSub() {
    const el = $('#aiSub');
    if (!el) return;
    const st = aiStatus();
    const ctx = AI.ctx;
    el.textContent = ctx ? clip(ctx.label, 20) : st;
    el.title = ctx ? st + ' · ' + ctx.label : st;
    const key = cfg().key;
    el.classList.toggle('on', !!key);
    el.classList.toggle('mock', !!key && NET.isMockKey(key));
  }

  function aiWelcome() {
    const c = cfg();
    if (c.key && NET.isMockKey(c.key)) {
      return '当前是模拟模式（Mock Key）：回答由本地生成，用于验证「发送 → 等待 → 成功渲染 → 跳转」链路，不会发起真实请求。换成真实 Key 即可调用 DeepSeek。';
    }
    if (c.key) return '已启用 DeepSeek（' + c.model + '）。我会结合当前题目和内置资料作答；点右上角齿轮可更换 Key 或模型。';
    return '我是本地知识问答，回答全部来自安装包里的知识图谱、案例与真题解析，不联网。点右上角齿轮填入你自己的 DeepSeek API Key，即可切换在线模型。';
  }

  function aiRender() {
    if (!AI.msgs.length || !AI.msgs[0].welcome) AI.msgs.unshift({ role: 'a', text: '', welcome: true });
    AI.msgs[0].text = aiWelcome();
    aiUpdateSub();
    const log = $('#aiLog');
    if (!log) return;
    log.innerHTML = AI.msgs.map((m) => {
      // Answers and the learner's own words are content; the greeting and the waiting dots are interface.
      const cls = 'ai-msg ' + (m.role === 'u' ? 'u' : 'a') + (m.welcome || m.pending ? '' : ' ai-b') + (m.err ? ' err' : '') + (m.mock ? ' mock' : '');
      if (m.pending) return '<div class="' + cls + ' pending" aria-label="正在回答"><i></i><i></i><i></i></div>';
      return '<div class="' + cls + '">' + (m.role === 'u' ? esc(m.text) : aiFmt(m.text)) + '</div>';
    }).join('');
    const asked = AI.msgs.some((m) => m.role === 'u');
    const sugg = $('#aiSugg');
    if (sugg) {
      sugg.innerHTML = asked || AI.busy ? '' : aiSugg().map((s) =>
        '<button class="chip2" type="button" data-act="ai-ask" data-q="' + esc(s) + '">' + esc(s) + '</button>').join('');
    }
    log.scrollTop = log.scrollHeight;
  }

  // ---- threads ---------------------------------------------------------------------------

  const aiThreadStore = () => store.aiThreadStore();
  const aiThreadWrite = (threads) => store.aiThreadWrite(threads);

  function aiChatSave() {
    try { store.saveThread(aiThreadKey(AI.ctx), AI.msgs); } catch (e) { /* storage refused: the thread stays on screen */ }
  }

  function aiChatLoad() {
    const key = aiThreadKey(AI.ctx);
    if (AI.loaded && key === AI.thread) return;
    AI.msgs = [];
    AI.restored = 0;
    AI.thread = key;
    AI.loaded = true;
    const kept = store.loadThread(key);
    if (kept.length) {
      AI.msgs = [{ role: 'a', text: aiWelcome(), welcome: true }, ...kept];
      AI.restored = kept.length;
    }
  }

  function aiClearChat() {
    if (AI.busy) { app.toast('等当前回答结束再新开对话'); return; }
    AI.msgs = [];
    const threads = aiThreadStore();
    delete threads[aiThreadKey(AI.ctx)];
    aiThreadWrite(threads);
    aiRender();
    app.toast('已开始新对话');
  }

  async function aiChatHydrate() {
    if (await store.hydrate()) { AI.loaded = false; AI.thread = ''; AI.msgs = []; }
  }

  // ---- panel -----------------------------------------------------------------------------

  function aiOpen() {
    AI.ctx = aiCtx();
    aiUpdateSub();
    aiChatLoad();
    const panel = $('#aiPanel');
    panel.hidden = false;
    document.body.classList.add('ai-open');
    aiRender();
    if (AI.restored) { app.toast('已恢复上次对话，可继续追问'); AI.restored = 0; }
    const input = $('#aiText');
    if (input) input.focus();
  }

  function aiClose() {
    const panel = $('#aiPanel');
    if (panel) panel.hidden = true;
    document.body.classList.remove('ai-open');
  }

  async function aiAsk(text) {
    const question = String(text == null ? '' : text).trim();
    if (!question) return;
    if (AI.busy) { app.toast('上一个问题还在回答中'); return; }
    AI.msgs.push({ role: 'u', text: question });
    if (!cfg().key) {
      const r = aiAnswer(question);
      AI.msgs.push({ role: 'a', text: r.text, refs: r.refs, local: true });
      aiChatSave();
      aiRender();
      return;
    }
    AI.busy = true;
    const slot = { role: 'a', text: '', pending: true };
    AI.msgs.push(slot);
    aiRender();
    try {
      const r = await aiRemote(question);
      Object.assign(slot, { text: r.text, refs: r.refs, mock: !!r.mock });
    } catch (e) {
      const local = aiAnswer(question);
      const why = (e && e.message) || '未知错误';
      Object.assign(slot, {
        text: [bold('DeepSeek 调用失败'), why, '', bold('以下为本地知识库结果'), '', local.text].join('\n'),
        refs: local.refs, err: true,
      });
    }
    slot.pending = false;
    AI.busy = false;
    aiChatSave();
    aiRender();
  }

  // After a change of the AI settings: status line and greeting again.
  function aiRefresh() {
    aiUpdateSub();
    if (!$('#aiPanel').hidden) aiRender();
  }

  MirViews.define('tutor', {
    uses: ['$', 'durable', 'isRight', 'RT', 'S', 'storage', 'subjectId', 'subjectName', 'toast'],
    start(ctx) {
      app = ctx;
      ({ $, S, RT } = ctx);
      ({ MirNet: NET, MirChat: CHAT, MirCore: CORE } = window);
      store = CHAT.create({ storage: ctx.storage, durable: ctx.durable || null });
    },
    bind() {
      const form = $('#aiForm');
      if (form) {
        form.addEventListener('submit', (e) => {
          e.preventDefault();
          const input = $('#aiText');
          const q = input.value.trim();
          input.value = '';
          if (q) aiAsk(q);
        });
      }
    },
    afterRender: () => prebuildDocs(),
    actions: {
      ai: () => aiOpen(),
      'ai-clear': () => aiClearChat(),
      'ai-ask': (el) => aiAsk(el.dataset.q || ''),
    },
    AI,
    buildAIDocs, aiTokens, aiRank, aiCtx, aiAnswer, aiSugg, aiFmt, aiSys, aiUpdateSub, aiWelcome, aiThreadKey,
    aiThreadStore, aiThreadWrite, chatAt: (t) => CHAT.chatAt(t), aiChatHydrate, aiChatSave, aiChatLoad, aiClearChat, aiQueryText,
    aiPromptLayers, aiMockAnswer, aiRemote, aiRender, aiOpen, aiClose, aiAsk, aiRefresh,
  });
})();
