// Adds: none
// Needs: MirViews
/* The frame around the views: the colour theme, the interface language, the collapsible
 * sidebar, where the main tabs sit (sidebar when wide, under the top bar when narrow), and the
 * render of the current view into it with the counts, the top bar and its crumbs. */
(function () {
  'use strict';

  const SIDE_KEY = 'mirevol_side_collapsed';
  const WIDE_QUERY = '(min-width: 901px)';
  const THEME_ORDER = ['system', 'light', 'dark'];
  const THEME_LABEL = { system: '跟随系统', light: '浅色', dark: '深色' };

  let app, S, $, $$, I18N, study;
  const darkQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;

  // ---- theme ----------------------------------------------------------------------------

  const themeMode = () => (THEME_ORDER.includes(app.SESSION.theme) ? app.SESSION.theme : 'system');

  function syncThemeBtns() {
    const label = THEME_LABEL[themeMode()];
    for (const b of $$('.theme-btn')) {
      b.setAttribute('aria-label', '主题：' + label + '，点击切换');
      b.title = '主题：' + label;
    }
  }

  function applyTheme() {
    const mode = themeMode();
    const dark = mode === 'dark' || (mode === 'system' && !!darkQuery && darkQuery.matches);
    document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
    document.documentElement.setAttribute('data-tmode', mode);
    syncThemeBtns();
  }

  function cycleTheme() {
    const next = THEME_ORDER[(THEME_ORDER.indexOf(themeMode()) + 1) % THEME_ORDER.length];
    app.SESSION.theme = next;
    applyTheme();
    app.save();
    app.toast('主题：' + THEME_LABEL[next]);
  }

  function followSystemTheme() {
    if (!darkQuery) return;
    const follow = () => { if (themeMode() === 'system') applyTheme(); };
    if (typeof darkQuery.addEventListener === 'function') darkQuery.addEventListener('change', follow);
    else if (typeof darkQuery.addListener === 'function') darkQuery.addListener(follow);
  }

  // ---- language -------------------------------------------------------------------------

  const langNow = () => (I18N ? I18N.getLang() : 'zh');

  function relabelLang() {
    const en = langNow() === 'en';
    for (const b of $$('.lang-seg')) {
      const on = b.dataset.k === langNow();
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    const label = en && I18N ? I18N.text('切换到中文') : 'Switch to English';
    for (const b of $$('#langBtn, .home-lang')) {
      b.setAttribute('aria-label', label);
      b.title = label;
    }
  }

  function translate() {
    if (I18N) { try { I18N.apply(document.body); } catch (e) { /* Chinese stays */ } }
    relabelLang();
  }

  function pageTitle() {
    const mode = createMode();
    const zh = mode === 'adjust' ? 'AI 调整科目 · Mirevol' : mode === 'create' ? '创建学习科目 · Mirevol' : 'Mirevol · AI 智能学习';
    return I18N ? I18N.text(zh) : zh;
  }

  function setLang(next) {
    const to = next === 'en' ? 'en' : 'zh';
    if (!I18N || to === langNow()) return;
    I18N.setLang(to);
    // The shell's Chinese texts are recorded before the re-render can change them.
    if (to === 'en') I18N.applyStatic();
    app.closeSheet();
    document.title = pageTitle();
    app.render();
    I18N.applyStatic();
    relabelLang();
  }

  const toggleLang = () => setLang(langNow() === 'en' ? 'zh' : 'en');

  // ---- sidebar and tabs -----------------------------------------------------------------

  function sideCollapsed() {
    return document.documentElement.getAttribute('data-side') === 'collapsed';
  }

  function setSideCollapsed(collapsed) {
    if (collapsed) document.documentElement.setAttribute('data-side', 'collapsed');
    else document.documentElement.removeAttribute('data-side');
    app.ST.writeLocal(app.storage, SIDE_KEY, collapsed ? '1' : '0');
    const btn = $('#sideCollapse');
    if (btn) {
      const label = collapsed ? '展开侧栏' : '收起侧栏';
      btn.title = label;
      btn.setAttribute('aria-label', label);
      btn.setAttribute('aria-expanded', collapsed ? 'false' : 'true');
    }
  }

  function placeTabs() {
    const tabs = $('.tabs');
    if (!tabs) return;
    const slot = document.createElement('div');
    slot.className = 'tabs-slot';
    tabs.replaceWith(slot);
    const side = $('#sidebar');
    const links = $('.side-links', side);
    const wide = window.matchMedia ? window.matchMedia(WIDE_QUERY) : null;
    const place = () => {
      if (!wide || wide.matches) side.insertBefore(tabs, links);
      else slot.appendChild(tabs);
    };
    place();
    if (wide) {
      if (typeof wide.addEventListener === 'function') wide.addEventListener('change', place);
      else if (typeof wide.addListener === 'function') wide.addListener(place);
    }
    for (const t of $$('.tab', tabs)) {
      const label = $('span', t);
      if (!t.title && label) t.title = label.textContent.trim();
    }
  }

  // ---- rendering ------------------------------------------------------------------------

  const VIEW_OF = {
    home: 'viewHome', ch: 'viewCh', case: 'viewCase', learn: 'viewLearn', wrong: 'viewWrong',
    fav: 'viewFav', review: 'viewReview', plan: 'viewPlan', exam: 'viewExam', stats: 'viewStats',
    guide: 'viewGuide',
  };

  const createOpen = () => { const w = MirViews.get('wizard'); return !!(w && w.isOpen()); };
  const adjustOpen = () => { const w = MirViews.get('wizard'); return !!(w && w.isAdjust()); };
  // The document title while the wizard is open follows its mode.
  const createMode = () => (adjustOpen() ? 'adjust' : createOpen() ? 'create' : '');

  function setCount(attr, value) {
    for (const el of $$('[' + attr + ']')) {
      el.textContent = String(value);
      if (el.classList.contains('badge')) el.hidden = !value;
    }
  }

  function syncStats() {
    const st = app.stats();
    const due = app.dueCount();
    setCount('data-done', st.done);
    setCount('data-total', st.total);
    for (const el of $$('[data-bar]')) el.style.width = (st.total ? ((st.done / st.total) * 100).toFixed(1) : 0) + '%';
    for (const el of $$('[data-acc]')) el.textContent = st.acc == null ? '--' : st.acc + '%';
    setCount('data-wrong', st.wrong);
    setCount('data-fav', st.fav);
    setCount('data-due', due);
  }

  // A focus list shows in the player whatever the tab, except on the home page.
  function sectionHTML(tab) {
    if (tab !== 'home' && S.focus) return study.player();
    const owner = MirViews.forTab(tab);
    return owner ? owner.render[tab]() : study.fallback();
  }

  function crumbs() {
    if (S.focus && S.tab !== 'home' && S.tab !== 'guide') return study.focusCrumbs();
    const owner = MirViews.forTab(S.tab);
    return owner && owner.crumbs && owner.crumbs[S.tab] ? owner.crumbs[S.tab]() : ['', ''];
  }

  function render() {
    MirViews.each('beforeRender');
    const body = document.body;
    body.classList.toggle('home-mode', S.tab === 'home');
    body.classList.toggle('mk-page-open', createOpen());
    body.classList.toggle('mk-adjust-open', adjustOpen());
    body.classList.toggle('player-mode', app.playerMode());
    syncStats();
    const shown = VIEW_OF[S.tab] || 'viewCh';
    for (const id of Object.values(VIEW_OF)) $('#' + id).hidden = createOpen() || id !== shown;
    $('#viewCreate').hidden = !createOpen();
    syncThemeBtns();
    for (const t of $$('.tab')) {
      const on = t.dataset.tab === S.tab;
      t.classList.toggle('on', on);
      t.setAttribute('aria-selected', on ? 'true' : 'false');
    }
    if (createOpen()) { updateTop(); translate(); return; }
    $('#' + shown).innerHTML = sectionHTML(S.tab);
    updateTop();
    MirViews.each('afterRender');
    translate();
  }

  function updateTop() {
    const player = app.playerMode();
    $('#openNumbers').hidden = !player;
    $('#toggleFav').hidden = !player;
    $('#backBtn').hidden = !S.focus;
    const q = player ? study.curQuestion() : null;
    const fav = !!q && app.isFav(q);
    const star = $('#toggleFav');
    star.classList.toggle('active', fav);
    star.setAttribute('aria-label', fav ? '取消收藏' : '收藏本题');
    star.title = fav ? '取消收藏' : '收藏本题';
    const [main, sub] = crumbs();
    $('#crumbMain').textContent = main;
    $('#crumbSub').textContent = sub;
    const collapse = $('.ch-tree-head [data-act="collapse-all"]');
    if (collapse) collapse.textContent = study.collapseLabel();
    const name = S.tab === 'home' ? '选择科目' : (S.tab === 'guide' ? '新手指南' : app.subjectName());
    $('#spName').textContent = name;
    $('#mhSubj').textContent = S.tab === 'home' ? '选择科目' : (S.tab === 'guide' ? '新手指南 · 返回' : app.subjectName() + ' · 切换');
  }

  MirViews.define('frame', {
    uses: ['$', '$$', 'closeSheet', 'dueCount', 'I18N', 'isFav', 'playerMode', 'render', 'S', 'save',
      'SESSION', 'ST', 'stats', 'storage', 'subjectName', 'toast'],
    lends: ['sideCollapsed', 'setSideCollapsed'],
    start(ctx) {
      app = ctx;
      ({ S, $, $$, I18N } = ctx);
      study = MirViews.get('study');
      followSystemTheme();
    },
    bind() {
      placeTabs();
      $('#sideCollapse').addEventListener('click', () => setSideCollapsed(!sideCollapsed()));
      setSideCollapsed(sideCollapsed());
    },
    // Views draw theme buttons of their own (the home page's): relabel them once they exist.
    afterRender() { syncThemeBtns(); },
    actions: {
      theme: () => cycleTheme(),
      lang: (el) => { if (el.dataset.k) setLang(el.dataset.k); else toggleLang(); },
    },
    applyTheme, syncThemeBtns, translate, setLang, toggleLang, langNow, pageTitle, sideCollapsed, setSideCollapsed,
    render, updateTop,
  });
})();
