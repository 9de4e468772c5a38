/* Controls of features that later versions bring: each says so instead of pretending. */
(function () {
  'use strict';

  let app;

  const ACTIONS = {};

  const LATER = [
    ['AI 助手', ['q-ocr', 'q-ocr-use']],
    ['创建科目向导', ['mk-back', 'mk-pick', 'mk-clear-files', 'mk-file-remove', 'mk-step', 'mko-ch-add', 'mko-fold', 'mko-fold-all',
      'mko-ch-del', 'mko-sec-add', 'mko-sec-del', 'mko-retry', 'mkq-choice', 'mk-clarify', 'mk-clarify-write', 'mk-clarify-close',
      'mk-start', 'mk-key-save', 'mk-key-test']],
  ];
  const later = (what) => () => app.notYet(what);
  for (const [what, names] of LATER) {
    for (const n of names) {
      if (n in ACTIONS) throw new Error('action "' + n + '" is defined twice');
      ACTIONS[n] = later(what);
    }
  }

  MirViews.define('later', {
    start(ctx) { app = ctx; },
    actions: ACTIONS,
  });
})();
