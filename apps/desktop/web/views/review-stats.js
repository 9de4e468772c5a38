// Adds: none
// Needs: MirUI, MirViews
/* Review and statistics: the questions due today with the week ahead, and the learning figures
 * of the current subject. */
(function () {
  'use strict';

  const { esc, emptyHTML } = window.MirUI;
  const WEEKDAYS = ['日', '一', '二', '三', '四', '五', '六'];

  let app, S, RT, SRS;
  const pct = (a, b) => app.pct(a, b);

  const DAY_EMPTY = (n) => Array.from({ length: n }, () => ({ key: '', count: 0 }));

  function weekdayOf(key) {
    const [y, m, d] = key.split('-').map(Number);
    return WEEKDAYS[new Date(y, m - 1, d).getDay()];
  }

  const figHTML = (label, value, note) => '<div class="fig"><span class="fig-l">' + label + '</span><b class="fig-v">' +
    value + '</b><span class="fig-n">' + note + '</span></div>';

  function reviewHTML() {
    if (!RT.Q.length) {
      return '<div class="list-head"><div><h2>今日复习</h2><p>本科目还没有练习题。</p></div></div>' +
        emptyHTML('暂无复习内容', '先在“选择题”里作答，答过的题会自动排进复习计划。');
    }
    const now = Date.now();
    const ids = app.allIds();
    const sum = SRS ? SRS.summary(S.srs, ids, now) : { due: 0, later: 0, mastered: 0, planned: 0, total: ids.length };
    const days = SRS ? SRS.upcoming(S.srs, ids, 7, now) : [];
    const max = Math.max(1, ...days.map((d) => d.count));
    const line = sum.due ? '先复习到期的题，答对后间隔会逐步拉长；答错回到当天重来。'
      : (sum.planned ? '今天没有到期的题，休息一下，或去错题本再看看。' : '还没有复习计划，作答后会自动排期。');
    let html = '<div class="rv-hero"><span class="kicker">间隔重复 · 今天</span><div class="rv-due"><b>' + sum.due + '</b><span>道题到期</span></div>' +
      '<p>' + line + '</p><button class="btn pri" type="button" data-act="review-start"' + (sum.due ? '' : ' disabled') + '>开始复习</button></div>';
    html += '<div class="figs">' + figHTML('今日到期', sum.due, '含之前遗漏的题') + figHTML('已排期', sum.planned, '共 ' + sum.total + ' 题') +
      figHTML('已掌握', sum.mastered, '连续答对 5 次以上') + figHTML('待复习', sum.later, '已排到未来') + '</div>';
    if (days.length) {
      html += '<div class="panel"><div class="panel-h"><b>未来 7 天</b><span>每天到期的题量</span></div><div class="rv-days">';
      days.forEach((d, i) => {
        const label = i === 0 ? '今天' : (i === 1 ? '明天' : '周' + weekdayOf(d.key));
        const w = d.count ? Math.max(3, (d.count / max) * 100) : 0;
        html += '<div class="rv-day"><span class="rv-dl">' + label + ' · ' + d.key.slice(5).replace('-', '/') + '</span>' +
          '<span class="rv-bar"><i style="width:' + w + '%"></i></span><span class="rv-dc">' + d.count + ' 题</span></div>';
      });
      html += '</div></div>';
    }
    html += '<div class="panel"><div class="panel-h"><b>复习节奏</b><span>答对升一档，答错回当天</span></div>' +
      '<p class="rv-gaps">间隔依次为 0 · 1 · 2 · 4 · 7 · 15 · 30 · 90 天；连续答对 5 次以上视为已掌握。</p></div>';
    return html;
  }

  function statsHTML() {
    const now = Date.now();
    const st = app.stats();
    const ids = app.allIds();
    const sum = SRS ? SRS.summary(S.srs, ids, now) : { due: 0, later: 0, mastered: 0, planned: 0, total: ids.length };
    const streak = SRS ? SRS.streak(S.ts.ans, now) : 0;
    const days = SRS ? SRS.activity(S.ts.ans, 7, now) : DAY_EMPTY(0);
    let html = '<div class="list-head"><div><h2>学习统计</h2><p>' + esc(app.subjectName()) + ' · 做题、复习与掌握情况都在这里。</p></div></div>';
    html += '<div class="figs">' +
      figHTML('已答题目', st.done, '共 ' + st.total + ' 题 · 覆盖率 ' + pct(st.done, st.total) + '%') +
      figHTML('正确率', st.acc == null ? '--' : st.acc + '%', '答对 ' + st.right + ' 题') +
      figHTML('错题', st.wrong, '答对后自动移出') +
      figHTML('连续学习', streak, '天 · 今日复习 ' + sum.due + ' 题') + '</div>';
    if (days.length) {
      const max = Math.max(1, ...days.map((d) => d.count));
      html += '<div class="panel"><div class="panel-h"><b>最近 7 天</b><span>按最后一次作答时间统计</span></div><div class="act-cols">';
      for (const d of days) {
        const h = d.count ? Math.max(4, (d.count / max) * 100) : 0;
        html += '<div class="act-col"><span class="act-bar"><i style="height:' + h + '%"></i></span><span class="act-d">' +
          weekdayOf(d.key) + '</span><span class="act-n">' + d.count + '</span></div>';
      }
      html += '</div></div>';
    }
    const rows = [];
    RT.CH.forEach((c, ci) => {
      const qs = (RT.secQs[ci] || []).flat();
      if (!qs.length) return;
      const done = qs.filter(app.isAnswered).length;
      const right = qs.filter(app.isRight).length;
      const name = esc(c && c.name);
      rows.push('<div class="mst-row"><span class="mst-name" title="' + name + '">' + name + '</span><span class="mst-bar"><i style="width:' +
        pct(done, qs.length) + '%"></i></span><span class="mst-n">' + done + '/' + qs.length + ' · ' + (done ? pct(right, done) + '%' : '--') + '</span></div>');
    });
    if (rows.length) {
      html += '<div class="panel"><div class="panel-h"><b>章节掌握</b><span>完成度 · 正确率</span></div><div class="mst">' + rows.join('') + '</div></div>';
    }
    html += '<div class="panel"><div class="panel-h"><b>复习计划</b><span>到期 ' + sum.due + ' · 已排期 ' + sum.planned + ' · 已掌握 ' + sum.mastered + '</span></div></div>';
    return html;
  }

  MirViews.define('review-stats', {
    uses: ['allIds', 'dueCount', 'isAnswered', 'isRight', 'openFocus', 'pct', 'RT', 'S', 'SRS', 'stats',
      'subjectName'],
    start(ctx) { app = ctx; ({ S, RT, SRS } = ctx); },
    render: {
      review: () => reviewHTML(),
      stats: () => statsHTML(),
    },
    crumbs: {
      review: () => { const n = app.dueCount(); return ['今日复习', n ? n + ' 题到期' : '暂无到期']; },
      stats: () => { const st = app.stats(); return ['学习统计', '共 ' + st.total + ' 题 · 正确率 ' + (st.acc == null ? '--' : st.acc) + '%']; },
    },
    actions: {
      'review-start': () => app.openFocus('review'),
    },
    figHTML, weekdayOf,
  });
})();
