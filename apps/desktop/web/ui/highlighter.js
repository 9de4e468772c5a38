// Adds: none
// Needs: MirViews
/* The highlighter: coloured marks over the text blocks of the learning material (elements with
 * data-hk). A mark is kept as a character range of its block's text in S.hl, so it is painted
 * again after every render and survives a reload. Marks are made from a selection through the
 * floating bar #hlBar, or, with the pen on, by selecting alone; a click on a mark removes it.
 * Adding and removing patch the page in place instead of re-rendering the view. */
(function () {
  'use strict';

  const HL_COLORS = [
    { c: '#ff6363', name: '红', a: 0.34 },
    { c: '#ffd43b', name: '黄', a: 0.46 },
    { c: '#51cf66', name: '绿', a: 0.30 },
    { c: '#4dabf7', name: '蓝', a: 0.30 },
    { c: '#b197fc', name: '紫', a: 0.34 },
  ];
  const HL_DEFAULT = HL_COLORS[0].c;
  const SETTLE_MS = 150;
  const PEN_MS = 60;
  const BAR_W = 132;
  const WIN_W = 390;

  let app, S, $;
  let pending = null;
  let selTimer = null;

  const entry = (c) => HL_COLORS.find((x) => x.c === c) || HL_COLORS[0];
  const hlName = (c) => entry(c).name;

  function hlBg(c) {
    const { c: hex, a } = entry(c);
    const n = parseInt(hex.slice(1), 16);
    return 'rgba(' + (n >> 16) + ',' + ((n >> 8) & 255) + ',' + (n & 255) + ',' + a + ')';
  }

  const penColor = () => entry(S.penColor).c;
  const allowedTab = () => S.tab === 'learn' || S.tab === 'case';

  // ---- block text and offsets -------------------------------------------------------------

  function textNodes(block) {
    const out = [];
    const walk = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) out.push(n);
    return out;
  }

  // The offset of a range boundary in its block's text; a boundary outside the block's text nodes
  // counts as the end of the text.
  function offsetIn(block, node, offset) {
    let before = 0;
    for (const t of textNodes(block)) {
      if (t === node) return before + offset;
      before += t.data.length;
    }
    return before;
  }

  function ownerBlock(range) {
    let n = range.commonAncestorContainer;
    if (n && n.nodeType !== 1) n = n.parentNode;
    const block = n && n.closest ? n.closest('[data-hk]') : null;
    return block && block.closest('#viewLearn, #viewCase') ? block : null;
  }

  // The selection as {key, s, e, el, range}, or null when there is nothing to mark.
  function selectionTarget() {
    const sel = window.getSelection && window.getSelection();
    if (!sel || !sel.rangeCount || sel.isCollapsed) return null;
    const range = sel.getRangeAt(0);
    const el = ownerBlock(range);
    if (!el) return null;
    const s = offsetIn(el, range.startContainer, range.startOffset);
    const e = offsetIn(el, range.endContainer, range.endOffset);
    if (e - s < 1) return null;
    return { key: el.dataset.hk, s, e, el, range };
  }

  // ---- painting ------------------------------------------------------------------------------

  function wrapRange(block, s, e, color) {
    const nodes = textNodes(block);
    let at = 0, start = null, end = null, startAt = 0, endAt = 0;
    for (const t of nodes) {
      const len = t.data.length;
      if (!start && at + len > s) { start = t; startAt = at; }
      if (start && at + len >= e) { end = t; endAt = at; break; }
      at += len;
    }
    if (!start || !end) return false;
    const range = document.createRange();
    try {
      range.setStart(start, Math.max(0, Math.min(s - startAt, start.data.length)));
      range.setEnd(end, Math.max(0, Math.min(e - endAt, end.data.length)));
    } catch (err) { return false; }
    if (!range.toString().trim()) return false;
    const mark = document.createElement('mark');
    mark.className = 'hl-red';
    mark.dataset.s = String(s);
    mark.dataset.e = String(e);
    mark.dataset.c = entry(color).c;
    mark.style.setProperty('--hl-bg', hlBg(color));
    mark.title = '点击清除标记';
    try {
      mark.appendChild(range.extractContents());
      range.insertNode(mark);
    } catch (err) { return false; }
    return true;
  }

  const rangesOf = (key) => { const r = app.own(S.hl, key); return Array.isArray(r) ? r : []; };
  const painted = (block, r) => Array.from(block.querySelectorAll('mark.hl-red'))
    .some((m) => Number(m.dataset.s) === r.s && Number(m.dataset.e) === r.e);

  function applyHighlights(root) {
    if (!root) return;
    for (const block of root.querySelectorAll('[data-hk]')) {
      const ranges = rangesOf(block.dataset.hk).filter((r) => r && Number.isFinite(r.s) && Number.isFinite(r.e))
        .slice().sort((a, b) => a.s - b.s);
      for (const r of ranges) if (!painted(block, r)) wrapRange(block, r.s, r.e, r.c);
    }
  }

  // ---- storing and removing ----------------------------------------------------------------------

  function commitHL(key, s, e, el, color) {
    const ranges = rangesOf(key);
    if (ranges.some((r) => s < r.e && e > r.s)) { app.toast('这段已经标记过了'); return false; }
    const c = color || S.penColor || HL_DEFAULT;
    app.change.keepHighlights(key, ranges.concat([{ s, e, c }]));
    const block = el || document.querySelector('[data-hk="' + CSS.escape(key) + '"]');
    if (block) wrapRange(block, s, e, c);
    app.toast('已用' + hlName(c) + '色标记');
    return true;
  }

  function removeHL(mark) {
    const block = mark.parentElement && mark.parentElement.closest('[data-hk]');
    if (block) {
      const key = block.dataset.hk;
      const s = Number(mark.dataset.s);
      const e = Number(mark.dataset.e);
      const left = rangesOf(key).filter((r) => !(r.s === s && r.e === e));
      app.change.keepHighlights(key, left);
    }
    const parent = mark.parentNode;
    while (mark.firstChild) parent.insertBefore(mark.firstChild, mark);
    parent.removeChild(mark);
    parent.normalize();
    app.toast('已清除标记');
    hideHLBar(false);
  }

  // ---- the floating bar and the pen -----------------------------------------------------------

  function hideHLBar(clearSelection) {
    pending = null;
    const bar = $('#hlBar');
    if (bar) bar.hidden = true;
    if (clearSelection) {
      const sel = window.getSelection && window.getSelection();
      if (sel) sel.removeAllRanges();
    }
  }

  function showBar(target) {
    const bar = $('#hlBar');
    const rect = target.range.getBoundingClientRect();
    if (!bar || !rect || (!rect.width && !rect.height)) { hideHLBar(false); return; }
    pending = target;
    bar.hidden = false;
    const w = bar.offsetWidth || BAR_W;
    const winW = window.innerWidth || WIN_W;
    const left = Math.max(8, Math.min(rect.left + rect.width / 2 - w / 2, winW - w - 8));
    const top = rect.top > 64 ? rect.top - 46 : rect.bottom + 10;
    Object.assign(bar.style, { left: left + 'px', top: top + 'px', bottom: 'auto', transform: 'none' });
  }

  function onSelection() {
    if (!allowedTab()) { hideHLBar(false); return; }
    if (S.pen) return;
    const target = selectionTarget();
    if (target) showBar(target); else hideHLBar(false);
  }

  function commitSelection() {
    if (!allowedTab()) return;
    const target = selectionTarget();
    if (!target) return;
    commitHL(target.key, target.s, target.e, target.el, penColor());
    hideHLBar(true);
  }

  function penBarHTML() {
    const c = penColor();
    const name = hlName(c);
    return '<div class="pen-wrap"><button class="chip pen-btn' + (S.pen ? ' on' : '') + '" type="button" data-act="pen" aria-pressed="' +
      (S.pen ? 'true' : 'false') + '" title="涂抹（' + name + '）：选中文字即标记，点已标记的文字可清除">涂抹：选中文字即标记</button>' +
      '<button class="pen-color" type="button" data-act="pen-colors" aria-label="选择涂抹颜色" title="涂抹颜色：' + name + '" style="--pen:' + c + '">' +
      '<i class="pen-dot"></i></button><div class="pen-pal" id="penPal" hidden>' +
      HL_COLORS.map((x) => '<button class="hl-c' + (x.c === c ? ' on' : '') + '" type="button" data-act="pen-pick" data-color="' + x.c +
        '" title="' + x.name + '色" aria-label="' + x.name + '色" style="--c:' + x.c + '"></button>').join('') + '</div></div>';
  }

  function bindBar() {
    const bar = $('#hlBar');
    if (!bar) return;
    bar.addEventListener('mousedown', (e) => e.preventDefault());
    bar.addEventListener('click', (e) => {
      const btn = e.target instanceof Element ? e.target.closest('[data-hl-act]') : null;
      const target = pending;
      if (btn && btn.dataset.hlAct === 'mark' && target) commitHL(target.key, target.s, target.e, target.el, btn.dataset.color);
      hideHLBar(true);
    });
  }

  function onRelease(e) {
    if (!S.pen) return;
    const t = e.target instanceof Element ? e.target : null;
    if (t && t.closest('button, .hl-bar, .tabs, .learn-tabs')) return;
    setTimeout(commitSelection, PEN_MS);
  }

  MirViews.define('highlighter', {
    uses: ['$', 'change', 'own', 'S', 'toast'],
    start(ctx) { app = ctx; ({ S, $ } = ctx); },
    bind() {
      bindBar();
      // data-selections-seen counts the selections the bar has been decided for, a mark for the
      // tests that look at the bar after one.
      let seen = 0;
      document.addEventListener('selectionchange', () => {
        clearTimeout(selTimer);
        selTimer = setTimeout(() => {
          try { onSelection(); } finally { document.documentElement.dataset.selectionsSeen = String(++seen); }
        }, SETTLE_MS);
      });
      document.addEventListener('mouseup', onRelease);
      document.addEventListener('touchend', onRelease);
      window.addEventListener('scroll', () => hideHLBar(false), { passive: true });
    },
    beforeRender() { hideHLBar(false); },
    afterRender() {
      if (S.tab === 'learn') applyHighlights($('#viewLearn'));
      if (S.tab === 'case') applyHighlights($('#viewCase'));
    },
    actions: {
      'hl-remove': (mark) => removeHL(mark),
      pen: () => {
        const on = app.change.togglePen();
        app.toast(on ? '涂抹已开启：选中文字即标记' : '涂抹已关闭：选中文字后点颜色即可标记');
      },
      'pen-colors': () => { const pal = $('#penPal'); if (pal) pal.hidden = !pal.hidden; },
      'pen-pick': (el) => {
        app.change.pickPen(HL_COLORS.some((x) => x.c === el.dataset.color) ? el.dataset.color : HL_DEFAULT);
        app.toast('涂抹颜色：' + hlName(S.penColor));
      },
    },
    HL_COLORS, HL_DEFAULT, hlName, hlBg, penBarHTML, applyHighlights, hideHLBar, commitHL, removeHL, onSelection, commitSelection,
  });
})();
