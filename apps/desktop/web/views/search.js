// Adds: none
// Needs: MirQuestion, MirUI, MirViews
/* Search: the query in the two search boxes (sidebar and narrow header) and its result rows. */
(function () {
  'use strict';

  const QUESTION = window.MirQuestion;

  const { searchText, emptyHTML } = window.MirUI;
  const SEARCH_TOKENS = 6;
  const SEARCH_DELAY_MS = 150;
  const INPUTS = [['#search', '#searchClear'], ['#searchM', '#searchClearM']];

  let app, S, RT, qid, chName, secName;
  let searchTimer = null;

  function syncQueryInputs() {
    for (const [input, clear] of INPUTS) {
      const el = app.$(input);
      if (el && el.value !== S.query) el.value = S.query;
      const c = app.$(clear);
      if (c) c.hidden = !S.query;
    }
  }

  function setQuery(v) {
    app.change.setQuery(String(v == null ? '' : v));
    syncQueryInputs();
    clearTimeout(searchTimer);
    // data-search-pending: a typed query not yet shown, a mark for the tests that wait for it.
    document.documentElement.setAttribute('data-search-pending', '1');
    searchTimer = setTimeout(() => {
      searchTimer = null;
      document.documentElement.removeAttribute('data-search-pending');
      app.render();
      app.scrollTop();
    }, SEARCH_DELAY_MS);
  }

  function clearQuery() {
    app.change.clearQuery();
    syncQueryInputs();
  }

  function haystack(q) {
    const options = QUESTION.options(q);
    const opts = Array.isArray(options) ? options.join(' ') : '';
    const stem = QUESTION.stem(q);
    const ci = QUESTION.chapter(q);
    return searchText(String(stem == null ? '' : stem) + ' ' + opts + ' ' + chName(ci) + ' ' + secName(ci, QUESTION.section(q))).toLowerCase();
  }

  // Each question's search text is made once per bank, in the bank's order: in slices while the
  // page is idle after a subject is shown, so that the first search finds them made; a search
  // before the last slice makes the rest at once. The runtime gives the bank's question list a
  // new search cache whenever a change could alter a text (a new subject, an edit). A slice works
  // for a few milliseconds and the next one follows as a task of its own: chained timers are held
  // back 4 ms each, which left a 50,000-question bank half made when a search typed at once came.
  const HAY_SLICE_MS = 6;
  const HAY_STEP = 250;
  const nextTask = typeof MessageChannel === 'function'
    ? (f) => { const ch = new MessageChannel(); ch.port1.onmessage = () => { ch.port1.close(); f(); }; ch.port2.postMessage(0); }
    : (f) => setTimeout(f, 0);
  let hay = { Q: null, cache: null, texts: [], at: 0 };

  function hayTexts() {
    if (hay.Q !== RT.Q || hay.cache !== RT.hayCache) hay = { Q: RT.Q, cache: RT.hayCache, texts: new Array(RT.Q.length), at: 0 };
    return hay;
  }

  function makeHay(h, end) {
    for (; h.at < end; h.at++) h.texts[h.at] = haystack(h.Q[h.at]);
  }

  function prebuildHay() {
    if (S.tab === 'home' || !RT.Q.length) return;
    const h = hayTexts();
    if (h.at > 0 || h.slicing) return;
    h.slicing = true;
    const slice = () => {
      if (hay !== h || h.at >= h.Q.length) return;
      const until = performance.now() + HAY_SLICE_MS;
      do makeHay(h, Math.min(h.Q.length, h.at + HAY_STEP)); while (h.at < h.Q.length && performance.now() < until);
      if (h.at < h.Q.length) nextTask(slice);
    };
    nextTask(slice);
  }

  function searchIds() {
    const tokens = S.query.trim().toLowerCase().split(/\s+/).filter(Boolean).slice(0, SEARCH_TOKENS);
    if (!tokens.length) return [];
    const h = hayTexts();
    makeHay(h, h.Q.length);
    const hits = [];
    const texts = h.texts;
    for (let i = 0; i < texts.length; i++) {
      const t = texts[i];
      if (tokens.every((tok) => t.includes(tok))) {
        hits.push(qid(h.Q[i]));
        if (hits.length >= app.MAX_ROWS) break;
      }
    }
    return hits;
  }

  function searchHTML() {
    const ids = searchIds();
    if (!ids.length) {
      return '<div class="list-head"><h2>未找到匹配的题目</h2></div>' +
        emptyHTML('换个关键词试试', '支持同时输入多个关键词，用空格分隔；也可搜索章节名。');
    }
    const capped = ids.length >= app.MAX_ROWS ? '（仅显示前 ' + app.MAX_ROWS + ' 题）' : '';
    return '<div class="list-head search-head"><h2>找到 <b>' + ids.length + '</b> 题' + capped + '</h2>' +
      '<button class="btn sm" type="button" data-act="clear">清空</button></div>' + app.rowsHTML(ids, 'search');
  }

  MirViews.define('search', {
    uses: ['$', 'change', 'chName', 'MAX_ROWS', 'qid', 'render', 'rowsHTML', 'RT', 'S', 'scrollTop',
      'secName'],
    lends: ['clearQuery', 'searchIds', 'searchHTML'],
    start(ctx) { app = ctx; ({ S, RT, qid, chName, secName } = ctx); },
    bind() {
      for (const [input, clear] of INPUTS) {
        app.$(input).addEventListener('input', (e) => setQuery(e.target.value));
        app.$(clear).addEventListener('click', () => { setQuery(''); app.$(input).focus(); });
      }
    },
    afterRender: () => prebuildHay(),
    actions: {
      clear: () => setQuery(''),
    },
    syncQueryInputs, setQuery, clearQuery, searchIds, searchHTML,
  });
})();
