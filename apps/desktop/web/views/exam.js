// Adds: none
// Needs: MirUtil, MirQuestion, MirUI, DESKTOP_IPC, MirViews
/* Mock exam papers: drawing a paper at random from the subject's bank, the paper list, the open
 * paper with or without answers, printing (the desktop's print_window, else a hidden frame) and
 * the Word export. Papers live in S.exam under the subject id, newest first. */
(function (root) {
  'use strict';

  const UI = root.MirUI;
  const QUESTION = root.MirQuestion;
  const { esc, plain, mdInline, emptyHTML, optionLetter } = UI;

  const EXAM_MAX = 200;
  const DEFAULT_COUNT = 50;
  const DEFAULT_DURATION = 90;
  const KEEP = 30;
  const REQ_MAX = 500;
  const FRAME_PRINT_MS = 400;
  const FRAME_REMOVE_MS = 1500;

  let app, S, RT, own, files;

  const { isObjectLike, decodeEntities } = root.MirUtil;
  const whole = (v) => {
    const n = typeof v === 'number' ? v : parseInt(String(v == null ? '' : v).trim(), 10);
    return Number.isFinite(n) ? Math.trunc(n) : NaN;
  };

  // ---- the records ----------------------------------------------------------------------

  function paperId(now) {
    let tail = '';
    for (let i = 0; i < 3; i++) tail += Math.floor(Math.random() * 36).toString(36);
    return 'ex' + now.toString(36) + tail;
  }

  function clampDuration(v) {
    const n = whole(v);
    if (!n) return DEFAULT_DURATION;
    return Math.max(10, Math.min(300, n));
  }

  function wantCount(v) {
    const n = whole(v);
    return Math.max(1, Math.min(EXAM_MAX, n ? n : DEFAULT_COUNT));
  }

  const papersOf = (sid) => {
    const list = own(S.exam, sid);
    return Array.isArray(list) ? list.filter(isObjectLike) : [];
  };

  function storePaper(sid, paper) {
    app.change.keepPapers(sid, [paper].concat(papersOf(sid)).slice(0, KEEP));
  }

  function paperRecord(sid, count, o, chapters) {
    const now = Date.now();
    const per = Math.round((100 / count) * 10) / 10;
    const title = String(o.title == null ? '' : o.title).trim();
    return {
      id: paperId(now), title: title || app.subjectName(sid) + ' · 模拟考卷', at: now, duration: clampDuration(o.duration),
      count, per, total: Math.round(per * count), chapters,
    };
  }

  const chapterSet = (list) => Array.from(new Set((Array.isArray(list) ? list : []).map(Number).filter(Number.isInteger)))
    .sort((a, b) => a - b);

  // The bank with its edits, as on screen (the current subject's is already built).
  function examBankOf(sid) {
    if (sid === app.subjectId() && RT.BANK) return RT.BANK;
    return RT.shownBank(sid);
  }

  function examBuild(sid, opts) {
    const o = opts || {};
    const bank = examBankOf(sid);
    const questions = Array.isArray(bank && bank.questions) ? bank.questions : [];
    const chosen = chapterSet(o.chapters);
    const keep = new Set(chosen);
    const pool = chosen.length ? questions.filter((q) => keep.has(Number(QUESTION.chapter(q)))) : questions.slice();
    for (let i = pool.length - 1; i > 0; i--) {
      const j = Math.floor(Math.random() * (i + 1));
      const t = pool[i]; pool[i] = pool[j]; pool[j] = t;
    }
    const drawn = pool.slice(0, wantCount(o.count));
    if (!drawn.length) return null;
    const paper = paperRecord(sid, drawn.length, o, chosen);
    paper.qids = drawn.map((q) => QUESTION.key(q));
    storePaper(sid, paper);
    return paper;
  }

  function examAutoCreate(sid) {
    const bank = examBankOf(sid);
    const questions = Array.isArray(bank && bank.questions) ? bank.questions : [];
    if (!questions.length) return null;
    const chapters = chapterSet(questions.map((q) => QUESTION.chapter(q)));
    return examBuild(sid, { chapters, count: Math.min(DEFAULT_COUNT, questions.length), duration: DEFAULT_DURATION });
  }

  const text = (v) => (v == null ? '' : String(v));

  // A generated item as the paper keeps it; nothing for one without a stem.
  function examItem(it) {
    if (!isObjectLike(it) || !text(it.s).trim()) return null;
    const t = text(it.t).trim() || '简答题';
    let o = Array.isArray(it.o) ? it.o.map(text) : [];
    if (/判断/.test(t) && o.length !== 2) o = ['正确', '错误'];
    const a = o.length ? text(it.a).toUpperCase().replace(/[^A-Z]/g, '') : text(it.a);
    return { t, s: text(it.s), o, a, ana: text(it.ana) };
  }

  function examBuildCustom(sid, opts) {
    const o = opts || {};
    const items = (Array.isArray(o.items) ? o.items : []).map(examItem).filter(Boolean);
    if (!items.length) return null;
    const paper = paperRecord(sid, items.length, o, chapterSet(o.chapters));
    paper.qids = [];
    paper.items = items;
    paper.req = text(o.req).slice(0, REQ_MAX);
    storePaper(sid, paper);
    return paper;
  }

  // The paper's questions as BankQuestion arrays, in paper order.
  function examQuestions(paper, sid) {
    if (Array.isArray(paper.items) && paper.items.length) {
      return paper.items.map((it, i) => [paper.id + '-' + i, 0, 0, it.s, '', it.o, it.a, it.ana, it.t || '简答']);
    }
    const bank = examBankOf(sid === undefined ? app.subjectId() : sid);
    const byId = new Map();
    for (const q of (bank && Array.isArray(bank.questions) ? bank.questions : [])) byId.set(QUESTION.key(q), q);
    return (Array.isArray(paper.qids) ? paper.qids : []).map((id) => byId.get(String(id))).filter(Boolean);
  }

  // ---- texts ----------------------------------------------------------------------------

  // Exam texts as readable lines: paragraphs and breaks become new lines, other tags go, the
  // common entities are decoded, then the text is escaped again with ** as bold.
  function exRich(src) {
    const lines = decodeEntities(text(src).replace(/<\/p\s*>|<br\s*\/?>/gi, '\n').replace(/<[^>]*>/g, ''))
      .replace(/\n{3,}/g, '\n\n').trim();
    return mdInline(lines).replace(/\n/g, '<br>');
  }

  const typeOf = (q) => text(QUESTION.type(q)) || '单选';
  const optionsOf = (q) => (Array.isArray(QUESTION.options(q)) ? QUESTION.options(q) : []);
  const answerLetters = (q) => app.normAns(QUESTION.answer(q)).split('').join('、');

  // 正确 / 错误 of a true/false question are the interface's words; other options the paper's text.
  function optionText(q, o, content) {
    const word = UI.judgeWord(typeOf(q), o);
    return word ? '<span>' + word + '</span>' : content(o);
  }

  // ---- views ----------------------------------------------------------------------------

  function examQHTML(q, i, shown) {
    const opts = optionsOf(q);
    let html = '<li class="ex-q"><div class="ex-qh"><b>' + (i + 1) + '.</b><span class="ex-type">' + esc(typeOf(q)) + '</span></div>' +
      '<div class="ex-stem rich">' + exRich(QUESTION.stem(q)) + '</div>';
    if (opts.length) {
      html += '<ol class="ex-opts">' + opts.map((o, k) => '<li><b>' + optionLetter(k) + '.</b> ' + optionText(q, o, (x) => '<span class="rich">' + exRich(x) + '</span>') + '</li>').join('') + '</ol>';
    }
    if (shown) {
      const ana = text(QUESTION.analysis(q)).trim();
      html += '<div class="ex-ans">' + (opts.length
        ? '<p><b>答案：</b>' + esc(answerLetters(q)) + '</p>'
        : '<p><b>参考答案</b></p>' + (text(QUESTION.answer(q)).trim() ? '<p class="rich">' + exRich(QUESTION.answer(q)) : '<p>略') + '</p>') +
        (ana ? '<p class="ex-ana rich">' + exRich(ana) : '<p class="ex-ana">暂无解析') + '</p></div>';
    }
    return html + '</li>';
  }

  const countLine = (paper, n) => '共 ' + n + ' 题 · 满分 ' + paper.total + ' 分 · 建议用时 ' + paper.duration + ' 分钟';

  function examPaperHTML(paper) {
    const qs = examQuestions(paper);
    const shown = !!S.examShowAns;
    const id = esc(paper.id);
    return '<div class="ex-paper"><button class="link" type="button" data-act="exam-close">← 返回考卷列表</button>' +
      '<div class="list-head ex-head"><div><h2>' + esc(paper.title) + '</h2><p>' + countLine(paper, qs.length) + '</p></div>' +
      '<div class="ex-acts"><button class="btn' + (shown ? '' : ' pri') + '" type="button" data-act="exam-ans">' + (shown ? '隐藏答案' : '显示答案') + '</button>' +
      '<button class="btn" type="button" data-act="exam-word" data-id="' + id + '">导出 Word</button>' +
      '<button class="btn" type="button" data-act="exam-pdf" data-id="' + id + '">导出 PDF</button></div></div>' +
      '<ol class="ex-list">' + qs.map((q, i) => examQHTML(q, i, shown)).join('') + '</ol></div>';
  }

  // The paper's creation time as the watermark's local "YYYY-MM-DD HH:mm".
  const paperTime = (paper) => app.wmAt(Number.isFinite(paper.at) ? new Date(paper.at).toISOString() : '');

  function cardHTML(paper) {
    const id = esc(paper.id);
    return '<div class="ex-card"><div class="ex-card-main"><b>' + esc(paper.title) + '</b><span>' + paper.count + ' 题 · 满分 ' + paper.total +
      ' 分 · ' + paper.duration + ' 分钟</span><small>' + esc(paperTime(paper)) + '</small></div><div class="ex-acts">' +
      '<button class="btn sm pri" type="button" data-act="exam-open" data-id="' + id + '">打开</button>' +
      '<button class="btn sm" type="button" data-act="exam-word" data-id="' + id + '">Word</button>' +
      '<button class="btn sm" type="button" data-act="exam-pdf" data-id="' + id + '">PDF</button>' +
      '<button class="btn sm ghost danger" type="button" data-act="exam-del" data-id="' + id + '">删除</button></div></div>';
  }

  function openPaper() {
    if (!S.examOpen) return null;
    const paper = papersOf(app.subjectId()).find((p) => p.id === S.examOpen);
    if (!paper) app.change.correct('examOpen', '');
    return paper || null;
  }

  function examHTML() {
    if (!RT.Q.length) return emptyHTML('还没有题目', '先创建或导入一个有题目的科目，再生成模拟考卷。');
    const paper = openPaper();
    if (paper) {
      if (examQuestions(paper).length) return examPaperHTML(paper);
      app.change.correct('examOpen', '');
    }
    const papers = papersOf(app.subjectId());
    return '<div class="list-head"><div><h2>模拟考卷</h2><p>' + esc(app.subjectName()) + ' · 从题库随机抽题，支持导出 PDF / Word</p></div>' +
      '<button class="btn pri" type="button" data-act="exam-new">生成考卷</button></div>' +
      (papers.length ? '<div class="ex-cards">' + papers.map(cardHTML).join('') + '</div>'
        : emptyHTML('还没有模拟考卷', '点右上角「生成考卷」，选择章节与题量即可随机组卷。'));
  }

  // ---- the paper form -------------------------------------------------------------------

  function examNewOpen() {
    const ai = MirViews.get('ai-exam');
    if (ai) ai.examClarifyReset();
    const total = RT.Q.length;
    if (!total) { app.toast('当前科目还没有题目，暂时不能组卷'); return; }
    const perChapter = RT.CH.map(() => 0);
    for (const q of RT.Q) { const ci = Number(QUESTION.chapter(q)); if (ci >= 0 && ci < perChapter.length) perChapter[ci]++; }
    const rows = RT.CH.map((c, ci) => {
      const n = perChapter[ci];
      return '<label class="ex-ch' + (n ? '' : ' off') + '"><input type="checkbox" class="ex-chk" value="' + ci + '"' +
        (n ? ' checked' : ' disabled') + '><span>' + esc((c && c.name) || '第 ' + (ci + 1) + ' 章') + '</span><small>' + n + ' 题</small></label>';
    }).join('');
    const html = '<div class="form ex-form"><div class="form-row ex-top">' +
      '<button class="chip" type="button" data-act="exam-all">全选</button><button class="chip" type="button" data-act="exam-none">全不选</button>' +
      '<span class="ex-total">题库共 ' + total + ' 题</span></div><div class="ex-chs">' + rows + '</div>' +
      '<div class="form-row ex-nums"><label class="fld">题目数量<input id="exCount" type="number" min="1" max="' + EXAM_MAX + '" value="' +
      Math.min(DEFAULT_COUNT, total) + '"></label><label class="fld">考试时长（分钟）<input id="exDur" type="number" min="10" max="300" value="' +
      DEFAULT_DURATION + '"></label></div>' +
      '<label class="fld">考卷标题<input id="exTitle" type="text" value="' + esc(app.subjectName() + ' · 模拟考卷') + '"></label>' +
      '<label class="fld">自定义出题要求（可选）<textarea id="exReq" rows="3" placeholder="例如：单选 5 题、多选 3 题、简答 2 题、案例分析 1 题；重点考查第 3 章的性能优化"></textarea></label>' +
      '<div id="exClarify" hidden></div>' +
      '<div class="form-row"><button class="btn pri" type="button" data-act="exam-gen">生成考卷</button>' +
      '<button class="btn" type="button" data-act="exam-cancel">取消</button></div>' +
      '<p class="exp-note">填写「自定义出题要求」后，AI 会先复述理解并确认几个关键问题（题型、难度、范围等），你答完或直接跳过后再出题。题型不限（选择、判断、填空、简答、论述、计算、案例分析等），需要先在 AI 设置里填好 Key；要求留空则从勾选章节随机抽题。</p>' +
      '<p class="exp-note" id="exReqMsg"></p></div>';
    app.openSheet('生成模拟考卷', html, 'exam');
  }

  function examGenerate() {
    const chs = app.$$('.ex-chk').filter((b) => b.checked && !b.disabled).map((b) => Number(b.value));
    if (!chs.length) { app.toast('请至少勾选一个章节'); return; }
    const field = (id) => { const el = app.$('#' + id); return el ? el.value : ''; };
    const count = whole(field('exCount'));
    const duration = whole(field('exDur'));
    const title = field('exTitle');
    const req = field('exReq').trim();
    if (req) {
      // A written requirement is the AI paper flow's: it restates it, asks, then writes the items.
      const ai = MirViews.get('ai-exam');
      if (ai && typeof ai.examCustomGenerate === 'function') return ai.examCustomGenerate({ req, count, duration, title, chs });
      app.notYet('AI 助手');
      return;
    }
    const paper = examBuild(app.subjectId(), { chapters: chs, count, duration, title });
    if (!paper) { app.toast('所选章节没有可用题目'); return; }
    app.closeSheet();
    app.change.openPaper(paper.id);
    app.toast('已生成考卷 · ' + paper.count + ' 题');
  }

  // ---- the printable document -----------------------------------------------------------

  // The printed paper. Options take two equal columns on every question, whatever their length,
  // so that a paper does not mix one- and two-column questions. The web engine's PDF writer
  // embeds a font whole (a Chinese font is megabytes) once for every text colour and every
  // made-up bold face it meets: so all text has the one colour, the grey texts are that colour
  // made lighter (#555, #444, #888 on white), and headings keep the text's weight.
  const PRINT_CSS =
    '@page{size:A4;margin:18mm 16mm}' +
    '.exdoc{font-family:"Songti SC","SimSun",serif;color:#1d2430;background:#fff;font-size:12.5pt;line-height:1.7}' +
    '.exdoc h1{font-size:19pt;font-weight:normal;text-align:center;margin:0 0 6px}' +
    '.exdoc .ex-sub{text-align:center;opacity:.76;font-size:10.5pt;margin:0 0 12px}' +
    '.exdoc .ex-tip{border:1px solid #ccc;border-radius:6px;padding:8px 12px;font-size:10.5pt;margin:0 0 16px}' +
    '.exdoc .ex-tip span{opacity:.82}' +
    '.exdoc p{margin:0}' +
    '.exdoc b{font-weight:bold}' +
    '.exdoc .ex-dq{break-inside:avoid;page-break-inside:avoid;margin:0 0 12px}' +
    '.exdoc .ex-dt{opacity:.53;font-size:10pt}' +
    // Options two to a row, each half the row less the gap, a lone last one too. A grid here, moved
    // whole onto the next page in the paper's own fonts, kept an empty line in a long option.
    '.exdoc .ex-do{display:flex;flex-wrap:wrap;gap:2px 18px;margin:4px 0 0 18px}' +
    '.exdoc .ex-do>span{flex:0 0 calc(50% - 9px);min-width:0}' +
    '.exdoc h2{font-size:14pt;font-weight:normal;break-before:page;page-break-before:always;border-top:1px dashed #999;padding-top:10px;margin:0 0 12px}' +
    '.exdoc .ex-da{break-inside:avoid;page-break-inside:avoid;margin:0 0 10px}' +
    '.exdoc .ex-da:last-child{margin-bottom:0}' +
    '.exdoc .ex-dn{opacity:.82;font-size:11pt}';

  const docText = (v) => esc(plain(v));
  // The paper's own texts, kept out of the interface translation when the document is printed.
  const docContent = (v) => '<span class="rich">' + docText(v) + '</span>';

  function docQuestion(q, i) {
    const opts = optionsOf(q);
    return '<div class="ex-dq"><p><b>' + (i + 1) + '.</b> ' + docContent(QUESTION.stem(q)) + ' <span class="ex-dt">（' + esc(typeOf(q)) + '）</span></p>' +
      (opts.length ? '<div class="ex-do">' + opts.map((o, k) => '<span><b>' + optionLetter(k) + '.</b> ' + optionText(q, o, docContent) + '</span>').join('') + '</div>' : '') +
      '</div>';
  }

  function docAnswer(q, i) {
    const opts = optionsOf(q);
    const answer = opts.length ? '答案：' + esc(answerLetters(q)) : '参考答案：' + (plain(QUESTION.answer(q)) ? docContent(QUESTION.answer(q)) : '略');
    return '<div class="ex-da"><p><b>' + (i + 1) + '.</b> ' + answer + '</p><p class="ex-dn">' + (plain(QUESTION.analysis(q)) ? docContent(QUESTION.analysis(q)) : '暂无解析') + '</p></div>';
  }

  function examDocHTML(paper, fragment) {
    const qs = examQuestions(paper);
    const body = '<div class="exdoc"><h1>' + esc(paper.title) + '</h1><p class="ex-sub">' + countLine(paper, qs.length) + ' · 每题 ' + paper.per + ' 分</p>' +
      '<p class="ex-tip"><span>作答提示：选择题请把答案写在题号后的括号内；交卷后可对照文末「参考答案与解析」。</span></p>' +
      qs.map(docQuestion).join('') + '<h2>参考答案与解析</h2>' + qs.map(docAnswer).join('') + '</div>';
    const style = '<style>' + PRINT_CSS + '</style>';
    if (fragment) return style + body;
    return '<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>' + esc(paper.title) + '</title>' + style +
      '</head><body>' + body + '</body></html>';
  }

  // ---- print and export -----------------------------------------------------------------

  function examPrintFrame(doc) {
    const frame = document.createElement('iframe');
    frame.setAttribute('aria-hidden', 'true');
    frame.tabIndex = -1;
    frame.style.cssText = 'position:fixed;right:0;bottom:0;width:0;height:0;border:0;opacity:0;background:transparent';
    document.body.appendChild(frame);
    try {
      const d = frame.contentWindow.document;
      d.open();
      d.write(doc);
      d.close();
    } catch (e) {
      frame.remove();
      app.toast('导出 PDF 失败，请改用「导出 Word」');
      return;
    }
    app.toast('已打开打印面板，目标选择「存储为 PDF」即可导出');
    setTimeout(() => {
      try {
        frame.contentWindow.focus();
        frame.contentWindow.print();
      } catch (e) {
        app.toast('当前环境无法直接打印，请改用「导出 Word」');
      }
      setTimeout(() => frame.remove(), FRAME_REMOVE_MS);
    }, FRAME_PRINT_MS);
  }

  // Desktop prints go one after another: each keeps its document in the page until the shell
  // says it has printed it (print_window answers when printing is done), and only then is the
  // document cleared and the next one put in.
  let printQueue = Promise.resolve();
  // Desktop prints ended, cleared and the title given back: a mark for whoever waits on them.
  let printsEnded = 0;

  // A printed paper is set in a font of its own: the shell serves the system's Chinese font cut
  // down to the paper's characters, since the PDF writer would embed the whole font (megabytes).
  // Without it (an older shell, no font) the paper prints in the page's fonts.
  const PAPER_FONT = 'Mirevol Paper';

  // Two faces of the one family, as the page's fonts set the paper: Latin text in the serif font,
  // the rest (from the CJK radicals on) in the Chinese one. Each is asked for with its characters
  // once: a font needs no more, and the address stays short for a long paper. The faces that
  // load, none when none does.
  const PAPER_FONT_PARTS = [[(c) => c < 0x2e80, 'U+0-2E7F'], [(c) => c >= 0x2e80, 'U+2E80-10FFFF']];

  function paperFont(box) {
    const doc = box.querySelector('.exdoc');
    const chars = [...new Set(doc ? doc.textContent : '')];
    const faces = PAPER_FONT_PARTS.map(([has, unicodeRange]) => {
      const text = chars.filter((c) => has(c.codePointAt(0))).join('');
      if (!text) return null;
      return Promise.resolve()
        .then(() => new FontFace(PAPER_FONT, 'url("/print-font?text=' + encodeURIComponent(text) + '")', { unicodeRange }).load())
        .catch(() => null);
    });
    return Promise.all(faces).then((loaded) => {
      const ok = loaded.filter(Boolean);
      for (const face of ok) document.fonts.add(face);
      return ok;
    });
  }

  function examPrint(doc, fragment, title) {
    if (!DESKTOP_IPC || app.IS_IOS) { examPrintFrame(doc); return; }
    // The desktop's print dialog (GTK's) calls its PDF printer 打印到文件 and opens on it.
    app.toast('已打开打印面板，选择「打印到文件」即可导出 PDF（默认存到「文档」文件夹）');
    printQueue = printQueue.then(() => printOnDesktop(doc, fragment, title));
  }

  function printOnDesktop(doc, fragment, title) {
    let box = document.getElementById('printDoc');
    if (!box) {
      box = document.createElement('div');
      box.id = 'printDoc';
      document.body.appendChild(box);
    }
    box.innerHTML = fragment;
    return paperFont(box).then((faces) => {
      box.classList.toggle('paper-font', faces.length > 0);
      // The print takes the document's title as its own (a PDF's title, a print job's name).
      const pageTitle = document.title;
      document.title = title;
      document.body.classList.add('printing-exam');
      const cleanup = () => {
        document.body.classList.remove('printing-exam');
        box.classList.remove('paper-font');
        box.innerHTML = '';
        for (const face of faces) document.fonts.delete(face);
        document.title = pageTitle;
        document.documentElement.dataset.printsEnded = String(++printsEnded);
      };
      return Promise.resolve().then(() => DESKTOP_IPC.invoke('print_window', {})).then(
        () => { cleanup(); },
        () => { cleanup(); examPrintFrame(doc); });
    });
  }

  function examExport(id, kind) {
    const papers = papersOf(app.subjectId());
    const paper = papers.find((p) => p.id === id) || papers[0];
    if (!paper) { app.toast('还没有可导出的考卷'); return; }
    if (kind === 'word') {
      const name = files.safeFile(app.subjectName() + '-' + paper.title) + '.doc';
      files.expSave(examDocHTML(paper, false), name, 'application/msword', '导出考卷（Word）', 'doc');
      return;
    }
    examPrint(examDocHTML(paper, false), examDocHTML(paper, true), paper.title);
  }

  function examDelete(id) {
    const sid = app.subjectId();
    const papers = papersOf(sid);
    if (!papers.some((p) => p.id === id)) return;
    app.change.deletePaper(sid, id, papers.filter((p) => p.id !== id));
    app.toast('考卷已删除');
  }

  const setChecks = (on) => { for (const b of app.$$('.ex-chk')) if (!b.disabled) b.checked = on; };

  MirViews.define('exam', {
    uses: ['$', '$$', 'change', 'closeSheet', 'IS_IOS', 'normAns', 'notYet', 'openSheet', 'own', 'RT', 'S',
      'subjectId', 'subjectName', 'toast', 'wmAt'],
    start(ctx) { app = ctx; ({ S, RT, own } = ctx); files = MirViews.get('files'); },
    render: { exam: examHTML },
    crumbs: {
      exam: () => {
        const paper = S.examOpen ? papersOf(app.subjectId()).find((p) => p.id === S.examOpen) : null;
        return ['模拟考卷', paper ? '共 ' + paper.count + ' 题' : papersOf(app.subjectId()).length + ' 份考卷 · 可导出 PDF / Word'];
      },
    },
    actions: {
      'exam-new': () => examNewOpen(),
      'exam-all': () => setChecks(true),
      'exam-none': () => setChecks(false),
      'exam-gen': () => examGenerate(),
      'exam-open': (el) => app.change.openPaper(el.dataset.id || ''),
      'exam-close': () => app.change.closePaper(),
      'exam-ans': () => app.change.togglePaperAnswers(),
      'exam-word': (el) => examExport(el.dataset.id || '', 'word'),
      'exam-pdf': (el) => examExport(el.dataset.id || '', 'pdf'),
      'exam-del': (el) => examDelete(el.dataset.id || ''),
    },
    EXAM_MAX, examBuild, examAutoCreate, examBuildCustom, examQuestions, examDocHTML, examExport, exRich,
  });
})(typeof window !== 'undefined' ? window : globalThis);
