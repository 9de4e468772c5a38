// Adds: MirPlan
// Needs: MirUtil, MirQuestion
/* MirPlan: the study plan's pure part: the prompt for the model, the check of its answer against
 * the real dates and chapter names, local calendar arithmetic and the progress estimate. */
(function (root) {
  'use strict';

  const QUESTION = root.MirQuestion;

  const GOALS = Object.freeze(['过一遍', '掌握', '冲刺']);
  const MIN_QUOTA = 5;
  const MAX_QUOTA = 200;
  const DAY_MS = 86400000;
  const DATE = /^\d{4}-\d{2}-\d{2}$/;

  const { isRecord } = root.MirUtil;
  const pad2 = (n) => String(n).padStart(2, '0');
  const keyOf = (d) => d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
  const clampQuota = (n) => Math.max(MIN_QUOTA, Math.min(MAX_QUOTA, n));

  function dayKey(ts) {
    return keyOf(new Date(ts == null ? Date.now() : ts));
  }

  // Local midnight of a "YYYY-MM-DD" key.
  function midnight(key) {
    const [y, m, d] = String(key).split('-').map(Number);
    return new Date(y, m - 1, d);
  }

  // Calendar arithmetic on the date parts, so a daylight-saving change moves no day.
  function dayShift(key, n) {
    const d = midnight(key);
    d.setDate(d.getDate() + Number(n || 0));
    return keyOf(d);
  }

  const daysBetween = (a, b) => Math.round((midnight(b).getTime() - midnight(a).getTime()) / DAY_MS);

  function buildPrompt(o) {
    const p = o || {};
    const chapters = Array.isArray(p.chapters) ? p.chapters : [];
    const lines = chapters.map((c, i) => (i + 1) + '. ' + c.name + '（' + c.total + ' 题' +
      (c.acc == null ? '' : '，当前正确率 ' + c.acc + '%') + '）');
    const system = [
      '你是备考计划助手。根据给定的学科、章节和考试日期，把复习任务分配到每一天。要求：',
      '1. 只输出 JSON，不要代码块，不要解释，结构为 {"days":[{"date":"YYYY-MM-DD","chapters":["章名"],"questions":30,"focus":"当天重点"}]}；',
      '2. date 从今天排到考试前一天，每天一条；',
      '3. chapters 只能从给定的章节名里选；',
      '4. questions 是当天计划做题数，在 ' + MIN_QUOTA + '~' + MAX_QUOTA + ' 之间；',
      '5. 不要安排已经过去的日期；',
      '6. 考试前至少留一天做整体回顾。',
    ].join('\n');
    const user = [
      '学科：' + (p.subject || '未命名'),
      '今天：' + p.start,
      '考试日期：' + p.examDate,
      '每天可投入：' + (p.dailyMinutes || 60) + ' 分钟',
      '目标：' + (p.goal || '掌握'),
      '章节列表：',
      lines.length ? lines.join('\n') : '（无章节）',
    ];
    if (p.note) user.push('补充要求：' + p.note);
    return { system, user: user.join('\n') };
  }

  // The model's answer as JSON: fences stripped, the outermost {...}; null when there is none.
  function parseJSON(text) {
    const t = String(text == null ? '' : text).replace(/^\s*```(?:json)?/i, '').replace(/```\s*$/, '').trim();
    const a = t.indexOf('{');
    const b = t.lastIndexOf('}');
    if (a < 0 || b < a) return null;
    return root.MirUtil.parseJSON(t.slice(a, b + 1), null);
  }

  // Index of the chapter a model's name means: equal first, else the first containing or contained.
  function matchChapter(name, chNames) {
    const n = String(name == null ? '' : name).trim();
    if (!n) return -1;
    const eq = chNames.indexOf(n);
    if (eq >= 0) return eq;
    return chNames.findIndex((c) => typeof c === 'string' && c !== '' && (c.includes(n) || n.includes(c)));
  }

  function validate(raw, o) {
    const data = Array.isArray(raw) ? { days: raw } : raw;
    if (!isRecord(data) || !Array.isArray(data.days)) return { ok: false, reason: 'AI 返回的内容里没有每日计划' };
    const start = String(o && o.start || '');
    const exam = String(o && o.exam || '');
    if (!DATE.test(start) || !DATE.test(exam)) return { ok: false, reason: '考试日期或起始日期不合法' };
    if (exam < start) return { ok: false, reason: '考试日期不能早于今天' };
    const chNames = Array.isArray(o.chNames) ? o.chNames : [];
    const seen = new Set();
    const days = [];
    for (const e of data.days) {
      if (!isRecord(e)) continue;
      const d = typeof e.date === 'string' ? e.date.trim() : '';
      if (!DATE.test(d) || d < start || d > exam || seen.has(d)) continue;
      const names = Array.isArray(e.chapters) ? e.chapters : (e.chapters == null ? [] : [e.chapters]);
      const ch = [];
      for (const n of names) {
        const i = matchChapter(n, chNames);
        if (i >= 0 && !ch.includes(i)) ch.push(i);
      }
      if (!ch.length) continue;
      seen.add(d);
      let quota = Math.round(Number(e.questions));
      if (!Number.isFinite(quota) || quota === 0) quota = 20;
      const focus = String(e.focus == null ? '' : e.focus).replace(/\s+/g, ' ').trim().slice(0, 60);
      days.push({ d, ch, quota: clampQuota(quota), focus, skip: 0 });
    }
    days.sort((a, b) => (a.d < b.d ? -1 : a.d > b.d ? 1 : 0));
    if (!days.length) return { ok: false, reason: 'AI 未返回可用的每日计划（日期或章节不匹配）' };
    return { ok: true, days };
  }

  // byId: question id → question (positional [id, chapter, …]); answers in S.ans.
  function progressOf(plan, S, byId, now) {
    const days = plan && Array.isArray(plan.days) ? plan.days : [];
    const ans = S && S.ans ? S.ans : {};
    const per = new Map();
    for (const q of Object.values(byId || {})) {
      if (!Array.isArray(q)) continue;
      const c = per.get(QUESTION.chapter(q)) || { total: 0, done: 0 };
      c.total++;
      if (Object.prototype.hasOwnProperty.call(ans, QUESTION.key(q)) && ans[QUESTION.key(q)] != null) c.done++;
      per.set(QUESTION.chapter(q), c);
    }
    const today = dayKey(now);
    const r = { totalQuota: 0, doneQuota: 0, doneDays: 0, totalDays: days.length, today: null };
    for (const day of days) {
      r.totalQuota += day.quota;
      const done = Math.min(day.quota, (day.ch || []).reduce((s, ci) => s + ((per.get(ci) || {}).done || 0), 0));
      r.doneQuota += done;
      if (done >= day.quota && !day.skip) r.doneDays++;
      if (day.d === today) r.today = day;
    }
    return r;
  }

  root.MirPlan = Object.freeze({
    GOALS, MIN_QUOTA, MAX_QUOTA, dayKey, dayShift, daysBetween, buildPrompt, parseJSON, validate, progressOf, clampQuota,
  });
})(typeof window !== 'undefined' ? window : globalThis);
