/* Search: the query in the two search boxes (sidebar and narrow header) and its result rows. */
(function () {
  'use strict';

  const { plain, emptyHTML } = window.MirUI;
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
    S.query = String(v == null ? '' : v);
    S.focus = null;
    S.tab = 'ch';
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
    S.query = '';
    syncQueryInputs();
  }

  function haystack(q) {
    const id = qid(q);
    let h = RT.hayCache[id];
    if (h === undefined) {
      const opts = Array.isArray(q[5]) ? q[5].join(' ') : '';
      h = plain(String(q[3] == null ? '' : q[3]) + ' ' + opts + ' ' + chName(q[1]) + ' ' + secName(q[1], q[2])).toLowerCase();
      RT.hayCache[id] = h;
    }
    return h;
  }

  function searchIds() {
    const tokens = S.query.trim().toLowerCase().split(/\s+/).filter(Boolean).slice(0, SEARCH_TOKENS);
    if (!tokens.length) return [];
    const hits = [];
    for (const q of RT.Q) {
      const h = haystack(q);
      if (tokens.every((t) => h.includes(t))) {
        hits.push(qid(q));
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
    start(ctx) { app = ctx; ({ S, RT, qid, chName, secName } = ctx); },
    bind() {
      for (const [input, clear] of INPUTS) {
        app.$(input).addEventListener('input', (e) => setQuery(e.target.value));
        app.$(clear).addEventListener('click', () => { setQuery(''); app.$(input).focus(); });
      }
    },
    actions: {
      clear: () => setQuery(''),
    },
    syncQueryInputs, setQuery, clearQuery, searchIds, searchHTML,
  });
})();
