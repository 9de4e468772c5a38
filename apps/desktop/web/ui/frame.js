// Adds: none
// Needs: MirViews
/* The frame around the views: the colour theme, the interface language, the collapsible
 * sidebar and where the main tabs sit (sidebar when wide, under the top bar when narrow). */
(function () {
  'use strict';

  const SIDE_KEY = 'mirevol_side_collapsed';
  const WIDE_QUERY = '(min-width: 901px)';
  const THEME_ORDER = ['system', 'light', 'dark'];
  const THEME_LABEL = { system: '跟随系统', light: '浅色', dark: '深色' };

  let app, $, $$, I18N;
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
    const mode = typeof app.createMode === 'function' ? app.createMode() : '';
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

  MirViews.define('frame', {
    start(ctx) {
      app = ctx;
      ({ $, $$, I18N } = ctx);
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
  });
})();
