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

  // A question's fields as one text, its parts apart by spaces.
  function joined(q) {
    const options = QUESTION.options(q);
    const opts = Array.isArray(options) ? options.join(' ') : '';
    const stem = QUESTION.stem(q);
    const ci = QUESTION.chapter(q);
    return String(stem == null ? '' : stem) + ' ' + opts + ' ' + chName(ci) + ' ' + secName(ci, QUESTION.section(q));
  }

  // What a token is matched against: the text of the question's markup, lower-cased.
  const haystack = (q) => searchText(joined(q)).toLowerCase();

  // Each question's markup as it stands, lower-cased, is made once per bank, in the bank's order:
  // in slices while the page is idle after a subject is shown, so that the first search finds
  // them made; a search before the last slice makes the rest at once. It costs a third of the
  // haystack (no tags taken out, no references read) and sieves for it: a token has no white
  // space, which is all a tag becomes, so where it holds none of the characters references are
  // read as, it stands in the markup wherever it stands in the haystack (even a final Σ: a tag
  // or a reference begins and ends with what a space or the character read is to case, no
  // letter). What passes the sieve is confirmed on its haystack, made then and kept.
  // The runtime gives the bank's question list a new search cache whenever a change could alter
  // a text (a new subject, an edit). A slice works for a few milliseconds and the next one
  // follows as a task of its own: chained timers are held back 4 ms each, which left a
  // 50,000-question bank half made when a search typed at once came.
  const TOKEN_FROM_REFERENCE = /[<>&"]/;
  const HAY_SLICE_MS = 6;
  const HAY_STEP = 250;
  const nextTask = typeof MessageChannel === 'function'
    ? (f) => { const ch = new MessageChannel(); ch.port1.onmessage = () => { ch.port1.close(); f(); }; ch.port2.postMessage(0); }
    : (f) => setTimeout(f, 0);
  let hay = { Q: null, cache: null, markup: [], full: [], at: 0 };

  function hayTexts() {
    if (hay.Q !== RT.Q || hay.cache !== RT.hayCache) {
      hay = { Q: RT.Q, cache: RT.hayCache, markup: new Array(RT.Q.length), full: new Array(RT.Q.length), at: 0 };
    }
    return hay;
  }

  function makeHay(h, end) {
    for (; h.at < end; h.at++) h.markup[h.at] = joined(h.Q[h.at]).toLowerCase();
  }

  function fullText(h, i) {
    let t = h.full[i];
    if (t === undefined) t = h.full[i] = haystack(h.Q[i]);
    return t;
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

  const holdsAll = (t, tokens) => {
    for (const tok of tokens) if (!t.includes(tok)) return false;
    return true;
  };

  // The last search's hits, for the same query over the same texts: a render asks twice (the
  // list and its heading), and each ask walks the whole bank.
  let lastSearch = { h: null, query: null, ids: [] };

  function searchIds() {
    const h = hayTexts();
    if (lastSearch.h !== h || lastSearch.query !== S.query) lastSearch = { h, query: S.query, ids: findIds(h) };
    return lastSearch.ids.slice();
  }

  function findIds(h) {
    const tokens = S.query.trim().toLowerCase().split(/\s+/).filter(Boolean).slice(0, SEARCH_TOKENS);
    if (!tokens.length) return [];
    // Markup is no sieve for a token that only the text can hold.
    const sieve = !tokens.some((tok) => TOKEN_FROM_REFERENCE.test(tok));
    if (sieve) makeHay(h, h.Q.length);
    const hits = [];
    for (let i = 0; i < h.Q.length; i++) {
      if (sieve && !holdsAll(h.markup[i], tokens)) continue;
      if (holdsAll(fullText(h, i), tokens)) {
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
