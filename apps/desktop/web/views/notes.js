// Adds: none
// Needs: MirUtil, MirQuestion, MirUI, MirRecorder, MirViews
/* Notes on study items: text, a hand drawing and one voice recording, written in the note sheet
 * and previewed under the item; marks ("重点"); the notes overview. Text and strokes live in
 * S.notes; the recording's audio never enters the state (it would overflow local storage) but
 * goes through app.NOTE_AUDIO, and the note keeps only its duration, type and size. */
(function (root) {
  'use strict';

  const QUESTION = root.MirQuestion;

  const { esc, plain } = root.MirUI;

  const INK = '#2b2f3a';
  const INK_WIDTH = 2.2;
  const MINI_INK = '#8a6a2a';
  const MINI_WIDTH = 1.4;
  const MINI_W = 520;
  // Strokes are stored as fractions of the pad's width and height, so a preview of another shape
  // would stretch them: the note keeps the pad's width-to-height ratio (`r`), and its preview has
  // that shape at most MINI_MAX_H tall. A note saved without it was drawn on the wide window's
  // pad (520 × 260).
  const MINI_MAX_H = 120;
  const PAD_RATIO = 2;
  const RATIO_MIN = 0.2;
  const RATIO_MAX = 10;
  const padRatio = (v) => (Number.isFinite(v) && v >= RATIO_MIN && v <= RATIO_MAX ? v : null);
  const MAX_RATIO = 2;
  const MIN_MOVE = 0.0015;
  const REC_TIMEOUT_MS = 15000;
  const TICK_MS = 500;
  const CASE_TABS = { pred: '★ 10月预测', fill: '★ 图解填空', ai: 'AI 基础与辨析', iot: '物联网与边缘计算' };
  const RK_MODES = { case: '案例考点分布', ch: '章节考点表', essay: '论文论题' };

  let app, S, RT, own;

  // The open sheet's working copy; nothing is stored until 保存笔记.
  let key = null;
  let tab = 'text';
  let work = null;           // {text, strokes, audio: {blob, dur, mime, size, saved} | null}
  let playUrl = '';
  const rec = { handle: null, tick: null, busy: false };
  let token = 0;
  let ctx = null;            // the sheet canvas's 2D context and its CSS size
  let cssW = 0;
  let cssH = 0;
  let drawing = null;        // the stroke under the pointer

  const { isObjectLike } = root.MirUtil;
  const text = (v) => (v == null ? '' : String(v));

  // ---- records --------------------------------------------------------------------------

  const validStroke = (s) => Array.isArray(s) && s.length > 0;

  function noteData(k) {
    const v = own(S.notes, k);
    if (typeof v === 'string') return v.trim() ? { t: v } : null;
    if (!isObjectLike(v)) return null;
    const out = {};
    if (typeof v.t === 'string' && v.t.trim()) out.t = v.t;
    if (Array.isArray(v.d) && v.d.some(validStroke)) {
      out.d = v.d.filter(validStroke);
      if (padRatio(v.r)) out.r = v.r;
    }
    if (isObjectLike(v.a)) out.a = v.a;
    return out.t || out.d || out.a ? out : null;
  }

  const hasNote = (k) => !!noteData(k);

  function noteKinds(k) {
    const n = noteData(k);
    if (!n) return '';
    return (n.t ? '文' : '') + (n.d ? '画' : '') + (n.a ? '音' : '');
  }

  function clip(src, n) {
    const s = plain(src);
    return s.length > n ? s.slice(0, n) + '…' : s;
  }

  function fmtDur(sec) {
    const s = Math.max(0, Math.round(Number(sec) || 0));
    const r = s % 60;
    return Math.floor(s / 60) + ':' + (r < 10 ? '0' : '') + r;
  }

  function catName(cat) {
    const c = text(cat);
    if (c === 'chapter:other') return '其它案例';
    if (c.startsWith('chapter:')) {
      const ch = RT.chaptersFor(app.subjectId())[Number(c.slice(8))];
      return (ch && ch.name) || '章节案例';
    }
    if (Object.prototype.hasOwnProperty.call(CASE_TABS, c)) return CASE_TABS[c];
    return RT.pname(c);
  }

  function keyLabel(k) {
    const s = text(k);
    const at = s.indexOf(':');
    const kind = at < 0 ? s : s.slice(0, at);
    const rest = at < 0 ? '' : s.slice(at + 1);
    if (kind === 'q') {
      const q = RT.byId[rest];
      return q ? '题目：' + clip(QUESTION.stem(q), 24) : '题目笔记';
    }
    if (kind === 'plate') return '知识图谱：' + (RT.KB ? RT.pname(rest) : rest);
    if (kind === 'case') {
      const parts = rest.split(':');
      return '案例：' + catName(parts[0]) + ' 第 ' + ((Number(parts[1]) || 0) + 1) + ' 道';
    }
    if (kind === 'rk') return '真题考点：' + (Object.prototype.hasOwnProperty.call(RK_MODES, rest) ? RK_MODES[rest] : '');
    return s;
  }

  // ---- canvas ---------------------------------------------------------------------------

  function paintStrokes(c, strokes, w, h) {
    for (const st of strokes) {
      if (!validStroke(st)) continue;
      if (st.length === 1) {
        c.beginPath();
        c.arc(st[0][0] * w, st[0][1] * h, Math.max(1, c.lineWidth / 2), 0, Math.PI * 2);
        c.fill();
        continue;
      }
      c.beginPath();
      c.moveTo(st[0][0] * w, st[0][1] * h);
      for (let i = 1; i < st.length; i++) c.lineTo(st[i][0] * w, st[i][1] * h);
      c.stroke();
    }
  }

  // Backing store at the device pixel ratio (capped), drawing in CSS pixels.
  function fitCanvas(canvas, w, h, ink, width) {
    const r = Math.min(root.devicePixelRatio || 1, MAX_RATIO);
    const c = canvas.getContext('2d');
    if (!c) return null;
    if (canvas.width !== Math.round(w * r) || canvas.height !== Math.round(h * r)) {
      canvas.width = Math.round(w * r);
      canvas.height = Math.round(h * r);
    }
    c.setTransform(r, 0, 0, r, 0, 0);
    c.clearRect(0, 0, w, h);
    c.lineCap = 'round';
    c.lineJoin = 'round';
    c.strokeStyle = ink;
    c.fillStyle = ink;
    c.lineWidth = width;
    return c;
  }

  const sheetCanvas = () => app.$('#noteCanvas');

  function sizeCanvas() {
    const canvas = sheetCanvas();
    if (!canvas || !work) return;
    const box = canvas.getBoundingClientRect();
    const w = Math.round(box.width);
    const h = Math.round(box.height);
    if (!w || !h) return;
    const r = Math.min(root.devicePixelRatio || 1, MAX_RATIO);
    if (ctx && cssW === w && cssH === h && canvas.width === Math.round(w * r) && canvas.height === Math.round(h * r)) return;
    cssW = w;
    cssH = h;
    ctx = fitCanvas(canvas, w, h, INK, INK_WIDTH);
    if (ctx) paintStrokes(ctx, work.strokes, w, h);
  }

  function repaint() {
    if (!ctx || !work) return;
    ctx.clearRect(0, 0, cssW, cssH);
    paintStrokes(ctx, work.strokes, cssW, cssH);
  }

  const round3 = (v) => Math.round(v * 1000) / 1000;

  function pointOf(e, canvas) {
    const box = canvas.getBoundingClientRect();
    return [round3((e.clientX - box.left) / (box.width || 1)), round3((e.clientY - box.top) / (box.height || 1))];
  }

  function onPointerDown(e) {
    const canvas = e.target;
    if (!work || canvas !== sheetCanvas()) return;
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    e.preventDefault();
    sizeCanvas();
    if (!ctx) return;
    try { canvas.setPointerCapture(e.pointerId); } catch (err) { /* drawing works without capture */ }
    const p = pointOf(e, canvas);
    drawing = { id: e.pointerId, stroke: [p] };
    work.strokes.push(drawing.stroke);
    ctx.beginPath();
    ctx.arc(p[0] * cssW, p[1] * cssH, 1.1, 0, Math.PI * 2);
    ctx.fill();
  }

  function onPointerMove(e) {
    if (!drawing || e.pointerId !== drawing.id || !ctx) return;
    const canvas = sheetCanvas();
    if (!canvas) return;
    const p = pointOf(e, canvas);
    const last = drawing.stroke[drawing.stroke.length - 1];
    if (Math.abs(p[0] - last[0]) + Math.abs(p[1] - last[1]) < MIN_MOVE) return;
    drawing.stroke.push(p);
    ctx.beginPath();
    ctx.moveTo(last[0] * cssW, last[1] * cssH);
    ctx.lineTo(p[0] * cssW, p[1] * cssH);
    ctx.stroke();
  }

  // Only up and cancel end a stroke: under pointer capture a leave never comes, and without
  // capture a stroke dragged past the edge goes on when the pointer comes back.
  function onPointerEnd(e) {
    if (drawing && e.pointerId === drawing.id) drawing = null;
  }

  function noteUndo() {
    if (!work || !work.strokes.length) return;
    work.strokes.pop();
    repaint();
  }

  function noteClear() {
    if (!work || !work.strokes.length) return;
    work.strokes = [];
    repaint();
  }

  // ---- recording ------------------------------------------------------------------------

  const recorder = () => root.MirRecorder || null;

  function releaseUrl() {
    if (playUrl) { try { URL.revokeObjectURL(playUrl); } catch (e) { /* gone */ } }
    playUrl = '';
  }

  function attachBlob(blob) {
    releaseUrl();
    try { playUrl = URL.createObjectURL(blob); } catch (e) { playUrl = ''; }
  }

  function setRecState(t) {
    const el = app.$('#recState');
    if (el) el.textContent = t;
  }

  function refreshRec() {
    const btn = app.$('#recBtn');
    if (!btn || !work) return;
    const on = !!rec.handle;
    btn.classList.toggle('on', on);
    btn.textContent = on ? '停止录音' : (work.audio ? '重新录音' : '开始录音');
    if (!rec.busy) setRecState(on ? '录音中…' : (work.audio ? '已录制 ' + fmtDur(work.audio.dur) : '还没有录音'));
    const area = app.$('#recPlay');
    if (!area) return;
    if (!work.audio) { area.innerHTML = ''; return; }
    area.innerHTML = (playUrl ? '<audio controls preload="metadata" src="' + esc(playUrl) + '"></audio>'
      : '<span class="rec-wait">录音已保存，加载中…</span>') + '<button class="link danger" type="button" data-act="rec-del">删除录音</button>';
  }

  function stopClock() {
    if (rec.tick) clearInterval(rec.tick);
    rec.tick = null;
  }

  const START_FAILURES = {
    NotAllowedError: '麦克风权限被拒绝，请在系统设置中允许 Mirevol 使用麦克风',
    SecurityError: '麦克风权限被拒绝，请在系统设置中允许 Mirevol 使用麦克风',
    RecorderError: '录音启动失败，请检查系统麦克风权限',
    Unsupported: '当前环境不支持录音，可改用文字或画布',
  };

  function startRec() {
    const R = recorder();
    if (!R || !R.supported()) { app.toast('当前环境不支持录音，可改用文字或画布'); return; }
    rec.busy = true;
    const mine = ++token;
    setRecState('正在请求麦克风权限…');
    R.start({ timeout: REC_TIMEOUT_MS }).then((handle) => {
      if (mine !== token) { handle.stop({ discard: true }); return; }
      rec.busy = false;
      rec.handle = handle;
      rec.tick = setInterval(() => {
        if (rec.handle) setRecState('录音中 ' + fmtDur((Date.now() - rec.handle.startedAt) / 1000));
      }, TICK_MS);
      refreshRec();
    }, (e) => {
      if (mine !== token) return;
      rec.busy = false;
      const name = e && e.name;
      if (name === 'Timeout') {
        refreshRec();
        setRecState('未等到麦克风授权');
        app.toast('没有等到麦克风授权，可改用文字或画布');
        return;
      }
      app.toast(Object.prototype.hasOwnProperty.call(START_FAILURES, name) ? START_FAILURES[name] : '无法打开麦克风');
      refreshRec();
    });
  }

  function stopRec() {
    stopClock();
    const handle = rec.handle;
    rec.handle = null;
    const mine = token;
    Promise.resolve().then(() => handle.stop()).then((r) => {
      if (mine !== token || !work) return;
      if (r && r.blob) {
        work.audio = { blob: r.blob, dur: r.dur, mime: r.mime, size: r.size, saved: false };
        attachBlob(r.blob);
        refreshRec();
        app.toast('录音完成，点「保存笔记」留存');
        return;
      }
      refreshRec();
    }, () => { if (mine === token) refreshRec(); });
  }

  function toggleRec() {
    if (!work) return;
    if (rec.handle) { stopRec(); return; }
    if (rec.busy) return;
    startRec();
  }

  function discardRecording() {
    stopClock();
    if (rec.handle) {
      const h = rec.handle;
      rec.handle = null;
      Promise.resolve().then(() => h.stop({ discard: true })).catch(() => {});
    }
  }

  function delRec() {
    if (!work) return;
    discardRecording();
    if (!work.audio) { refreshRec(); return; }
    work.audio = null;
    releaseUrl();
    refreshRec();
    app.toast('录音已移除，保存后生效');
  }

  // ---- the sheet ------------------------------------------------------------------------

  function sheetHTML(k, t, w) {
    const pane = (name, inner) => '<div class="note-pane" data-pane="' + name + '"' + (name === t ? '' : ' hidden') + '>' + inner + '</div>';
    const tabBtn = (name, label) => '<button class="seg-b' + (name === t ? ' on' : '') + '" type="button" data-act="note-tab" data-tab="' + name + '">' + label + '</button>';
    return '<div class="note-sheet"><div class="seg note-tabs">' + tabBtn('text', '文字') + tabBtn('draw', '画布') + tabBtn('audio', '录音') + '</div>' +
      pane('text', '<textarea id="noteText" class="note-text" rows="7" placeholder="写下理解、易错点、口诀…… 只保存在本机">' + esc(w.text) + '</textarea>' +
        '<p class="note-count" id="noteCount">共 ' + w.text.length + ' 字</p>') +
      pane('draw', '<div class="note-draw-bar"><button class="btn sm" type="button" data-act="note-undo">撤销</button>' +
        '<button class="btn sm" type="button" data-act="note-clear">清空</button><span class="note-tip">按住拖动即可书写</span></div>' +
        '<canvas id="noteCanvas" class="note-canvas" aria-label="手写画布"></canvas>' +
        '<p class="note-hint">用鼠标或手指在画布上书写，适合画推导过程、结构图和易错点。画错可「撤销」上一笔，或「清空」重写；保存后随时回来继续修改。</p>') +
      pane('audio', '<div class="rec-row"><button class="btn rec-btn" id="recBtn" type="button" data-act="rec">开始录音</button>' +
        '<span class="rec-state" id="recState">还没有录音</span></div><div class="rec-play" id="recPlay"></div>' +
        '<p class="note-hint">点「开始录音」后请允许麦克风权限，讲完点「停止录音」，确认时长无误再保存。录音只存在本机，可随时回放、重录或删除。</p>') +
      '<div class="sheet-foot"><button class="btn pri" type="button" data-act="note-save">保存笔记</button>' +
      (hasNote(k) ? '<button class="btn ghost danger" type="button" data-act="note-del">清除全部</button>' : '') +
      '<span class="note-tip">文字 / 画布 / 录音都只保存在本机</span></div></div>';
  }

  function focusText() {
    const ta = app.$('#noteText');
    if (ta) { try { ta.focus(); } catch (e) { /* not focusable now */ } }
  }

  function noteSwitch(t) {
    if (!work || !['text', 'draw', 'audio'].includes(t)) return;
    tab = t;
    for (const p of app.$$('#sheetBody .note-pane')) p.hidden = p.dataset.pane !== t;
    for (const b of app.$$('#sheetBody .note-tabs [data-tab]')) b.classList.toggle('on', b.dataset.tab === t);
    if (t === 'draw') sizeCanvas();
    if (t === 'text') focusText();
  }

  function openNote(k, t) {
    if (!k) return;
    const stored = noteData(k);
    const w = {
      text: stored && stored.t ? stored.t : '',
      strokes: stored && stored.d ? stored.d.map((s) => s.map((p) => [Number(p[0]), Number(p[1])])) : [],
      audio: stored && stored.a ? { dur: Number(stored.a.dur) || 0, mime: text(stored.a.mime), size: Number(stored.a.size) || 0, saved: true } : null,
    };
    const wantTab = ['text', 'draw', 'audio'].includes(t) ? t : 'text';
    // Opening replaces any sheet, and a note sheet open before is cleaned up by that.
    app.openSheet('笔记 · ' + keyLabel(k), sheetHTML(k, wantTab, w), 'note');
    key = k;
    tab = wantTab;
    work = w;
    const ta = app.$('#noteText');
    if (ta) {
      ta.addEventListener('input', () => {
        if (work) work.text = ta.value;
        const c = app.$('#noteCount');
        if (c) c.textContent = '共 ' + ta.value.length + ' 字';
      });
    }
    const canvas = sheetCanvas();
    if (canvas) {
      canvas.addEventListener('pointerdown', onPointerDown);
      canvas.addEventListener('pointermove', onPointerMove);
      canvas.addEventListener('pointerup', onPointerEnd);
      canvas.addEventListener('pointercancel', onPointerEnd);
    }
    noteSwitch(wantTab);
    refreshRec();
    if (w.audio && w.audio.saved && !w.audio.blob && app.NOTE_AUDIO) {
      app.NOTE_AUDIO.audioGet(k).then((v) => {
        if (key !== k || !work || !work.audio || work.audio.blob || !v || !v.blob) return;
        work.audio.blob = v.blob;
        if (v.dur) work.audio.dur = v.dur;
        if (v.mime) work.audio.mime = v.mime;
        attachBlob(v.blob);
        refreshRec();
      }, () => { /* the metadata stays */ });
    }
  }

  function finishSave(k, record, partial) {
    app.closeSheet();
    app.change.keepNote(k, record);
    const kept = !!(record.t || record.d || record.a);
    app.toast(!kept ? '笔记已清空' : (partial ? '文字与画布已保存，录音保存失败' : '笔记已保存'));
  }

  async function saveNote() {
    if (!key || !work) return;
    if (rec.handle) { app.toast('请先停止录音'); return; }
    const k = key;
    const ta = app.$('#noteText');
    const body = (ta ? ta.value : work.text).trim();
    const strokes = work.strokes.filter(validStroke);
    const audio = work.audio;
    const record = {};
    if (body) record.t = body;
    if (strokes.length) {
      record.d = strokes;
      const stored = noteData(k);
      const r = cssW && cssH ? padRatio(round3(cssW / cssH)) : (stored && stored.r) || null;
      if (r) record.r = r;
    }
    if (audio) record.a = { dur: Number(audio.dur) || 0, mime: text(audio.mime), size: Number(audio.size) || (audio.blob ? audio.blob.size : 0) };
    const store = app.NOTE_AUDIO;
    if (audio && audio.blob && !audio.saved) {
      try {
        await store.audioPut(k, { blob: audio.blob, dur: record.a.dur, mime: record.a.mime });
      } catch (e) {
        delete record.a;
        finishSave(k, record, true);
        return;
      }
    } else if (!audio && store) {
      try { await store.audioDel(k); } catch (e) { /* nothing was stored */ }
    }
    finishSave(k, record, false);
  }

  async function deleteNote() {
    if (!key) return;
    const k = key;
    discardRecording();
    if (app.NOTE_AUDIO) {
      try { await app.NOTE_AUDIO.audioDel(k); } catch (e) { /* nothing was stored */ }
    }
    app.closeSheet();
    app.change.deleteNote(k);
    app.toast('笔记已删除');
  }

  function cleanupNote() {
    token++;
    rec.busy = false;
    discardRecording();
    releaseUrl();
    work = null;
    ctx = null;
    cssW = 0;
    cssH = 0;
    drawing = null;
    key = null;
  }

  // ---- previews, marks and the overview -------------------------------------------------

  function notePreview(k) {
    const n = noteData(k);
    if (!n) return '';
    const ek = esc(k);
    return '<div class="note-pv"><b class="note-pv-h">我的笔记</b>' +
      (n.t ? '<p class="note-pv-t note-prev">' + esc(n.t).replace(/\n/g, '<br>') + '</p>' : '') +
      (n.d ? '<canvas class="note-mini" data-note="' + ek + '"></canvas>' : '') +
      (n.a ? '<div class="note-pv-a"><span class="rec-badge">录音</span><span>' + fmtDur(n.a.dur) + '</span>' +
        '<button class="link" type="button" data-act="note" data-key="' + ek + '" data-tab="audio">播放 / 重录</button></div>' : '') +
      '</div>';
  }

  function paintNoteMinis(scope) {
    if (!scope) return;
    for (const canvas of scope.querySelectorAll('canvas.note-mini')) {
      const n = noteData(canvas.dataset.note || '');
      if (!n || !n.d) continue;
      const ratio = n.r || PAD_RATIO;
      const room = Math.round(canvas.getBoundingClientRect().width) || MINI_W;
      const h = Math.max(1, Math.round(Math.min(MINI_MAX_H, room / ratio)));
      const w = Math.max(1, Math.round(h * ratio));
      canvas.style.width = w + 'px';
      canvas.style.height = h + 'px';
      const c = fitCanvas(canvas, w, h, MINI_INK, MINI_WIDTH);
      if (c) paintStrokes(c, n.d, w, h);
    }
  }

  function toggleMark(k) {
    if (!k) return;
    const on = app.change.toggleMark(k);
    app.toast(on ? '已标记为重点' : '已取消标记');
  }

  function listRow(k, summary) {
    const kinds = noteKinds(k);
    const n = noteData(k);
    // A summary that quotes the note's own text is content, the others are labels.
    return '<button class="note-row" type="button" data-act="goto" data-key="' + esc(k) + '"><b>' + esc(keyLabel(k)) +
      (kinds ? ' <span class="note-kinds">' + kinds + '</span>' : '') + '</b><span' + (n && n.t ? ' class="note-prev"' : '') + '>' + esc(summary) + '</span></button>';
  }

  function summaryOf(k) {
    const n = noteData(k);
    if (!n) return '重点标记';
    if (n.t) return clip(n.t, 46);
    return n.d ? '画布手写笔记' : '录音笔记';
  }

  function notesListHTML() {
    const notes = Object.keys(S.notes).filter(hasNote).sort();
    const marks = Object.keys(S.marks).filter((k) => own(S.marks, k)).sort();
    return '<div class="notes-list"><h3>我的笔记（' + notes.length + '）</h3>' +
      (notes.length ? notes.map((k) => listRow(k, summaryOf(k))).join('') : '<p class="note-empty">还没有笔记。在题目或学习条目里点「写笔记」，可写文字、手写画布或录音。</p>') +
      '<h3>重点标记（' + marks.length + '）</h3>' +
      (marks.length ? marks.map((k) => listRow(k, summaryOf(k))).join('') : '<p class="note-empty">还没有重点标记。</p>') + '</div>';
  }

  function gotoKey(k) {
    app.closeSheet();
    const s = text(k);
    const at = s.indexOf(':');
    const kind = at < 0 ? s : s.slice(0, at);
    const rest = at < 0 ? '' : s.slice(at + 1);
    if (kind === 'q') { app.openQuestionById(rest); return; }
    if (!RT.kbOK()) return;
    app.change.openMaterial(kind, rest);
  }

  MirViews.define('notes', {
    uses: ['$', '$$', 'change', 'closeSheet', 'NOTE_AUDIO', 'openQuestionById', 'openSheet', 'own', 'RT',
      'S', 'subjectId', 'toast'],
    lends: ['notePreview'],
    start(c) { app = c; ({ S, RT, own } = c); },
    bind() {
      root.addEventListener('resize', () => { if (work && tab === 'draw') sizeCanvas(); });
    },
    afterRender() { paintNoteMinis(app.$('.view:not([hidden])')); },
    sheetClosed(mode) { if (mode === 'note') cleanupNote(); },
    actions: {
      note: (el) => openNote(el.dataset.key || '', el.dataset.tab || 'text'),
      'note-tab': (el) => noteSwitch(el.dataset.tab || ''),
      'note-undo': () => noteUndo(),
      'note-clear': () => noteClear(),
      'note-save': () => { saveNote(); },
      'note-del': () => { deleteNote(); },
      rec: () => toggleRec(),
      'rec-del': () => delRec(),
      mark: (el) => toggleMark(el.dataset.key || ''),
      'note-list': () => app.openSheet('笔记与重点标记', notesListHTML(), 'notes'),
      goto: (el) => gotoKey(el.dataset.key || ''),
    },
    noteData, hasNote, noteKinds, keyLabel, catName, clip, fmtDur, notePreview, paintNoteMinis, notesListHTML,
  });
})(typeof window !== 'undefined' ? window : globalThis);
