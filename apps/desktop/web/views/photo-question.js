// Adds: none
// Needs: MirUI, DESKTOP_BRIDGE, DESKTOP_IPC, MirQParse, MirViews
/* Photo-to-question: the bar "拍照 / 截图识别" at the top of the question edit form. The desktop's
 * OCR command reads a picked image, MirQParse cuts the text into drafts, and one draft fills the
 * form's fields (efStem, efOptA-D, efAns, efAna); nothing is saved until the form is. The edit
 * form draws qOcrBarHTML() into itself and calls qOcrReset() whenever it opens. */
(function () {
  'use strict';

  const { esc } = window.MirUI;
  const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif', 'heic'];
  const STEM_PREVIEW = 60;
  const SHOWN_OPTIONS = ['A', 'B', 'C', 'D'];

  let app, $;
  let qOcrItems = [];

  const errText = (e) => MirViews.get('files').errText(e);
  const ipc = () => (typeof DESKTOP_IPC !== 'undefined' ? DESKTOP_IPC : null);
  const dialog = () => (typeof DESKTOP_BRIDGE !== 'undefined' && DESKTOP_BRIDGE && DESKTOP_BRIDGE.dialog) || null;

  const qOcrBarInnerHTML = () => '<button class="btn sm" type="button" data-act="q-ocr">拍照 / 截图识别</button>' +
    '<span class="ocr-tip">识别结果会填入下方表单，请核对后再保存</span>';
  const qOcrBarHTML = () => '<div class="ocr-bar" id="efOcrBar">' + qOcrBarInnerHTML() + '</div>';

  // Recognised text is outside input: it is escaped here and goes into the form through .value.
  function qOcrListHTML() {
    return '<div class="ocr-list"><b>识别到 ' + qOcrItems.length + ' 道题</b><span class="ocr-tip">选一道带入表单</span>' +
      qOcrItems.map((it, i) => '<button class="btn sm ghost" type="button" data-act="q-ocr-use" data-i="' + i + '">' +
        (i + 1) + '. ' + (it.stem ? '<span class="qstem">' + esc(Array.from(it.stem).slice(0, STEM_PREVIEW).join('')) + '</span>' : '（未识别到题干）') +
        '</button>').join('') +
      '</div>';
  }

  function setBar(html) {
    const bar = $('#efOcrBar');
    if (bar) bar.innerHTML = html;
  }

  async function qOcrRun(path) {
    app.toast('正在识别图片…');
    let r;
    try {
      r = await ipc().invoke('la_extract_ocr', { path });
    } catch (e) {
      app.toast('识别失败：' + errText(e));
      return;
    }
    const text = r && typeof r.text === 'string' ? r.text : '';
    const parsed = window.MirQParse.parse(text);
    if (!parsed.count) { app.toast('未识别到题目，请换一张更清晰的图或手动填写'); return; }
    qOcrItems = parsed.items;
    if (qOcrItems.length === 1) { setBar(qOcrBarInnerHTML()); qOcrFill(0); return; }
    setBar(qOcrListHTML());
  }

  async function qOcrPick() {
    const d = dialog();
    if (!ipc() || !d || typeof d.open !== 'function') { app.toast('当前环境不支持拍照识别，请手动录入'); return; }
    let picked;
    try {
      picked = await d.open({ title: '选择题目图片', multiple: false, filters: [{ name: '题目图片', extensions: IMAGE_EXTENSIONS }] });
    } catch (e) {
      app.toast('选择图片失败：' + errText(e));
      return;
    }
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    await qOcrRun(String(path));
  }

  function setField(id, v) {
    const el = $('#' + id);
    if (el) el.value = v;
  }

  function qOcrFill(i) {
    const it = qOcrItems[i];
    if (!it) return;
    const listShown = qOcrItems.length > 1;
    setField('efStem', it.stem);
    const judge = it.type === '判断';
    SHOWN_OPTIONS.forEach((l, k) => setField('efOpt' + l, judge ? '' : (it.options[k] || '')));
    const ans = $('#efAns');
    if (ans && ans.tagName === 'SELECT') {
      const values = Array.from(ans.options).map((o) => o.value);
      ans.value = values.includes(it.answer) ? it.answer : (values[0] || '');
    } else if (ans) {
      ans.value = it.type === '多选' ? it.answer : it.answer.slice(0, 1);
    }
    setField('efAna', it.analysis);
    if (listShown) setBar(qOcrBarInnerHTML());
    app.toast(it.warn.length ? '已回填，请核对：' + it.warn.join('、') : '已回填，请核对后保存');
  }

  MirViews.define('photo-question', {
    uses: ['$', 'toast'],
    start(ctx) { app = ctx; ({ $ } = ctx); },
    actions: {
      'q-ocr': () => qOcrPick(),
      'q-ocr-use': (el) => { const n = Number(el.dataset.i); qOcrFill(Number.isInteger(n) ? n : 0); },
    },
    qOcrBarHTML, qOcrBarInnerHTML, qOcrListHTML, qOcrPick, qOcrRun, qOcrFill,
    qOcrReset: () => { qOcrItems = []; },
    qOcrItems: () => qOcrItems,
  });
})();
