// Adds: none
// Needs: MirQuestion, MirUI, MirViews
/* The chapter tree and the question card: the player over a section or a focus list (search,
 * wrong answers, favourites, review), moving through it, answering, and the chapter and number
 * sheets. */
(function () {
  'use strict';

  const UI = window.MirUI;
  const QUESTION = window.MirQuestion;
  const { esc, rich, plain, fmtAna, starIco, emptyHTML } = UI;

  const LETTERS = ['A', 'B', 'C', 'D'];
  // Option i carries the i-th letter; a fifth option gets E (and so on), never "undefined".
  const letterAt = (i) => (i < LETTERS.length ? LETTERS[i] : UI.optionLetter(i));
  const ICON_BACK = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="m15 6-6 6 6 6"/></svg>';
  const ICON_NEXT = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="m9 6 6 6-6 6"/></svg>';
  const ICON_NOTE = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M5 4h10l4 4v12H5z"/><path d="M9 12h6M9 16h4"/></svg>';
  const ICON_AI = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 3l1.8 4.7L18.5 9.5l-4.7 1.8L12 16l-1.8-4.7L5.5 9.5l4.7-1.8z"/><path d="M18 15l.9 2.1L21 18l-2.1.9L18 21l-.9-2.1L15 18l2.1-.9z"/></svg>';
  const ICON_EDIT = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M4 20h4L19 9l-4-4L4 16z"/><path d="m13.5 6.5 4 4"/></svg>';
  const ICON_REDO = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M4 12a8 8 0 1 0 2.3-5.6"/><path d="M4 4v4h4"/></svg>';

  // The page context and the names used on every line below (fixed for the page's life).
  let app, S, RT, SRS, EDIT, qid, qType, own, normAns, isAnswered, isRight, isWrong, isFav;

  let playerKey = null;
  let justAnswered = false;
  const pending = Object.create(null);
  // Questions without options whose reference answer the learner has opened, not yet graded.
  const revealed = new Set();
  // Questions answered anew during the current review: until then a due question's card is
  // shown open, so the new answer is graded from its record and its box can rise.
  let reviewDone = new Set();

  // 正确 / 错误 of a true/false question are the interface's words, shown (and translated) so.
  function optionTextHTML(q, text) {
    const word = UI.judgeWord(qType(q), text);
    return word ? '<span class="ot">' + word + '</span>' : '<span class="ot rich">' + rich(text) + '</span>';
  }

  // Text for an answer's letters: judge questions read 正确 / 错误.
  function answerWords(q, letters) {
    const a = normAns(letters);
    if (qType(q) === '判断') return a === 'B' ? '错误' : '正确';
    return a.split('').join('、');
  }

  function currentList() {
    if (S.focus) return S.focus.ids.map((id) => RT.byId[id]).filter(Boolean);
    return app.sectionOf(S.ci, S.si) || [];
  }

  function curId() {
    if (S.focus) return S.focus.qid;
    const list = app.sectionOf(S.ci, S.si) || [];
    return list[S.qi] ? qid(list[S.qi]) : null;
  }

  function curQuestion() {
    const id = curId();
    const list = currentList();
    return (id != null && list.find((q) => qid(q) === id)) || list[0] || null;
  }

  // The card takes an answer unless it holds one; in a review a due question is open again.
  function cardAnswered(q) {
    if (!isAnswered(q)) return false;
    if (S.focus && S.focus.kind === 'review' && SRS && !reviewDone.has(qid(q))) {
      return !SRS.isDue(own(S.srs, qid(q)), Date.now());
    }
    return true;
  }

  // ---- moving through sections and focus lists -------------------------------------------

  function remembered(ci, si) {
    const list = app.sectionOf(ci, si) || [];
    const p = own(S.pos, app.secKey(ci, si));
    return Number.isInteger(p) && p >= 0 && p < list.length ? p : 0;
  }

  function gotoSection(ci, si) {
    if (!app.sectionOf(ci, si)) return;
    app.clearQuery();
    app.closeSheet();
    app.change.openSection(ci, si, remembered(ci, si), false);
  }

  // Non-empty sections in reading order over all chapters.
  function readingOrder() {
    const out = [];
    RT.secQs.forEach((secs, ci) => secs.forEach((list, si) => { if (list.length) out.push({ ci, si, n: list.length }); }));
    return out;
  }

  function step(dir) {
    const list = currentList();
    if (!list.length) return;
    const id = curId();
    let at = list.findIndex((q) => qid(q) === id);
    if (at < 0) at = 0;
    const next = at + dir;
    if (next >= 0 && next < list.length) {
      if (S.focus) app.change.showFocusQuestion(qid(list[next]));
      else app.change.showQuestionAt(next);
      return;
    }
    if (!S.focus) {
      const order = readingOrder();
      const here = order.findIndex((x) => x.ci === S.ci && x.si === S.si);
      let target = null;
      if (here >= 0) target = order[here + dir] || null;
      else target = dir > 0 ? order.find((x) => x.ci > S.ci || (x.ci === S.ci && x.si > S.si))
        : order.slice().reverse().find((x) => x.ci < S.ci || (x.ci === S.ci && x.si < S.si));
      if (target) {
        app.clearQuery();
        app.toast('已切换：' + app.chName(target.ci) + ' · ' + app.secName(target.ci, target.si));
        app.change.stepToSection(target.ci, target.si, dir > 0 ? 0 : target.n - 1);
        return;
      }
    }
    app.toast(dir > 0 ? '已经是最后一题' : '已经是第一题');
  }

  function jumpTo(id) {
    const key = String(id);
    if (S.focus) {
      if (!S.focus.ids.includes(key)) return;
      app.change.showFocusQuestion(key);
    } else {
      const list = app.sectionOf(S.ci, S.si) || [];
      const at = list.findIndex((q) => qid(q) === key);
      if (at < 0) return;
      app.change.showQuestionAt(at);
    }
  }

  function focusList(kind) {
    if (kind === 'search') return app.searchIds();
    if (kind === 'wrong') return app.wrongIds();
    if (kind === 'fav') return app.favIds();
    if (kind === 'review') return app.dueIds();
    return [];
  }

  function openFocus(kind, id) {
    const ids = focusList(kind);
    if (!ids.length) return;
    const want = id == null ? null : String(id);
    if (kind === 'review') reviewDone = new Set();
    app.closeSheet();
    app.change.openFocus(kind, want && ids.includes(want) ? want : ids[0], ids);
  }

  function exitFocus() {
    app.change.exitFocus();
  }

  function openQuestionById(id) {
    const q = RT.byId[String(id)];
    if (!q) return;
    const list = app.sectionOf(QUESTION.chapter(q), QUESTION.section(q));
    if (!list) return;
    app.clearQuery();
    app.change.openSection(QUESTION.chapter(q), QUESTION.section(q), Math.max(0, list.indexOf(q)), true);
  }

  function focusTitle(kind) {
    if (kind === 'wrong') return '错题本';
    if (kind === 'fav') return '收藏';
    if (kind === 'review') return '今日复习';
    return '搜索';
  }

  // ---- chapter tree, rows ---------------------------------------------------------------

  function treeHTML() {
    return UI.treeHTML({ CH: RT.CH, secQs: RT.secQs, S, isAnswered, openKey: app.openKey });
  }

  function rowsHTML(ids, kind) {
    return UI.rowsHTML({ ids, kind, byId: RT.byId, isAnswered, isRight, isFav, chName: app.chName, secName: app.secName });
  }

  const anyOpen = () => RT.CH.some((c, ci) => !!own(S.open, app.openKey(ci)));
  const collapseLabel = () => (anyOpen() ? '收起全部' : '展开全部');

  function chapterLayout(card) {
    return '<div class="ch-layout"><aside class="ch-tree"><div class="ch-tree-head"><b>章节</b>' +
      '<button class="link" type="button" data-act="collapse-all">' + collapseLabel() + '</button></div>' +
      '<div class="chapters">' + treeHTML() + '</div></aside><div class="player">' + card + '</div></div>';
  }

  function noBankHTML() {
    return '<div class="list-head"><div><h2>' + esc(app.subjectName()) + '</h2><p>本科目还没有导入练习题。</p></div></div>' +
      emptyHTML('暂无练习题', '在资料里加入「#### 单选题」「#### 多选题」或「#### 判断题」后重新导入，即可在本学科刷题。') +
      '<div class="center-row"><button class="btn pri" type="button" data-act="go-learn">去看学习资料</button></div>';
  }

  // ---- the question card ----------------------------------------------------------------

  function optionClass(letter, answered, chosen, correct) {
    if (answered) {
      if (correct.includes(letter)) return 'right';
      if (chosen.includes(letter)) return 'wrong';
      return 'dim';
    }
    return chosen.includes(letter) ? 'sel' : '';
  }

  // The reference answer of a question without options, as its paper prints it.
  function referenceHTML(q) {
    const ref = String(QUESTION.answer(q) == null ? '' : QUESTION.answer(q));
    return '<div class="ref-ans"><b>参考答案</b>' + (plain(ref).trim() ? '<div class="rich">' + rich(ref) + '</div>' : '<p>略</p>') + '</div>';
  }

  // A question without options (fill-in, short answer) is answered by opening its reference
  // answer and grading oneself against it.
  function selfGradeHTML(q, open) {
    if (!open) {
      return '<div class="multi-row self-grade"><p class="multi-tip">本题没有选项：先自己作答，再对照参考答案</p>' +
        '<button class="btn pri" type="button" data-act="reveal">查看参考答案</button></div>';
    }
    return '<div class="self-grade">' + referenceHTML(q) + '<div class="multi-row"><p class="multi-tip">对照参考答案，你答对了吗？</p>' +
      '<button class="btn pri" type="button" data-act="self-grade" data-ok="1">我答对了</button>' +
      '<button class="btn" type="button" data-act="self-grade" data-ok="0">我答错了</button></div></div>';
  }

  function cardHTML(list) {
    const want = curId();
    let at = list.findIndex((q) => qid(q) === want);
    if (at < 0) at = 0;
    const q = list[at];
    const id = qid(q);
    const type = qType(q);
    const multi = type === '多选';
    const answered = cardAnswered(q);
    const chosen = answered ? normAns(own(S.ans, id)) : (multi ? (pending[id] || '') : '');
    const correct = normAns(QUESTION.answer(q));
    const right = answered && chosen === correct;
    const kind = S.focus ? S.focus.kind : 'ch';
    const key = kind + ':' + id;
    const enter = key !== playerKey;
    playerKey = key;
    const noteKey = 'q:' + id;
    const hasNote = !!own(S.notes, noteKey);
    const edited = EDIT && typeof EDIT.qEdited === 'function' && EDIT.qEdited(app.subjectId(), id);
    const done = list.filter(isAnswered).length;
    const progress = app.pct(done, list.length);
    const opts = Array.isArray(QUESTION.options(q)) ? QUESTION.options(q) : [];
    const selfGraded = !optionLetters(q).length;

    let html = '<article class="qcard' + (enter ? ' enter' : '') + '" data-qid="' + esc(id) + '">';
    html += '<div class="qhead"><span class="qidx">第 ' + (at + 1) + ' / ' + list.length + ' 题' +
      (type !== '单选' ? ' · ' + esc(type) : '') + '</span><span class="qtools">' +
      (edited ? '<span class="tag edited">已编辑</span>' : '') +
      '<button class="chip2' + (hasNote ? ' on' : '') + '" type="button" data-act="note" data-key="' + esc(noteKey) + '">' + ICON_NOTE + (hasNote ? '笔记 ✓' : '笔记') + '</button>' +
      '<button class="chip2" type="button" data-act="ai">' + ICON_AI + '问 AI</button>' +
      '<button class="chip2" type="button" data-act="q-edit">' + ICON_EDIT + '编辑</button>' +
      (S.focus ? '<button class="chip2 back" type="button" data-act="back">' + ICON_BACK + '返回 ' + focusTitle(S.focus.kind) + '</button>' : '') +
      '</span></div>';
    html += '<div class="qprog" role="progressbar" aria-label="本节完成进度" aria-valuemin="0" aria-valuemax="100" aria-valuenow="' + progress + '"><i style="width:' + progress + '%"></i></div>';
    html += '<div class="qstem rich">' + rich(QUESTION.stem(q)) + '</div>';
    html += '<div class="opts' + (justAnswered && answered ? ' pop' : '') + '">';
    opts.forEach((text, i) => {
      const letter = letterAt(i);
      const cls = optionClass(letter, answered, chosen, correct);
      html += '<button class="opt' + (cls ? ' ' + cls : '') + '" type="button" data-act="pick" data-k="' + letter + '" aria-pressed="' +
        (chosen.includes(letter) ? 'true' : 'false') + '"' + (answered ? ' disabled' : '') + '><span class="ol">' + letter +
        '</span>' + optionTextHTML(q, text) + '</button>';
    });
    html += '</div>';
    if (multi && !answered) {
      html += '<div class="multi-row"><p class="multi-tip">多选题：选出全部正确项后提交</p>' +
        '<button class="btn pri" type="button" data-act="submit"' + (chosen ? '' : ' disabled') + '>提交答案</button></div>';
    }
    if (selfGraded && !answered) html += selfGradeHTML(q, revealed.has(id));
    if (answered) {
      const fav = isFav(q);
      const ana = String(QUESTION.analysis(q) == null ? '' : QUESTION.analysis(q)).trim();
      let verdict;
      if (selfGraded) verdict = '<b>' + (right ? '回答正确' : '回答错误') + '</b><span>对照参考答案自评</span>';
      else if (right) verdict = '<b>回答正确</b><span>正确答案 ' + esc(answerWords(q, correct)) + '</span>';
      else verdict = '<b>回答错误</b><span>你选择了 ' + esc(answerWords(q, chosen)) + ' · 正确答案 ' + esc(answerWords(q, correct)) + '</span>';
      html += '<div class="fb ' + (right ? 'ok' : 'bad') + '" aria-live="polite"><div class="verdict">' + verdict + '</div>' +
        (selfGraded ? referenceHTML(q) : '') + '<div class="ana rich">' + (ana ? fmtAna(QUESTION.analysis(q)) : '<p>本题暂无解析，可结合教材对应章节复习。</p>') + '</div>' +
        '<div class="fb-chips"><button class="chip' + (fav ? ' on' : '') + '" type="button" data-act="fav">' + starIco + (fav ? '已收藏' : '收藏本题') + '</button>' +
        '<button class="chip" type="button" data-act="ai">' + ICON_AI + '问问 AI 这题</button>' +
        '<button class="chip" type="button" data-act="redo">' + ICON_REDO + '重做本题</button></div></div>';
    }
    html += app.notePreview(noteKey);
    const last = at === list.length - 1;
    html += '<div class="qfoot"><button class="btn prev" type="button" data-act="prev" aria-label="上一题">' + ICON_BACK + '<span>上一题</span></button>' +
      '<button class="btn pri next" type="button" data-act="next">' + (last ? (S.focus ? '完成' : '下一节') : '下一题') + ICON_NEXT + '</button></div>';
    return html + '</article>';
  }

  function playerHTML() {
    const list = currentList();
    const card = list.length ? cardHTML(list) : emptyHTML('本节暂无题目', '请从左侧章节列表选择其他小节。');
    if (!list.length) playerKey = null;
    return !S.focus && S.tab === 'ch' ? chapterLayout(card) : '<div class="player solo">' + card + '</div>';
  }

  // ---- sheets: chapters and question numbers --------------------------------------------

  function chaptersSheetHTML() {
    let html = '<div class="ch-tree in-sheet"><div class="chapters">' + treeHTML() + '</div></div>';
    if (EDIT) {
      const sec = app.secName(S.ci, S.si) || '当前小节';
      html += '<div class="sheet-foot"><button class="btn sm" type="button" data-act="q-add">＋ 在「' + esc(sec) + '」新增题目</button>' +
        '<button class="btn sm ghost" type="button" data-act="mg-open">管理章节与小节</button></div>';
    }
    return html;
  }

  function numsSheetHTML() {
    const list = currentList();
    const cur = curId();
    const keep = {
      all: () => true,
      todo: (q) => !isAnswered(q),
      wrong: isWrong,
      fav: isFav,
    };
    const filter = keep[S.numFilter] ? S.numFilter : 'all';
    const labels = [['all', '全部'], ['todo', '未做'], ['wrong', '错题'], ['fav', '收藏']];
    let html = '<div class="seg nums-filter">' + labels.map(([k, label]) =>
      '<button type="button" class="' + (k === filter ? 'on' : '') + '" data-act="numfilter" data-k="' + k + '">' + label + ' ' +
      list.filter(keep[k]).length + '</button>').join('') + '</div>';
    const cells = [];
    list.forEach((q, i) => {
      if (!keep[filter](q)) return;
      const cls = [isAnswered(q) ? (isRight(q) ? 'ok' : 'bad') : '', isFav(q) ? 'fav' : '', qid(q) === cur ? 'cur' : ''].filter(Boolean).join(' ');
      cells.push('<button type="button" class="num' + (cls ? ' ' + cls : '') + '" data-act="jump" data-qid="' + esc(qid(q)) + '">' + (i + 1) + '</button>');
    });
    html += cells.length ? '<div class="nums">' + cells.join('') + '</div>' : '<p class="nums-empty">该分类下暂无题目</p>';
    return html;
  }

  function openChaptersSheet() { app.openSheet('选择章节', chaptersSheetHTML(), 'chapters'); }
  function openNumsSheet() { app.openSheet('题号', numsSheetHTML(), 'nums'); }
  function refreshChaptersSheet() { if (app.sheetMode() === 'chapters') app.$('#sheetBody').innerHTML = chaptersSheetHTML(); }
  function refreshNumsSheet() { if (app.sheetMode() === 'nums') app.$('#sheetBody').innerHTML = numsSheetHTML(); }

  // Chapter toggles redraw only the tree, the chapter sheet and the top bar.
  function redrawTree() {
    const host = app.$('.ch-layout .ch-tree .chapters');
    if (host) host.innerHTML = treeHTML();
    refreshChaptersSheet();
    app.updateTop();
  }

  function toggleChapter(ci) {
    app.change.toggleChapter(ci);
    redrawTree();
  }

  function collapseAll() {
    app.change.foldChapters(anyOpen());
    redrawTree();
  }

  // ---- answering ------------------------------------------------------------------------

  function commitAnswer(q, value) {
    const id = qid(q);
    delete pending[id];
    if (S.focus && S.focus.kind === 'review') reviewDone.add(id);
    justAnswered = true;
    try { if (navigator.vibrate) navigator.vibrate(6); } catch (e) { /* no vibration here */ }
    app.change.answer(q, value);
    const fb = app.$('.qcard .fb');
    const still = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    if (fb && typeof fb.scrollIntoView === 'function') fb.scrollIntoView({ block: 'nearest', behavior: still ? 'auto' : 'smooth' });
  }

  // The letters a question can be answered with: one per option (a true/false question without
  // stored options still has its two).
  function optionLetters(q) {
    const opts = Array.isArray(QUESTION.options(q)) ? QUESTION.options(q) : [];
    const n = opts.length || (qType(q) === '判断' ? 2 : 0);
    return Array.from({ length: n }, (_, i) => letterAt(i));
  }

  function pick(k) {
    const q = curQuestion();
    if (!q || cardAnswered(q)) return;
    const letter = String(k || '').toUpperCase();
    // A key beyond the options (C on a true/false question) answers nothing.
    if (!optionLetters(q).includes(letter)) return;
    if (qType(q) !== '多选') { commitAnswer(q, letter); return; }
    const id = qid(q);
    const set = new Set((pending[id] || '').split('').filter(Boolean));
    if (set.has(letter)) set.delete(letter); else set.add(letter);
    const joined = Array.from(set).sort().join('');
    if (joined) pending[id] = joined; else delete pending[id];
    app.render();
  }

  function reveal() {
    const q = curQuestion();
    if (!q || cardAnswered(q) || optionLetters(q).length) return;
    revealed.add(qid(q));
    app.render();
  }

  function selfGrade(ok) {
    const q = curQuestion();
    if (!q || cardAnswered(q) || optionLetters(q).length || !revealed.has(qid(q))) return;
    revealed.delete(qid(q));
    commitAnswer(q, app.selfGradeAnswer(q, ok));
  }

  function answer(k) {
    const q = curQuestion();
    if (q && !cardAnswered(q)) commitAnswer(q, k);
  }

  function submitMulti() {
    const q = curQuestion();
    if (!q || cardAnswered(q)) return;
    const sel = pending[qid(q)];
    if (!sel) { app.toast('请先选择答案'); return; }
    commitAnswer(q, sel);
  }

  function toggleFav() {
    const q = curQuestion();
    if (!q) return;
    const on = app.change.toggleFavourite(qid(q));
    app.toast(on ? '已加入收藏' : '已取消收藏');
  }

  function redo() {
    const q = curQuestion();
    if (!q) return;
    const id = qid(q);
    delete pending[id];
    revealed.delete(id);
    reviewDone.delete(id);
    app.change.forgetAnswer(id);
    app.toast('已重置本题');
  }

  const num = (el, name) => Number(el.dataset[name]);

  MirViews.define('study', {
    uses: ['$', 'change', 'chName', 'clearQuery', 'closeSheet', 'dueIds', 'EDIT', 'favIds', 'isAnswered',
      'isFav', 'isRight', 'isWrong', 'normAns', 'notePreview', 'openKey', 'openSheet', 'own', 'pct',
      'playerMode', 'qid', 'qType', 'render', 'RT', 'S', 'searchHTML', 'searchIds', 'secKey', 'secName',
      'sectionOf', 'selfGradeAnswer', 'sheetMode', 'SRS', 'subjectId', 'subjectName', 'toast', 'updateTop',
      'wrongIds'],
    lends: ['rowsHTML', 'openFocus', 'exitFocus', 'step', 'pick', 'submitMulti', 'openQuestionById'],
    start(ctx) {
      app = ctx;
      ({ S, RT, SRS, EDIT, qid, qType, own, normAns, isAnswered, isRight, isWrong, isFav } = ctx);
    },
    render: {
      ch: () => (RT.Q.length ? (S.query.trim() ? app.searchHTML() : playerHTML()) : noBankHTML()),
    },
    crumbs: {
      ch: () => (S.query.trim() ? ['搜索结果', app.searchIds().length + ' 题'] : [app.chName(S.ci), app.secName(S.ci, S.si)]),
    },
    beforeRender() { if (!app.playerMode()) playerKey = null; },
    afterRender() {
      refreshChaptersSheet();
      refreshNumsSheet();
      justAnswered = false;
    },
    actions: {
      ch: (el) => toggleChapter(num(el, 'ci')),
      'collapse-all': () => collapseAll(),
      sec: (el) => gotoSection(num(el, 'ci'), num(el, 'si')),
      open: (el) => openFocus(el.dataset.kind, el.dataset.qid),
      back: () => exitFocus(),
      jump: (el) => { app.closeSheet(); jumpTo(el.dataset.qid); },
      numfilter: (el) => { app.change.filterNumbers(el.dataset.k || 'all'); refreshNumsSheet(); },
      pick: (el) => pick(el.dataset.k),
      submit: () => submitMulti(),
      reveal: () => reveal(),
      'self-grade': (el) => selfGrade(el.dataset.ok === '1'),
      prev: () => step(-1),
      next: () => step(1),
      fav: () => toggleFav(),
      redo: () => redo(),
    },
    // The player in a focus list, whatever the tab, and for a tab no view owns.
    player: () => playerHTML(),
    fallback: () => (RT.Q.length ? playerHTML() : noBankHTML()),
    focusCrumbs() {
      const at = S.focus.ids.indexOf(S.focus.qid);
      return [focusTitle(S.focus.kind), at >= 0 ? '第 ' + (at + 1) + ' / ' + S.focus.ids.length + ' 题' : ''];
    },
    curQuestion, collapseLabel, rowsHTML, openFocus, exitFocus, openQuestionById, step, pick, answer, submitMulti, toggleFav,
    openChaptersSheet, openNumsSheet,
  });
})();
