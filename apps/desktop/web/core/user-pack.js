// Adds: MirUserPack
// Needs: MirUtil, MirQuestion, MirBase64, MirCore, EDIT, MirZip
/* EDIT.exportPack: an edited subject written out as a user package (plexa-pack/v1 of kind
 * "user") that `mirevol-agent verify --strict` accepts: the displayed bank and material become a
 * plexa/v1 library document, sealed by a manifest whose counts and fingerprint are computed
 * exactly as the agent recomputes them, and archived as a ZIP under the package's root folder.
 * Anything the format would reject is refused here with a message naming it. */
(function (root) {
  'use strict';

  const QUESTION = root.MirQuestion;

  const FORMAT = 'plexa-pack/v1';
  const SCHEMA = 'plexa/v1';
  const CONTENT_PATH = 'content/library.json';
  const DEFAULT_SLUG = 'user-library';
  const DEFAULT_VERSION = '1.0.0';
  const DEFAULT_TITLE = '我的学习库';
  const DEFAULT_CATEGORY = '通识';
  const DEFAULT_COLOR = '#4263eb';
  const USER_SUFFIX = '-user';
  const COUNTED_TYPES = ['single', 'multiple', 'judge', 'case', 'qa', 'essay'];
  // Bounds of the manifest rules the agent checks.
  const SLUG_MAX_BYTES = 63;
  const TITLE_MAX_CHARS = 80;
  const SLUG_RULE = /^[a-z0-9][a-z0-9-]{1,62}$/;
  const VERSION_RULE = /^\d+\.\d+\.\d+$/;

  const { isRecord } = root.MirUtil;
  const text = (v) => (typeof v === 'string' ? v : '');
  const firstText = (...vs) => vs.find((v) => typeof v === 'string' && v !== '') || '';
  const own = (o, k) => root.MirCore.own(o, k);
  const edit = () => root.EDIT;
  const zipper = () => root.MirZip;

  function packError(message) {
    const e = new Error(message);
    e.code = 'ERR_PACK';
    return e;
  }

  /* ---- version numbering ----------------------------------------------------------------- */

  // x.y.z… gives x.y.(z + 1), whatever follows the third number; anything else 1.0.1.
  function nextPatch(version) {
    const m = /^(\d+)\.(\d+)\.(\d+)/.exec(text(version));
    return m ? m[1] + '.' + m[2] + '.' + (BigInt(m[3]) + 1n) : '1.0.1';
  }

  // A slug the manifest rule takes: lower-case letters, digits and single hyphens, at most 63
  // bytes with room for the suffix; subject ids and bank slugs need not be one.
  function slugOf(raw, suffix) {
    const room = SLUG_MAX_BYTES - suffix.length;
    let s = text(raw).toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
    s = s.slice(0, room).replace(/-+$/, '');
    return (s && s.length + suffix.length >= 2 ? s : DEFAULT_SLUG) + suffix;
  }

  /* The slug and version of the export, with `commit` to record them once the export has
   * succeeded. Given ones are used as they are (and must pass the manifest rules); otherwise
   * "-user" versions of the bank are numbered on, and the overlay remembers the last one per
   * base version. */
  async function userMeta(bank, sid, meta) {
    const given = isRecord(meta) ? meta : {};
    if (given.slug || given.version) {
      return {
        slug: given.slug ? String(given.slug) : DEFAULT_SLUG,
        version: given.version ? String(given.version) : DEFAULT_VERSION,
        commit: () => Promise.resolve(true),
      };
    }
    const bm = isRecord(bank && bank.meta) ? bank.meta : {};
    const baseSlug = firstText(bm.slug, sid == null ? '' : String(sid)) || DEFAULT_SLUG;
    const base = firstText(bm.version) || DEFAULT_VERSION;
    const ov = edit().overlay(sid);
    const prev = isRecord(ov.pack) && ov.pack.base === base ? ov.pack : null;
    const slug = prev && typeof prev.slug === 'string' && prev.slug ? prev.slug : slugOf(baseSlug, USER_SUFFIX);
    const version = nextPatch(prev ? prev.version : base);
    const commit = () => {
      const copy = JSON.parse(JSON.stringify(edit().overlay(sid)));
      copy.pack = { base, slug, version };
      return edit().setOverlay(sid, copy);
    };
    return { slug, version, commit };
  }

  /* ---- the library document -------------------------------------------------------------- */

  // Lone surrogates become U+FFFD, as the agent reads them: the fingerprint is taken over the
  // text the agent parses, so every string must survive UTF-8 unchanged.
  const wellFormed = (s) => (typeof s.isWellFormed === 'function' && s.isWellFormed() ? s : s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\ufffd'));
  const jsonCopy = (v) => JSON.parse(JSON.stringify(v === undefined ? null : v, (k, x) => (typeof x === 'string' ? wellFormed(x) : x)));

  /* The bank holds display HTML (the agent's rich text, the importer's Markdown, the editor's
   * text); a library holds the Markdown subset that readers turn into HTML again. Written as
   * it is, every tag would come back escaped as visible text, so the markup is turned back
   * into that subset: paragraphs and line breaks, bold, code, and pictures as ![alt](address). */
  const ENTITY = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ' };
  const PICTURE_ADDRESS = /^(?:data|https?):[^\s()]*$/i;

  // Every reference a content writer may use: the named ones above and numeric ones.
  function decodeCharacterReferences(s) {
    return s.replace(/&(#x[0-9a-f]{1,6}|#[0-9]{1,7}|[a-z]+);/gi, (m, e) => {
      if (e[0] !== '#') return Object.prototype.hasOwnProperty.call(ENTITY, e.toLowerCase()) ? ENTITY[e.toLowerCase()] : m;
      const n = e[1] === 'x' || e[1] === 'X' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10);
      return n > 0 && n <= 0x10ffff ? String.fromCodePoint(n) : m;
    });
  }

  const attrOf = (tag, name) => {
    const m = new RegExp('\\s' + name + '\\s*=\\s*(?:"([^"]*)"|\'([^\']*)\'|([^\\s>]+))', 'i').exec(tag);
    return m ? decodeCharacterReferences(m[1] != null ? m[1] : m[2] != null ? m[2] : m[3]) : '';
  };

  const svgAddress = (svg) => 'data:image/svg+xml;base64,' + root.MirBase64.encode(new root.TextEncoder().encode(svg));

  // A picture's address for the library, or '' when it has none a reader can show.
  function pictureAddress(markup) {
    const t = text(markup).trim();
    if (/^<svg[\s>]/i.test(t)) return svgAddress(t);
    if (/^<img\b/i.test(t)) return attrOf(t, 'src').trim();
    return t;
  }

  // Pictures stand in the text as tokens while the tags around them go.
  function libraryText(v) {
    const s = text(v);
    if (!/[<&]/.test(s)) return s;
    const held = [];
    const hold = (md) => '\u0000' + (held.push(md) - 1) + '\u0000';
    const picture = (address, alt) => (PICTURE_ADDRESS.test(address) ? hold('![' + alt.replace(/[\]\n]/g, '') + '](' + address + ')') : alt);
    const out = s.replace(/\u0000/g, '')
      .replace(/<svg\b[\s\S]*?<\/svg\s*>/gi, (svg) => picture(svgAddress(svg), ''))
      .replace(/<img\b[^>]*>/gi, (img) => picture(attrOf(img, 'src').trim(), attrOf(img, 'alt')))
      .replace(/<br\s*\/?>/gi, '\n')
      .replace(/<\/p\s*>\s*<p\b[^>]*>/gi, '\n\n')
      .replace(/<(strong|b)\b[^>]*>([\s\S]*?)<\/\1\s*>/gi, '**$2**')
      .replace(/<code\b[^>]*>([\s\S]*?)<\/code\s*>/gi, '`$1`')
      .replace(/<[^<>]*>/g, '');
    return decodeCharacterReferences(out).trim().replace(/\u0000(\d+)\u0000/g, (m, i) => held[i]);
  }

  const TYPE_OF = { 判断: 'judge', 多选: 'multiple' };

  function questionOf(q, extra) {
    const type = own(TYPE_OF, QUESTION.type(q)) || 'single';
    const letters = root.MirCore.normalizeAnswer(QUESTION.answer(q));
    const answer = type === 'judge' ? [letters === 'B' ? '错误' : '正确'] : (letters || 'A').split('');
    return {
      id: QUESTION.id(q) == null ? '' : QUESTION.key(q), type, title: '', stem: libraryText(QUESTION.stem(q)), material: libraryText(QUESTION.material(q)),
      options: type === 'judge' ? [] : (Array.isArray(QUESTION.options(q)) ? QUESTION.options(q).map((o) => (typeof o === 'string' ? libraryText(o) : o)) : []),
      answer, analysis: libraryText(QUESTION.analysis(q)),
      difficulty: extra && extra.difficulty != null ? extra.difficulty : '中',
      tags: extra && Array.isArray(extra.tags) ? extra.tags.slice() : [],
      source: '', score: null, note: '',
    };
  }

  // difficulty and tags live in the overlay, not in the bank.
  function extrasOf(sid) {
    const ov = edit().overlay(sid);
    const addedById = new Map();
    for (const a of ov.qAdd) if (isRecord(a) && !addedById.has(a.id)) addedById.set(a.id, a);
    return (qid) => {
      const added = addedById.get(qid);
      if (added) return added;
      const p = own(ov.q, qid);
      return isRecord(p) && !p.r ? p : null;
    };
  }

  // The paths the agent's verifier takes as references to files inside the package.
  function resourceRefs(s) {
    const refs = [];
    const t = text(s).trim();
    if (t.startsWith('images/') || t.startsWith('resources/')) refs.push(t);
    for (let at = t.indexOf('!['); at >= 0; at = t.indexOf('![', at + 2)) {
      const close = t.indexOf(']', at + 2);
      if (close < 0 || t[close + 1] !== '(') continue;
      const end = t.indexOf(')', close + 2);
      if (end < 0) continue;
      const link = t.slice(close + 2, end);
      if (link.startsWith('images/') || link.startsWith('resources/')) refs.push(link);
    }
    return refs;
  }

  function plateOf(p, kb) {
    const node = isRecord(kb.kg) && isRecord(own(kb.kg, p.id)) ? own(kb.kg, p.id) : {};
    const out = {
      id: p.id, name: p.name, color: p.color || DEFAULT_COLOR, lead: node.lead,
      points: Array.isArray(node.points) ? node.points.slice() : [],
      exam: Array.isArray(node.exam) ? node.exam.slice() : [],
    };
    // Diagrams in the page are SVG or picture markup; the library names a picture by its
    // address. The package carries no image files, so a reference to one would point at nothing.
    const diagram = pictureAddress(node.diagram);
    if (diagram && !resourceRefs(diagram).length) {
      out.diagram = diagram;
      out.diagramNote = node.diagramNote;
    }
    return out;
  }

  function subjectName(kb, sid) {
    const subs = isRecord(kb) && isRecord(kb.meta) && Array.isArray(kb.meta.subjects) ? kb.meta.subjects : [];
    const s = subs.find((x) => isRecord(x) && x.id === sid);
    return s ? text(s.name) : '';
  }

  const todayUTC = () => new Date().toISOString().slice(0, 10);

  // Cut to the manifest's 80 characters (code points), without splitting a pair.
  const titleOf = (s) => Array.from(s).slice(0, TITLE_MAX_CHARS).join('');

  function buildLibrary(bank, kb, sid, meta) {
    const m = isRecord(meta) ? meta : {};
    const bm = isRecord(bank && bank.meta) ? bank.meta : {};
    const sidText = sid == null ? '' : String(sid);
    const extra = extrasOf(sid);
    // The questions of each section, in bank order, gathered in one pass.
    const bySection = new Map();
    for (const q of Array.isArray(bank && bank.questions) ? bank.questions : []) {
      if (!Array.isArray(q)) continue;
      const key = QUESTION.chapter(q) + ':' + QUESTION.section(q);
      if (!bySection.has(key)) bySection.set(key, []);
      bySection.get(key).push(q);
    }
    const chapters = [];
    (Array.isArray(bank && bank.chapters) ? bank.chapters : []).forEach((ch, ci) => {
      const sections = [];
      (isRecord(ch) && Array.isArray(ch.sections) ? ch.sections : []).forEach((sec, si) => {
        const qs = (bySection.get(ci + ':' + si) || []).map((q) => questionOf(q, extra(QUESTION.key(q))));
        if (qs.length) sections.push({ name: text(sec && sec.name), questions: qs });
      });
      if (sections.length) chapters.push({ name: text(ch.name), sections });
    });
    const plates = (isRecord(kb) && Array.isArray(kb.plates) ? kb.plates : [])
      .filter((p) => isRecord(p) && (!p.sid || p.sid === sidText)).map((p) => plateOf(p, kb));
    const doc = jsonCopy({
      schema: SCHEMA,
      meta: {
        slug: firstText(m.slug, bm.slug, sidText) || DEFAULT_SLUG,
        title: titleOf(firstText(m.title, bm.title) || DEFAULT_TITLE),
        subject: firstText(m.subject, bm.subject, subjectName(kb, sidText), bm.title) || DEFAULT_TITLE,
        category: firstText(m.category, bm.category) || DEFAULT_CATEGORY,
        rights: 'original',
        license: 'CC-BY-NC-4.0',
        version: firstText(m.version, bm.version) || DEFAULT_VERSION,
        updated: todayUTC(),
        language: 'zh-CN',
        counts: null,
      },
      chapters,
      knowledge: { plates },
    });
    const counts = libraryCounts(doc);
    delete counts.resources;
    doc.meta.counts = counts;
    return doc;
  }

  /* ---- what the agent recomputes --------------------------------------------------------- */

  const arr = (v, k) => (isRecord(v) && Array.isArray(v[k]) ? v[k] : null);

  // The counts as the agent's library_counts gives them: `knowledge` is null only when the
  // document has no plates array (an empty one counts zeros), a diagram counts when present
  // and not null.
  function libraryCounts(doc, resources) {
    let chapters = 0;
    let sections = 0;
    let questions = 0;
    const byType = {};
    for (const t of COUNTED_TYPES) byType[t] = 0;
    for (const ch of arr(doc, 'chapters') || []) {
      chapters++;
      for (const sec of arr(ch, 'sections') || []) {
        sections++;
        for (const q of arr(sec, 'questions') || []) {
          questions++;
          if (isRecord(q) && Object.prototype.hasOwnProperty.call(byType, q.type)) byType[q.type]++;
        }
      }
    }
    const plates = arr(doc.knowledge, 'plates');
    let knowledge = null;
    if (plates) {
      knowledge = { plates: plates.length, points: 0, exam: 0, diagrams: 0 };
      for (const p of plates) {
        knowledge.points += (arr(p, 'points') || []).length;
        knowledge.exam += (arr(p, 'exam') || []).length;
        if (isRecord(p) && p.diagram !== undefined && p.diagram !== null) knowledge.diagrams++;
      }
    }
    return { chapters, sections, questions, byType, knowledge, resources: resources || 0 };
  }

  // Code-point order, which is the UTF-8 byte order the agent sorts keys by. It differs from
  // the code-unit order of sort() only where a surrogate pair meets U+E000..U+FFFF.
  const SURROGATE = /[\uD800-\uDFFF]/;
  function byCodePoint(a, b) {
    const x = Array.from(a);
    const y = Array.from(b);
    for (let i = 0; i < x.length && i < y.length; i++) {
      if (x[i] !== y[i]) return x[i].codePointAt(0) - y[i].codePointAt(0);
    }
    return x.length - y.length;
  }
  const sortedKeys = (keys) => (keys.some((k) => SURROGATE.test(k)) ? keys.sort(byCodePoint) : keys.sort());

  // Numbers as the agent writes them: no exponent, integral values without a fraction.
  function numberText(x) {
    if (!Number.isFinite(x)) return 'null';
    const s = String(x);
    const m = /^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/.exec(s);
    if (!m) return s;
    const digits = m[2] + (m[3] || '');
    const point = 1 + Number(m[4]);
    if (point <= 0) return m[1] + '0.' + '0'.repeat(-point) + digits;
    return m[1] + (digits.length <= point ? digits + '0'.repeat(point - digits.length) : digits.slice(0, point) + '.' + digits.slice(point));
  }

  // Compact JSON with members sorted at every level: the agent's fingerprint input.
  function canonicalJSON(v) {
    if (v === null || v === undefined) return 'null';
    if (typeof v === 'number') return numberText(v);
    if (typeof v === 'string' || typeof v === 'boolean') return JSON.stringify(v);
    if (Array.isArray(v)) return '[' + v.map(canonicalJSON).join(',') + ']';
    return '{' + sortedKeys(Object.keys(v).filter((k) => v[k] !== undefined))
      .map((k) => JSON.stringify(k) + ':' + canonicalJSON(v[k])).join(',') + '}';
  }

  const fingerprintOf = (doc) => zipper().sha256Hex(canonicalJSON({
    chapters: Array.isArray(doc.chapters) ? doc.chapters : [],
    knowledge: doc.knowledge === undefined ? null : doc.knowledge,
  }));

  /* ---- what the verifier would reject ---------------------------------------------------- */

  const nonEmpty = (s) => typeof s === 'string' && s !== '';

  // The question rules of the agent's verifier and the references it resolves: a package that
  // breaks one is refused with the question named, since it could not be read back.
  function checkDocument(doc) {
    const seen = new Set();
    for (const ch of doc.chapters) {
      for (const sec of ch.sections) {
        for (const q of sec.questions) {
          const where = () => '「' + ch.name + ' / ' + sec.name + '」中的题目 ' + q.id;
          if (!q.id) throw packError('「' + ch.name + ' / ' + sec.name + '」中有题目缺少 id，无法导出');
          if (seen.has(q.id)) throw packError('题目 id 重复：' + q.id + '，无法导出');
          seen.add(q.id);
          if (!nonEmpty(q.stem) && !nonEmpty(q.material)) throw packError(where() + ' 没有题干，无法导出');
          if (q.type !== 'judge' && q.options.length < 2) throw packError(where() + ' 的选项不足两个，无法导出');
          for (const f of ['stem', 'analysis', 'material']) {
            const refs = resourceRefs(q[f]);
            if (refs.length) throw packError(where() + ' 引用了图片文件 ' + refs[0] + '，用户包不含图片文件，无法导出');
          }
        }
      }
    }
  }

  function checkMeta(meta) {
    if (!SLUG_RULE.test(meta.slug)) throw packError('包标识 ' + meta.slug + ' 不合规：须为 2–63 位小写字母、数字或连字符');
    if (!VERSION_RULE.test(meta.version)) throw packError('版本号 ' + meta.version + ' 不合规：须为 x.y.z');
  }

  /* ---- export ---------------------------------------------------------------------------- */

  const prettyText = (v) => JSON.stringify(v, null, 2) + '\n';
  const nowISO = () => new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');

  /* exportPack({bank, kb, sid, meta}): resolves to {blob, manifest, library, filename}.
   * The archive's entries are DEFLATE-compressed where the engine can (the agent reads stored
   * and DEFLATE alike); meta.deflate false stores them. */
  async function exportPack(args) {
    const a = isRecord(args) ? args : {};
    const meta = isRecord(a.meta) ? a.meta : {};
    // difficulty and tags are read from the overlay, which must be the stored one.
    await edit().load(a.sid);
    const { slug, version, commit } = await userMeta(a.bank, a.sid, meta);
    const library = buildLibrary(a.bank, a.kb, a.sid, Object.assign({}, meta, { slug, version }));
    checkMeta(library.meta);
    checkDocument(library);
    const content = prettyText(library);
    const contentBytes = new root.TextEncoder().encode(content);
    const appVersion = firstText(meta.appVersion) || DEFAULT_VERSION;
    const lm = library.meta;
    const manifest = {
      format: FORMAT, slug: lm.slug, version: lm.version, title: lm.title, subject: lm.subject,
      category: lm.category, rights: lm.rights, license: lm.license, updated: lm.updated, language: lm.language,
      author: firstText(meta.author) || 'Mirevol 用户',
      tags: Array.isArray(meta.tags) ? meta.tags.map(String) : [lm.subject],
      description: firstText(meta.description) || lm.title + '（用户编辑版，由 Mirevol App 导出）',
      schema: SCHEMA,
      compatibility: { minAppVersion: DEFAULT_VERSION },
      counts: Object.assign({}, lm.counts, { resources: 0 }),
      content: {
        path: CONTENT_PATH, bytes: contentBytes.length,
        sha256: await zipper().sha256Hex(contentBytes), fingerprint: await fingerprintOf(library),
      },
      resources: [],
      provenance: { type: 'user', generator: 'mirevol-app', generatorVersion: appVersion, appVersion, exportedAt: nowISO() },
    };
    const folder = lm.slug + '-' + lm.version;
    const bytes = await zipper().zip([
      { name: folder + '/manifest.json', data: prettyText(manifest) },
      { name: folder + '/' + CONTENT_PATH, data: contentBytes },
    ], { deflate: meta.deflate !== false });
    await commit();
    return { blob: new root.Blob([bytes], { type: 'application/zip' }), manifest, library, filename: folder + '.zip' };
  }

  const api = { libraryText, nextPatch, slugOf, buildLibrary, libraryCounts, canonicalJSON, fingerprintOf, exportPack };
  root.MirUserPack = api;
  if (root.EDIT) root.EDIT.exportPack = exportPack;
})(typeof window !== 'undefined' ? window : globalThis);
