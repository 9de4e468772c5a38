// Adds: none
// Needs: MirViews
/* Keyboard and gestures: keys for the tabs and the player, the subject-card drag on the home
 * page (swap or delete), touch swipes between questions and the sheet's drag-down. */
(function () {
  'use strict';

  let app, S, $, $$;

  // ---- keyboard -------------------------------------------------------------------------

  const PICK_KEYS = { a: 'A', b: 'B', c: 'C', d: 'D', 1: 'A', 2: 'B', 3: 'C', 4: 'D' };

  function onKey(e) {
    const t = e.target instanceof Element ? e.target : document.body;
    // The tutor's input has the focus from the moment it opens: Escape closes it from there too.
    if (e.key === 'Escape' && t.closest('#aiPanel') && !$('#aiPanel').hidden && !app.sheetMode() && !app.confirming()) {
      app.closeAiPanel();
      return;
    }
    if (/^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName)) return;
    const tab = t.closest('.tab');
    if (tab) {
      const tabs = $$('.tab');
      const at = tabs.indexOf(tab);
      let to = -1;
      if (e.key === 'ArrowRight') to = (at + 1) % tabs.length;
      else if (e.key === 'ArrowLeft') to = (at - 1 + tabs.length) % tabs.length;
      else if (e.key === 'Home') to = 0;
      else if (e.key === 'End') to = tabs.length - 1;
      if (to >= 0) { e.preventDefault(); tabs[to].focus(); tabs[to].click(); }
      return;
    }
    if ((e.key === 'Enter' || e.key === ' ') && t.matches('[data-act]')) {
      e.preventDefault();
      t.click();
      return;
    }
    if (e.key === 'Escape') {
      if ($$('.sc-menu').some((m) => !m.hidden)) app.closeScMenus();
      else if (app.confirming()) app.cfmDone(false);
      else if (app.sheetMode() || !$('#sheet').hidden) app.closeSheet();
      else if (!$('#aiPanel').hidden) app.closeAiPanel();
      else if (S.focus) app.exitFocus();
      return;
    }
    if (e.key === '/' && !e.metaKey && !e.ctrlKey && !e.altKey) {
      e.preventDefault();
      if (window.innerWidth > app.NARROW_MAX) {
        if (app.sideCollapsed()) app.setSideCollapsed(false);
        $('#search').focus();
      } else {
        $('#searchM').focus();
      }
      return;
    }
    if (!app.playerMode() || e.metaKey || e.ctrlKey || e.altKey) return;
    const letter = PICK_KEYS[e.key.length === 1 ? e.key.toLowerCase() : ''];
    if (letter) { e.preventDefault(); app.pick(letter); return; }
    if (e.key === 'Enter') { e.preventDefault(); app.submitMulti(); return; }
    if (e.key === 'ArrowRight') { e.preventDefault(); app.step(1); return; }
    if (e.key === 'ArrowLeft') { e.preventDefault(); app.step(-1); }
  }

  // ---- subject-card drag on the home page ----------------------------------------------

  const DRAG_START_PX = 6;
  const DROP_HOT_PX = 96;
  const DROP_KEEP_PX = 128;
  const TILT_PER_PX = 0.05;
  const TILT_MAX = 3;
  let drag = null;

  function dragPaint() {
    const d = drag;
    if (!d) return;
    d.raf = 0;
    const tilt = Math.max(-TILT_MAX, Math.min(TILT_MAX, d.dx * TILT_PER_PX)).toFixed(2);
    d.wrap.style.transform = 'translate(' + d.dx + 'px,' + d.dy + 'px) rotate(' + tilt + 'deg)';
  }

  function dragSettle(d) {
    document.body.classList.remove('dragging');
    if (d.raf) cancelAnimationFrame(d.raf);
    d.raf = 0;
    const bar = $('#dropDel');
    bar.classList.remove('on', 'hot');
    if (d.target) d.target.classList.remove('swap-target');
    d.wrap.classList.remove('dragging');
    d.wrap.classList.add('settling');
    requestAnimationFrame(() => { d.wrap.style.transform = ''; });
    setTimeout(() => d.wrap.classList.remove('settling'), 300);
  }

  function onPointerDown(e) {
    if (e.pointerType === 'touch' || e.button !== 0) return;
    const t = e.target instanceof Element ? e.target : null;
    const card = t && t.closest('.scard-wrap .scard');
    if (!card || t.closest('.sc-act, .sc-more, .sc-menu')) return;
    const wrap = card.closest('.scard-wrap');
    drag = { sid: wrap.dataset.wrap, wrap, x0: e.clientX, y0: e.clientY, dx: 0, dy: 0, raf: 0, moved: false, target: null, hot: false };
  }

  function onPointerMove(e) {
    const d = drag;
    if (!d) return;
    d.dx = e.clientX - d.x0;
    d.dy = e.clientY - d.y0;
    if (!d.moved) {
      if (Math.abs(d.dx) + Math.abs(d.dy) < DRAG_START_PX) return;
      d.moved = true;
      d.wrap.classList.add('dragging');
      document.body.classList.add('dragging');
      $('#dropDel').classList.add('on');
    }
    d.hot = window.innerHeight - e.clientY < (d.hot ? DROP_KEEP_PX : DROP_HOT_PX);
    $('#dropDel').classList.toggle('hot', d.hot);
    let target = null;
    if (!d.hot) {
      for (const w of $$('.scard-wrap')) {
        if (w === d.wrap) continue;
        const r = w.getBoundingClientRect();
        if (e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom) { target = w; break; }
      }
    }
    if (target !== d.target) {
      if (d.target) d.target.classList.remove('swap-target');
      if (target) target.classList.add('swap-target');
      d.target = target;
    }
    if (!d.raf) d.raf = requestAnimationFrame(dragPaint);
  }

  function onPointerUp() {
    const d = drag;
    drag = null;
    if (!d || !d.moved) return;
    d.wrap.dataset.dragged = '1';
    setTimeout(() => { delete d.wrap.dataset.dragged; }, 0);
    dragSettle(d);
    if (d.hot) app.removeSubject(d.sid);
    else if (d.target) { d.wrap.style.transform = ''; app.swapSubjects(d.sid, d.target.dataset.wrap); }
  }

  function onPointerCancel() {
    const d = drag;
    drag = null;
    if (d && d.moved) dragSettle(d);
  }

  // ---- touch swipes and the sheet's drag-down ------------------------------------------

  const SWIPE_MS = 700;
  const SWIPE_PX = 60;
  const SWIPE_RATIO = 1.6;
  const SWIPE_SKIP = 'input, textarea, select, .sheet, .ai-panel, .hl-bar, .tabs, .learn-tabs, .nums, .seg, .qfoot, .icon-btn';
  let swipe = null;

  function onTouchStart(e) {
    swipe = null;
    if (e.touches.length !== 1) return;
    const t = e.target instanceof Element ? e.target : null;
    if (t && t.closest(SWIPE_SKIP)) return;
    swipe = { x: e.touches[0].clientX, y: e.touches[0].clientY, at: Date.now() };
  }

  function onTouchEnd(e) {
    const s = swipe;
    swipe = null;
    if (!s || !e.changedTouches.length) return;
    const dx = e.changedTouches[0].clientX - s.x;
    const dy = e.changedTouches[0].clientY - s.y;
    if (Date.now() - s.at > SWIPE_MS || Math.abs(dx) < SWIPE_PX || Math.abs(dx) < SWIPE_RATIO * Math.abs(dy)) return;
    if (!app.playerMode() || !$('#sheet').hidden || !$('#aiPanel').hidden) return;
    const sel = window.getSelection && window.getSelection();
    if (sel && String(sel).length) return;
    app.step(dx < 0 ? 1 : -1);
  }

  const SHEET_CLOSE_PX = 96;
  let sheetDrag = null;

  function onSheetPointerDown(e) {
    if (window.innerWidth > app.NARROW_MAX) return;
    const t = e.target instanceof Element ? e.target : null;
    if (!t || !t.closest('.sheet-head, .sheet-grip') || t.closest('button')) return;
    const panel = $('.sheet-panel');
    sheetDrag = { y0: e.clientY, dy: 0, panel, id: e.pointerId };
    try { t.setPointerCapture(e.pointerId); } catch (err) { /* follows without capture */ }
    panel.style.transition = 'none';
  }

  function onSheetPointerMove(e) {
    if (!sheetDrag || e.pointerId !== sheetDrag.id) return;
    sheetDrag.dy = Math.max(0, e.clientY - sheetDrag.y0);
    sheetDrag.panel.style.transform = 'translateY(' + sheetDrag.dy + 'px)';
  }

  function onSheetPointerEnd(e) {
    const d = sheetDrag;
    if (!d || e.pointerId !== d.id) return;
    sheetDrag = null;
    const panel = d.panel;
    if (e.type === 'pointerup' && d.dy > SHEET_CLOSE_PX) {
      panel.style.transition = 'transform .2s ease';
      panel.style.transform = 'translateY(100%)';
      setTimeout(() => { app.closeSheet(); panel.style.transition = ''; panel.style.transform = ''; }, 170);
    } else {
      panel.style.transition = '';
      panel.style.transform = '';
    }
  }

  MirViews.define('gestures', {
    uses: ['$', '$$', 'cfmDone', 'closeAiPanel', 'closeScMenus', 'closeSheet', 'confirming', 'exitFocus',
      'NARROW_MAX', 'pick', 'playerMode', 'removeSubject', 'S', 'setSideCollapsed', 'sheetMode',
      'sideCollapsed', 'step', 'submitMulti', 'swapSubjects'],
    start(ctx) { app = ctx; ({ S, $, $$ } = ctx); },
    // The click that ends a card drag is no click on the card.
    actions: { 'card-dragged': () => {} },
    bind() {
      document.addEventListener('keydown', onKey);
      document.addEventListener('pointerdown', onPointerDown);
      document.addEventListener('pointermove', onPointerMove);
      document.addEventListener('pointerup', onPointerUp);
      document.addEventListener('pointercancel', onPointerCancel);
      document.addEventListener('touchstart', onTouchStart, { passive: true });
      document.addEventListener('touchend', onTouchEnd, { passive: true });
      const sheet = $('#sheet');
      sheet.addEventListener('pointerdown', onSheetPointerDown);
      sheet.addEventListener('pointermove', onSheetPointerMove);
      sheet.addEventListener('pointerup', onSheetPointerEnd);
      sheet.addEventListener('pointercancel', onSheetPointerEnd);
    },
  });
})();
