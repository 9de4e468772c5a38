// Adds: MirI18n
// Needs: MIR_I18N_PAIRS, MIR_I18N_PATTERNS
/* MirI18n: the interface in English. Views render Chinese; this module translates what was
 * rendered, walking text nodes and a few attributes: an exact-pair dictionary first, then
 * patterns for texts with numbers, then a few compound words. Content (questions, material,
 * notes, AI answers) sits in content regions and is never touched. */
(function (root) {
  'use strict';

  const KEY = 'quorvane_lang_v1';
  const ATTRS = ['placeholder', 'aria-label', 'title', 'alt'];
  const NO_WALK = new Set(['SCRIPT', 'STYLE', 'TEXTAREA', 'INPUT', 'CODE', 'PRE']);
  // Blocks that show question-bank, learning-material, note or AI text.
  // A subject card's avatar shows the name's first character: content, however it reads.
  const CONTENT = '.rich, .qstem, .ai-b, .note-body, .note-prev, .sc-av';
  const HAN = /[\u4e00-\u9fa5]/;

  // Chinese interface text to English, grouped by where it shows (ui/i18n-pairs*.js).
  const DICT = new Map();
  for (const group of Object.values(root.MIR_I18N_PAIRS || {})) for (const [zh, en] of group) DICT.set(zh, en);

  const WEEKDAY = { 日: 'Sun', 一: 'Mon', 二: 'Tue', 三: 'Wed', 四: 'Thu', 五: 'Fri', 六: 'Sat' };
  const COLOUR = { 红色: 'red', 黄色: 'yellow', 绿色: 'green', 蓝色: 'blue', 紫色: 'purple' };
  const dictOr = (s) => (DICT.has(s) ? DICT.get(s) : s);

  // Ordered: where two expressions overlap, the longer form comes first. The pair files' own
  // patterns are about their views' texts and go before these general ones.
  const PATTERNS = [
    ...Object.values(root.MIR_I18N_PATTERNS || {}).flat(),
    [/^考试 (\S+) · 每天 (\d+) 分钟$/, 'Exam $1 · $2 min/day'],
    [/^周([日一二三四五六])$/, (m) => WEEKDAY[m[1]]],
    [/^识别到 (\d+) 道题$/, '$1 questions found'],
    [/^已回填，请核对：(.+)$/, 'Filled in — please check: $1'],
    [/^(\d+) 题 · 复习 (\d+) 题$/, '$1 questions · $2 to review'],
    [/^(\d+) 分钟$/, '$1 min'],
    [/^(\d+) 天$/, '$1 days'],
    [/^第 (\d+) \/ (\d+) 步$/, 'Step $1 / $2'],
    [/^第 (\d+) \/ (\d+) 题(?: · (.+))?$/, (m) => 'Question ' + m[1] + ' / ' + m[2] + (m[3] === undefined ? '' : ' · ' + dictOr(m[3]))],
    [/^(\d+) 题 · 覆盖率 (\d+)%$/, '$1 questions · $2% coverage'],
    [/^共 (\d+) 题 · 覆盖率 (\d+)%$/, '$1 questions · $2% coverage'],
    [/^答对 (\d+) 题$/, '$1 correct'],
    [/^天 · 今日复习 (\d+) 题$/, 'days · $1 due today'],
    [/^到期 (\d+) · 已排期 (\d+) · 已掌握 (\d+)$/, 'Due $1 · Scheduled $2 · Mastered $3'],
    [/^共 (\d+) 章 · (\d+) 题$/, '$1 chapters · $2 questions'],
    [/^共 (\d+) 题，仅显示前 (\d+) 题$/, 'Showing the first $2 of $1 questions'],
    [/^（仅显示前 (\d+) 题）$/, '(showing the first $1)'],
    [/^共 (\d+) 题$/, '$1 questions'],
    [/^共 (\d+) 题 · 正确率 (.+)$/, '$1 questions · $2 accuracy'],
    [/^共 (\d+) 题 · 覆盖率 (.+)$/, '$1 questions · $2 coverage'],
    [/^(\d+) 题到期$/, '$1 due'],
    [/^(\d+) 题$/, '$1 questions'],
    [/^(.+) · (\d+) 题$/, '$1 · $2 questions'],
    [/^(\d+) 门学科$/, '$1 subjects'],
    [/^(\d+) 个板块 · (\d+) 条知识点 · (\d+) 张图解$/, '$1 areas · $2 knowledge points · $3 diagrams'],
    [/^(\d+) 道案例 · (\d+) 类专题$/, '$1 cases · $2 topics'],
    [/^(\d+) 题统计 · (\d+) 章 · (\d+) 个考点$/, '$1 questions · $2 chapters · $3 topics'],
    [/^条 · 重点标记$/, 'items · highlights'],
    [/^个$/, 'items'],
    [/^题 · 正确率$/, 'questions · accuracy'],
    [/^(.+) · 切换$/, '$1 · Switch'],
    [/^(.+) · 做题、复习与掌握情况都在这里。$/, '$1 · Answers, review, and mastery at a glance.'],
    [/^(\d+) 道$/, '$1'],
    [/^(\d+) 章$/, '$1 chapters'],
    [/^(\d+) 节$/, '$1 sections'],
    [/^(\d+) 个$/, '$1'],
    [/^(\d+) 条 · 重点标记$/, '$1 items · highlights'],
    [/^(\d+) 字$/, '$1 chars'],
    [/^(\d+) 道题$/, '$1 questions'],
    [/^(\d+) 章考点表$/, '$1-chapter topic table'],
    [/^选择 (\d+)$/, 'Choice $1'],
    [/^选 (\d+)$/, 'Choice $1'],
    [/^案例 (\d+)$/, 'Cases $1'],
    [/^论文 (\d+)$/, 'Essays $1'],
    [/^(\d+) 题 · (\d+) 章 (\d+) 节$/, '$1 questions · $2 chapters · $3 sections'],
    [/^今日复习 (\d+) 题$/, '$1 due today'],
    [/^高频考点 Top (\d+)$/, 'Top $1 high-frequency topics'],
    [/^案例题高频考点 Top (\d+)$/, 'Top $1 high-frequency case topics'],
    [/^真题论文论题 (\d+) 个$/, '$1 past essay topics'],
    [/^我的笔记（(\d+)）$/, 'My notes ($1)'],
    [/^重点标记（(\d+)）$/, 'Highlights ($1)'],
    [/^(\d+) 条$/, '$1 items'],
    [/^(\d+) 道案例题都考什么板块$/, 'What topics do the $1 case questions cover'],
    [/^第 (\d+) 章$/, 'Chapter $1'],
    [/^第 (\d+) 节$/, 'Section $1'],
    [/^第 (\d+) 章第 (\d+) 节$/, 'Chapter $1 · Section $2'],
    [/^第 (\d+) 章增加易混淆点的对比题，解析再写细一点。$/, 'Add comparison questions for confusing points in chapter $1 and expand explanations.'],
    [/^今天 · (.+)$/, 'Today · $1'],
    [/^明天 · (.+)$/, 'Tomorrow · $1'],
    [/^周([日一二三四五六]) · (.+)$/, (m) => WEEKDAY[m[1]] + ' · ' + m[2]],
    [/^[日一二三四五六]$/, (m) => WEEKDAY[m[0]]],
    [/^＋ 在「(.+)」新增题目$/, '+ Add a question to "$1"'],
    [/^返回(.+)$/, (m) => 'Back to ' + dictOr(m[1].trim())],
    [/^笔记 · 题目：(.+)$/, 'Note · Question: $1'],
    [/^笔记 · (.+)$/, 'Note · $1'],
    [/^全部 (\d+)$/, 'All $1'],
    [/^未做 (\d+)$/, 'Not answered $1'],
    [/^错题 (\d+)$/, 'Mistakes $1'],
    [/^收藏 (\d+)$/, 'Saved $1'],
    [/^累计 (.+)$/, 'Total $1'],
    [/^进入 (.+)$/, 'Open $1'],
    [/^用(.+)标记$/, (m) => 'Mark in ' + (COLOUR[m[1]] || m[1])],
    [/^涂抹颜色：(.+)$/, (m) => 'Highlight color: ' + dictOr(m[1])],
    [/^共 (.+)$/, 'Total $1'],
    [/^已保存到 (.+)$/, 'Saved to $1'],
    [/^水印码 (.+)$/, 'Watermark $1'],
    [/^已导出 (.+)$/, 'Exported $1'],
    [/^已导入 (.+)$/, 'Imported $1'],
    [/^已删除 (.+)$/, 'Deleted $1'],
    // The answers of a true/false question read 正确 / 错误; letters stay letters.
    [/^你选择了 (\S+) · 正确答案 (\S+)$/, (m) => 'You chose ' + dictOr(m[1]) + ' · Correct answer ' + dictOr(m[2])],
    [/^正确答案 (\S+)$/, (m) => 'Correct answer ' + dictOr(m[1])],
    // A question type in brackets (a printed paper's): only a type the dictionary knows.
    [/^（(\S+)）$/, (m) => (DICT.has(m[1]) ? '(' + DICT.get(m[1]) + ')' : null)],
    [/^(.+) 的结构关系示意，共 (\d+) 个要点。$/, 'Structure of $1: $2 points.'],
    [/^(\d+) 个科目 · 共 (\d+) 题$/, '$1 subjects · $2 questions'],
    [/^(\d+) 个 · 拖动可排序$/, '$1 · drag to reorder'],
    [/^(\d+) 题 · 已完成 (\d+)%$/, '$1 questions · $2% done'],
    [/^(\d+) 题 · 未开始$/, '$1 questions · not started'],
    [/^已完成 (\d+) \/ (\d+) 题$/, '$1 / $2 questions done'],
    [/^删除科目「(.+)」？该科目的题库与学习资料会一起删除，无法恢复。$/, 'Delete the subject "$1"? Its questions and materials are deleted with it and cannot be restored.'],
    [/^已删除科目「(.+)」$/, 'Deleted the subject "$1"'],
    [/^已导入新科目「(.+)」：(\d+) 题$/, 'Imported the new subject "$1": $2 questions'],
    [/^已导入「(.+)」：(\d+) 题$/, 'Imported "$1": $2 questions'],
    [/^正在导入「(.+)」…$/, 'Importing "$1"…'],
    [/^(\d+) 个文件$/, '$1 files'],
    [/^导入失败：(.+)$/, 'Import failed: $1'],
    [/^导出失败：(.+)$/, 'Export failed: $1'],
    [/^备份已保存到 (.+)$/, 'Backup saved to $1'],
    [/^备份已导出(（加密）)?(?:（(\d+) 段录音）)?$/, (m) => 'Backup exported' + (m[1] ? ' (encrypted)' : '') + (m[2] ? ' (' + m[2] + ' recordings)' : '')],
    [/^找到 (\d+) 题$/, '$1 questions found'],
    [/^已切换：(.+)$/, 'Switched: $1'],
  ];

  const FALLBACK = [['学习资料', 'Study materials'], ['知识图谱', 'Knowledge map'], ['案例题', 'Case questions'], ['真题考点', 'Past-exam topics']];

  // A template's "$n" are the match's groups; a group that did not take part gives "".
  function fill(template, m) {
    return template.replace(/\$(\d)/g, (_, n) => (m[Number(n)] === undefined ? '' : m[Number(n)]));
  }

  // The patterns write plurals ("$1 questions"); a count of one takes the singular.
  const ONE = /(^|[^\d.,])1 (question|paper|subject|chapter|section|item|file|day|case|topic|recording|area|diagram|knowledge point|point|char)s\b/g;
  const singular = (s) => (s === null ? s : s.replace(ONE, '$11 $2'));

  function english(key) {
    if (DICT.has(key)) return DICT.get(key);
    for (const [re, out] of PATTERNS) {
      const m = re.exec(key);
      if (m) return singular(typeof out === 'function' ? out(m) : fill(out, m));
    }
    let s = key;
    for (const [zh, en] of FALLBACK) s = s.split(zh).join(en);
    return s === key ? null : s;
  }

  function readStored() {
    try {
      const v = root.localStorage && root.localStorage.getItem(KEY);
      return v === 'zh' || v === 'en' ? v : null;
    } catch (e) {
      return null;
    }
  }

  function detect() {
    const nav = root.navigator || {};
    const list = Array.isArray(nav.languages) && nav.languages.length ? nav.languages : [nav.language];
    const first = String(list.find((l) => l && String(l).trim()) || '').trim().toLowerCase();
    if (!first) return 'en';
    if (first === 'zh' || first.startsWith('zh-')) return 'zh';
    const parts = first.split(/[-_]/).slice(1);
    return parts.some((p) => ['cn', 'hk', 'mo', 'tw'].includes(p)) ? 'zh' : 'en';
  }

  let lang = 'zh';
  let statics = new WeakSet();
  let textSource = new Map();
  let attrSource = new Map();
  // What a walk wrote over the page's other (re-rendered) texts, {source, out} by node, and by
  // element and attribute: a view kept in the page while hidden is not re-rendered when the
  // language goes back to Chinese, so its texts are put back from here.
  let dynText = new WeakMap();
  let dynAttr = new WeakMap();
  let observer = null;
  let pending = false;

  const isEN = () => lang === 'en';

  function text(s) {
    if (!isEN() || typeof s !== 'string') return s;
    const key = s.trim();
    if (!key || !HAN.test(key)) return s;
    const out = english(key);
    return out === null ? s : s.replace(key, () => out);
  }

  const inContent = (node) => {
    const el = node.nodeType === 1 ? node : node.parentElement;
    return !!(el && el.closest && el.closest(CONTENT));
  };

  // The Chinese source of a static text: recorded on first visit, and again whenever the
  // application has written new Chinese there, so that switching back restores its latest text.
  function remembered(map, key, now) {
    if (!map.has(key)) { map.set(key, now); return now; }
    const source = map.get(key);
    if (now !== source && now !== text(source) && HAN.test(now)) { map.set(key, now); return now; }
    return source;
  }

  function walk(node, remember) {
    if (node.nodeType === 3) {
      if (remember && !statics.has(node)) return;
      if (inContent(node)) return;
      let source = node.nodeValue;
      if (statics.has(node)) source = remembered(textSource, node, source);
      const out = text(source);
      if (out !== node.nodeValue) {
        if (!statics.has(node)) dynText.set(node, { source, out });
        node.nodeValue = out;
      }
      return;
    }
    if (node.nodeType !== 1) return;
    const tracked = statics.has(node);
    if (remember && !tracked) return;
    let sources = tracked ? attrSource.get(node) : null;
    for (const name of ATTRS) {
      if (!node.hasAttribute(name)) continue;
      const now = node.getAttribute(name);
      let source = now;
      if (tracked) {
        if (!sources) { sources = new Map(); attrSource.set(node, sources); }
        source = remembered(sources, name, now);
      }
      if (!source || !HAN.test(source)) continue;
      const out = text(source);
      if (out === now) continue;
      if (!tracked) {
        if (!dynAttr.has(node)) dynAttr.set(node, new Map());
        dynAttr.get(node).set(name, { source, out });
      }
      node.setAttribute(name, out);
    }
    if (NO_WALK.has(node.tagName)) return;
    for (let c = node.firstChild; c; c = c.nextSibling) walk(c, remember);
  }

  // Texts a walk translated and nothing has written since go back to their Chinese.
  function restoreWalked(body) {
    const texts = root.document.createTreeWalker(body, 4 /* NodeFilter.SHOW_TEXT */);
    for (let n = texts.nextNode(); n; n = texts.nextNode()) {
      const r = dynText.get(n);
      if (r && n.nodeValue === r.out) n.nodeValue = r.source;
    }
    for (const el of body.querySelectorAll('*')) {
      const attrs = dynAttr.get(el);
      if (!attrs) continue;
      for (const [name, r] of attrs) if (el.getAttribute(name) === r.out) el.setAttribute(name, r.source);
    }
    dynText = new WeakMap();
    dynAttr = new WeakMap();
  }

  function restoreStatics() {
    for (const [node, source] of textSource) if (node.nodeValue !== source) node.nodeValue = source;
    for (const [node, sources] of attrSource) {
      for (const [name, source] of sources) if (node.getAttribute(name) !== source) node.setAttribute(name, source);
    }
    const body = root.document && root.document.body;
    if (body) restoreWalked(body);
  }

  function apply(where) {
    if (!isEN()) return;
    const at = where || (root.document && root.document.body);
    if (at) walk(at, false);
  }

  function applyStatic() {
    const body = root.document && root.document.body;
    if (!body) return;
    if (isEN()) walk(body, true);
    else restoreStatics();
  }

  function setRootLang() {
    const el = root.document && root.document.documentElement;
    if (el) el.setAttribute('lang', isEN() ? 'en' : 'zh-CN');
  }

  function setLang(next) {
    lang = next === 'en' ? 'en' : 'zh';
    try { root.localStorage.setItem(KEY, lang); } catch (e) { /* the choice lasts for this page */ }
    setRootLang();
    if (!isEN()) restoreStatics();
  }

  function recordStatics(body) {
    statics = new WeakSet();
    textSource = new Map();
    attrSource = new Map();
    const all = body.querySelectorAll('*');
    statics.add(body);
    for (const el of all) statics.add(el);
    const texts = root.document.createTreeWalker(body, 4 /* NodeFilter.SHOW_TEXT */);
    for (let n = texts.nextNode(); n; n = texts.nextNode()) statics.add(n);
  }

  function observe(body) {
    if (observer || typeof root.MutationObserver !== 'function') return;
    // data-i18n-pending marks a walk that is still to come, for the tests that wait for it (the
    // root element is outside the observed body).
    const html = root.document.documentElement;
    observer = new root.MutationObserver(() => {
      if (!isEN() || pending) return;
      pending = true;
      html.setAttribute('data-i18n-pending', '1');
      setTimeout(() => { pending = false; html.removeAttribute('data-i18n-pending'); apply(); }, 0);
    });
    observer.observe(body, { childList: true, characterData: true, subtree: true, attributes: true, attributeFilter: ATTRS });
  }

  function init() {
    lang = readStored() || detect();
    setRootLang();
    const body = root.document && root.document.body;
    if (!body) return;
    recordStatics(body);
    if (isEN()) applyStatic();
    observe(body);
  }

  root.MirI18n = Object.freeze({
    KEY, getLang: () => lang, isEN, setLang, init, apply, applyStatic, text, detect,
  });
})(typeof window !== 'undefined' ? window : globalThis);
