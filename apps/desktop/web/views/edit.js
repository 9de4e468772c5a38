// Adds: none
// Needs: MirUtil, MirQuestion, MirUI, MirViews
/* The content-editing forms: a question, the chapters and sections, a knowledge area, a case and
 * an essay topic of the current subject. Each opens in the bottom sheet and stores its change as
 * a patch of the subject's edit overlay (core/edit.js), which keeps the delivered content as it
 * is underneath; afterEdit() re-applies the overlay and redraws. Stored texts go back into the
 * fields escaped, so a text such as "</textarea><img onerror=…>" stays text. */
(function () {
  'use strict';

  const QUESTION = window.MirQuestion;

  const { esc } = window.MirUI;
  const { unescapeHTML } = window.MirUtil;
  const LETTERS = ['A', 'B', 'C', 'D'];
  const DIFFS = ['易', '中', '难'];
  // Whole words as labels: the stored one-character values cannot be translated apart from the language mark "中".
  const DIFF_LABELS = ['容易', '中等', '困难'];
  const SPECIAL = ['pred', 'fill', 'ai', 'iot'];

  let app, S, RT, KB, EDIT, own, $, $$;
  // The question the open question form edits.
  let formQ = null;

  const text = (v) => (v == null ? '' : String(v));
  const list = (v) => (Array.isArray(v) ? v : []);
  const sid = () => app.subjectId();
  const learn = () => MirViews.get('learn');
  const study = () => MirViews.get('study');
  const field = (id) => $('#' + id);
  const valueOf = (id) => { const el = field(id); return el ? el.value : ''; };
  const lines = (v) => text(v).split('\n').map((l) => l.trim()).filter(Boolean);
  const doneButtons = (save, reset) => '<div class="ef-btns">' + save + '<button class="btn" type="button" data-act="edit-close">取消</button>' + reset + '</div>';

  // ---- after every stored change -----------------------------------------------------------

  function afterEdit() {
    try { EDIT.applyKB(KB, sid()); } catch (e) { /* the material stays as it was */ }
    RT.useBank(sid());
    // The clamped position is kept, so that a reload does not return to a removed chapter.
    app.change.clampPlace();
  }

  // The overlay's stable tokens of a chapter and a section; without tokens, the index as text.
  function chTok(ci) {
    const t = RT.BANK && RT.BANK.tokens;
    return t && t.ch && t.ch[ci] != null ? String(t.ch[ci]) : String(ci);
  }
  function secTok(ci, si) {
    const t = RT.BANK && RT.BANK.tokens;
    return t && t.sec && t.sec[ci] && t.sec[ci][si] != null ? String(t.sec[ci][si]) : String(si);
  }

  // ---- the question form ---------------------------------------------------------------------

  // A stored option or stem that is one plain paragraph is edited as its text; anything else as
  // the markup it is.
  function editable(v) {
    const m = /^\s*<p>([^<]*)<\/p>\s*$/.exec(text(v));
    return m ? unescapeHTML(m[1]) : text(v);
  }

  const choice = (id, pairs, current) => '<select id="' + id + '">' + pairs.map(([v, label]) =>
    '<option value="' + esc(v) + '"' + (v === current ? ' selected' : '') + '>' + esc(label) + '</option>').join('') + '</select>';

  function ocrBar() {
    const bar = MirViews.offer('qOcrBarHTML');
    return bar ? bar() : '<div id="efOcrBar"></div>';
  }

  function qEditHTML(q) {
    const id = app.qid(q);
    const type = app.qType(q);
    const patch = own(own(EDIT.overlay(sid()), 'q') || {}, id) || {};
    const diff = DIFFS.includes(patch.difficulty) ? patch.difficulty : '中';
    const tags = list(patch.tags).map(text).join(', ');
    const answer = app.normAns(QUESTION.answer(q));
    let html = ocrBar() + '<div class="ef">';
    html += '<label>题干<textarea id="efStem" rows="3">' + esc(editable(QUESTION.stem(q))) + '</textarea></label>';
    if (type !== '判断') {
      const opts = list(QUESTION.options(q));
      html += LETTERS.map((L, i) => '<label>选项 ' + L + '<input id="efOpt' + L + '" type="text" value="' + esc(editable(opts[i])) + '"></label>').join('');
    }
    html += '<label>答案';
    if (type === '判断') html += choice('efAns', [['A', '正确'], ['B', '错误']], answer === 'B' ? 'B' : 'A');
    else if (type === '多选') html += '<input id="efAns" type="text" value="' + esc(answer) + '" placeholder="多个答案连写，如 ABD">';
    else html += choice('efAns', LETTERS.map((L) => [L, L]), answer || 'A');
    html += '</label><label>解析<textarea id="efAna" rows="4">' + esc(editable(QUESTION.analysis(q))) + '</textarea></label>';
    html += '<div class="ef-pair"><label>难度' + choice('efDiff', DIFFS.map((d, i) => [d, DIFF_LABELS[i]]), diff) + '</label>' +
      '<label>标签（逗号分隔）<input id="efTags" type="text" value="' + esc(tags) + '"></label></div>';
    const reset = EDIT.qEdited(sid(), id) ? '<button class="btn ghost" type="button" data-act="q-reset">恢复原文</button>' : '';
    html += doneButtons('<button class="btn pri" type="button" data-act="q-save">保存</button>',
      '<button class="btn danger" type="button" data-act="q-del">删除本题</button>' + reset);
    html += '<p class="ef-tip">改动只保存在本机，原文随时可恢复；已编辑的题目打开本表单即可「恢复原文」。</p></div>';
    return html;
  }

  function openQuestionForm(q) {
    formQ = q;
    app.openSheet('编辑题目', qEditHTML(q), 'qedit');
  }

  // The patch of the form, or the message that refuses it.
  function readQuestionForm(q) {
    const type = app.qType(q);
    const stem = valueOf('efStem').trim();
    if (!stem) return { error: '题干不能为空' };
    let answer;
    if (type === '判断') answer = valueOf('efAns').trim().toUpperCase() === 'B' ? 'B' : 'A';
    else answer = field('efAns') ? app.normAns(valueOf('efAns')) : 'A';
    if (!answer) return { error: '请填写答案字母' };
    if (type === '多选' && answer.length < 2) return { error: '多选题至少要有两个正确答案' };
    const patch = {
      stem, analysis: valueOf('efAna').trim(), difficulty: DIFFS.includes(valueOf('efDiff')) ? valueOf('efDiff') : '中',
      tags: valueOf('efTags').split(/[,，]/).map((t) => t.trim()).filter(Boolean), answer,
    };
    if (type !== '判断') {
      const options = LETTERS.map((L) => valueOf('efOpt' + L));
      if (type === '多选') while (options.length > 2 && !options[options.length - 1].trim()) options.pop();
      const highest = Math.max(...answer.split('').map((c) => c.charCodeAt(0) - 65));
      if (highest >= options.length) return { error: '答案超出了选项范围' };
      patch.options = options;
    }
    return { patch };
  }

  function saveQuestion() {
    const q = formQ;
    if (!q) return;
    const { error, patch } = readQuestionForm(q);
    if (error) { app.toast(error); return; }
    EDIT.qSet(sid(), app.qid(q), patch);
    app.closeSheet();
    afterEdit();
    app.toast('已保存');
  }

  function addQuestion() {
    if (!EDIT) return;
    const ci = S.ci;
    const si = S.si;
    const id = EDIT.qAdd(sid(), chTok(ci), secTok(ci, si), {
      stem: '新题目：请填写题干', options: ['', '', '', ''], answer: 'A', analysis: '', type: '单选', difficulty: '中', tags: [],
    });
    afterEdit();
    const q = RT.byId[id];
    if (q) study().openQuestionById(id);
    openQuestionForm(q || [id, ci, si, '新题目', '', ['', '', '', ''], 'A', '', '单选']);
  }

  function questionDone(op, message) {
    const q = formQ;
    if (!q) return;
    op(sid(), app.qid(q));
    app.closeSheet();
    afterEdit();
    app.toast(message);
  }

  // ---- chapters and sections ---------------------------------------------------------------------

  const mgBtn = (act, label, title, attrs) => '<button class="icon-btn sm" type="button" data-act="' + act + '"' + attrs + ' title="' + title +
    '" aria-label="' + title + '">' + label + '</button>';

  function rowButtons(kind, attrs) {
    return mgBtn('mg-' + kind + '-save', '✓', '保存名称', attrs) + mgBtn('mg-' + kind + '-up', '↑', '上移', attrs) +
      mgBtn('mg-' + kind + '-down', '↓', '下移', attrs) + mgBtn('mg-' + kind + '-del', '✕', '删除', attrs);
  }

  function mgHTML() {
    let html = '<div class="mg">';
    RT.CH.forEach((ch, ci) => {
      const tok = esc(chTok(ci));
      html += '<div class="mg-ch" data-tok="' + tok + '"><div class="mg-row"><input class="mg-ch-name" type="text" value="' + esc(ch.name) + '">' +
        rowButtons('ch', ' data-tok="' + tok + '"') + '</div>';
      list(ch.sections).forEach((sec, si) => {
        const st = esc(secTok(ci, si));
        html += '<div class="mg-row mg-sec" data-sec="' + st + '"><input class="mg-sec-name" type="text" value="' + esc(sec && sec.name) + '">' +
          rowButtons('sec', ' data-tok="' + tok + '" data-sec="' + st + '"') + '</div>';
      });
      html += '<div class="mg-row mg-sec"><input class="mg-sec-new" type="text" placeholder="新小节名称"><button class="btn sm" type="button" data-act="mg-sec-add" data-tok="' +
        tok + '" data-ci="' + ci + '">＋小节</button></div></div>';
    });
    html += '<div class="mg-row"><input id="mgChNew" type="text" placeholder="新章节名称"><button class="btn sm" type="button" data-act="mg-ch-add">＋章节</button></div>' +
      '<p class="ef-tip">删除章节或小节会连同其中的题目一起从当前视图移除</p>' +
      '<div class="ef-btns"><button class="btn" type="button" data-act="edit-close">关闭</button></div></div>';
    return html;
  }

  const openManager = () => app.openSheet('管理章节', mgHTML(), 'mg');

  // The chapter group of a token, matched by value (tokens are content of the overlay, never a
  // selector).
  const groupOf = (tok) => $$('#sheetBody .mg-ch').find((g) => g.dataset.tok === tok) || null;

  function chInput(tok) {
    const g = groupOf(tok);
    return g ? $('.mg-ch-name', g) : null;
  }

  function secInput(tok, sec) {
    const g = groupOf(tok);
    const row = g ? $$('.mg-sec', g).find((r) => r.dataset.sec === sec) : null;
    return row ? $('.mg-sec-name', row) : null;
  }

  function managed(change) {
    return (el) => {
      if (change(el.dataset.tok || '', el.dataset.sec || '', el) === false) return;
      afterEdit();
      openManager();
    };
  }

  function named(input, emptyMsg) {
    const name = input ? input.value.trim() : '';
    if (!name) app.toast(emptyMsg);
    return name;
  }

  const MG_ACTIONS = {
    'mg-open': () => openManager(),
    'mg-ch-save': managed((tok) => {
      const name = named(chInput(tok), '章节名不能为空');
      if (!name) return false;
      EDIT.chRename(sid(), tok, name);
    }),
    'mg-sec-save': managed((tok, sec) => {
      const name = named(secInput(tok, sec), '小节名不能为空');
      if (!name) return false;
      EDIT.secRename(sid(), tok, sec, name);
    }),
    'mg-ch-up': managed((tok) => { EDIT.chMove(sid(), tok, -1, RT.bankFor(sid())); }),
    'mg-ch-down': managed((tok) => { EDIT.chMove(sid(), tok, 1, RT.bankFor(sid())); }),
    'mg-sec-up': managed((tok, sec) => { EDIT.secMove(sid(), tok, sec, -1, RT.bankFor(sid())); }),
    'mg-sec-down': managed((tok, sec) => { EDIT.secMove(sid(), tok, sec, 1, RT.bankFor(sid())); }),
    'mg-ch-add': managed(() => {
      const name = named(field('mgChNew'), '请输入章节名称');
      if (!name) return false;
      EDIT.chAdd(sid(), name);
    }),
    'mg-sec-add': managed((tok) => {
      const g = groupOf(tok);
      const name = named(g ? $('.mg-sec-new', g) : null, '请输入小节名称');
      if (!name) return false;
      EDIT.secAdd(sid(), tok, name);
    }),
    'mg-ch-del': managed((tok) => { EDIT.chDelete(sid(), tok); }),
    'mg-sec-del': managed((tok, sec) => { EDIT.secDelete(sid(), tok, sec); }),
  };

  // ---- learning material --------------------------------------------------------------------------

  function restoreButton(act, key, attrs) {
    return EDIT.kbEdited(sid(), key) ? '<button class="btn ghost" type="button" data-act="' + act + '"' + attrs + '>恢复原文</button>' : '';
  }

  function plateEditOpen(id) {
    // This subject's area first: two subjects may use the same area id.
    const area = RT.platesFor(sid()).find((p) => p.id === id) || list(KB && KB.plates).find((p) => p && p.id === id);
    if (!area) return;
    const node = own(KB.kg, id) || {};
    const pid = ' data-pid="' + esc(id) + '"';
    const html = '<div class="ef"><label>板块名称<input id="efPlateName" type="text" value="' + esc(area.name) + '"></label>' +
      '<label>导语<textarea id="efPlateLead" rows="2">' + esc(node.lead) + '</textarea></label>' +
      '<label>知识点（每行一条，支持 **加粗**）<textarea id="efPlatePoints" rows="8">' + esc(list(node.points).map(text).join('\n')) + '</textarea></label>' +
      '<label>高频考点（每行一条）<textarea id="efPlateExam" rows="4">' + esc(list(node.exam).map(text).join('\n')) + '</textarea></label>' +
      doneButtons('<button class="btn pri" type="button" data-act="kb-save"' + pid + '>保存</button>', restoreButton('kb-reset', 'plate:' + id, pid)) + '</div>';
    app.openSheet('编辑知识板块', html, 'kbedit');
  }

  function savePlate(pid) {
    const name = valueOf('efPlateName').trim();
    if (!name) { app.toast('板块名称不能为空'); return; }
    EDIT.kbSet(sid(), 'plate:' + pid, {
      name, lead: valueOf('efPlateLead').trim(), points: lines(valueOf('efPlatePoints')), exam: lines(valueOf('efPlateExam')),
    });
    materialSaved('知识板块已保存');
  }

  // Where a card's case sits in the overlay: its list kind, category and position among the
  // subject's own cases of that list (area cards count the whole area list in their ids).
  function casePlace(cid) {
    const cut = cid.lastIndexOf(':');
    if (cut < 0) return null;
    const cat = cid.slice(0, cut);
    const at = Number(cid.slice(cut + 1));
    if (!Number.isInteger(at) || at < 0) return null;
    const me = sid();
    const mine = (c) => c && (!c.sid || c.sid === me);
    if (SPECIAL.includes(cat)) {
      const own_ = list(KB.cases && KB.cases[cat]).filter(mine);
      return own_[at] ? { kind: 'case', cat, i: at, c: own_[at] } : null;
    }
    const whole = list(own(KB.cases && KB.cases.plate, cat));
    if (!mine(whole[at])) return null;
    return { kind: 'pcase', cat, i: whole.slice(0, at).filter(mine).length, c: whole[at] };
  }

  const caseKey = (kind, cat, i) => (kind === 'case' ? 'case:' : 'pcase:') + cat + ':' + i;

  function openCaseEdit(cid) {
    const L = learn();
    const cat = cid.slice(0, Math.max(0, cid.lastIndexOf(':')));
    const shown = L.caseData(S.caseCat).concat(cat !== S.caseCat ? L.caseData(cat) : []);
    const card = shown.find((c) => c.id === cid);
    const place = card ? casePlace(cid) : null;
    if (!place) return;
    const pick = (f) => text(place.c[f]) || text(card[f]);
    const attrs = ' data-kind="' + place.kind + '" data-cat="' + esc(place.cat) + '" data-i="' + place.i + '"';
    const html = '<div class="ef"><label>题目 / 材料<textarea id="efCaseQ" rows="5">' + esc(pick('q')) + '</textarea></label>' +
      '<label>参考答案<textarea id="efCaseA" rows="7">' + esc(pick('a')) + '</textarea></label>' +
      '<label>速记<textarea id="efCaseK" rows="3">' + esc(pick('k')) + '</textarea></label>' +
      doneButtons('<button class="btn pri" type="button" data-act="case-save"' + attrs + '>保存</button>',
        restoreButton('case-reset', caseKey(place.kind, place.cat, place.i), attrs)) + '</div>';
    app.openSheet('编辑案例', html, 'caseedit');
  }

  function essayList() {
    const by = own(KB.meta && KB.meta.essayBy, sid());
    return Array.isArray(by) ? by : [];
  }

  function essayEditOpen(i) {
    const topics = essayList();
    if (!Number.isInteger(i) || i < 0 || i >= topics.length) return;
    const attrs = ' data-i="' + i + '"';
    const html = '<div class="ef"><label>论文题目<textarea id="efEssay" rows="4">' + esc(topics[i]) + '</textarea></label>' +
      doneButtons('<button class="btn pri" type="button" data-act="essay-save"' + attrs + '>保存</button>',
        restoreButton('essay-reset', 'essay:' + sid() + ':' + i, attrs)) + '</div>';
    app.openSheet('编辑论文题', html, 'essayedit');
  }

  function materialSaved(message) {
    app.closeSheet();
    afterEdit();
    app.toast(message);
  }

  function restore(key) {
    EDIT.kbRestore(sid(), key);
    materialSaved('已恢复原文');
  }

  const caseArgs = (el) => [el.dataset.kind === 'case' ? 'case' : 'pcase', el.dataset.cat || '', Number(el.dataset.i)];

  MirViews.define('edit', {
    uses: ['$', '$$', 'change', 'closeSheet', 'EDIT', 'KB', 'normAns', 'openSheet', 'own', 'qid', 'qType',
      'RT', 'S', 'subjectId', 'toast'],
    start(ctx) { app = ctx; ({ S, RT, KB, EDIT, own, $, $$ } = ctx); },
    actions: Object.assign({
      'q-edit': () => {
        const q = study().curQuestion();
        if (q && EDIT) openQuestionForm(q);
      },
      'q-save': () => saveQuestion(),
      'q-del': () => questionDone(EDIT.qDelete, '题目已删除'),
      'q-reset': () => questionDone(EDIT.qRestore, '已恢复原文'),
      'q-add': () => addQuestion(),
      'kb-edit': (el) => plateEditOpen(el.dataset.id || ''),
      'kb-save': (el) => savePlate(el.dataset.pid || ''),
      'kb-reset': (el) => restore('plate:' + (el.dataset.pid || '')),
      'case-edit': (el) => openCaseEdit(el.dataset.cid || ''),
      'case-save': (el) => {
        const [kind, cat, i] = caseArgs(el);
        EDIT.kbSet(sid(), caseKey(kind, cat, i), { q: valueOf('efCaseQ'), a: valueOf('efCaseA'), k: valueOf('efCaseK') });
        materialSaved('案例已保存');
      },
      'case-reset': (el) => restore(caseKey(...caseArgs(el))),
      'essay-edit': (el) => essayEditOpen(Number(el.dataset.i)),
      'essay-save': (el) => {
        const t = valueOf('efEssay').trim();
        if (!t) { app.toast('论文题不能为空'); return; }
        EDIT.kbSet(sid(), 'essay:' + sid() + ':' + Number(el.dataset.i), { text: t });
        materialSaved('论文题已保存');
      },
      'essay-reset': (el) => restore('essay:' + sid() + ':' + Number(el.dataset.i)),
    }, MG_ACTIONS),
    afterEdit, qEditHTML, mgHTML, readQuestionForm, casePlace,
  });
})();
