// Adds: LIB
// Needs: MirUtil, MirQuestion, MirUI, MirBase64
/* LIB: learning-library input turned into what the page runs on, a question bank and learning
 * material, and the question lines (one JSON object per line) that carry questions in and out.
 * Input is a package folder as the agent writes it, one library document, an exported subject
 * pack or one file of question lines, always as a map from relative path to bytes. The module is
 * pure: no DOM and no storage; besides text decoding and base64 it uses only the page's escaper
 * and sanitisers (MirUI, ui/sanitize.js, which loads before the core/ modules).
 *
 * Everything a package brings is outside input: texts are escaped as they enter the bank,
 * diagrams and figures pass the page's SVG allowlist, and an image address is kept only when it
 * is data:, http(s): or one of the package's own files. */
(function (root) {
  'use strict';

  const QUESTION = root.MirQuestion;

  const PALETTE = ['#4263eb', '#0ca678', '#e8590c', '#9c36b5', '#1098ad', '#d6336c', '#f08c00', '#5c940d',
    '#343a40', '#1c7ed6', '#7048e8', '#0b7285', '#c2255c'];
  const SPECIAL_CASES = { pred: '预测专题', fill: '图解填空', ai: 'AI 基础', iot: '物联网与边缘计算' };
  const TYPE_LABEL = { single: '单选', multiple: '多选', judge: '判断' };
  const SKIP_KINDS = ['multiple', 'judge', 'case', 'qa', 'essay'];
  const JUDGE_YES = new Set(['正确', '对', '是', 'true', 't', '√', 'y', 'yes', 'a']);
  const JUDGE_NO = new Set(['错误', '错', '否', 'false', 'f', '×', 'n', 'no', 'b']);
  const JUDGE_OPTIONS = ['正确', '错误'];
  const MIME = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp',
    bmp: 'image/bmp', svg: 'image/svg+xml' };
  const CHAPTER_PLATE_LEAD = '本章案例归类（未在知识图谱中单独梳理）。';
  const MAX_OPTIONS = 4;
  const ID_BASE = 100000000;
  const ID_SPAN = 800000000;
  const KPS_KEPT = 14;
  const CASE_TOP_KEPT = 46;
  const CASE_SECTIONS_KEPT = 16;
  const ESSAY_HEAD_CHARS = 30;
  const BAD_STEM_CHARS = 24;

  const ERR = {
    noFiles: '没有读到任何文件',
    noLibrary: '文件夹里没有 content/library.json 或 .jsonl 题库',
    notLibrary: '不是有效的学习库（缺少 chapters）',
    noChoice: '没有可导入的选择题或判断题',
    jsonlUnreadable: 'JSONL 文件里没有可解析的题目行',
    jsonlEmpty: 'JSONL 里没有可导入的题目',
  };

  function fail(code) {
    const e = new Error(ERR[code]);
    e.code = code;
    return e;
  }

  // Globals read once: the hot loops below run per question and per character.
  const { imul } = Math;
  const { isArray } = Array;
  const { esc, safeHTML, safeSVG } = root.MirUI;
  const { isRecord, unescapeHTML, referenceDecoder } = root.MirUtil;
  const list = (v) => (isArray(v) ? v : []);
  const txt = (v) => (typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'boolean' ? String(v) : '');
  const trim = (v) => txt(v).trim();
  const firstChars = (s, n) => Array.from(s).slice(0, n).join('');

  /* ---- Bytes ------------------------------------------------------------------------------- */

  let decoder = null;
  function textOf(bytes) {
    if (typeof bytes === 'string') return bytes;
    if (!decoder) decoder = new root.TextDecoder('utf-8');
    return decoder.decode(bytes);
  }

  // By tag, not instanceof: maps and bytes may come from another realm (a frame, a test).
  const tag = (v) => Object.prototype.toString.call(v);
  const isMap = (v) => tag(v) === '[object Map]';

  function bytesOf(v) {
    if (tag(v) === '[object Uint8Array]') return v;
    if (tag(v) === '[object ArrayBuffer]') return new Uint8Array(v);
    if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
    if (typeof v === 'string') return new root.TextEncoder().encode(v);
    return new Uint8Array(0);
  }

  const base64 = (bytes) => root.MirBase64.encode(bytes);

  /* ---- Reading the input ------------------------------------------------------------------- */

  const mapKey = (k) => String(k).replace(/^(?:\.?\/)+/, '');

  // A picked file's path inside the picked folder: the folder's own name is not part of it,
  // except where the pick already starts at the package's content/ or resources/ folder.
  function pickedPath(file) {
    const p = mapKey(file.webkitRelativePath || file.name || '');
    if (p.includes('/') && !/^(?:content|resources)\//.test(p)) return p.slice(p.indexOf('/') + 1);
    return p;
  }

  const isFile = (v) => v != null && typeof v === 'object' && typeof v.arrayBuffer === 'function' && typeof v.name === 'string';

  async function readFiles(input) {
    const out = new Map();
    if (input == null) return out;
    if (isMap(input)) {
      for (const [k, v] of input) out.set(mapKey(k), bytesOf(v));
      return out;
    }
    const files = isFile(input) ? [input] : isArray(input) || typeof input.length === 'number' ? Array.from(input) : null;
    if (!files) {
      for (const k of Object.keys(input)) out.set(mapKey(k), bytesOf(input[k]));
      return out;
    }
    for (const f of files) {
      if (isFile(f)) out.set(pickedPath(f), new Uint8Array(await f.arrayBuffer()));
    }
    return out;
  }

  /* ---- Images ------------------------------------------------------------------------------ */

  const WEB_OR_DATA = /^(?:data|https?):/i;
  // An address that may stand in the page: anything else (script schemes, file:, addresses
  // relative to the page) is dropped.
  const safeAddress = (a) => (WEB_OR_DATA.test(a) ? a : '');
  // References that can only mean something outside the package.
  const outsideRef = (r) => /^[A-Za-z][A-Za-z0-9+.-]*:/.test(r) || r.includes('\\') || /(?:^|\/)\.\.(?:\/|$)/.test(r);

  function imageResolver(files) {
    const map = isMap(files) ? files : new Map(Object.entries(files || {}));
    const urls = new Map();
    let byName = null;
    const lastSegment = (p) => p.slice(p.lastIndexOf('/') + 1);
    function find(p) {
      for (const c of [p, 'resources/' + p, 'content/' + p]) if (map.has(c)) return c;
      if (!byName) {
        byName = new Map();
        for (const k of map.keys()) if (!byName.has(lastSegment(k))) byName.set(lastSegment(k), k);
      }
      return byName.get(lastSegment(p));
    }
    return (ref) => {
      const r = txt(ref);
      if (!r || WEB_OR_DATA.test(r)) return r;
      if (outsideRef(r)) return '';
      const path = find(r.replace(/^\.\//, ''));
      if (path === undefined) return '';
      if (!urls.has(path)) {
        const dot = path.lastIndexOf('.');
        const ext = dot > path.lastIndexOf('/') ? path.slice(dot + 1).toLowerCase() : '';
        const mime = Object.prototype.hasOwnProperty.call(MIME, ext) ? MIME[ext] : 'application/octet-stream';
        urls.set(path, 'data:' + mime + ';base64,' + base64(bytesOf(map.get(path))));
      }
      return urls.get(path);
    };
  }

  // The SVG text of an SVG data URL, else null.
  function svgOfDataURL(url) {
    const m = /^data:([^,]*),/i.exec(url);
    if (!m || !/svg/i.test(m[1])) return null;
    const body = url.slice(m[0].length);
    try {
      if (!/;base64$/i.test(m[1])) return decodeURIComponent(body);
      const bin = root.atob(body);
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      return textOf(bytes);
    } catch (e) {
      return null;
    }
  }

  // A diagram or figure reference as shown: {svg} through the allowlist, {img} for any other
  // picture, or null when it does not resolve.
  function figureOf(ref, resolve) {
    const r = trim(ref);
    if (!r) return null;
    const url = safeAddress(txt(resolve ? resolve(r) : r));
    if (!url) return null;
    const svg = svgOfDataURL(url);
    if (svg === null) return { img: url };
    const clean = safeSVG(svg);
    return clean ? { svg: clean } : null;
  }

  /* ---- Markdown subset --------------------------------------------------------------------- */

  const IMAGE = /!\[([^\]\n]*)\]\(\s*([^\s)]+)(?:\s+&quot;[^\n]*?&quot;)?\s*\)/g;
  const TOKEN = /\u0000(\d+)\u0000/g;

  // Text without any character the subset or the escaping acts on is its own HTML; most options
  // are such text, and a large library holds tens of thousands of them.
  const MARKDOWN_OR_MARKUP = /[&<>"'!`*\r\n\u0000]/;

  function md(src, resolve) {
    if (src == null) return '';
    const s = txt(src);
    return MARKDOWN_OR_MARKUP.test(s) ? markdown(s, resolve) : s.trim();
  }

  // Finished pieces (images, code) stand in the text as tokens so that later passes leave them.
  // Apart from md, whose plain-text path would otherwise allocate this function's closure state
  // on every call.
  function markdown(src, resolve) {
    const held = [];
    const hold = (html) => '\u0000' + (held.push(html) - 1) + '\u0000';
    let s = esc(src.replace(/\u0000/g, ''));
    s = s.replace(IMAGE, (m, alt, address) => {
      const url = resolve ? safeAddress(txt(resolve(unescapeHTML(address)))) : '';
      return url ? hold('<img src="' + esc(url) + '" alt="' + alt + '">') : alt;
    });
    s = s.replace(/`([^`\n]+)`/g, (m, code) => hold('<code>' + code + '</code>'));
    s = s.replace(/\*\*([^*\n]+)\*\*/g, '<strong>$1</strong>');
    s = s.replace(/\r\n?/g, '\n').split(/\n(?:[ \t]*\n)+/).map((p) => p.trim()).filter(Boolean)
      .join('<br><br>').replace(/\n/g, '<br>');
    return s.replace(TOKEN, (m, i) => held[i]);
  }

  /* ---- Plain text -------------------------------------------------------------------------- */

  const IMG_TAG = /<img\b[^<>]*>/gi;

  // Tags go and the character references of escaped text are read back, so the result is text:
  // whoever shows it escapes it again. With keepImages the result is markup (text and image
  // tags), so "<", ">" and "&" stay escaped and each image tag is rebuilt by the sanitiser.
  const MARKUP_REFS = { '&nbsp;': ' ', '&quot;': '"', '&#39;': "'" };
  const markupReferences = referenceDecoder(MARKUP_REFS);
  const textReferences = referenceDecoder(Object.assign({ '&lt;': '<', '&gt;': '>', '&amp;': '&' }, MARKUP_REFS));
  function stripTags(html, keepImages) {
    let s = txt(html);
    const images = [];
    if (keepImages) {
      s = s.replace(/\u0000/g, '').replace(IMG_TAG, (img) => '\u0000' + (images.push(safeHTML(img)) - 1) + '\u0000');
    }
    s = s.replace(/<br\s*\/?>|<\/p\s*>/gi, '\n').replace(/<[^<>]*>/g, '');
    s = (keepImages ? markupReferences : textReferences)(s).trim();
    return keepImages ? s.replace(TOKEN, (m, i) => images[i]) : s;
  }

  // Plain text entering a bank, whose texts are HTML.
  const textHTML = (s) => esc(s).replace(/\n/g, '<br>');

  /* ---- Answers ----------------------------------------------------------------------------- */

  // The answer's letters A-D, each once, in order. Letters are kept as bits: this runs once per
  // question of a library, and a set, an array and a sort each would be garbage at once.
  const LETTERS_OF_BITS = Array.from({ length: 16 }, (_, bits) =>
    'ABCD'.split('').filter((l, i) => bits & (1 << i)).join(''));
  const letterBit = (piece) => {
    const l = piece.trim();
    if (l.length !== 1) return 0;
    const c = l.charCodeAt(0) & ~32; // a-d read as A-D
    return c >= 65 && c <= 68 ? 1 << (c - 65) : 0;
  };

  function choiceAnswer(value) {
    let bits = 0;
    if (isArray(value)) for (const v of value) bits |= letterBit(txt(v));
    else for (const p of txt(value).split(/[\s,，、]+/)) bits |= letterBit(p);
    return LETTERS_OF_BITS[bits];
  }

  // The sets hold lower-case words only, which lower-casing leaves as they are: a word found as
  // written needs no lower-cased copy.
  function judgeLetter(value) {
    const t = trim(isArray(value) ? value[0] : value);
    const w = JUDGE_YES.has(t) || JUDGE_NO.has(t) ? t : t.toLowerCase();
    return JUDGE_YES.has(w) ? 'A' : JUDGE_NO.has(w) ? 'B' : '';
  }

  const LETTER_LIST = /^[A-Da-d](?:[\s,，、和]*[A-Da-d])*$/;

  // Letters stay as given, also past the options (the caller rejects those); an index outside
  // the options gives nothing.
  function answerLetters(value, options) {
    const texts = list(options).map(trim);
    const letters = new Set();
    const byIndex = (i) => { if (i >= 0 && i < texts.length) letters.add(String.fromCharCode(65 + i)); };
    for (const v of isArray(value) ? value : [value]) {
      if (typeof v === 'number') { if (Number.isInteger(v)) byIndex(v); continue; }
      const t = trim(v);
      if (!t) continue;
      if (LETTER_LIST.test(t)) { for (const c of t.toUpperCase()) if (c >= 'A' && c <= 'D') letters.add(c); }
      else if (/^\d+$/.test(t)) byIndex(Number(t) - 1);
      else byIndex(texts.indexOf(t));
    }
    return Array.from(letters).sort().join('');
  }

  const lettersWithin = (answer, n) => answer.length > 0 && answer.charCodeAt(answer.length - 1) - 65 < n;

  /* ---- Question bank ----------------------------------------------------------------------- */

  // A library question the bank can take, as {options, answer, label}, or null.
  function takeQuestion(q) {
    const type = trim(q && q.type).toLowerCase();
    if (type === 'judge') {
      const answer = judgeLetter(q.answer);
      return answer ? { options: JUDGE_OPTIONS, answer, label: TYPE_LABEL.judge } : null;
    }
    if (type !== 'single' && type !== 'multiple') return null;
    const options = list(q.options).map(trim);
    const answer = choiceAnswer(q.answer);
    if (options.length < 2 || options.length > MAX_OPTIONS || !lettersWithin(answer, options.length)) return null;
    if (type === 'single' && (options.length !== MAX_OPTIONS || answer.length !== 1)) return null;
    if (type === 'multiple' && answer.length < 2) return null;
    return { options, answer, label: TYPE_LABEL[type] };
  }

  // djb2 over UTF-16 units, kept in int32 inside the loop (the same bits modulo 2^32): an
  // unsigned value above 2^31 would be a heap number on every step.
  function djb2(h, s) {
    for (let i = 0; i < s.length; i++) h = (imul(h, 33) + s.charCodeAt(i)) | 0;
    return h;
  }

  // The id of "{id}|{stem}" in 100000000…899999999 (the parts hashed one after the other, without
  // building the joined text); a taken id moves up to the next free one, wrapping at the top.
  function questionId(q, used) {
    const h = djb2(djb2(djb2(5381, String(q.id)), '|'), String(q.stem));
    let id = ID_BASE + ((h >>> 0) % ID_SPAN);
    while (used.has(id)) id = id + 1 >= ID_BASE + ID_SPAN ? ID_BASE : id + 1;
    used.add(id);
    return id;
  }

  function toBank(library, resolve) {
    const lib = isRecord(library) ? library : {};
    const skipped = { multiple: 0, judge: 0, case: 0, qa: 0, essay: 0, other: 0 };
    const badChoice = [];
    const chapters = [];
    const questions = [];
    const used = new Set();
    for (const ch of list(lib.chapters)) {
      const ci = chapters.length;
      const sections = [];
      for (const sec of list(ch && ch.sections)) {
        const taken = []; // question, its reading, question, its reading, …
        for (const q of list(sec && sec.questions)) {
          const t = takeQuestion(q);
          if (t) { taken.push(q, t); continue; }
          const type = trim(q && q.type).toLowerCase();
          skipped[SKIP_KINDS.includes(type) ? type : 'other']++;
          if (type === 'single' || type === 'multiple') badChoice.push(firstChars(trim(q.stem), BAD_STEM_CHARS));
        }
        if (!taken.length) continue;
        const si = sections.length;
        sections.push({ name: trim(sec.name) || '第 ' + (si + 1) + ' 节', count: taken.length / 2 });
        for (let k = 0; k < taken.length; k += 2) {
          const q = taken[k];
          const t = taken[k + 1];
          const options = new Array(t.options.length);
          for (let o = 0; o < options.length; o++) options[o] = md(t.options[o], resolve);
          questions.push([questionId(q, used), ci, si, md(q.stem, resolve), '', options,
            t.answer, md(q.analysis, resolve), t.label]);
        }
      }
      if (sections.length) chapters.push({ name: trim(ch.name) || '第 ' + (ci + 1) + ' 章', sections });
    }
    const meta = isRecord(lib.meta) ? lib.meta : {};
    const bank = {
      chapters, questions,
      meta: {
        title: trim(meta.title) || '导入的学习库', slug: trim(meta.slug), subject: trim(meta.subject),
        category: trim(meta.category), description: trim(meta.description), source: '',
      },
    };
    return { bank, skipped, badChoice };
  }

  /* ---- Learning material ------------------------------------------------------------------- */

  let collator = null;

  // [tag, count] by count, largest first, then by tag in locale order.
  function topTags(questions, n) {
    const counts = new Map();
    for (const q of questions) {
      for (const t of list(q.tags)) {
        const tag = txt(t);
        if (tag) counts.set(tag, (counts.get(tag) || 0) + 1);
      }
    }
    if (!collator) collator = new Intl.Collator();
    return Array.from(counts).sort((a, b) => b[1] - a[1] || collator.compare(a[0], b[0])).slice(0, n);
  }

  const byCountDown = (pairs) => pairs.sort((a, b) => b[1] - a[1]);

  function caseTexts(q) {
    const title = txt(q.title) ? '【' + trim(q.title) + '】' : '';
    const text = [title, trim(q.material)].filter(Boolean).join('\n\n');
    let answer = list(q.subQuestions).map((s, i) => '（' + (i + 1) + '）' + trim(s && s.stem) + '\n' + trim(s && s.answer)).join('\n\n');
    const analysis = trim(q.analysis);
    if (analysis) answer += '\n\n【解析】\n' + analysis;
    return { q: text, a: answer, k: trim(q.quickNote) };
  }

  function figureFields(q, resolve) {
    const f = figureOf(q.figure, resolve);
    return !f ? {} : f.svg ? { svg: f.svg } : { fig: f.img };
  }

  function diagramOf(ref, resolve) {
    const f = figureOf(ref, resolve);
    return !f ? '' : f.svg || '<img src="' + esc(f.img) + '" alt="">';
  }

  function toKb(library, resolve) {
    const lib = isRecord(library) ? library : {};
    const meta = isRecord(lib.meta) ? lib.meta : {};
    const docChapters = list(lib.chapters).map((c) => (isRecord(c) ? c : {}));
    const sourcePlates = list(isRecord(lib.knowledge) ? lib.knowledge.plates : null).map((p) => (isRecord(p) ? p : {}));
    const plates = [];
    const kg = Object.create(null);
    const plateById = new Map();
    const plateByName = new Map();
    const plateByChapter = new Map();
    let points = 0;
    let exam = 0;
    sourcePlates.forEach((p, i) => {
      const plate = { id: trim(p.id) || 'p' + i, name: trim(p.name) || '板块 ' + (i + 1), color: trim(p.color) || PALETTE[i % PALETTE.length] };
      plates.push(plate);
      plateById.set(plate.id, plate);
      if (!plateByName.has(plate.name)) plateByName.set(plate.name, plate);
      for (const c of list(p.chapters)) if (trim(c) && !plateByChapter.has(trim(c))) plateByChapter.set(trim(c), plate);
      points += list(p.points).length;
      exam += list(p.exam).length;
      kg[plate.id] = {
        lead: trim(p.lead), points: list(p.points).slice(), exam: list(p.exam).slice(),
        diagram: diagramOf(p.diagram, resolve), diagramNote: trim(p.diagramNote),
      };
    });

    const chapterName = (ch, ci) => trim(ch.name) || '第 ' + (ci + 1) + ' 章';
    const special = { pred: [], fill: [], ai: [], iot: [] };
    const plateCases = Object.create(null);
    const plateCaseOrder = [];
    const rkChapters = [];
    const plateName = Object.create(null);
    const sectionCases = [];
    const essays = [];
    const types = { choice: 0, case: 0, essay: 0, total: 0 };
    let sectionCount = 0;
    let caseCount = 0;
    const caseQuestions = [];

    function plateFor(q, ch, ci) {
      const label = trim(q.categoryLabel);
      const named = label && (plateByName.get(label) || plateById.get(label));
      if (named) return named.id;
      const listing = plateByChapter.get(trim(ch.name));
      if (listing) return listing.id;
      const id = 'c' + ci;
      if (!plateById.has(id)) {
        const plate = { id, name: chapterName(ch, ci), color: PALETTE[plates.length % PALETTE.length] };
        plates.push(plate);
        plateById.set(id, plate);
        kg[id] = { lead: CHAPTER_PLATE_LEAD, points: [], exam: [], diagram: '', diagramNote: '' };
      }
      return id;
    }

    function addCase(q, ch, ci) {
      const t = caseTexts(q);
      const category = txt(q.category);
      caseCount++;
      caseQuestions.push(q);
      if (category === 'pred') {
        special.pred.push({ tag: trim(q.title), hot: 0, q: t.q, a: t.a, k: t.k });
      } else if (category === 'fill') {
        special.fill.push(Object.assign({ cat: trim(q.title) || trim(ch.name), q: t.q, a: t.a }, figureFields(q, resolve), { k: t.k }));
      } else if (category === 'ai' || category === 'iot') {
        const lvl = txt(q.difficulty) === '易' ? '基础' : '进阶';
        special[category].push({ lvl, q: t.q, a: t.a, k: t.k, group: lvl === '基础' ? '基础辨析' : '进阶实战' });
      } else {
        const id = plateFor(q, ch, ci);
        if (!plateCases[id]) { plateCases[id] = []; plateCaseOrder.push(id); }
        plateCases[id].push(Object.assign({ q: t.q, a: t.a, k: t.k }, figureFields(q, resolve)));
      }
    }

    docChapters.forEach((ch, ci) => {
      const sections = list(ch.sections).map((s) => (isRecord(s) ? s : {}));
      const chQuestions = [];
      const counts = { ch: 0, ca: 0, es: 0 };
      sectionCount += sections.length;
      for (const sec of sections) {
        let secCases = 0;
        for (const raw of list(sec.questions)) {
          const q = isRecord(raw) ? raw : {};
          const type = txt(q.type);
          chQuestions.push(q);
          types.total++;
          if (type === 'single' || type === 'multiple' || type === 'judge') types.choice++;
          if (type === 'case') {
            types.case++;
            counts.ca++;
            secCases++;
            addCase(q, ch, ci);
          } else if (type === 'essay') {
            types.essay++;
            counts.es++;
            essays.push(trim(q.title) || firstChars(trim(q.requirements), ESSAY_HEAD_CHARS));
          } else {
            counts.ch++;
          }
        }
        if (secCases) sectionCases.push([trim(sec.name), secCases]);
      }
      const name = chapterName(ch, ci);
      rkChapters.push({
        name, secs: sections.length, total: chQuestions.length, ch: counts.ch, ca: counts.ca, es: counts.es,
        plate: 'c' + ci, kps: topTags(chQuestions, KPS_KEPT),
      });
      plateName['c' + ci] = name;
    });

    const casePlate = Object.create(null);
    for (const key of Object.keys(SPECIAL_CASES)) {
      if (!special[key].length) continue;
      casePlate[key] = special[key].length;
      plateName[key] = SPECIAL_CASES[key];
    }
    for (const id of plateCaseOrder) casePlate[id] = plateCases[id].length;
    for (const plate of plates) if (!plateCases[plate.id]) plate.noCase = 1;

    let caseTop = topTags(caseQuestions, CASE_TOP_KEPT);
    if (!caseTop.length) {
      const shown = (key) => plateName[key] || (plateById.get(key) ? plateById.get(key).name : key);
      caseTop = byCountDown(Object.keys(casePlate).map((key) => [shown(key), casePlate[key]])).slice(0, CASE_TOP_KEPT);
    }

    return {
      meta: {
        title: (trim(meta.title) || '学习资料') + ' · 学习资料', source: trim(meta.source),
        builtAt: new Date().toISOString().slice(0, 10),
        counts: { plates: plates.length, points, exam, cases: caseCount, rkChapters: rkChapters.length, essays: essays.length },
        slug: trim(meta.slug), license: trim(meta.license), rights: trim(meta.rights), author: trim(meta.author),
      },
      plates,
      kg,
      cases: Object.assign(special, { plate: plateCases }),
      rk: {
        overview: {
          total: types.total, chapters: docChapters.length, sections: sectionCount,
          choice: types.choice, case: types.case, essay: types.essay,
        },
        chapters: rkChapters,
        caseTop,
        casePlate,
        caseSecArr: byCountDown(sectionCases).slice(0, CASE_SECTIONS_KEPT),
        essays,
        plateName,
      },
    };
  }

  /* ---- Choosing the reading ---------------------------------------------------------------- */

  const parseJSONText = (bytes) => root.MirUtil.parseOutsideJSON(textOf(bytes));

  async function parseFiles(input) {
    const files = await readFiles(input);
    const paths = Array.from(files.keys());
    const docPath = paths.find((p) => /(?:^|\/)content\/library\.json$/i.test(p)) || paths.find((p) => /library\.json$/i.test(p));
    let doc;
    let manifest = null;
    if (docPath !== undefined) {
      doc = parseJSONText(files.get(docPath));
      const manifestPath = paths.find((p) => /(?:^|\/)manifest\.json$/.test(p));
      if (manifestPath !== undefined) {
        try { manifest = parseJSONText(files.get(manifestPath)); } catch (e) { /* the title has other sources */ }
      }
    } else {
      if (paths.length === 1 && /\.jsonl$/i.test(paths[0])) {
        const lines = parseJSONL(textOf(files.get(paths[0])));
        // Only a name the lines give: the caller's own name (a market package's) comes next.
        return { bank: lines.bank, kb: null, name: lines.named ? lines.name : '', stats: lines.stats };
      }
      const jsons = paths.filter((p) => /\.json$/i.test(p));
      if (jsons.length !== 1) throw fail(paths.length ? 'noLibrary' : 'noFiles');
      doc = parseJSONText(files.get(jsons[0]));
      if (isRecord(doc) && doc.bank && doc.kb) return { pack: doc };
    }
    if (!isRecord(doc) || !isArray(doc.chapters)) throw fail('notLibrary');
    const resolve = imageResolver(files);
    const { bank, skipped, badChoice } = toBank(doc, resolve);
    if (!bank.questions.length) {
      const e = fail('noChoice');
      if (badChoice.length) e.message += '（' + badChoice.length + ' 道题选项/答案不合格）';
      throw e;
    }
    const kb = toKb(doc, resolve);
    const meta = isRecord(doc.meta) ? doc.meta : {};
    const name = [isRecord(manifest) ? manifest.title : '', meta.title, meta.subject].map(trim).find(Boolean) || '导入的学习库';
    return {
      bank, kb, name,
      stats: { questions: bank.questions.length, chapters: bank.chapters.length, plates: kb.plates.length, skipped },
    };
  }

  /* ---- Question lines ---------------------------------------------------------------------- */

  function toJSONL(subject, bank, opts) {
    const keepImages = !!(opts && opts.keepImages);
    const b = isRecord(bank) ? bank : {};
    const s = isRecord(subject) ? subject : {};
    const meta = isRecord(b.meta) ? b.meta : {};
    const chapters = list(b.chapters).map((c) => ({
      name: trim(c && c.name), sections: list(c && c.sections).map((x) => ({ name: trim(x && x.name) })),
    }));
    const head = {
      type: 'subject', app: 'mirevol', kind: 'questions', v: 1, exportedAt: new Date().toISOString(),
      subject: { id: trim(s.id), name: trim(s.name) || trim(meta.title) }, meta, chapters,
    };
    const plain = (v) => stripTags(v, keepImages);
    const lines = [JSON.stringify(head)];
    for (const q of list(b.questions)) {
      if (!isArray(q)) continue;
      const ci = typeof QUESTION.chapter(q) === 'number' ? QUESTION.chapter(q) : 0;
      const si = typeof QUESTION.section(q) === 'number' ? QUESTION.section(q) : 0;
      const ch = Number.isInteger(ci) ? chapters[ci] : undefined;
      const sec = ch && Number.isInteger(si) ? ch.sections[si] : undefined;
      lines.push(JSON.stringify({
        type: 'question', id: QUESTION.id(q), chapterIndex: ci, sectionIndex: si, chapter: ch ? ch.name : '',
        section: sec ? sec.name : '', qtype: txt(QUESTION.type(q)) || '单选', stem: plain(QUESTION.stem(q)), options: list(QUESTION.options(q)).map(plain),
        answer: plain(QUESTION.answer(q)), analysis: plain(QUESTION.analysis(q)),
      }));
    }
    return lines.join('\n') + '\n';
  }

  const STEM_KEYS = ['stem', 'question', 'q', 'content', 'title'];
  const TYPE_KEYS = ['qtype', 'questionType', 'type'];
  const ANSWER_KEYS = ['answer', 'correct', 'key'];
  const CHAPTER_KEYS = ['chapter', 'chapterName', 'chName', 'plate'];
  const SECTION_KEYS = ['section', 'sectionName', 'secName'];
  const ANALYSIS_KEYS = ['analysis', 'explain', 'parsing'];
  const OPTION_TEXT_KEYS = ['text', 'label', 'content'];

  const first = (o, keys) => { for (const k of keys) if (o[k] != null) return o[k]; return undefined; };
  const isHeadLine = (r) => r.type === 'subject' || r.type === 'meta' ||
    (isArray(r.chapters) && r.stem === undefined && r.question === undefined && r.q === undefined);
  const validIndex = (i, n) => Number.isInteger(i) && i >= 0 && i < n;

  function optionTexts(r) {
    const raw = isArray(r.options) ? r.options : isArray(r.choices) ? r.choices : [];
    return raw.map((o) => stripTags(isRecord(o) ? first(o, OPTION_TEXT_KEYS) : o)).filter(Boolean).slice(0, MAX_OPTIONS);
  }

  function typeLabel(type, options, answer) {
    const lower = type.toLowerCase();
    if (type.includes('判断') || lower === 'judge') return '判断';
    if (type.includes('多选') || lower === 'multiple') return '多选';
    if (type.includes('单选') || lower === 'single') return '单选';
    if (options.length) return answer.length > 1 ? '多选' : '单选';
    return type || '简答';
  }

  function lineAnswer(r, options) {
    const value = first(r, ANSWER_KEYS);
    if (!options.length) {
      return isArray(value) ? stripTags(value.map(stripTags).join('\n')) : stripTags(value);
    }
    const judge = options.length === 2 && options[0] === JUDGE_OPTIONS[0] && options[1] === JUDGE_OPTIONS[1];
    const answer = (judge && judgeLetter(value)) || answerLetters(value, options);
    return lettersWithin(answer, options.length) ? answer : '';
  }

  function parseJSONL(text) {
    const rows = [];
    for (const raw of txt(text).split('\n')) {
      const line = raw.trim();
      if (!line || line[0] === '#') continue;
      let v;
      try { v = JSON.parse(line); } catch (e) { continue; }
      if (isRecord(v)) rows.push(v);
    }
    if (!rows.length) throw fail('jsonlUnreadable');
    const head = rows.find(isHeadLine) || {};
    const chapters = list(head.chapters).map((c, i) => ({
      name: trim(c && c.name) || '第 ' + (i + 1) + ' 章',
      sections: list(c && c.sections).map((x, j) => ({ name: trim(x && x.name) || '第 ' + (j + 1) + ' 节', count: 0 })),
    }));
    const questions = [];
    for (const r of rows) {
      if (isHeadLine(r)) continue;
      const stem = stripTags(first(r, STEM_KEYS));
      if (!stem) continue;
      const type = trim(first(r, TYPE_KEYS));
      const options = type.includes('判断') || type.toLowerCase() === 'judge' ? JUDGE_OPTIONS : optionTexts(r);
      const answer = lineAnswer(r, options);
      if (!answer) continue;
      const chName = trim(first(r, CHAPTER_KEYS)) || '导入的题目';
      let ci = r.chapterIndex;
      if (!validIndex(ci, chapters.length)) {
        ci = chapters.findIndex((c) => c.name === chName);
        if (ci < 0) ci = chapters.push({ name: chName, sections: [] }) - 1;
      }
      const sections = chapters[ci].sections;
      let si = r.sectionIndex;
      if (!validIndex(si, sections.length)) {
        const at = Number.isInteger(si) && si >= 0 ? si : 0;
        const secName = trim(first(r, SECTION_KEYS)) || '第 ' + (at + 1) + ' 节';
        si = sections.findIndex((x) => x.name === secName);
        if (si < 0) si = sections.push({ name: secName, count: 0 }) - 1;
      }
      sections[si].count++;
      questions.push([ID_BASE + questions.length, ci, si, textHTML(stem), '', options.map(textHTML), answer,
        textHTML(stripTags(first(r, ANALYSIS_KEYS))), typeLabel(type, options, answer)]);
    }
    if (!questions.length) throw fail('jsonlEmpty');
    const headMeta = isRecord(head.meta) ? head.meta : {};
    const given = [isRecord(head.subject) ? head.subject.name : '', headMeta.title, headMeta.name].map(trim).find(Boolean);
    const name = given || '导入的题目';
    const meta = Object.assign({}, headMeta, { title: trim(headMeta.title) || name });
    return { bank: { chapters, questions, meta }, name, named: !!given, stats: { questions: questions.length, chapters: chapters.length } };
  }

  // What the question export seals with a password.
  function sealedPayload(subject, jsonl, mark) {
    const s = isRecord(subject) ? subject : {};
    const out = {
      app: 'mirevol', kind: 'questions-jsonl', v: 1, exportedAt: new Date().toISOString(),
      subject: { id: s.id, name: s.name, domain: s.domain },
    };
    if (mark) out.mark = mark;
    out.jsonl = txt(jsonl);
    return out;
  }

  root.LIB = {
    parseFiles, parseFile: parseFiles, readFiles, toBank, toKb, toJSONL, parseJSONL, imageResolver, sealedPayload,
    _pure: { md, imageResolver, choiceAnswer, stripTags, answerLetters },
  };
})(typeof window !== 'undefined' ? window : globalThis);
