// Adds: none
// Needs: MirUI, MirViews
/* The learning material of the current subject: the knowledge map on the learning tab, the case
 * cards on the case tab and the past-exam topic map, plus the material counts the subject wizard
 * shows. Every text block carries a highlight key (ui/highlighter.js paints it) and areas and
 * cases carry note and mark keys. Material is outside content: names are escaped, diagrams go
 * through MirUI.safeSVG and colours must read as colours before they reach a style. */
(function () {
  'use strict';

  const UI = window.MirUI;
  const { esc, mdInline, mdRich, emptyHTML } = UI;

  const CASE_TABS = [['pred', '★ 10月预测'], ['fill', '★ 图解填空'], ['ai', 'AI 基础与辨析'], ['iot', '物联网与边缘计算']];
  const SPECIAL = CASE_TABS.map(([k]) => k);
  const CHAPTER_CASE_PREFIX = 'chapter:';
  const chapterCatOther = CHAPTER_CASE_PREFIX + 'other';
  const GREY = '#868e96';
  const BLUE = '#4263eb';
  const MAX_STARS = 5;

  let app, S, RT, KB, own;

  const text = (v) => (v == null ? '' : String(v));
  const list = (v) => (Array.isArray(v) ? v : []);
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const mine = (x, sid) => !!x && (!x.sid || x.sid === sid);

  // ---- colours ------------------------------------------------------------------------------

  // A colour as CSS writes one: #rgb, #rgba, #rrggbb, #rrggbbaa, rgb()/rgba()/hsl()/hsla() of
  // numbers, or a plain colour name. Anything else could close the style and add its own.
  const HEX = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
  const FUNC = /^(?:rgb|hsl)a?\(\s*[-+]?[\d.]+(?:deg|%)?(?:\s*[,\s/]\s*[-+]?[\d.]+%?){2,3}\s*\)$/i;
  const NAME = /^[a-z]{3,24}$/i;

  function safeColor(v, fallback) {
    const c = text(v).trim();
    return HEX.test(c) || FUNC.test(c) || NAME.test(c) ? c : fallback;
  }

  // ---- lookups over the merged material --------------------------------------------------------

  const cases = () => (KB && KB.cases && typeof KB.cases === 'object' ? KB.cases : {});
  const plateLists = () => { const p = cases().plate; return p && typeof p === 'object' ? p : {}; };
  const kgOf = (id) => { const n = own(KB && KB.kg, id); return n && typeof n === 'object' ? n : null; };
  const plateOf = (id, sid) => RT.platesFor(sid).find((p) => p.id === id) || null;
  const areaColor = (p, fallback) => safeColor(p && p.color, fallback);

  // ---- which chapter an area case belongs to -----------------------------------------------------

  const KEY_DROP = /[\s,，、·:：;；()（）[\]【】\-—_/]/g;
  const textKey = (s) => text(s).replace(KEY_DROP, '').toLowerCase();

  // Topic weight: the count, or 1 when it is zero or no number.
  const weight = (n) => (typeof n === 'number' && Number.isFinite(n) && n !== 0 ? n : 1);

  function topicScore(chapter, hay) {
    let score = 0;
    for (const kp of list(chapter && chapter.kps)) {
      const key = textKey(Array.isArray(kp) ? kp[0] : '');
      if (key.length > 1 && hay.includes(key)) score += Math.min(6, key.length) * weight(Array.isArray(kp) ? kp[1] : 0);
    }
    return score;
  }

  // The chapter a case names; else the best-scoring chapter of its area's pool (all chapters when
  // the area has none); else the area's first chapter; else -1.
  function chapterOfCase(c, pid, chapters) {
    const named = text(c.ch);
    if (named) {
      for (let i = chapters.length - 1; i >= 0; i--) if (chapters[i] && chapters[i].name === named) return i;
    }
    const ofArea = chapters.map((ch, i) => (ch && ch.plate === pid ? i : -1)).filter((i) => i >= 0);
    const pool = ofArea.length ? ofArea : chapters.map((_, i) => i);
    const hay = textKey(text(c.q) + ' ' + text(c.a) + ' ' + text(c.k));
    let best = -1;
    let bestScore = 0;
    for (const i of pool) {
      const score = topicScore(chapters[i], hay);
      if (score > bestScore) { best = i; bestScore = score; }
    }
    if (best >= 0) return best;
    return ofArea.length ? ofArea[0] : -1;
  }

  function chapterCasesFor(sid) {
    const chapters = RT.chaptersFor(sid);
    const entries = [];
    const lists = plateLists();
    for (const pid of Object.keys(lists)) {
      list(lists[pid]).forEach((c, i) => {
        if (!mine(c, sid)) return;
        entries.push({ c, cid: pid + ':' + i, pid, ci: chapterOfCase(c, pid, chapters) });
      });
    }
    return { chapters, entries };
  }

  function chapterCaseCats(sid) {
    const { chapters, entries } = chapterCasesFor(sid);
    if (!chapters.length || !entries.length) return [];
    const out = [];
    chapters.forEach((ch, i) => {
      if (entries.some((e) => e.ci === i)) out.push([CHAPTER_CASE_PREFIX + i, text(ch && ch.name)]);
    });
    if (entries.some((e) => e.ci < 0)) out.push([chapterCatOther, '其它案例']);
    return out;
  }

  const specialCases = (key, sid) => list(cases()[key]).filter((c) => mine(c, sid));
  const areaHasCase = (id, sid) => list(own(plateLists(), id)).some((c) => mine(c, sid));

  function caseCatsFor(sid) {
    const chapterCats = chapterCaseCats(sid);
    const special = CASE_TABS.filter(([k]) => specialCases(k, sid).length > 0).map(([k, label]) => [k, label]);
    if (chapterCats.length) return chapterCats.concat(special);
    if (special.length) return special;
    return RT.platesFor(sid).filter((p) => !p.noCase && areaHasCase(p.id, sid)).map((p) => [p.id, text(p.name)]);
  }

  // ---- the cards of a category ---------------------------------------------------------------------

  const stars = (hot) => (num(hot) > 0 ? ' ' + '★'.repeat(Math.min(MAX_STARS, Math.floor(num(hot)))) : '');

  function specialCard(key, c, i) {
    const card = { id: key + ':' + i, q: c.q, a: c.a, k: c.k, svg: '', fig: '', group: '' };
    if (key === 'pred') {
      card.tag = '预测 ' + (i + 1) + (text(c.tag) ? ' · ' + text(c.tag) : '') + stars(c.hot);
      card.color = BLUE;
    } else if (key === 'fill') {
      card.tag = '填空 ' + (i + 1) + ' · ' + text(c.cat);
      card.color = '#7048e8';
      card.svg = c.svg; card.fig = c.fig;
    } else if (key === 'ai') {
      const lvl = text(c.lvl) || '进阶';
      card.tag = lvl + ' · ' + text(c.cat);
      card.color = lvl === '基础' ? '#0ca678' : GREY;
      card.group = lvl === '基础' ? '基础辨析' : '进阶实战';
    } else {
      const lvl = text(c.lvl) || '进阶';
      card.tag = lvl + ' · ' + text(c.cat);
      card.color = lvl === '必考' ? '#1098ad' : '#7048e8';
      card.group = lvl === '必考' ? '必考骨架' : '进阶实战';
    }
    return card;
  }

  const areaCard = (c, id, tag, color) => ({ id, tag, color, q: c.q, a: c.a, k: c.k, svg: c.svg, fig: c.fig, group: '' });

  function caseData(cat, sid = app.subjectId()) {
    const key = text(cat);
    if (SPECIAL.includes(key)) return specialCases(key, sid).map((c, i) => specialCard(key, c, i));
    if (key.startsWith(CHAPTER_CASE_PREFIX)) {
      const { chapters, entries } = chapterCasesFor(sid);
      const other = key === chapterCatOther;
      const ci = other ? -1 : Number(key.slice(CHAPTER_CASE_PREFIX.length));
      const name = other ? '其它案例' : text(chapters[ci] && chapters[ci].name);
      return entries.filter((e) => (other ? e.ci < 0 : e.ci === ci)).map((e, n) => areaCard(e.c, e.cid,
        '案例 ' + (n + 1) + ' · ' + name + (text(e.c.sec) ? ' · ' + text(e.c.sec) : ''), areaColor(plateOf(e.pid, sid), BLUE)));
    }
    const area = plateOf(key, sid);
    const out = [];
    list(own(plateLists(), key)).forEach((c, i) => {
      if (!mine(c, sid)) return;
      out.push(areaCard(c, key + ':' + i, '案例 ' + (out.length + 1) + ' · ' + text(area ? area.name : RT.pname(key)), areaColor(area, BLUE)));
    });
    return out;
  }

  // ---- counts ---------------------------------------------------------------------------------------

  function subjectStats(sid = app.subjectId()) {
    const plates = RT.platesFor(sid);
    let points = 0, figs = 0, caseCount = 0;
    for (const p of plates) {
      const node = kgOf(p.id);
      if (node) { points += list(node.points).length; if (text(node.diagram).trim()) figs++; }
      caseCount += list(own(plateLists(), p.id)).filter((c) => mine(c, sid)).length;
    }
    for (const k of SPECIAL) caseCount += specialCases(k, sid).length;
    const rk = { total: 0, chapters: 0, sections: 0, choice: 0, case: 0, essay: 0 };
    for (const ch of RT.chaptersFor(sid)) {
      rk.total += num(ch.total); rk.chapters++; rk.sections += num(ch.secs);
      rk.choice += num(ch.ch); rk.case += num(ch.ca); rk.essay += num(ch.es);
    }
    return { plates: plates.length, points, figs, cases: caseCount, cats: caseCatsFor(sid).length, rk };
  }

  // ---- pieces shared by the views ----------------------------------------------------------------

  const marked = (key) => !!own(S.marks, key);
  const noted = (key) => !!own(S.notes, key);

  // The note preview belongs to the notes view; without it the item simply has none.
  function notePreview(key) {
    const preview = MirViews.offer('notePreview');
    return preview ? preview(key) || '' : '';
  }

  function toolButtons(noteKey, noteTitle, edit) {
    return '<span class="kg-tools"><button class="icon-btn sm' + (marked(noteKey) ? ' active' : '') + '" type="button" data-act="mark" data-key="' +
      esc(noteKey) + '" title="标记重点" aria-label="标记重点">★</button>' +
      '<button class="icon-btn sm' + (noted(noteKey) ? ' active' : '') + '" type="button" data-act="note" data-key="' + esc(noteKey) +
      '" title="' + noteTitle + '" aria-label="' + noteTitle + '">✎</button>' +
      '<button class="icon-btn sm" type="button" data-act="ai" title="问 AI" aria-label="问 AI">AI</button>' + edit + '</span>';
  }

  const block = (tag, hk, cls, html) => '<' + tag + ' class="' + cls + '" data-hk="' + esc(hk) + '">' + html + '</' + tag + '>';
  const dot = (color) => '<i class="kg-dot" style="background:' + color + '"></i>';

  function figureHTML(svg, fig) {
    const markup = text(svg).trim();
    if (markup) {
      const clean = UI.safeSVG(markup);
      return clean ? '<div class="case-fig rich">' + clean + '</div>' : '';
    }
    const src = text(fig).trim();
    return src && UI.safeImageSrc(src) ? '<div class="case-fig rich"><img src="' + esc(src) + '" alt="" loading="lazy"></div>' : '';
  }

  // ---- the knowledge map ------------------------------------------------------------------------

  // The lead of an area (escaped); the area layout shows it even when empty.
  function leadHTML(node, prefix, always) {
    const lead = text(node && node.lead);
    return lead || always ? block('p', prefix + ':lead', 'kg-lead rich', esc(lead)) : '';
  }

  // The caption the agent writes under a diagram it drew is a fixed form around the area's name,
  // read as interface text (and translated); a note written by anyone else is content.
  const GENERATED_NOTE = /^.+ 的结构关系示意，共 \d+ 个要点。$/;

  // Points, diagram and exam points of an area; `always` keeps the two lists when empty.
  function areaBody(node, prefix, always) {
    let html = '';
    const points = list(node && node.points);
    if (points.length || always) {
      html += '<h4>知识点</h4><ul class="kg-points">' + points.map((t, i) => block('li', prefix + ':p:' + i, 'rich', mdRich(t))).join('') + '</ul>';
    }
    const diagram = text(node && node.diagram).trim();
    if (diagram) {
      html += '<h4>图解助记</h4><div class="kg-fig rich">' + UI.safeSVG(diagram) + '</div>';
      if (text(node.diagramNote)) html += block('p', prefix + ':fig', 'kg-fig-note' + (GENERATED_NOTE.test(text(node.diagramNote)) ? '' : ' rich'), esc(node.diagramNote));
    }
    const exam = list(node && node.exam);
    if (exam.length || always) {
      html += '<h4>高频考点</h4><ul class="kg-exam">' + exam.map((t, i) => block('li', prefix + ':e:' + i, 'rich', mdRich(t))).join('') + '</ul>';
    }
    return html;
  }

  const kpTags = (kps) => '<div class="kp-tags">' + kps.map((kp) => '<span class="kp">' + esc(kp[0]) + ' <b>' + num(kp[1]) + '</b></span>').join('') + '</div>';

  function chapterLayout(sid, plates, chapters) {
    if (!(Number.isInteger(S.kgCh) && S.kgCh >= 0 && S.kgCh < chapters.length)) app.change.correct('kgCh', 0);
    const ci = S.kgCh;
    const ch = chapters[ci] || {};
    const area = plates.find((p) => p.id === ch.plate) || plates[0] || null;
    if (area) app.change.correct('kg', area.id);
    const side = chapters.map((c, i) => {
      const p = plates.find((x) => x.id === c.plate);
      return '<button class="kg-item' + (i === ci ? ' on' : '') + '" type="button" data-act="kgch" data-i="' + i + '">' +
        dot(areaColor(p, GREY)) + '<span>' + esc(c.name) + '</span></button>';
    }).join('');
    const noteKey = area ? 'plate:' + area.id : 'kgch:' + ci;
    const prefix = area ? 'kg:' + area.id : 'kgch:' + ci;
    const edit = area ? '<button class="icon-btn sm" type="button" data-act="kb-edit" data-id="' + esc(area.id) + '" title="编辑所属板块" aria-label="编辑所属板块">编</button>' : '';
    let panel = '<div class="kg-head"><h3>' + esc(ch.name) + '</h3>' + toolButtons(noteKey, '写笔记', edit) + '</div>';
    panel += '<div class="kg-meta">' + (area ? '<span class="kg-tag" style="--c:' + areaColor(area, GREY) + '">所属板块 · ' + esc(area.name) + '</span>' : '') +
      '<span>第 ' + (ci + 1) + ' / ' + chapters.length + ' 章 · ' + num(ch.total) + ' 题</span></div>';
    const node = area ? kgOf(area.id) : null;
    panel += leadHTML(node, prefix, false);
    const kps = list(ch.kps).filter(Array.isArray);
    if (kps.length) panel += '<h4>本章高频考点</h4>' + kpTags(kps);
    if (node) panel += areaBody(node, prefix, false);
    panel += notePreview(noteKey);
    return '<div class="kg-layout"><nav class="kg-side" aria-label="章节">' + side + '</nav><div class="kg-panel">' + panel + '</div></div>';
  }

  function areaLayout(plates) {
    const area = plates.find((p) => p.id === S.kg) || plates[0];
    const side = plates.map((p) => '<button class="kg-item' + (p === area ? ' on' : '') + '" type="button" data-act="kg" data-id="' + esc(p.id) + '">' +
      dot(areaColor(p, GREY)) + '<span>' + esc(p.name) + '</span></button>').join('');
    const noteKey = 'plate:' + area.id;
    const edit = '<button class="icon-btn sm" type="button" data-act="kb-edit" data-id="' + esc(area.id) + '" title="编辑本板块" aria-label="编辑本板块">编</button>';
    const panel = '<div class="kg-head"><h3>' + esc(area.name) + '</h3>' + toolButtons(noteKey, '写笔记', edit) + '</div>' +
      leadHTML(kgOf(area.id), 'kg:' + area.id, true) + areaBody(kgOf(area.id), 'kg:' + area.id, true) + notePreview(noteKey);
    return '<div class="kg-layout"><nav class="kg-side" aria-label="知识板块">' + side + '</nav><div class="kg-panel">' + panel + '</div></div>';
  }

  function kgHTML() {
    const sid = app.subjectId();
    const plates = RT.platesFor(sid);
    const chapters = RT.chaptersFor(sid);
    if (!plates.length && !chapters.length) return emptyHTML('暂无知识图谱', '这份资料没有「## 知识图谱」区块。');
    return chapters.length ? chapterLayout(sid, plates, chapters) : areaLayout(plates);
  }

  // ---- the past-exam topic map ---------------------------------------------------------------------

  const RK_MODES = [['case', '案例考点分布'], ['ch', null], ['essay', '论文论题']];

  function barsHTML(rows) {
    if (!rows.length) return '<p class="muted">暂无案例数据。</p>';
    const top = Math.max(...rows.map((r) => r.n)) || 1;
    return rows.map((r) => '<div class="rk-bar"><span class="rk-name">' + esc(r.name) + '</span><span class="rk-track"><i style="width:' +
      Math.round((r.n / top) * 100) + '%"></i></span><b>' + r.n + '</b>' +
      (kgOf(r.id) ? '<button class="chip2" type="button" data-act="kg-jump" data-id="' + esc(r.id) + '">知识点</button>' : '') + '</div>').join('');
  }

  const topicTags = (pairs, div) => pairs.map(([t, n]) => '<span class="kp" style="font-size:' + Math.min(19, 12 + Math.round(n / div)) + 'px">' +
    esc(t) + ' <b>' + n + '</b></span>').join('');

  function rkCaseBody(sid, rk) {
    const plates = RT.platesFor(sid);
    const chapters = RT.chaptersFor(sid);
    let rows, tags, lines, heads;
    if (sid === 'sa-architect') {
      const cp = (KB.rk && KB.rk.casePlate) || {};
      rows = plates.map((p) => ({ id: p.id, name: text(p.name), n: num(own(cp, p.id)) })).filter((r) => r.n > 0);
      tags = list(KB.rk && KB.rk.caseTop).filter(Array.isArray).map((x) => [text(x[0]), num(x[1])]);
      const names = new Set(chapters.map((c) => c.name));
      lines = list(KB.rk && KB.rk.caseSecArr).filter((x) => Array.isArray(x) && names.has(x[0])).slice(0, 14).map((x) => [text(x[0]), num(x[1])]);
      heads = [rk.case + ' 道案例题都考什么板块', '案例题高频考点 Top ', 11];
    } else {
      rows = plates.map((p) => ({ id: p.id, name: text(p.name), n: list(own(plateLists(), p.id)).filter((c) => mine(c, sid)).length }))
        .filter((r) => r.n > 0);
      const sums = new Map();
      for (const ch of chapters) {
        for (const kp of list(ch.kps)) {
          if (!Array.isArray(kp)) continue;
          const t = text(kp[0]);
          sums.set(t, (sums.get(t) || 0) + num(kp[1]));
        }
      }
      tags = Array.from(sums).sort((a, b) => b[1] - a[1]).slice(0, 18);
      lines = chapters.filter((c) => num(c.ca) > 0).map((c) => [text(c.name), num(c.ca)]);
      heads = ['案例题都考什么板块', '高频考点 Top ', 4];
    }
    rows.sort((a, b) => b.n - a.n);
    return '<div class="panel"><h4>' + esc(heads[0]) + '</h4>' + barsHTML(rows) + '</div>' +
      '<div class="panel"><h4>' + heads[1] + tags.length + '</h4><div class="kp-tags">' + topicTags(tags, heads[2]) + '</div></div>' +
      '<div class="panel"><h4>案例题来源分布</h4>' + (lines.length ? lines.map(([n, c]) => '<p class="rk-line">' + esc(n) + ' ' + c + ' 道</p>').join('')
        : '<p class="muted">暂无案例数据。</p>') + '</div>';
  }

  const bare = (s) => text(s).replace(/[,，、\s]/g, '');

  function chapterMatches(ch, p) {
    if (ch.plate === p.id) return true;
    const name = bare(p.name);
    return list(ch.kps).some((kp) => Array.isArray(kp) && bare(kp[0]) === name);
  }

  function rkChapterBody(sid) {
    const plates = RT.platesFor(sid);
    const chapters = RT.chaptersFor(sid);
    const areas = plates.filter((p) => chapters.some((ch) => chapterMatches(ch, p)));
    if (!areas.some((p) => p.id === S.rkPlate)) app.change.correct('rkPlate', '');
    const area = areas.find((p) => p.id === S.rkPlate) || null;
    const shown = chapters.map((ch, i) => [ch, i]).filter(([ch]) => !area || chapterMatches(ch, area));
    const chips = '<div class="chips"><button class="chip' + (area ? '' : ' on') + '" type="button" data-act="rkplate" data-k="">全部</button>' +
      areas.map((p) => '<button class="chip' + (p === area ? ' on' : '') + '" type="button" data-act="rkplate" data-k="' + esc(p.id) + '">' + esc(p.name) + '</button>').join('') + '</div>';
    const total = shown.reduce((s, [ch]) => s + num(ch.total), 0);
    const blocks = shown.map(([ch, i]) => {
      const counts = [['选', ch.ch], ['案例', ch.ca], ['论文', ch.es]].filter(([, n]) => num(n) > 0).map(([l, n]) => '<span class="tag">' + l + ' ' + num(n) + '</span>').join('');
      return '<div class="rk-ch" data-hk="' + esc('rk:' + sid + ':ch:' + i) + '"><b>' + esc(ch.name) + '</b> <span class="tag">' + num(ch.total) + ' 题</span>' + counts +
        kpTags(list(ch.kps).filter(Array.isArray)) + '</div>';
    }).join('');
    return chips + '<p class="muted">共 ' + shown.length + ' 章 · ' + total + ' 题</p>' + blocks;
  }

  function essaysFor(sid) {
    const by = own(KB.meta && KB.meta.essayBy, sid);
    if (Array.isArray(by)) return by;
    if (sid === 'sa-architect' && KB.rk && Array.isArray(KB.rk.essays)) return KB.rk.essays;
    return [];
  }

  function rkEssayBody(sid) {
    const topics = essaysFor(sid);
    if (!topics.length) return emptyHTML('本学科暂无论文题', '当前学科还没有论文题数据。');
    return '<div class="panel"><h4>真题论文论题 ' + topics.length + ' 个</h4><ol class="rk-essays">' + topics.map((t, i) =>
      '<li><span class="rich" data-hk="' + esc('rk:' + sid + ':es:' + i) + '">' + esc(t) + '</span> <button class="chip2" type="button" data-act="essay-edit" data-i="' + i + '">编辑</button></li>').join('') + '</ol></div>';
  }

  function rkHTML() {
    const sid = app.subjectId();
    const rk = subjectStats(sid).rk;
    const mode = RK_MODES.some(([k]) => k === S.rkMode) ? S.rkMode : 'case';
    const noteKey = 'rk:' + mode;
    let html = '<div class="panel rk-head"><h3>真题考点地图</h3><p>' + rk.total + ' 题 · ' + rk.chapters + ' 章 ' + rk.sections + ' 节</p>' +
      '<div class="kp-tags"><span class="tag">选择 ' + rk.choice + '</span><span class="tag">案例 ' + rk.case + '</span><span class="tag">论文 ' + rk.essay + '</span></div></div>';
    html += '<div class="chips">' + RK_MODES.map(([k, label]) => '<button class="chip' + (k === mode ? ' on' : '') + '" type="button" data-act="rkmode" data-k="' + k + '">' +
      (label || rk.chapters + ' 章考点表') + '</button>').join('') +
      '<button class="chip' + (noted(noteKey) ? ' on' : '') + '" type="button" data-act="note" data-key="' + esc(noteKey) + '">' + (noted(noteKey) ? '笔记 ✓' : '写笔记') + '</button>' +
      '<button class="chip" type="button" data-act="ai">问 AI</button></div>' + notePreview(noteKey);
    if (mode === 'case') html += rkCaseBody(sid, rk);
    else if (mode === 'ch') html += rkChapterBody(sid);
    else html += rkEssayBody(sid);
    return '<div class="rk">' + html + '</div>';
  }

  // ---- the case tab -------------------------------------------------------------------------------

  function answerHTML(card, hk) {
    let html = '';
    if (text(card.k)) html += '<div class="case-memo"><b>速记（先记这些）</b>' + block('div', hk + ':k', 'case-k rich', mdInline(card.k)) + '</div>';
    return html + block('div', hk + ':a', 'case-a rich', mdInline(card.a));
  }

  function caseCardHTML(card, sid) {
    const open = !!own(S.caseOpen, card.id);
    const hk = 'case:' + sid + ':' + card.id;
    const noteKey = 'case:' + card.id;
    const edit = '<button class="icon-btn sm" type="button" data-act="case-edit" data-cid="' + esc(card.id) + '" title="编辑本案例" aria-label="编辑本案例">编</button>';
    return '<article class="case-card" data-cid="' + esc(card.id) + '"><div class="kg-head"><span class="kg-tag" style="--c:' + safeColor(card.color, BLUE) + '">' +
      esc(card.tag) + '</span>' + toolButtons(noteKey, '笔记', edit) + '</div>' +
      block('div', hk + ':q', 'case-q rich', mdInline(card.q)) + figureHTML(card.svg, card.fig) +
      '<button class="link case-toggle" type="button" data-act="case-toggle" data-cid="' + esc(card.id) + '">' + (open ? '收起参考答案' : '查看参考答案') + '</button>' +
      '<div class="case-ans"' + (open ? '' : ' hidden') + '>' + (open ? answerHTML(card, hk) : '') + '</div>' + notePreview(noteKey) + '</article>';
  }

  function caseHTML() {
    if (!RT.kbOK()) return emptyHTML('学习资料未加载', '缺少 kb.js，请重新构建应用。');
    const sid = app.subjectId();
    const cats = caseCatsFor(sid);
    if (!cats.length) return emptyHTML('本学科暂无案例', '当前学科没有案例数据，可换一个学科查看。');
    if (!cats.some(([k]) => k === S.caseCat)) app.change.correct('caseCat', cats[0][0]);
    let html = '<div class="chips case-cats">' + cats.map(([k, label]) => '<button class="chip' + (k === S.caseCat ? ' on' : '') +
      '" type="button" data-act="casecat" data-k="' + esc(k) + '">' + esc(label) + '</button>').join('') + '</div>';
    const cards = caseData(S.caseCat, sid);
    if (!cards.length) return html + emptyHTML('本类暂无案例', '换一个分类看看。');
    for (let i = 0; i < cards.length;) {
      const group = cards[i].group;
      let j = i;
      while (j < cards.length && cards[j].group === group) j++;
      if (group) html += '<h3 class="case-group">' + esc(group) + '（' + (j - i) + ' 道）</h3>';
      html += cards.slice(i, j).map((c) => caseCardHTML(c, sid)).join('');
      i = j;
    }
    return html;
  }

  // ---- the learning tab -----------------------------------------------------------------------------

  // Which module the learning tab shows: the knowledge map, or the past-exam map offered beside it.
  let learnModule = 'kg';

  function learnHTML() {
    if (!RT.kbOK()) return emptyHTML('学习资料未加载', '缺少 kb.js，请重新构建应用。');
    const hl = MirViews.get('highlighter');
    const bar = hl ? hl.penBarHTML() : '';
    const hasRk = RT.chaptersFor(app.subjectId()).length > 0;
    const mod = hasRk ? learnModule : 'kg';
    const tabs = hasRk ? '<div class="seg learn-tabs">' + [['kg', '知识图谱'], ['rk', '真题考点地图']].map(([k, l]) =>
      '<button type="button" class="' + (k === mod ? 'on' : '') + '" data-act="learn-mod" data-k="' + k + '">' + l + '</button>').join('') + '</div>' : '';
    return '<div class="learn-bar">' + tabs + bar + '</div><div class="learn-body">' + (mod === 'rk' ? rkHTML() : kgHTML()) + '</div>';
  }

  function crumbLearn() {
    if (!RT.kbOK()) return ['学习', ''];
    const sid = app.subjectId();
    const chapters = RT.chaptersFor(sid);
    if (chapters.length) {
      const i = Number.isInteger(S.kgCh) && S.kgCh >= 0 && S.kgCh < chapters.length ? S.kgCh : 0;
      return ['学习', text(chapters[i].name)];
    }
    const p = plateOf(S.kg, sid);
    return ['学习', p ? text(p.name) : ''];
  }

  function crumbCase() {
    if (!RT.kbOK()) return ['案例题', ''];
    const cat = caseCatsFor(app.subjectId()).find(([k]) => k === S.caseCat);
    return ['案例题', cat ? cat[1] : ''];
  }

  // A data-act that sets one choice of the view from its element.
  const choose = (field, valueOf) => (el) => app.change.choose(field, valueOf(el));
  const numOr0 = (el, name) => (Number.isFinite(Number(el.dataset[name])) ? Number(el.dataset[name]) : 0);

  MirViews.define('learn', {
    uses: ['change', 'KB', 'own', 'render', 'RT', 'S', 'subjectId'],
    start(ctx) { app = ctx; ({ S, RT, KB, own } = ctx); },
    render: { learn: () => learnHTML(), case: () => caseHTML() },
    crumbs: { learn: crumbLearn, case: crumbCase },
    // The learning view always opens on its knowledge map.
    beforeRender() { if (S.tab === 'learn') app.change.correct('learn', 'kg'); },
    actions: {
      'go-learn': () => app.change.showLearn(),
      'learn-mod': (el) => { learnModule = el.dataset.k === 'rk' ? 'rk' : 'kg'; app.render(); },
      kg: choose('kg', (el) => el.dataset.id || ''),
      kgch: choose('kgCh', (el) => numOr0(el, 'i')),
      'kg-jump': (el) => {
        const id = el.dataset.id || '';
        learnModule = 'kg';
        app.change.jumpToArea(id, RT.chaptersFor(app.subjectId()).findIndex((c) => c && c.plate === id));
      },
      casecat: choose('caseCat', (el) => el.dataset.k || ''),
      'case-toggle': (el) => app.change.toggleCase(el.dataset.cid || ''),
      rkmode: choose('rkMode', (el) => el.dataset.k || ''),
      rkplate: choose('rkPlate', (el) => el.dataset.k || ''),
    },
    CASE_TABS, CHAPTER_CASE_PREFIX, chapterCatOther,
    safeColor, textKey, chapterCasesFor, caseCatsFor, caseData, subjectStats, essaysFor,
    kgHTML, caseHTML, rkHTML, learnHTML, figureHTML, caseCardHTML, answerHTML,
    caseCats: () => caseCatsFor(app.subjectId()),
    subjectPlates: () => RT.platesFor(app.subjectId()),
    subjectChapters: () => RT.chaptersFor(app.subjectId()),
  });
})();
