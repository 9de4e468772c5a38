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
    searchTimer = setTimeout(() => { searchTimer = null; app.render(); app.scrollTop(); }, SEARCH_DELAY_MS);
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

  // Each question's search text is made once per bank: in slices while the page is idle after a
  // subject is shown, so that the first search finds them made; a search before the last slice
  // makes the rest at once.
  const HAY_SLICE = 1000;
  let hayBuild = null;

  function prebuildHay() {
    if (S.tab === 'home' || !RT.Q.length) return;
    if (hayBuild && hayBuild.Q === RT.Q && hayBuild.cache === RT.hayCache) return;
    const b = hayBuild = { Q: RT.Q, cache: RT.hayCache, at: 0 };
    const slice = () => {
      if (hayBuild !== b || RT.Q !== b.Q || RT.hayCache !== b.cache) return;
      const end = Math.min(b.Q.length, b.at + HAY_SLICE);
      for (; b.at < end; b.at++) haystack(b.Q[b.at]);
      if (b.at < b.Q.length) setTimeout(slice, 0);
    };
    setTimeout(slice, 0);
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
    afterRender: () => prebuildHay(),
    actions: {
      clear: () => setQuery(''),
    },
    syncQueryInputs, setQuery, clearQuery, searchIds, searchHTML,
  });
})();
