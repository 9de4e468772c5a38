// Adds: MirUI
// Needs: MirQuestion, MirUI
/* MirUI templates: the empty state, the chapter tree and the question rows. They take what they
 * show through a context object, so they know nothing of the page's globals. Every name, id
 * and text from content is escaped where it enters the markup; question ids stay text (they can
 * be "u_q_…" or "imp-…", not only numbers). Loads after ui/text.js and extends its object. */
(function (root) {
  'use strict';

  const UI = root.MirUI;
  const QUESTION = root.MirQuestion;
  const { esc, plain, chevR } = UI;
  const text = (v) => (v == null ? '' : String(v));
  const list = (v) => (Array.isArray(v) ? v : []);
  const fn = (f, fallback) => (typeof f === 'function' ? f : fallback);
  const never = () => false;

  const BOOK_ICON = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M4 5.5A2.5 2.5 0 0 1 6.5 3H20v15H6.5' +
    'A2.5 2.5 0 0 0 4 20.5z"/><path d="M4 20.5A2.5 2.5 0 0 0 6.5 23H20v-5"/><path d="M8 7h8M8 11h6"/></svg>';
  const CHEV = '<svg class="chev" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="m6 9 6 6 6-6"/></svg>';

  function emptyHTML(title, desc) {
    return '<div class="empty"><span class="ico">' + BOOK_ICON + '</span><b>' + esc(title) + '</b><p>' +
      esc(desc) + '</p></div>';
  }

  // ctx: CH (chapters with sections), secQs (per chapter, per section, its questions), S (study
  // state: open, tab, ci, si, query), isAnswered(q), openKey(ci).
  function treeHTML(ctx) {
    const c = ctx || {};
    const S = c.S || {};
    const isAnswered = fn(c.isAnswered, never);
    const openKey = fn(c.openKey, (ci) => String(ci));
    const openSet = S.open || {};
    const searching = text(S.query).trim() !== '';
    const secQs = list(c.secQs);
    return list(c.CH).map((ch, ci) => {
      let chDone = 0;
      let chTotal = 0;
      const sections = list(ch && ch.sections).map((sec, si) => {
        const qs = list(secQs[ci] && secQs[ci][si]);
        const done = qs.filter((q) => isAnswered(q)).length;
        chDone += done;
        chTotal += qs.length;
        const pct = qs.length ? Math.round((done / qs.length) * 100) : 0;
        const on = S.tab === 'ch' && S.ci === ci && S.si === si && !searching;
        const name = esc(sec && sec.name);
        return '<button class="sec-item' + (on ? ' on' : '') + '" data-act="sec" data-ci="' + ci + '" data-si="' + si +
          '" title="' + name + '"><span class="sec-name">' + name + '</span><span class="mini"><i style="width:' + pct +
          '%"></i></span><span class="sec-num">' + done + '/' + qs.length + '</span></button>';
      }).join('');
      const key = openKey(ci);
      const open = Object.prototype.hasOwnProperty.call(openSet, key) && !!openSet[key];
      return '<div class="ch-item' + (open ? ' open' : '') + '"><button class="ch-head" data-act="ch" data-ci="' + ci + '">' +
        CHEV + '<span class="ch-name">' + esc(ch && ch.name) + '</span><span class="ch-num">' + chDone + '/' + chTotal +
        '</span></button><div class="ch-secs">' + sections + '</div></div>';
    }).join('');
  }

  // ctx: ids, kind (the list: search, wrong, fav, review), byId (id → question), isAnswered(q),
  // isRight(q), isFav(q), chName(ci), secName(ci, si).
  function rowsHTML(ctx) {
    const c = ctx || {};
    const byId = c.byId || {};
    const find = (id) => (Object.prototype.hasOwnProperty.call(byId, id) ? byId[id] : undefined);
    const isAnswered = fn(c.isAnswered, never);
    const isRight = fn(c.isRight, never);
    const isFav = fn(c.isFav, never);
    const chName = fn(c.chName, () => '');
    const secName = fn(c.secName, () => '');
    const kind = esc(c.kind);
    const rows = list(c.ids).map((id, i) => {
      const q = find(text(id));
      if (!Array.isArray(q)) return '';
      const status = !isAnswered(q) ? '<span class="tag">未做</span>'
        : isRight(q) ? '<span class="tag ok">已答对</span>' : '<span class="tag bad">已答错</span>';
      return '<button class="qrow" data-act="open" data-kind="' + kind + '" data-qid="' + esc(QUESTION.id(q)) + '">' +
        '<span class="n">' + (i + 1) + '</span><span class="body"><span class="stem qstem">' + esc(plain(QUESTION.stem(q))) + '</span>' +
        '<span class="meta">' + status + '<span class="tag">' + esc(chName(QUESTION.chapter(q))) + '</span><span>' +
        esc(secName(QUESTION.chapter(q), QUESTION.section(q))) + '</span>' + (isFav(q) ? '<span class="tag">★ 已收藏</span>' : '') + '</span></span>' +
        chevR + '</button>';
    }).join('');
    return rows ? '<div class="qrows">' + rows + '</div>' : '';
  }

  Object.assign(UI, { emptyHTML, treeHTML, rowsHTML });
})(typeof window !== 'undefined' ? window : globalThis);
