// Adds: none
// Needs: MirUI, DESKTOP_BRIDGE, DESKTOP_IPC, MirNet, EDIT, MirI18n, MirViews
/* The subject wizard (#viewCreate): create a subject in three steps, or adjust a custom subject
 * with every section shown at once. This file owns the page: its fields, sources, credentials,
 * counts, the outline editor, the adjust banner and cost line, opening and closing. Running the
 * agent (detection, key prompt, outline session, start action) is views/wizard-run.js.
 * Nothing here is persisted; credentials live only in the inputs and the one run's arguments. */
(function () {
  'use strict';

  const { esc } = window.MirUI;
  const STEP_TOTAL = 3;
  const KEY_PROMPT_DELAY_MS = 60;
  // The agent's own limits: it takes at most 50 cases and outlines of at most 24 sections, so
  // the form never asks for more than it makes.
  const CASES_MAX = 50;
  const SECTIONS_MAX = 24;
  const DEFAULT_SELECT = 300;
  const DEFAULT_CASES = 20;
  const DEFAULT_PLAN = '优先覆盖重点、容易混淆、常考的题目；解析先给结论，再讲原因和易错点。';
  const BASE_TITLE = 'Mirevol · AI 智能学习';
  const SOURCE_EXTENSIONS = ['md', 'markdown', 'mdx', 'txt', 'text', 'log', 'html', 'htm', 'xhtml', 'pdf', 'docx', 'json',
    'jsonl', 'ndjson', 'json5', 'csv', 'tsv', 'yaml', 'yml', 'xml', 'png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif'];

  const AUTH_TYPES = [
    ['', '不需要'], ['bearer', 'Bearer Token'], ['basic', 'Basic 账号密码'], ['cookie', 'Cookie'], ['header', '自定义 Header'],
  ];

  let app, $, $$;
  const run = () => MirViews.get('wizard-run');

  // Page state; none of it outlives the page.
  const W = {
    open: false, adjust: null, step: 1, files: [], init: null, docTitle: null, builtIn: '',
    outline: [], outlineTitle: '', secTotal: 0,
  };

  // ---- pure rules (tested on their own) -------------------------------------------------

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const positiveInt = (raw) => {
    const n = parseInt(String(raw == null ? '' : raw).trim(), 10);
    return Number.isFinite(n) && n > 0 ? n : 0;
  };

  function countsOf(selectRaw, casesRaw) {
    return { select: positiveInt(selectRaw), cases: Math.min(positiveInt(casesRaw), CASES_MAX) };
  }

  // 24 sections are assumed until the real outline exists.
  function levelOf(select, cases) {
    const total = select || DEFAULT_SELECT;
    const perSection = clamp(Math.round(total / 24), 1, 20);
    const maxSections = clamp(Math.ceil(total / perSection), 12, SECTIONS_MAX);
    return { key: 'custom', label: '自定义', perSection, maxSections, select, cases };
  }

  // The agent's question total counts the cases too: the learner gets the choice questions the
  // form names only when both are sent. No total without a choice count.
  const questionTotalOf = (select, cases) => (select > 0 ? select + cases : 0);

  const perSectionOf = (select, secTotal) => (!select || !secTotal ? 0 : clamp(Math.round(select / secTotal), 1, 20));

  const VERB = '(?:生成|创建|制作|编写|整理|梳理|出)';
  const QUANT = '(?:所有|全部|一套|一份)';
  const POLITE_REQUEST = new RegExp('^(?:请|帮我|帮忙|麻烦)\\s*' + VERB + QUANT + '?');
  const BARE_REQUEST = new RegExp('^' + VERB + QUANT);
  const TAIL_WORD = /的?(?:学习资料|资料|内容|题库|选择题|题目|试题|考点)$/;

  // "生成所有驾考选择题" is about "驾考": the request words around a topic are not the topic.
  function topicOf(raw) {
    const input = String(raw == null ? '' : raw).trim();
    let t = input.replace(POLITE_REQUEST, '');
    if (t === input) t = t.replace(BARE_REQUEST, '');
    for (let i = 0; i < 3; i++) {
      const next = t.replace(TAIL_WORD, '');
      if (next === t) break;
      t = next;
    }
    t = t.trim();
    return Array.from(t).length >= 2 ? t : input;
  }

  function authHosts(raw) {
    return String(raw == null ? '' : raw).split(/[\s,，;；]+/)
      .map((h) => h.trim().toLowerCase().replace(/^https?:\/\//, '').replace(/[/:?#].*$/, ''))
      .filter(Boolean);
  }

  const AUTH_REQUIRED = { bearer: ['token'], basic: ['username'], cookie: ['cookie'], header: ['header', 'value'] };
  const blank = (v) => !String(v == null ? '' : v).trim();

  function authIncomplete(type, f) {
    const need = AUTH_REQUIRED[type];
    return !!need && need.some((k) => blank(f[k]));
  }

  // Token, user name, cookie and header name are trimmed; a password or header value is taken
  // as typed, since blanks may belong to it.
  function authPayload(type, f, hostsRaw) {
    if (!AUTH_REQUIRED[type] || authIncomplete(type, f)) return '';
    const t = (v) => String(v == null ? '' : v).trim();
    const raw = (v) => String(v == null ? '' : v);
    const o = { type };
    if (type === 'bearer') o.token = t(f.token);
    else if (type === 'basic') { o.username = t(f.username); o.password = raw(f.password); }
    else if (type === 'cookie') o.cookie = t(f.cookie);
    else { o.header = t(f.header); o.value = raw(f.value); }
    const hosts = authHosts(hostsRaw);
    if (hosts.length) o.hosts = hosts;
    return JSON.stringify(o);
  }

  const baseName = (p) => String(p == null ? '' : p).split(/[\\/]/).pop();
  const isAddress = (s) => /^https?:\/\//i.test(String(s));

  // ---- page markup ----------------------------------------------------------------------

  const fld = (label, control, extra) => '<label class="fld' + (extra || '') + '"><span>' + label + '</span>' + control + '</label>';

  function pageHTML() {
    const opts = AUTH_TYPES.map(([v, l]) => '<option value="' + v + '">' + esc(l) + '</option>').join('');
    return '<div class="mk-page" id="mkPage">' +
      '<header class="mk-head"><button class="icon-btn" type="button" data-act="mk-back" aria-label="返回" title="返回">' +
      '<svg viewBox="0 0 24 24"><path d="m15 6-6 6 6 6"/></svg></button>' +
      '<div><h1 id="mkTitle">创建学习科目</h1><p id="mkSub"></p></div></header>' +
      '<div class="mk-adjust-head" id="mkAdjustHead" hidden><span class="mk-tag">AI 调整</span><b id="mkAdhName">当前科目</b>' +
      '<span id="mkAdhStats"></span><span class="mk-cost-chip" id="mkAdhCost" hidden></span>' +
      '<p>将按下面的目录与数量重新生成，并覆盖该科目现有内容。</p></div>' +
      '<ol class="mk-steps" id="mkSteps">' + ['基本信息', '目录章节', '生成设置'].map((l, i) =>
        '<li data-dot="' + (i + 1) + '"><i>' + (i + 1) + '</i><span class="mk-step-label">' + l + '</span></li>').join('') + '</ol>' +
      '<div class="mk-work">' +
      '<section class="mk-sec" data-step="1"><h2>基本信息</h2>' +
      fld('科目名称', '<input id="mkName" type="text" required autocomplete="off">') +
      fld('学习主题', '<input id="mkTopic" type="text" autocomplete="off">') +
      '<div class="fld"><span id="mkFileHint">本地资料（可选，可多选）</span>' +
      '<div class="mk-row"><button class="btn sm" type="button" data-act="mk-pick">选择文件</button>' +
      '<button class="btn sm ghost" type="button" data-act="mk-clear-files">清空</button></div>' +
      '<ul class="mk-files" id="mkFileList"></ul><p class="mk-hint" id="mkDetect" hidden></p></div>' +
      fld('网页地址（可选，每行一条）', '<textarea id="mkUrls" rows="3"></textarea>') +
      '<input type="hidden" id="mkSrc">' +
      '<details class="mk-auth" id="mkAuth"><summary>地址需要登录凭证（可选）<span class="mk-badge" id="mkAuthBadge"></span></summary>' +
      fld('认证方式', '<select id="mkAuthType">' + opts + '</select>') +
      '<div class="mk-auth-fields" id="mkAuthFields" hidden></div>' +
      fld('仅用于这些域名（可选）', '<input id="mkAuthHosts" type="text" placeholder="留空时只发送给上面填写的网址" autocomplete="off">') +
      '<p class="mk-hint">凭证只用于本次生成，不会写入本地存储；填了域名后只对匹配的域名（含子域）发送。</p></details>' +
      '</section>' +
      '<section class="mk-sec" data-step="2"><h2>目录章节</h2>' +
      '<p class="mk-tip" id="mkOutlineTip" hidden>正在按科目生成目录章节…</p>' +
      '<div class="mk-outline" id="mkOutline" hidden>' +
      '<div class="mko-head"><b id="mkoTitle">学习大纲</b><span id="mkoMeta"></span>' +
      '<button class="btn sm ghost" type="button" data-act="mko-fold-all" data-k="open">全部展开</button>' +
      '<button class="btn sm ghost" type="button" data-act="mko-fold-all" data-k="close">全部收起</button></div>' +
      '<p class="mk-hint" id="mkoHint"></p>' +
      '<div class="mko-info"><b>科目信息</b>' + fld('科目', '<input id="mkoSubject" type="text">') +
      fld('分类', '<input id="mkoCategory" type="text">') + fld('简介', '<textarea id="mkoDesc" rows="2"></textarea>') +
      '<p class="mk-cost" id="mkoCost" hidden></p></div>' +
      '<ol class="mko-list" id="mkoList"></ol>' +
      '<div class="mk-row"><button class="btn sm" type="button" data-act="mko-ch-add">添加章节</button>' +
      '<button class="btn sm ghost" type="button" id="mkoRetry" data-act="mko-retry">重新生成目录</button></div></div>' +
      '</section>' +
      '<section class="mk-sec" data-step="3"><h2>生成设置</h2><div class="mk-counts">' +
      fld('选择题数量', '<input id="mkSelect" type="number" min="1" step="10" value="300">') +
      fld('案例分析数量', '<input id="mkCases" type="number" min="0" max="' + CASES_MAX + '" step="5" value="20">') + '</div>' +
      fld('生成方案补充', '<textarea id="mkPlan" rows="3"></textarea>') +
      '<button class="btn sm" type="button" id="mkClarifyBtn" data-act="mk-clarify">让 AI 先确认出题方向</button>' +
      '<div class="mk-clarify" id="mkClarify" hidden></div>' +
      '<label class="exp-check"><input type="checkbox" id="mkExam"><span>同时生成一套模拟考卷（可导出 PDF / Word，生成后也能在「考卷」页随时创建）</span></label>' +
      '</section>' +
      '<section class="mk-sec" data-step="4" id="mkAdjustField" hidden><h2>调整要求 <em>必填</em></h2>' +
      '<textarea id="mkAdjust" rows="3" aria-describedby="mkAdjustHint"></textarea>' +
      '<p class="mk-hint" id="mkAdjustHint">写清要补什么、改哪里，例如：第 3 章增加易混淆点的对比题，解析再写细一点。</p></section>' +
      '</div>' +
      run().panelsHTML() +
      '<footer class="mk-foot"><button class="btn" type="button" data-act="mk-back">取消</button>' +
      '<span class="mk-counter" id="mkCounter"></span>' +
      '<button class="btn" type="button" id="mkPrev" data-act="mk-step" data-k="prev">上一步</button>' +
      '<button class="btn pri" type="button" id="mkNext" data-act="mk-step" data-k="next">下一步</button>' +
      '<button class="btn pri" type="button" id="mkStart" data-act="mk-start">开始生成</button></footer>' +
      '</div>';
  }

  // ---- page helpers ---------------------------------------------------------------------

  const val = (id) => { const el = $('#' + id); return el ? String(el.value) : ''; };
  const setVal = (id, v) => { const el = $('#' + id); if (el) el.value = v == null ? '' : String(v); };
  const show = (id, on) => { const el = $('#' + id); if (el) el.hidden = !on; };
  const setText = (id, t) => { const el = $('#' + id); if (el) el.textContent = t == null ? '' : String(t); };

  function mkError(msg) {
    const el = $('#mkErr');
    if (!el) return;
    el.textContent = msg ? String(msg) : '';
    el.hidden = !msg;
    if (msg && typeof el.scrollIntoView === 'function') el.scrollIntoView({ block: 'nearest' });
  }

  function mkNameError(msg) {
    mkError(msg);
    const name = $('#mkName');
    name.setAttribute('aria-invalid', 'true');
    name.setAttribute('aria-describedby', 'mkErr');
    name.focus();
  }

  function mkNameValid() {
    const name = $('#mkName');
    name.removeAttribute('aria-invalid');
    name.removeAttribute('aria-describedby');
  }

  function mkOutlineTip(text) {
    setText('mkOutlineTip', text);
    show('mkOutlineTip', !!text);
  }

  const snapshot = () => [val('mkName').trim(), val('mkTopic').trim(), val('mkSrc'), val('mkAdjust').trim()].join('\0');
  const mkDirty = () => W.init != null && snapshot() !== W.init;

  function translated(t) {
    const I18N = window.MirI18n;
    return I18N && typeof I18N.text === 'function' ? I18N.text(t) : t;
  }

  // ---- sources ---------------------------------------------------------------------------

  const mkUrlLines = () => val('mkUrls').split(/\r?\n|\r/).map((l) => l.trim()).filter(Boolean);

  function mkFilesRender() {
    const list = $('#mkFileList');
    setText('mkFileHint', W.files.length ? '已选择 ' + W.files.length + ' 个文件，可继续添加' : '未选择文件');
    list.innerHTML = W.files.map((f, i) => '<li><span title="' + esc(f) + '">' + esc(baseName(f)) + '</span>' +
      '<button class="icon-btn" type="button" data-act="mk-file-remove" data-i="' + i + '" aria-label="移除文件" title="移除文件">×</button></li>').join('');
  }

  function mkSyncSources() {
    setVal('mkSrc', W.files.concat(mkUrlLines()).join('\n'));
    mkFilesRender();
  }

  function addFiles(result) {
    const picked = Array.isArray(result) ? result : (result == null ? [] : [result]);
    for (const p of picked) {
      const path = String(p == null ? '' : p).trim();
      if (path && !W.files.includes(path)) W.files.push(path);
    }
    mkSyncSources();
  }

  async function mkPick() {
    const dialog = typeof DESKTOP_BRIDGE !== 'undefined' && DESKTOP_BRIDGE && DESKTOP_BRIDGE.dialog;
    if (!dialog || typeof dialog.open !== 'function') {
      app.toast('当前环境无法选择本地文件，请在 Mirevol 桌面应用中使用');
      return;
    }
    try {
      addFiles(await dialog.open({
        title: '选择学习资料', multiple: true, filters: [{ name: '学习资料', extensions: SOURCE_EXTENSIONS }],
      }));
    } catch (e) {
      app.toast('选择文件失败：' + MirViews.get('files').errText(e));
    }
  }

  // ---- credentials ------------------------------------------------------------------------

  const AUTH_FIELDS = {
    bearer: [['mkAuthToken', 'Token', 'password', '粘贴访问令牌，例如 eyJhbGciOiJIUzI1NiIs…']],
    basic: [['mkAuthUser', '账号', 'text', '登录账号'], ['mkAuthPass', '密码', 'password', '登录密码']],
    cookie: [['mkAuthCookie', 'Cookie', 'textarea', '可粘贴整段 Cookie，例如 session=...; token=...']],
    header: [['mkAuthHeader', 'Header 名称', 'text', '例如 X-Auth-Token'], ['mkAuthValue', 'Header 值', 'password', '对应的值']],
  };

  function mkAuthRender() {
    const type = val('mkAuthType');
    const label = (AUTH_TYPES.find(([v]) => v === type) || [])[1];
    setText('mkAuthBadge', type ? label : 'Bearer / Basic / Cookie / Header');
    const box = $('#mkAuthFields');
    const rows = AUTH_FIELDS[type] || [];
    box.innerHTML = rows.map(([id, l, kind, ph]) => fld(l, kind === 'textarea'
      ? '<textarea id="' + id + '" rows="2" placeholder="' + esc(ph) + '"></textarea>'
      : '<input id="' + id + '" type="' + kind + '" autocomplete="off" placeholder="' + esc(ph) + '">')).join('');
    box.hidden = !rows.length;
  }

  const authFields = () => ({
    token: val('mkAuthToken'), username: val('mkAuthUser'), password: val('mkAuthPass'),
    cookie: val('mkAuthCookie'), header: val('mkAuthHeader'), value: val('mkAuthValue'),
  });
  const mkAuthIncomplete = () => authIncomplete(val('mkAuthType'), authFields());
  const mkAuthPayload = () => authPayload(val('mkAuthType'), authFields(), val('mkAuthHosts'));

  function mkAuthReset() {
    setVal('mkAuthType', '');
    setVal('mkAuthHosts', '');
    $('#mkAuth').open = false;
    mkAuthRender();
  }

  // ---- counts -----------------------------------------------------------------------------

  const mkCounts = () => countsOf(val('mkSelect'), val('mkCases'));
  const mkLevel = () => { const c = mkCounts(); return levelOf(c.select, c.cases); };
  const mkOutlinePerSection = () => perSectionOf(mkCounts().select, W.secTotal);

  // ---- outline editor ---------------------------------------------------------------------

  function mkOutlineRender(preview) {
    const p = preview && typeof preview === 'object' ? preview : {};
    const str = (v) => (v == null ? '' : String(v));
    W.outlineTitle = str(p.title).trim();
    W.outline = (Array.isArray(p.chapters) ? p.chapters : []).map((c, i) => ({
      id: 'ch' + i, name: str(c && c.name).trim(), summary: str(c && c.summary), folded: false,
      sections: (c && Array.isArray(c.sections) ? c.sections : []).map((s, j) => ({
        id: 'ch' + i + 's' + j, name: str(s && s.name).trim(),
        pointCount: Number.isFinite(Number(s && s.points)) ? Number(s.points) : 0,
      })),
    }));
    setText('mkoTitle', W.outlineTitle || '学习大纲');
    setVal('mkoSubject', str(p.subject));
    setVal('mkoCategory', str(p.category));
    setVal('mkoDesc', str(p.description));
    mkOutlineTree();
    show('mkOutline', true);
    const el = $('#mkOutline');
    if (el && typeof el.scrollIntoView === 'function') el.scrollIntoView({ block: 'nearest' });
  }

  function mkOutlineTree() {
    const list = $('#mkoList');
    list.innerHTML = W.outline.map((c, ci) => '<li class="mko-ch' + (c.folded ? ' folded' : '') + '">' +
      '<div class="mko-ch-row"><button class="icon-btn mko-fold" type="button" data-act="mko-fold" data-ch="' + ci + '" aria-expanded="' +
      (c.folded ? 'false' : 'true') + '" aria-label="展开或收起">▾</button><span class="mko-no">' + (ci + 1) + '</span>' +
      '<input class="mko-in" data-ch="' + ci + '" type="text" placeholder="章名称（如：网络安全新技术）" aria-label="章名称">' +
      '<span class="mko-n">' + c.sections.length + ' 节</span>' +
      '<button class="icon-btn" type="button" data-act="mko-ch-del" data-ch="' + ci + '" aria-label="删除章" title="删除章">×</button></div>' +
      '<ol class="mko-secs">' + c.sections.map((s, si) => '<li class="mko-sec"><span class="mko-no">' + (ci + 1) + '.' + (si + 1) + '</span>' +
        '<input class="mko-sec-in" data-ch="' + ci + '" data-si="' + si + '" type="text" placeholder="小节名称" aria-label="小节名称">' +
        (s.pointCount ? '<span class="mko-n">' + s.pointCount + ' 要点</span>' : '') +
        '<button class="icon-btn" type="button" data-act="mko-sec-del" data-ch="' + ci + '" data-si="' + si + '" aria-label="删除小节" title="删除小节">×</button></li>').join('') +
      '</ol><button class="btn sm ghost mko-sec-add" type="button" data-act="mko-sec-add" data-ch="' + ci + '">+ 添加小节</button></li>').join('');
    // Names from the agent or the model go in through .value: they are text, never markup.
    for (const input of $$('.mko-in', list)) input.value = W.outline[Number(input.dataset.ch)].name;
    for (const input of $$('.mko-sec-in', list)) input.value = W.outline[Number(input.dataset.ch)].sections[Number(input.dataset.si)].name;
    mkOutlineMeta();
  }

  function mkOutlineMeta() {
    W.secTotal = W.outline.reduce((n, c) => n + c.sections.length, 0);
    setText('mkoMeta', W.outline.length + ' 章 · ' + W.secTotal + ' 节');
    mkAdjustStats();
  }

  function mkOutlineSync() {
    for (const input of $$('#mkoList .mko-in')) {
      const c = W.outline[Number(input.dataset.ch)];
      if (c) c.name = input.value.trim();
    }
    for (const input of $$('#mkoList .mko-sec-in')) {
      const c = W.outline[Number(input.dataset.ch)];
      const s = c && c.sections[Number(input.dataset.si)];
      if (s) s.name = input.value.trim();
    }
  }

  function mkOutlineEdits() {
    mkOutlineSync();
    return {
      title: W.outlineTitle, subject: val('mkoSubject').trim(), category: val('mkoCategory').trim(), description: val('mkoDesc').trim(),
      chapters: W.outline.map((c) => ({ id: c.id, name: c.name, summary: c.summary, sections: c.sections.map((s) => ({ id: s.id, name: s.name })) })),
    };
  }

  function mkOutlineBlank() {
    mkOutlineSync();
    return !W.outline.length || W.outline.some((c) => !c.name || !c.sections.length || c.sections.some((s) => !s.name));
  }

  const mkOutlineKey = () => val('mkName').trim() + '|' + val('mkTopic').trim();

  function mkOutlineHide() {
    W.outline = [];
    W.outlineTitle = '';
    W.secTotal = 0;
    const list = $('#mkoList');
    if (list) list.innerHTML = '';
    show('mkOutline', false);
  }

  const chapterAt = (el) => W.outline[Number(el.dataset.ch)] || null;

  function focusLater(sel) {
    setTimeout(() => { const el = $(sel); if (el) el.focus(); }, 0);
  }

  function editOutline(change) {
    return (el) => { mkOutlineSync(); if (change(el) !== false) mkOutlineTree(); };
  }

  const OUTLINE_ACTIONS = {
    'mko-ch-add': editOutline(() => {
      W.outline.push({ id: '', name: '', summary: '', folded: false, sections: [{ id: '', name: '', pointCount: 0 }] });
      focusLater('#mkoList .mko-in[data-ch="' + (W.outline.length - 1) + '"]');
    }),
    'mko-fold': editOutline((el) => { const c = chapterAt(el); if (!c) return false; c.folded = !c.folded; return true; }),
    'mko-fold-all': editOutline((el) => { for (const c of W.outline) c.folded = el.dataset.k === 'close'; }),
    'mko-ch-del': editOutline((el) => {
      if (W.outline.length <= 1) { app.toast('至少保留一章'); return false; }
      const i = Number(el.dataset.ch);
      if (!W.outline[i]) return false;
      W.outline.splice(i, 1);
      return true;
    }),
    'mko-sec-add': editOutline((el) => {
      const c = chapterAt(el);
      if (!c) return false;
      c.folded = false;
      c.sections.push({ id: '', name: '', pointCount: 0 });
      focusLater('#mkoList .mko-sec-in[data-ch="' + el.dataset.ch + '"][data-si="' + (c.sections.length - 1) + '"]');
      return true;
    }),
    'mko-sec-del': editOutline((el) => {
      const c = chapterAt(el);
      if (!c) return false;
      if (c.sections.length <= 1) { app.toast('每章至少保留一节'); return false; }
      const si = Number(el.dataset.si);
      if (!c.sections[si]) return false;
      c.sections.splice(si, 1);
      return true;
    }),
    'mko-retry': () => {
      const note = W.adjust ? val('mkAdjust').trim() : '';
      run().mkOutlineReset();
      mkAdjustStats();
      run().mkOutlinePrep(note);
    },
  };

  // ---- adjust mode -------------------------------------------------------------------------

  const bankOf = (sid) => {
    const bank = app.RT.bankFor(sid);
    const EDIT = window.EDIT;
    return EDIT && typeof EDIT.applyBank === 'function' && bank && Array.isArray(bank.chapters) ? EDIT.applyBank(bank, sid) : bank;
  };
  const metaOf = (sid) => app.own(app.STORE.SUBJECT_META, sid) || null;
  const entryOf = (sid) => app.SUBJECTS.find((s) => s && s.id === sid) || null;

  function mkOutlineFromSubject(sid) {
    const bank = bankOf(sid);
    if (!bank || !Array.isArray(bank.chapters) || !bank.chapters.length) return null;
    const chapters = bank.chapters.filter((c) => c && String(c.name || '').trim()).map((c) => ({
      name: String(c.name), summary: String(c.summary || ''),
      sections: (Array.isArray(c.sections) ? c.sections : []).map((s) => ({
        name: String((s && s.name) || ''), summary: String((s && s.summary) || ''),
        points: s && Array.isArray(s.points) ? s.points.length : 0,
      })),
    }));
    if (!chapters.length) return null;
    const entry = entryOf(sid);
    const meta = metaOf(sid) || {};
    const bm = bank.meta || {};
    const name = (entry && entry.name) || meta.topic || '';
    return {
      title: name, subject: bm.subject || meta.subject || name,
      category: meta.category || bm.category || '', description: meta.description || bm.description || '', chapters,
    };
  }

  // The subject's cases in the merged learning material: every case list, entries of this subject.
  function caseCountOf(sid) {
    const cases = app.KB && app.KB.cases && typeof app.KB.cases === 'object' ? app.KB.cases : {};
    const lists = [];
    for (const k of Object.keys(cases)) {
      if (Array.isArray(cases[k])) lists.push(cases[k]);
      else if (k === 'plate' && cases.plate && typeof cases.plate === 'object') {
        for (const id of Object.keys(cases.plate)) if (Array.isArray(cases.plate[id])) lists.push(cases.plate[id]);
      }
    }
    return lists.reduce((n, l) => n + l.filter((c) => c && c.sid === sid).length, 0);
  }

  function mkSubjectScale(sid) {
    let select = 0;
    let cases = 0;
    try {
      const bank = app.RT.bankFor(sid);
      select = bank && Array.isArray(bank.questions) ? bank.questions.length : 0;
      cases = caseCountOf(sid);
    } catch (e) { /* 0 for what cannot be read */ }
    return { select, cases };
  }

  function mkAdjustStats() {
    if (!W.adjust) return;
    const n = (id) => (Number.isFinite(Number(val(id))) && val(id).trim() ? Number(val(id)) : 0);
    setText('mkAdhStats', W.outline.length + ' 章 · ' + W.secTotal + ' 节 · ' + n('mkSelect') + ' 题 · ' + n('mkCases') + ' 案例');
  }

  const yuan = (v) => (window.MirNet && typeof window.MirNet.yuan === 'function' ? window.MirNet.yuan(v) : '¥' + Number(v || 0).toFixed(2));

  function runTime(at) {
    const d = new Date(Number(at) || 0);
    return d.toLocaleString('zh-CN', { hour12: false });
  }

  function mkCostRender(meta) {
    const chip = $('#mkAdhCost');
    const line = $('#mkoCost');
    const m = W.adjust && meta ? meta : null;
    const spent = m && Number.isFinite(m.spent) ? m.spent : 0;
    const last = m && m.usage && typeof m.usage === 'object' ? m.usage : null;
    chip.hidden = !(spent > 0);
    chip.textContent = spent > 0 ? '累计 ' + yuan(spent) : '';
    chip.title = spent > 0 && last ? '最近一次 ' + yuan(last.cost) + ' · 输入 ' + (last.promptTokens || 0) + ' / 输出 ' + (last.completionTokens || 0) + ' tokens' : '';
    line.hidden = !(spent > 0 || last);
    line.textContent = last
      ? '最近一次 ' + yuan(last.cost) + '（' + (last.model || 'deepseek-chat') + ' · 输入 ' + (last.promptTokens || 0) + ' / 输出 ' +
        (last.completionTokens || 0) + ' tokens）· 累计 ' + yuan(spent)
      : (spent > 0 ? '累计 ' + yuan(spent) : '');
    const runs = m && Array.isArray(m.runs) ? m.runs.slice(-5) : [];
    line.title = runs.map((r) => runTime(r && r.at) + '  ' + yuan(r && r.cost)).join('\n');
  }

  async function mkMetaBackfill(sid) {
    const meta = metaOf(sid);
    if (meta && meta.category && meta.description) return;
    if (typeof DESKTOP_IPC === 'undefined' || !DESKTOP_IPC || !app.STORE.CUSTOM_SIDS.has(sid)) return;
    const bank = app.RT.bankFor(sid);
    if (!bank || !Array.isArray(bank.chapters)) return;
    let r;
    try {
      r = await DESKTOP_IPC.invoke('la_library_meta', {
        sid, title: String((bank.meta && bank.meta.title) || ''), chapters: bank.chapters.length,
        sections: bank.chapters.reduce((n, c) => n + (c && Array.isArray(c.sections) ? c.sections.length : 0), 0),
        questions: Array.isArray(bank.questions) ? bank.questions.length : 0, cases: mkSubjectScale(sid).cases,
      });
    } catch (e) { return; }
    if (!r || !r.ok || !r.item) return;
    const m = meta || {};
    const pick = (k) => String(m[k] || r.item[k] || '').trim();
    const next = { category: pick('category'), description: pick('description'), subject: pick('subject'), title: pick('title') };
    if (!next.category && !next.description && !next.subject) return;
    app.put(app.STORE.SUBJECT_META, sid, Object.assign({}, m, next));
    try {
      const rec = await app.STORE.subjectGet(sid);
      if (rec) await app.STORE.subjectPut(Object.assign(rec, { category: next.category, description: next.description }));
    } catch (e) { /* the session keeps the values */ }
    if (W.open && W.adjust && W.adjust.sid === sid) {
      if (!val('mkoCategory')) setVal('mkoCategory', next.category);
      if (!val('mkoDesc')) setVal('mkoDesc', next.description);
    }
  }

  // Base material for an adjustment without sources: the outline and the subject's key points.
  function mkAdjustDraft() {
    mkOutlineSync();
    const sid = W.adjust ? W.adjust.sid : '';
    const entry = entryOf(sid);
    const meta = metaOf(sid) || {};
    const name = (entry && entry.name) || meta.topic || val('mkName').trim() || '学习资料';
    const lines = ['# ' + name + ' 学习资料', ''];
    const info = [['学科', val('mkoSubject').trim()], ['分类', val('mkoCategory').trim()], ['简介', val('mkoDesc').trim()]];
    for (const [k, v] of info) if (v) lines.push(k + '：' + v);
    lines.push('', '## 目录');
    W.outline.forEach((c, i) => {
      lines.push((i + 1) + '. ' + c.name);
      c.sections.forEach((s, j) => lines.push('   ' + (i + 1) + '.' + (j + 1) + ' ' + s.name));
    });
    const plates = sid ? app.RT.platesFor(sid) : [];
    const kg = (app.KB && app.KB.kg) || {};
    const body = [];
    for (const p of plates) {
      const points = Array.isArray(p.points) ? p.points : [];
      const node = app.own(kg, p.id);
      const exam = node && Array.isArray(node.exam) ? node.exam : [];
      if (!points.length && !exam.length) continue;
      body.push('### ' + (p.name || '') + (p.lead ? '\n' + p.lead : ''));
      for (const pt of points) body.push('- ' + (pt && typeof pt === 'object' ? (pt.t || pt.name || pt.text || '') : String(pt)));
      for (const it of exam) body.push('- ' + (it && typeof it === 'object' ? (it.t || it.text || '') : String(it)));
    }
    if (body.length) lines.push('', '## 知识点', ...body);
    return lines.join('\n') + '\n';
  }

  // ---- clarification ("让 AI 先确认出题方向") -----------------------------------------------------
  // The panel's drawing, picks and answers are the exam clarify dialogue's (views/ai-exam.js).

  const CLARIFY_MOCK_MS = 500;
  let clarify = null;
  let clarifyBusy = false;
  const exam = () => MirViews.get('ai-exam');
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  function mkClarifyMock() {
    return {
      summary: '我会按目录逐章出题，先确认几个会影响题目方向的问题。',
      questions: [
        { q: '这次更侧重哪些能力？', options: ['概念记忆', '理解应用', '案例分析'], multi: true },
        { q: '难度大概到什么程度？', options: ['基础', '中等', '偏难'], multi: false },
        { q: '解析希望写到多细？', options: ['只给结论', '结论 + 原因', '结论 + 原因 + 易错点'], multi: false },
      ],
    };
  }

  async function mkClarifyAsk() {
    const NET = window.MirNet;
    const cfg = NET.normalizeConfig(app.S.ai);
    if (!cfg.key) throw new Error('请先在「AI 设置」里填写 API Key');
    if (NET.isMockKey(cfg.key)) { await sleep(CLARIFY_MOCK_MS); return mkClarifyMock(); }
    mkOutlineSync();
    const name = val('mkName').trim() || val('mkTopic').trim();
    const c = mkCounts();
    const plan = val('mkPlan').trim();
    const system = '你是命题顾问，正在帮用户确认「' + name + '」科目的出题方向。要求：' +
      '（1）先用一两句话复述你理解的出题目标；' +
      '（2）再提出 0-3 个问题，只问会显著影响题目质量、且用户没有写明的信息，例如覆盖范围、难度、题型偏好、是否需要案例或计算、每章题量；' +
      '（3）不要重复询问用户已经写明的内容，信息已经足够时 questions 返回空数组；' +
      '（4）只输出 JSON，不要解释、不要代码块，格式为 {"summary":"一两句话复述理解","questions":[{"q":"问题","options":["选项1","选项2"],"multi":false}]}；' +
      '（5）每个问题给 2-4 个简短选项，可以多选时 multi 为 true。';
    const user = ['科目：' + name, '主题：' + (val('mkTopic').trim() || name),
      '计划生成：选择题 ' + c.select + ' 道、案例 ' + c.cases + ' 个',
      W.outline.length ? '目录：' + W.outline.map((ch) => ch.name).join(' / ') : '目录：（待生成）',
      plan ? '生成方案：' + plan : '生成方案：（未填写）', '请输出确认问题 JSON。'].join('\n');
    const text = await NET.chat({
      config: cfg, messages: [{ role: 'system', content: system }, { role: 'user', content: user }],
      maxTokens: 900, temperature: 0.3, timeout: 60000, networkError: '网络不可用或请求超时，请稍后重试',
    });
    return exam().aiClarifyParse(text);
  }

  function mkClarifyRender() {
    const box = $('#mkClarify');
    if (!box) return;
    box.hidden = !clarify;
    box.innerHTML = clarify ? exam().clarifyHTML(clarify, [['mk-clarify-write', '确认并写入生成方案', 'pri'], ['mk-clarify-close', '取消', '']]) : '';
    if (clarify) exam().clarifyFill(box, clarify);
  }

  async function mkClarifyRun() {
    if (clarifyBusy) return;
    clarifyBusy = true;
    const btn = $('#mkClarifyBtn');
    btn.disabled = true;
    btn.textContent = '理解中…';
    try {
      clarify = exam().clarifyNorm(await mkClarifyAsk());
    } catch (e) {
      clarify = { questions: [], picked: [], texts: [],
        error: '暂时无法确认出题方向：' + MirViews.get('files').errText(e) + '；也可以直接开始生成，过程中的疑问会先问你' };
    } finally {
      clarifyBusy = false;
      btn.disabled = false;
      btn.textContent = '让 AI 先确认出题方向';
    }
    mkClarifyRender();
  }

  function mkClarifyWrite() {
    const text = exam().clarifyCollect($('#mkClarify'), clarify);
    if (!text) { app.toast('先选一项或写一句补充再确认'); return; }
    const plan = val('mkPlan').trim();
    setVal('mkPlan', plan ? plan + '\n' + text : text);
    clarify = null;
    mkClarifyRender();
    app.toast('已写入生成方案，点「开始生成」按确认的方向出题');
  }

  // ---- opening, steps, closing -----------------------------------------------------------------

  function setMode() {
    const adj = !!W.adjust;
    setText('mkTitle', adj ? 'AI 调整科目' : '创建学习科目');
    setText('mkSub', adj ? '修改目录或填写调整要求，将按新目录重新生成该科目' : '填写科目与生成数量，AI 会按目录逐章出题');
    setText('mkStart', adj ? '开始调整' : '开始生成');
    setText('mkoRetry', adj ? '按调整要求重出目录' : '重新生成目录');
    setText('mkoHint', adj ? '这是当前科目的目录：可直接改章、节名称，也可以增删章节；改完点「开始调整」。'
      : '目录按科目自动生成，可以直接改章、节名称，也可以增删章节；改完进入下一步填题量与要求。');
    show('mkAdjustHead', adj);
    show('mkAdjustField', adj);
    show('mkAdjustHint', adj);
    setVal('mkAdjust', '');
  }

  function fillFields(sid) {
    if (!W.adjust) {
      setVal('mkName', ''); setVal('mkTopic', ''); setVal('mkUrls', ''); W.files = [];
      setVal('mkSelect', DEFAULT_SELECT); setVal('mkCases', DEFAULT_CASES);
      mkSyncSources();
      return;
    }
    const entry = entryOf(sid);
    const meta = metaOf(sid) || {};
    const name = (entry && entry.name) || '';
    setVal('mkName', name);
    setText('mkAdhName', name || '当前科目');
    setVal('mkTopic', meta.topic || name);
    const sources = Array.isArray(meta.sources) ? meta.sources.map(String) : [];
    W.files = sources.filter((s) => !isAddress(s));
    setVal('mkUrls', sources.filter(isAddress).join('\n'));
    const scale = mkSubjectScale(sid);
    setVal('mkSelect', meta.select || scale.select || DEFAULT_SELECT);
    setVal('mkCases', meta.cases != null && meta.cases !== '' ? meta.cases : scale.cases);
    mkFilesRender();
    setVal('mkSrc', sources.join('\n'));
  }

  function mkOpen(adjust) {
    // The page stays in the document between visits. Built while English, its texts were
    // translated in place and nothing brings the Chinese back, so a change of language builds
    // it anew (opening resets every field anyway).
    const lang = window.MirI18n ? window.MirI18n.getLang() : 'zh';
    if (!$('#mkPage') || W.builtIn !== lang) {
      $('#viewCreate').innerHTML = pageHTML();
      W.builtIn = lang;
    }
    W.adjust = adjust && typeof adjust === 'object' && adjust.sid ? { sid: String(adjust.sid) } : null;
    const sid = W.adjust ? W.adjust.sid : '';
    const R = run();
    mkError('');
    R.mkKeyHide();
    mkNameValid();
    R.mkOutlineReset();
    R.mkQuestionHide();
    mkOutlineTip('');
    mkAuthReset();
    R.progressHide();
    $('#mkPage').removeAttribute('aria-busy');
    W.open = true;
    setMode();
    if (W.docTitle == null) W.docTitle = document.title;
    document.title = translated(W.adjust ? 'AI 调整科目 · Mirevol' : '创建学习科目 · Mirevol');
    fillFields(sid);
    // A prefilled wish, so it is in the page's language; the model reads either.
    setVal('mkPlan', translated(DEFAULT_PLAN));
    $('#mkExam').checked = false;
    R.mkDetect();
    clarify = null;
    mkClarifyRender();
    mkGoStep(1);
    mkAdjustStats();
    mkCostRender(W.adjust ? metaOf(sid) : null);
    if (W.adjust) {
      const preview = mkOutlineFromSubject(sid);
      if (preview) {
        mkOutlineRender(preview);
        R.markPresetOutline(sid);
        mkOutlineTip('');
      } else {
        const bank = app.RT.bankFor(sid) || {};
        const bm = bank.meta || {};
        const meta = metaOf(sid) || {};
        const name = val('mkName');
        mkOutlineRender({ title: name, subject: bm.subject || meta.subject || name,
          category: meta.category || bm.category || '', description: meta.description || bm.description || '', chapters: [] });
        mkOutlineTip('当前科目没有可用目录：可直接添加章节，或填写调整要求后由 AI 重出目录');
      }
      mkMetaBackfill(sid);
    }
    W.init = snapshot();
    app.render();
    app.scrollTop();
    setTimeout(() => {
      if (!W.open) return;
      if (!W.adjust && R.needsKey() && R.desktop()) {
        if (!R.keyShown()) R.mkKeyAsk('生成科目需要可用的 DeepSeek API Key：请先填写并点「测试并继续」，验证通过后才能继续', null, true);
        return;
      }
      const el = $(W.adjust ? '#mkAdjust' : '#mkName');
      if (el) el.focus();
    }, KEY_PROMPT_DELAY_MS);
  }

  function mkFocusStep() {
    const sec = $$('.mk-sec').find((s) => !s.hidden);
    if (!sec) return;
    const el = sec.querySelector('input:checked') || sec.querySelector('input:not([type=hidden]), textarea');
    if (el) el.focus();
  }

  function mkGoStep(i, focus) {
    W.step = clamp(Number(i) || 1, 1, STEP_TOTAL);
    const adj = !!W.adjust;
    for (const sec of $$('.mk-sec')) {
      const n = Number(sec.dataset.step);
      sec.hidden = adj ? false : n !== W.step;
    }
    show('mkAdjustField', adj);
    show('mkSteps', !adj);
    for (const dot of $$('#mkSteps [data-dot]')) {
      const on = Number(dot.dataset.dot) === W.step;
      dot.classList.toggle('on', on);
      if (on) dot.setAttribute('aria-current', 'step'); else dot.removeAttribute('aria-current');
    }
    show('mkPrev', !adj && W.step > 1);
    show('mkNext', !adj && W.step < STEP_TOTAL);
    show('mkStart', adj || W.step === STEP_TOTAL);
    setText('mkCounter', adj ? '' : '第 ' + W.step + ' / ' + STEP_TOTAL + ' 步');
    if (focus) mkFocusStep();
    if (!adj && W.step === 2) run().mkOutlinePrep();
  }

  function mkStep(el) {
    if (el.dataset.k === 'prev') { mkGoStep(W.step - 1, true); return; }
    if (W.step === 1) {
      if (!val('mkName').trim()) { mkNameError('请先填写科目名称'); return; }
      mkNameValid();
      mkError('');
    }
    if (W.step === 2 && !W.adjust && run().desktop()) {
      const stop = run().stepTwoBlocker();
      if (stop) return;
    }
    mkGoStep(W.step + 1, true);
  }

  async function mkClose(force, opts) {
    const R = run();
    if (!force) {
      if (R.busy()) { app.toast('正在生成，请稍候'); return; }
      if (mkDirty() && !(await app.confirmAsk('填写的内容还没有保存，离开后需要重新填写。', { title: '放弃创建', ok: '离开' }))) return;
    }
    R.cancelSession();
    R.mkQuestionHide();
    mkOutlineHide();
    W.open = false;
    W.init = null;
    if (!R.busy()) W.adjust = null;
    const page = $('#mkPage');
    if (page) page.removeAttribute('aria-busy');
    document.title = translated(W.docTitle || BASE_TITLE);
    app.render();
    if (!(opts && opts.keepFocus)) {
      const add = $('.home-add');
      if (add) add.focus();
    }
  }

  // ---- events of the page ---------------------------------------------------------------------

  function onInput(e) {
    const t = e.target;
    if (!W.open || !t || !t.closest || !t.closest('#mkPage')) return;
    if (!$('#mkErr').hidden) mkError('');
    if (t.id === 'mkName') mkNameValid();
    if (t.id === 'mkSelect' || t.id === 'mkCases') mkAdjustStats();
    if (t.id === 'mkUrls') mkSyncSources();
  }

  function onChange(e) {
    if (W.open && e.target && e.target.id === 'mkAuthType') mkAuthRender();
  }

  function visible(id) { const el = $('#' + id); return el && !el.hidden && !el.disabled ? el : null; }

  function onKey(e) {
    if (!W.open) return;
    // The study view's shortcuts stay away from the view hidden under the page.
    e.stopImmediatePropagation();
    if (e.key === 'Escape') {
      if (app.confirming()) { app.cfmDone(false); return; }
      mkClose();
      return;
    }
    if (e.key !== 'Enter' || e.isComposing) return;
    const t = e.target;
    if (!t || t.tagName !== 'INPUT' || !t.closest('#mkPage') || t.type === 'radio' || t.type === 'checkbox') return;
    e.preventDefault();
    if (t.id === 'mkKeyIn') { run().mkKeySave(); return; }
    const btn = visible('mkNext') || visible('mkStart');
    if (btn) btn.click();
  }

  MirViews.define('wizard', {
    uses: ['$', '$$', 'cfmDone', 'confirmAsk', 'confirming', 'KB', 'own', 'put', 'render', 'RT', 'S',
      'scrollTop', 'STORE', 'SUBJECTS', 'toast'],
    lends: ['mkOpen'],
    start(ctx) { app = ctx; ({ $, $$ } = ctx); },
    bind() {
      document.addEventListener('input', onInput);
      document.addEventListener('change', onChange);
      document.addEventListener('keydown', onKey);
    },
    actions: Object.assign({
      'mk-back': () => mkClose(),
      'mk-pick': () => mkPick(),
      'mk-clear-files': () => { W.files = []; mkSyncSources(); },
      'mk-file-remove': (el) => {
        const i = Number(el.dataset.i);
        if (Number.isInteger(i) && i >= 0 && i < W.files.length) W.files.splice(i, 1);
        mkSyncSources();
      },
      'mk-step': (el) => mkStep(el),
      'mk-clarify': () => mkClarifyRun(),
      'mk-clarify-write': () => mkClarifyWrite(),
      'mk-clarify-close': () => { clarify = null; mkClarifyRender(); },
    }, OUTLINE_ACTIONS),
    // For app.js and the run file.
    W, isOpen: () => W.open, mkClarifyState: () => clarify, mkClarifyRender, isAdjust: () => !!(W.open && W.adjust),
    mkOpen, mkClose, mkGoStep, mkError, mkNameError, mkNameValid, mkOutlineTip, val,
    mkCounts, mkLevel, mkOutlinePerSection, mkAuthIncomplete, mkAuthPayload, mkOutlineRender, mkOutlineEdits,
    mkOutlineBlank, mkOutlineKey, mkOutlineHide, mkAdjustDraft, mkAdjustStats, mkCostRender, mkSyncSources,
    // Pure rules.
    countsOf, levelOf, perSectionOf, questionTotalOf, topicOf, authHosts, authIncomplete, authPayload, baseName,
  });
})();
