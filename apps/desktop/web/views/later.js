/* Views and controls of features that later versions bring: learning material, case questions,
 * the study plan and exam papers show an honest notice, and every control of a feature still to
 * come says so instead of pretending. The learning-material selections are kept already. */
(function () {
  'use strict';

  const { emptyHTML } = window.MirUI;

  let app, S, RT, own, put;

  // Views whose features come with later versions: an honest notice in their place.
  function laterHTML(title, what) {
    return '<div class="list-head"><div><h2>' + title + '</h2></div></div>' + emptyHTML(title, '此版本尚未包含' + what + '。');
  }

  function setAndRender(mutate) {
    return (el) => { mutate(el); app.save(); app.render(); };
  }

  const numOr0 = (el, name) => (Number.isFinite(Number(el.dataset[name])) ? Number(el.dataset[name]) : 0);

  // learning material: selections only; the views come with the learning-material version
  const ACTIONS = {
    'go-learn': () => { S.tab = 'learn'; S.learn = null; app.settle(); },
    kg: setAndRender((el) => { S.kg = el.dataset.id || ''; }),
    kgch: setAndRender((el) => { S.kgCh = numOr0(el, 'i'); }),
    'kg-jump': (el) => {
      const id = el.dataset.id || '';
      S.learn = 'kg';
      S.kg = id;
      const at = RT.chaptersFor(app.subjectId()).findIndex((c) => c && c.plate === id);
      if (at >= 0) S.kgCh = at;
      app.settle();
    },
    casecat: setAndRender((el) => { S.caseCat = el.dataset.k || ''; }),
    'case-toggle': setAndRender((el) => {
      const k = el.dataset.cid || '';
      if (own(S.caseOpen, k)) delete S.caseOpen[k]; else put(S.caseOpen, k, 1);
    }),
    rkmode: setAndRender((el) => { S.rkMode = el.dataset.k || ''; }),
    rkplate: setAndRender((el) => { S.rkPlate = el.dataset.k || ''; }),
  };

  // Controls of features that later versions build: each says so instead of pretending.
  const LATER = [
    ['题库市场', ['qbank', 'qbank-retry', 'qbank-src-save', 'qbank-install']],
    ['应用更新', ['update-download', 'update-open', 'update-skip']],
    ['笔记与录音', ['note', 'note-tab', 'note-undo', 'note-clear', 'note-save', 'note-del', 'rec', 'rec-del', 'mark', 'note-list', 'goto']],
    ['涂抹标记', ['pen', 'pen-colors', 'pen-pick']],
    ['模拟考卷', ['exam-new', 'exam-all', 'exam-none', 'exam-gen', 'exam-open', 'exam-close', 'exam-ans', 'exam-word', 'exam-pdf', 'exam-del']],
    ['内容编辑', ['q-edit', 'q-save', 'q-del', 'q-reset', 'q-add', 'mg-open', 'mg-ch-save', 'mg-ch-up', 'mg-ch-down', 'mg-ch-del',
      'mg-ch-add', 'mg-sec-save', 'mg-sec-up', 'mg-sec-down', 'mg-sec-del', 'mg-sec-add', 'kb-edit', 'kb-save', 'kb-reset',
      'case-edit', 'case-save', 'case-reset', 'essay-edit', 'essay-save', 'essay-reset']],
  ];
  const later = (what) => () => app.notYet(what);
  for (const [what, names] of LATER) {
    for (const n of names) {
      if (n in ACTIONS) throw new Error('action "' + n + '" is defined twice');
      ACTIONS[n] = later(what);
    }
  }

  MirViews.define('later', {
    start(ctx) { app = ctx; ({ S, RT, own, put } = ctx); },
    render: {
      case: () => (RT.kbOK() ? laterHTML('案例题', '案例题视图') : emptyHTML('学习资料未加载', '缺少 kb.js，请重新构建应用。')),
      learn: () => laterHTML('学习', '学习资料视图'),
      exam: () => laterHTML('模拟考卷', '模拟考卷'),
    },
    crumbs: {
      case: () => ['案例题', ''],
      learn: () => ['学习', ''],
      exam: () => {
        const papers = own(S.exam, app.subjectId());
        return ['模拟考卷', (Array.isArray(papers) ? papers.length : 0) + ' 份考卷 · 可导出 PDF / Word'];
      },
    },
    // The learning view always opens on its knowledge graph.
    beforeRender() { if (S.tab === 'learn') S.learn = 'kg'; },
    actions: ACTIONS,
  });
})();
