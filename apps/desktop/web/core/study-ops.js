// Adds: MirStudyOps
// Needs: MirUtil, MirQuestion, MirCore
/* MirStudyOps: the named changes of the study state S. Views read S freely but change it only
 * here (tests/helpers/state-writes.js checks that), so every change has one owner and ends the
 * same way. Each operation changes S and then ends in one of the page's finishes:
 *   settle   save, render, scroll to the top (a new place: another section, tab or paper)
 *   show     save, render (the same place with new records or choices)
 *   keep     save only (the view has redrawn its own part, or nothing shows the change)
 *   draw     render only, nothing saved (what a snapshot does not carry, or a passing view)
 * A few corrections are made while a view draws (a chosen area that the subject no longer has):
 * those change S and end in nothing, since the render under way shows them and the next save
 * keeps them.
 * The page passes in what the operations need:
 *   S, RT (the runtime of the current subject), SRS (the review scheduler, or null),
 *   session (save, touch, bury), render, scrollTop, openKey(ci), secKey(ci, si). */
(function (root) {
  'use strict';

  const QUESTION = root.MirQuestion;
  const { own, put } = root.MirCore;
  const { isRecord } = root.MirUtil;

  // The fields of where the learner is that a view may correct while it draws.
  const PLACE_FIELDS = new Set(['kg', 'kgCh', 'caseCat', 'rkPlate', 'examOpen', 'learn']);
  // The choices of the learning and case views, each kept and shown at once.
  const CHOICE_FIELDS = new Set(['kg', 'kgCh', 'caseCat', 'rkMode', 'rkPlate']);

  function create(o) {
    const { S, RT, SRS, session, render, scrollTop, openKey, secKey } = o;
    const save = () => session.save();
    const settle = () => { save(); render(); scrollTop(); };
    const show = () => { save(); render(); };
    if (!S.plan || typeof S.plan !== 'object') S.plan = {};

    // A keyed record of one kind, kept or removed with its change time for sync.
    function keepRecord(kind, key, value) {
      if (value === undefined) { delete S[kind][key]; session.bury(kind, key); } else { put(S[kind], key, value); session.touch(kind, key); }
    }

    function toggleFlag(map, key) {
      if (own(map, key)) delete map[key]; else put(map, key, 1);
    }

    // The place: a section, a question in it, a focus list, a tab.
    function enterSection(ci, si, qi, remember) {
      S.ci = ci; S.si = si; S.qi = qi;
      if (remember) put(S.pos, secKey(ci, si), qi);
      put(S.open, openKey(ci), 1);
    }

    const ops = {
      // ---- where the learner is ---------------------------------------------------------

      // Another tab, leaving any focus list.
      showTab(tab) { S.tab = tab; S.focus = null; settle(); },
      // The guide is a passing page: not kept as the place to come back to.
      showGuide() { S.tab = 'guide'; S.focus = null; render(); scrollTop(); },
      // A section in the chapter tab at question qi; remember keeps qi as the section's place.
      openSection(ci, si, qi, remember) {
        enterSection(ci, si, qi, remember);
        S.tab = 'ch';
        S.focus = null;
        settle();
      },
      // The next or previous section while reading in order: the tab and focus stay.
      stepToSection(ci, si, qi) { enterSection(ci, si, qi, true); settle(); },
      // Another question of the section shown, remembered as its place.
      showQuestionAt(qi) { S.qi = qi; put(S.pos, secKey(S.ci, S.si), qi); settle(); },
      // A focus list (search, wrong answers, favourites, review) on one of its questions.
      openFocus(kind, qid, ids) { S.focus = { kind, qid, ids }; settle(); },
      showFocusQuestion(qid) { S.focus.qid = qid; settle(); },
      exitFocus() { S.focus = null; settle(); },
      // The typed search: shown by the search view's own timer.
      setQuery(text) { S.query = text; S.focus = null; S.tab = 'ch'; },
      clearQuery() { S.query = ''; },
      // Which numbers the number sheet lists: not kept, the sheet redraws itself.
      filterNumbers(kind) { S.numFilter = kind; },
      // A chapter's fold in the tree: the view redraws the tree itself.
      toggleChapter(ci) { toggleFlag(S.open, openKey(ci)); save(); },
      foldChapters(close) {
        RT.CH.forEach((c, ci) => { if (close) delete S.open[openKey(ci)]; else put(S.open, openKey(ci), 1); });
        save();
      },
      // After an edit of the content: the position kept inside the chapters that remain.
      clampPlace() {
        S.ci = Math.max(0, Math.min(S.ci, RT.CH.length - 1));
        const secs = RT.CH[S.ci] && Array.isArray(RT.CH[S.ci].sections) ? RT.CH[S.ci].sections : [];
        S.si = Math.max(0, Math.min(S.si, secs.length - 1));
        show();
      },
      // A value a view found out of range while drawing, set to what it shows instead.
      correct(field, value) {
        if (!PLACE_FIELDS.has(field)) throw new Error('no place field ' + field);
        S[field] = value;
      },

      // ---- subjects ---------------------------------------------------------------------

      // A subject entered afresh: its first section, no open paper or learning choice.
      enterSubject(sid, hasOpenChapter) {
        S.subject = sid;
        S.tab = 'ch';
        S.focus = null;
        S.learn = null; S.kg = ''; S.kgCh = 0; S.examOpen = ''; S.examShowAns = false;
        S.caseCat = ''; S.rkPlate = '';
        S.ci = 0; S.si = 0; S.qi = 0;
        RT.useBank(sid);
        if (!hasOpenChapter) put(S.open, openKey(0), 1);
        show();
      },
      // A subject taken off the cards (order: the ids left, in card order); a delivered one
      // (hide) is kept hidden so that it does not come back; the current one (wasCurrent) gives
      // way to the first card left. The view then shows where the learner is.
      dropSubject(sid, order, hide, wasCurrent) {
        if (hide && !S.hidden.includes(sid)) S.hidden.push(sid);
        S.order = order.slice();
        if (wasCurrent) S.subject = order.length ? order[0] : '';
        save();
      },
      // No subject left: the home page over an empty bank.
      leaveSubjects() { S.subject = ''; RT.useBank(''); S.tab = 'home'; S.focus = null; settle(); },
      orderSubjects(order) { S.order = order.slice(); show(); },

      // ---- answers and records ----------------------------------------------------------

      // An answer given: kept, graded for review, shown with its feedback.
      answer(q, value) {
        const id = QUESTION.key(q);
        put(S.ans, id, value);
        if (SRS) put(S.srs, id, SRS.grade(own(S.srs, id) || null, QUESTION.isRightAnswer(q, value)));
        session.touch('ans', id);
        show();
      },
      // A question to answer again: its answer and review record gone.
      forgetAnswer(id) {
        delete S.ans[id];
        delete S.srs[id];
        session.bury('ans', id);
        show();
      },
      // Answers whether the question is a favourite now.
      toggleFavourite(id) {
        const on = !own(S.fav, id);
        keepRecord('fav', id, on ? 1 : undefined);
        show();
        return on;
      },
      // Answers whether the key is marked now.
      toggleMark(key) {
        const on = !own(S.marks, key);
        keepRecord('marks', key, on ? 1 : undefined);
        show();
        return on;
      },
      // A note with text, a drawing or a recording is kept; an empty one is removed.
      keepNote(key, record) {
        keepRecord('notes', key, record.t || record.d || record.a ? record : undefined);
        show();
      },
      deleteNote(key) { keepRecord('notes', key, undefined); show(); },
      // The marked ranges of one text; none left removes its entry. The view paints them.
      keepHighlights(key, ranges) { keepRecord('hl', key, ranges.length ? ranges : undefined); save(); },
      togglePen() { S.pen = !S.pen; show(); return S.pen; },
      pickPen(color) { S.penColor = color; S.pen = true; show(); },

      // ---- learning material ------------------------------------------------------------

      showLearn() { S.tab = 'learn'; S.learn = null; settle(); },
      // A choice of the learning or case view (area, chapter, category, mode).
      choose(field, value) {
        if (!CHOICE_FIELDS.has(field)) throw new Error('no choice field ' + field);
        S[field] = value;
        show();
      },
      // An area of the knowledge map, at its first chapter (at < 0: the chapter stays).
      jumpToArea(id, at) {
        S.learn = 'kg';
        S.kg = id;
        if (at >= 0) S.kgCh = at;
        settle();
      },
      toggleCase(key) { toggleFlag(S.caseOpen, key); show(); },
      // Where a note's key points in the learning material: a plate, a case or a topic mode.
      openMaterial(kind, rest) {
        S.focus = null;
        S.tab = kind === 'case' ? 'case' : 'learn';
        if (kind === 'plate') { S.learn = 'kg'; S.kg = rest; }
        if (kind === 'case') {
          S.caseCat = rest.split(':')[0];
          put(S.caseOpen, rest, 1);
        }
        if (kind === 'rk') { S.learn = 'rk'; S.rkMode = rest; }
        settle();
      },

      // ---- exam papers and plans --------------------------------------------------------

      // The subject's papers, newest first; the view draws the new one when it opens it.
      keepPapers(sid, papers) { put(S.exam, sid, papers); save(); },
      deletePaper(sid, id, left) {
        put(S.exam, sid, left);
        if (S.examOpen === id) S.examOpen = '';
        show();
      },
      openPaper(id) { S.examOpen = id; S.examShowAns = false; settle(); },
      closePaper() { S.examOpen = ''; settle(); },
      togglePaperAnswers() { S.examShowAns = !S.examShowAns; show(); },
      keepPlan(sid, plan) { put(S.plan, sid, plan); show(); },
      clearPlan(sid) { delete S.plan[sid]; show(); },
      // A day of the plan changed in place by change(day).
      changePlanDay(day, change) { change(day); show(); },

      // ---- settings ---------------------------------------------------------------------

      // The DeepSeek settings; the key goes on to the credential store with the save.
      setAi(cfg) { S.ai = { key: cfg.key, model: cfg.model, base: cfg.base }; save(); },

      // ---- records brought in by an import ----------------------------------------------

      // One kind of record under its new keys, stamped as changed at stamp; keyOf answers null
      // for a key that has no place in the new subject. Saved with the subject it came with.
      takeRecords(kind, records, keyOf, stamp) {
        const ts = isRecord(S.ts[kind]) ? S.ts[kind] : (S.ts[kind] = Object.create(null));
        const del = isRecord(S.del[kind]) ? S.del[kind] : null;
        for (const key of Object.keys(records)) {
          const k = keyOf(key);
          if (k === null) continue;
          put(S[kind], k, records[key]);
          put(ts, k, stamp);
          if (del) delete del[k];
        }
      },
      takeReviews(records, keyOf) {
        for (const key of Object.keys(records)) {
          const k = keyOf(key);
          if (k !== null) put(S.srs, k, records[key]);
        }
      },
      takePapers(sid, papers) { put(S.exam, sid, papers); },

      // ---- the page's start -------------------------------------------------------------

      /* A restored place made to fit the subjects and content there are: tabs the page knows,
       * an existing section and question, an open chapter, a learning mode it has. */
      repairPlace(tabs, subjectIds, hasOpenChapter) {
        if (S.subject && !subjectIds.includes(S.subject)) S.subject = '';
        RT.useBank(S.subject);
        if (!S.subject || !tabs.includes(S.tab)) S.tab = S.subject ? 'ch' : 'home';
        if (!RT.CH[S.ci]) { S.ci = 0; S.si = 0; S.qi = 0; } else if (!(RT.secQs[S.ci] && RT.secQs[S.ci][S.si])) S.si = 0;
        const list = (RT.secQs[S.ci] && RT.secQs[S.ci][S.si]) || [];
        S.qi = Math.max(0, Math.min(S.qi, list.length - 1));
        if (!hasOpenChapter()) put(S.open, openKey(S.ci), 1);
        if (S.learn === 'case') { S.tab = 'case'; S.learn = null; } else if (S.learn !== null && S.learn !== 'kg' && S.learn !== 'rk') S.learn = null;
        if (!RT.kbOK() && (S.tab === 'learn' || S.tab === 'case')) { S.tab = S.subject ? 'ch' : 'home'; S.learn = null; }
      },
    };
    return Object.freeze(ops);
  }

  root.MirStudyOps = Object.freeze({ create });
})(typeof window !== 'undefined' ? window : globalThis);
