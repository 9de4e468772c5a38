// Adds: none
// Needs: MirUI, MirViews
/* The wrong-answer book and the favourites: their lists, and review of either in the player. */
(function () {
  'use strict';

  const { emptyHTML } = window.MirUI;

  let app;

  function listHTML(kind) {
    const MAX_ROWS = app.MAX_ROWS;
    const ids = kind === 'wrong' ? app.wrongIds() : app.favIds();
    const title = kind === 'wrong' ? '错题本' : '我的收藏';
    const desc = kind === 'wrong' ? '答错的题会自动收进来，答对后自动移出。' : '标记收藏的题目会保存在本机，方便随时回看。';
    let html = '<div class="list-head"><div><h2>' + title + '</h2><p>' + desc + '</p></div>' +
      (ids.length ? '<button class="btn sm pri" type="button" data-act="start" data-kind="' + kind + '">开始复习</button>' : '') + '</div>';
    if (!ids.length) {
      return html + (kind === 'wrong' ? emptyHTML('暂无错题', '做错的题目会自动记录，答对后从错题本移除。')
        : emptyHTML('还没有收藏', '在题目右上角点星标即可收藏本题。'));
    }
    if (ids.length > MAX_ROWS) html += '<p class="list-cap">共 <b>' + ids.length + '</b> 题，仅显示前 ' + MAX_ROWS + ' 题</p>';
    return html + app.rowsHTML(ids.slice(0, MAX_ROWS), kind);
  }

  MirViews.define('wrong-favourites', {
    uses: ['favIds', 'MAX_ROWS', 'openFocus', 'rowsHTML', 'wrongIds'],
    start(ctx) { app = ctx; },
    render: {
      wrong: () => listHTML('wrong'),
      fav: () => listHTML('fav'),
    },
    crumbs: {
      wrong: () => ['错题本', app.wrongIds().length + ' 题'],
      fav: () => ['我的收藏', app.favIds().length + ' 题'],
    },
    actions: {
      start: (el) => app.openFocus(el.dataset.kind),
    },
  });
})();
