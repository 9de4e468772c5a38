// Adds: none
// Needs: MirUI, MirNet, MirPlan, MirViews
/* The study plan tab: the form that asks DeepSeek for a schedule up to the exam, the checked plan
 * per subject (S.plan), today's task, the day list with start, skip and quota steps, and the
 * progress estimate. The pure part is MirPlan (core/plan.js). */
(function () {
  'use strict';

  const { esc, emptyHTML } = window.MirUI;
  const CLEAR_CONFIRM_MS = 3000;
  const ATTEMPTS = 2;
  const MINUTES = [30, 60, 90, 120];

  // Core modules are looked up at start, after every script has loaded.
  let app, $, S, RT, SRS, NET, PLAN;
  let clearAt = 0;

  const rs = () => MirViews.get('review-stats');

  function planOf() {
    const p = app.own(S.plan, app.subjectId());
    return p && Array.isArray(p.days) && p.days.length ? p : null;
  }

  const dayOf = (key) => { const p = planOf(); return p ? p.days.find((d) => d.d === key) || null : null; };
  const chNames = (day) => (day.ch || []).map((ci) => app.chName(ci)).filter(Boolean).join('、') || '—';

  function planWeekday(key) { return '周' + rs().weekdayOf(key); }

  function dueToday() {
    if (!SRS) return 0;
    return SRS.summary(S.srs, app.allIds(), Date.now()).due || 0;
  }

  function dayRowHTML(day, today) {
    const [, m, d] = day.d.split('-');
    const state = day.skip ? ' · 已跳过' : day.d < today ? ' · 已过期' : day.d === today ? ' · 今天' : '';
    const cls = 'plan-day' + (day.d === today ? ' today' : '') + (day.skip ? ' skip' : '');
    const k = esc(day.d);
    return '<div class="' + cls + '"><div class="pd-date"><b>' + m + '/' + d + '</b><span>' + planWeekday(day.d) + '</span></div>' +
      '<div class="pd-main"><b>' + esc(chNames(day)) + '</b><span>' + day.quota + ' 题' +
        (day.focus ? '<span class="ai-b"> · ' + esc(day.focus) + '</span>' : '') + state + '</span></div>' +
      '<div class="pd-acts"><button class="btn sm" type="button" data-act="plan-start" data-d="' + k + '">开始</button>' +
      '<button class="btn sm ghost" type="button" data-act="plan-quota" data-d="' + k + '" data-step="10" aria-label="增加题量" title="增加题量">＋</button>' +
      '<button class="btn sm ghost" type="button" data-act="plan-quota" data-d="' + k + '" data-step="-10" aria-label="减少题量" title="减少题量">－</button>' +
      '<button class="btn sm ghost" type="button" data-act="plan-skip" data-d="' + k + '">' + (day.skip ? '恢复' : '跳过') + '</button></div></div>';
  }

  function planHTML() {
    const name = esc(app.subjectName());
    const plan = planOf();
    if (!plan || !PLAN) {
      return '<div class="list-head"><div><h2>学习计划</h2><p>' + name + ' · 按考试日期把章节和题量排到每一天。</p></div></div>' +
        emptyHTML('还没有学习计划', '填写考试日期和每天可投入的时间，AI 会生成到每天的章节与题量。') +
        '<div class="plan-cta"><button class="btn pri" type="button" data-act="plan-new">制定学习计划</button></div>';
    }
    const now = Date.now();
    const today = PLAN.dayKey(now);
    const pr = PLAN.progressOf(plan, S, RT.byId, now);
    const due = dueToday();
    const fig = rs().figHTML;
    let html = '<div class="list-head"><div><h2>学习计划</h2><p>' + name + ' · 考试 ' + esc(plan.examDate) + ' · 每天 ' +
      esc(plan.dailyMinutes) + ' 分钟</p></div><div class="form-row">' +
      '<button class="btn" type="button" data-act="plan-new">重新生成</button>' +
      '<button class="btn ghost" type="button" data-act="plan-clear">清空</button></div></div>';
    html += '<div class="figs">' +
      fig('距考试', Math.max(0, PLAN.daysBetween(today, plan.examDate)), '天 · 目标' + esc(plan.goal)) +
      fig('计划天数', pr.totalDays, '已完成 ' + pr.doneDays + ' 天') +
      fig('计划题量', pr.doneQuota + '/' + pr.totalQuota, '按章节完成度估算') +
      fig('今天到期复习', due, '间隔重复') + '</div>';
    const t = pr.today;
    html += t
      ? '<div class="panel plan-today"><div class="panel-h"><b>今日任务</b><span>' + t.quota + ' 题' + (due ? ' · 复习 ' + due + ' 题' : '') + '</span></div>' +
        '<p class="pt-ch">' + esc(chNames(t)) + '</p>' +
        (t.focus ? '<p class="pt-focus ai-b">' + esc(t.focus) + '</p>' : '<p class="pt-focus">按计划完成今天的章节练习。</p>') +
        '<button class="btn pri" type="button" data-act="plan-start" data-d="' + esc(t.d) + '">开始学习</button></div>'
      : '<div class="panel plan-today"><div class="panel-h"><b>今天没有安排</b><span>休息一下，或去复习页看看</span></div></div>';
    html += '<div class="panel"><div class="panel-h"><b>每日安排</b><span>' + pr.totalDays + ' 天</span></div><div class="plan-days">' +
      plan.days.map((d) => dayRowHTML(d, today)).join('') + '</div></div>';
    return html;
  }

  function planFormHTML() {
    const today = PLAN.dayKey();
    const mins = MINUTES.map((m) => '<option value="' + m + '"' + (m === 60 ? ' selected' : '') + '>' + m + ' 分钟</option>').join('');
    const goals = PLAN.GOALS.map((g) => '<option value="' + g + '"' + (g === '掌握' ? ' selected' : '') + '>' + g + '</option>').join('');
    return '<div class="form">' +
      '<label class="fld"><span>考试日期</span><input id="plDate" type="date" value="' + PLAN.dayShift(today, 60) + '" min="' + PLAN.dayShift(today, 1) + '"></label>' +
      '<label class="fld"><span>每天可投入</span><select id="plMin">' + mins + '</select></label>' +
      '<label class="fld"><span>目标</span><select id="plGoal">' + goals + '</select></label>' +
      '<label class="fld"><span>补充要求（可选）</span><textarea id="plNote" rows="2" placeholder="例如：工作日只能晚上学，周末可以多做一些"></textarea></label>' +
      '<p class="exp-note cfg-warn" id="planErr" hidden></p>' +
      '<div class="form-row"><button class="btn pri" type="button" data-act="plan-save">生成计划</button>' +
      '<button class="btn" type="button" data-act="edit-close">取消</button></div>' +
      '<p class="exp-note">计划只保存在本机，可随时重新生成或清空。</p></div>';
  }

  function planOpen() {
    if (!PLAN) return;
    if (!app.subjectId()) { app.toast('请先选择学科'); return; }
    app.openSheet(planOf() ? '重新制定学习计划' : '制定学习计划', planFormHTML(), 'plannew');
  }

  function planErr(msg) {
    const el = $('#planErr');
    if (!el) return;
    el.textContent = msg;
    el.hidden = !msg;
  }

  function mkChat(system, user) {
    return NET.chat({
      config: S.ai, messages: [{ role: 'system', content: system }, { role: 'user', content: user }],
      maxTokens: 4000, temperature: 0.4, timeout: 150000, allowEmpty: true, mapHttp: false,
      httpErrorPrefix: '调用 DeepSeek 失败', networkError: '调用 DeepSeek 失败：网络不可用或请求超时，请稍后重试',
    });
  }

  function chapterRows() {
    const rows = [];
    RT.CH.forEach((c, ci) => {
      const qs = (RT.secQs[ci] || []).flat();
      if (!qs.length) return;
      const answered = qs.filter((q) => app.isAnswered(q));
      const right = answered.filter((q) => app.isRight(q)).length;
      rows.push({ ci, name: app.chName(ci), total: qs.length, acc: answered.length ? Math.round((right / answered.length) * 100) : null });
    });
    return rows;
  }

  async function planGenerate() {
    if (!PLAN) return;
    const sid = app.subjectId();
    if (!sid) { app.toast('请先选择学科'); return; }
    const examDate = ($('#plDate') ? $('#plDate').value : '').trim();
    const mins = Number($('#plMin') ? $('#plMin').value : NaN);
    const dailyMinutes = Number.isFinite(mins) && mins > 0 ? mins : 60;
    const goal = ($('#plGoal') && $('#plGoal').value) || '掌握';
    const note = ($('#plNote') ? $('#plNote').value : '').trim();
    const start = PLAN.dayKey();
    if (!/^\d{4}-\d{2}-\d{2}$/.test(examDate)) { planErr('请选择考试日期'); return; }
    if (PLAN.daysBetween(start, examDate) < 1) { planErr('考试日期至少要在明天之后'); return; }
    if (!NET.normalizeConfig(S.ai).key) { planErr('请先在「AI 设置」里填写 DeepSeek API Key'); return; }
    const chapters = chapterRows();
    if (!chapters.length) { planErr('当前学科还没有题目，无法制定计划'); return; }
    planErr('');
    const btn = $('[data-act="plan-save"]');
    if (btn) { btn.disabled = true; btn.textContent = '生成中…'; }
    // Chapter names in bank order, so that an index found by name is the bank's index.
    const names = RT.CH.map((c, ci) => app.chName(ci));
    let reason = '';
    for (let i = 0; i < ATTEMPTS; i++) {
      const p = PLAN.buildPrompt({ subject: app.subjectName(), chapters, examDate, dailyMinutes, goal, note, start });
      try {
        const answer = await mkChat(p.system, p.user);
        const v = PLAN.validate(PLAN.parseJSON(answer), { chNames: names, start, exam: examDate });
        if (!v.ok) { reason = v.reason; continue; }
        const plan = { examDate, dailyMinutes, goal, days: v.days, at: Date.now() };
        app.closeSheet();
        app.change.keepPlan(sid, plan);
        app.toast('学习计划已生成');
        return;
      } catch (e) {
        reason = (e && e.message) || '';
      }
    }
    if (btn) { btn.disabled = false; btn.textContent = '生成计划'; }
    planErr((reason || '生成失败') + '；可缩短备考周期后重试');
  }

  function planClear() {
    const now = Date.now();
    if (!clearAt || now - clearAt > CLEAR_CONFIRM_MS) {
      clearAt = now;
      app.toast('再点一次「清空」确认删除计划');
      return;
    }
    clearAt = 0;
    app.change.clearPlan(app.subjectId());
    app.toast('学习计划已清空');
  }

  function planStart(key) {
    const day = dayOf(key);
    if (!day || !day.ch || !day.ch.length) { app.toast('这天没有安排章节'); return; }
    app.change.openSection(day.ch[0], 0, 0, false);
  }

  function planEditDay(key, fn) {
    const day = dayOf(key);
    if (!day) return;
    app.change.changePlanDay(day, fn);
  }

  const planToggleSkip = (key) => planEditDay(key, (d) => { d.skip = d.skip ? 0 : 1; });

  function planQuota(key, step) {
    const n = Number(step);
    if (!n) return;
    planEditDay(key, (d) => { d.quota = PLAN.clampQuota(d.quota + n); });
  }

  MirViews.define('plan', {
    uses: ['$', 'allIds', 'change', 'chName', 'closeSheet', 'isAnswered', 'isRight', 'openSheet', 'own',
      'RT', 'S', 'SRS', 'subjectId', 'subjectName', 'toast'],
    start(ctx) {
      app = ctx;
      ({ $, S, RT, SRS } = ctx);
      NET = window.MirNet;
      PLAN = window.MirPlan || null;
    },
    render: { plan: () => planHTML() },
    crumbs: {
      plan: () => {
        const p = planOf();
        return ['学习计划', p ? '考试 ' + p.examDate + ' · 每天 ' + p.dailyMinutes + ' 分钟' : app.subjectName() + ' · 按考试日期排每日任务'];
      },
    },
    actions: {
      'plan-new': () => planOpen(),
      'plan-save': () => planGenerate(),
      'plan-clear': () => planClear(),
      'plan-start': (el) => planStart(el.dataset.d || ''),
      'plan-skip': (el) => planToggleSkip(el.dataset.d || ''),
      'plan-quota': (el) => planQuota(el.dataset.d || '', el.dataset.step),
    },
    planOf, planHTML, planFormHTML, planOpen, planGenerate, planClear, planStart, planEditDay, planToggleSkip, planQuota, planWeekday,
  });
})();
