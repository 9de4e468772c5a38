// Adds: none
// Needs: MirViews
/* The frame's passing layers: toasts, the confirmation box, the bottom sheet and the AI panel,
 * and the actions of sheets that only close. */
(function () {
  'use strict';

  const TOAST_MS = 1600;

  let $ = null;
  let sheetMode = null;
  let toastTimer = null;
  let cfmResolve = null;
  let cfmSeq = 0;

  // opts.hold: the toast stays until the next one replaces it (work that is still running).
  function toast(msg, opts) {
    const el = $('#toast');
    if (!el) return;
    el.textContent = String(msg);
    el.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = opts && opts.hold ? null : setTimeout(() => el.classList.remove('show'), TOAST_MS);
  }

  // The features that later versions bring: their controls are in place and say so honestly.
  const notYet = (what) => toast('此版本尚未包含' + what);

  function confirmAsk(message, opts) {
    const box = $('#cfm');
    const o = opts || {};
    if (!box) return Promise.resolve(typeof window.confirm === 'function' ? window.confirm(message) : true);
    $('#cfmTitle').textContent = o.title || '确认操作';
    $('#cfmMsg').textContent = String(message);
    $('.cfm-btn.danger', box).textContent = o.ok || '删除';
    box.hidden = false;
    void box.offsetWidth;
    box.classList.add('on');
    if (cfmResolve) { const older = cfmResolve; cfmResolve = null; older(false); }
    cfmSeq++;
    return new Promise((resolve) => { cfmResolve = resolve; });
  }

  function cfmDone(ok) {
    if (!cfmResolve) return;
    const resolve = cfmResolve;
    cfmResolve = null;
    const box = $('#cfm');
    box.classList.remove('on');
    const seq = cfmSeq;
    setTimeout(() => { if (seq === cfmSeq && !cfmResolve) box.hidden = true; }, 170);
    resolve(!!ok);
  }

  // Views whose sheet holds work in progress (the note sheet's recorder) clean up when it goes,
  // whether it is closed or replaced by another sheet.
  function leaveSheet() {
    if (sheetMode !== null) MirViews.each('sheetClosed', sheetMode);
  }

  function openSheet(title, html, mode) {
    leaveSheet();
    sheetMode = mode;
    $('#sheetTitle').textContent = title;
    $('#sheetBody').innerHTML = html;
    $('#sheet').hidden = false;
    document.body.classList.add('sheet-open');
  }

  function closeSheet() {
    leaveSheet();
    sheetMode = null;
    $('#sheet').hidden = true;
    document.body.classList.remove('sheet-open');
  }

  function closeAiPanel() {
    const p = $('#aiPanel');
    if (p) p.hidden = true;
    document.body.classList.remove('ai-open');
  }

  MirViews.define('sheets', {
    uses: ['$'],
    lends: ['toast', 'notYet', 'confirmAsk', 'cfmDone', 'confirming', 'openSheet', 'closeSheet',
      'sheetMode', 'closeAiPanel'],
    start(app) { $ = app.$; },
    actions: {
      'sheet-close': () => closeSheet(),
      'ai-close': () => closeAiPanel(),
      'cfm-answer': (el) => cfmDone(el.dataset.cfm === 'yes'),
      'edit-close': () => closeSheet(),
      'exam-cancel': () => closeSheet(),
      'bk-cancel': () => closeSheet(),
      'update-later': () => closeSheet(),
      'sec-eye': (el) => {
        const input = $('#secPass');
        if (!input) return;
        const show = input.type === 'password';
        input.type = show ? 'text' : 'password';
        el.textContent = show ? '隐藏' : '显示';
      },
    },
    toast, notYet, confirmAsk, cfmDone, openSheet, closeSheet, closeAiPanel,
    sheetMode: () => sheetMode,
    confirming: () => !!cfmResolve,
  });
})();
