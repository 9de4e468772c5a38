/* Views and controls of features that later versions bring: the study plan and exam papers show
 * an honest notice, and every control of a feature still to come says so instead of pretending. */
(function () {
  'use strict';

  const { emptyHTML } = window.MirUI;

  let app, S, own;

  // Views whose features come with later versions: an honest notice in their place.
  function laterHTML(title, what) {
    return '<div class="list-head"><div><h2>' + title + '</h2></div></div>' + emptyHTML(title, '此版本尚未包含' + what + '。');
  }

  const ACTIONS = {};

  // Controls of features that later versions build: each says so instead of pretending.
  const LATER = [
    ['AI 助手', ['q-ocr', 'q-ocr-use']],
    ['创建科目向导', ['mk-back', 'mk-pick', 'mk-clear-files', 'mk-file-remove', 'mk-step', 'mko-ch-add', 'mko-fold', 'mko-fold-all',
      'mko-ch-del', 'mko-sec-add', 'mko-sec-del', 'mko-retry', 'mkq-choice', 'mk-clarify', 'mk-clarify-write', 'mk-clarify-close',
      'mk-start', 'mk-key-save', 'mk-key-test']],
    ['笔记与录音', ['note', 'note-tab', 'note-undo', 'note-clear', 'note-save', 'note-del', 'rec', 'rec-del', 'mark', 'note-list', 'goto']],
    ['模拟考卷', ['exam-new', 'exam-all', 'exam-none', 'exam-gen', 'exam-open', 'exam-close', 'exam-ans', 'exam-word', 'exam-pdf', 'exam-del']],
  ];
  const later = (what) => () => app.notYet(what);
  for (const [what, names] of LATER) {
    for (const n of names) {
      if (n in ACTIONS) throw new Error('action "' + n + '" is defined twice');
      ACTIONS[n] = later(what);
    }
  }

  MirViews.define('later', {
    start(ctx) { app = ctx; ({ S, own } = ctx); },
    render: {
      exam: () => laterHTML('模拟考卷', '模拟考卷'),
    },
    crumbs: {
      exam: () => {
        const papers = own(S.exam, app.subjectId());
        return ['模拟考卷', (Array.isArray(papers) ? papers.length : 0) + ' 份考卷 · 可导出 PDF / Word'];
      },
    },
    actions: ACTIONS,
  });
})();
