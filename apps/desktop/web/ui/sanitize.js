// Adds: MirUI
// Needs: none
/* MirUI's escaper and sanitisers: content reaches the page from imported files, shared banks,
 * generated libraries and the model, so everything here treats it as hostile. Markup is never
 * passed through verbatim: the sanitisers read each tag the way an HTML parser would and write a
 * new tag from the parts they checked (name from an allowlist, attributes from an allowlist with
 * their values decoded, checked and escaped again), and they keep the elements balanced so that
 * content cannot close or swallow the page's own markup. No DOM is needed, so the same code runs
 * under Node's tests. ui/text.js builds on sanitizeHTML. */
(function (root) {
  'use strict';

  const text = (v) => (v == null ? '' : String(v));
  const own = (o, k) => o != null && Object.prototype.hasOwnProperty.call(o, k);

  /* ---- Escaping ------------------------------------------------------------------------------ */

  const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  const ESCAPED = /[&<>"']/;

  // Good for element text and for attribute values in either kind of quotes. Text with nothing to
  // escape is returned as it is: a replace copies even when it changes nothing.
  function esc(v) {
    const s = text(v);
    return ESCAPED.test(s) ? s.replace(/[&<>"']/g, (c) => ESC[c]) : s;
  }

  // Character references in attribute values, decoded so that a value is checked as the browser
  // will read it (`&#106;avascript:` is a script link). A reference this table does not know is
  // left as written; it is escaped again on output, so the browser sees it literally too.
  const NAMED = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0', Tab: '\t', NewLine: '\n', colon: ':' };

  function decodeRefs(v) {
    if (!v.includes('&')) return v;
    return v.replace(/&(?:#[xX]([0-9a-fA-F]+);?|#([0-9]+);?|([A-Za-z][A-Za-z0-9]*);)/g, (m, hex, dec, name) => {
      if (name !== undefined) return own(NAMED, name) ? NAMED[name] : m;
      const cp = hex !== undefined ? parseInt(hex, 16) : parseInt(dec, 10);
      const bad = !(cp > 0 && cp <= 0x10ffff) || (cp >= 0xd800 && cp <= 0xdfff);
      return bad ? '\ufffd' : String.fromCodePoint(cp);
    });
  }

  /* ---- Reading tags -------------------------------------------------------------------------- */

  const isSpace = (c) => c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f';
  const isLetter = (c) => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');

  // Reads the tag that begins with the '<' at s[i], by the tokenizer rules of HTML: the name runs
  // to white space, '/' or '>'; attribute values may be quoted and then hold '>' (so
  // `alt=">" onerror=…` is one tag with two attributes, not a tag and some text). Returns
  // {name, closing, selfClosing, attrs: [name, raw value, name, raw value, …], end} or null when
  // no tag starts here (no letter after '<' or '</', or the input ends before the tag does).
  function readTag(s, i, scan) {
    const n = s.length;
    let j = i + 1;
    const closing = s[j] === '/';
    if (closing) j++;
    if (!isLetter(s[j] || '') || j > scan.lastGt || scan.left <= 0) return null;
    const nameStart = j;
    while (j < n && !isSpace(s[j]) && s[j] !== '/' && s[j] !== '>') j++;
    scan.left -= j - nameStart;
    const name = s.slice(nameStart, j);
    const attrs = [];
    let slashAt = -1;
    for (;;) {
      while (j < n && (isSpace(s[j]) || s[j] === '/')) { if (s[j] === '/') slashAt = j; j++; }
      if (j >= n || --scan.left <= 0) return null;
      if (s[j] === '>') return { name, closing, selfClosing: slashAt === j - 1, attrs, end: j + 1 };
      const attrStart = j++;
      while (j < n && !isSpace(s[j]) && s[j] !== '/' && s[j] !== '>' && s[j] !== '=') j++;
      const attrName = s.slice(attrStart, j);
      while (j < n && isSpace(s[j])) j++;
      let value = '';
      if (s[j] === '=') {
        j++;
        while (j < n && isSpace(s[j])) j++;
        const quote = s[j];
        if (quote === '"' || quote === "'") {
          if (j >= (quote === '"' ? scan.lastDq : scan.lastSq)) return null;
          const close = s.indexOf(quote, j + 1);
          value = s.slice(j + 1, close);
          j = close + 1;
        } else {
          const valueStart = j;
          while (j < n && !isSpace(s[j]) && s[j] !== '>') j++;
          value = s.slice(valueStart, j);
        }
      }
      scan.left -= j - attrStart;
      attrs.push(attrName, value);
    }
  }

  // A tag that fails to read leaves its text to be scanned again for the next '<'. What bounds
  // that rescanning, so that hostile input (thousands of unterminated tags) costs linear time:
  // no tag can end after the last '>' or open a quote after the last quote of its kind, and past
  // a budget of work every further '<' is text.
  const newScan = (s) => ({
    left: 8 * s.length + 4096, lastGt: s.lastIndexOf('>'), lastDq: s.lastIndexOf('"'), lastSq: s.lastIndexOf("'"),
  });

  /* ---- Rich-text sanitiser ------------------------------------------------------------------- */

  const HTML_TAGS = new Set([
    'p', 'div', 'br', 'span', 'b', 'strong', 'i', 'em', 'u', 's', 'sub', 'sup', 'img', 'ul', 'ol', 'li',
    'dl', 'dt', 'dd', 'table', 'thead', 'tbody', 'tr', 'td', 'th', 'caption', 'blockquote', 'code', 'pre', 'hr',
  ]);
  const VOID_TAGS = new Set(['br', 'img', 'hr']);

  // Attributes content may set. Everything else goes: event handlers, style, id and name (which
  // would let content shadow the page's globals), data-* (which would let content pose as the
  // page's own action buttons), and the rest of what HTML accepts.
  const HTML_ATTRS_ANY = ['class', 'title', 'lang', 'dir', 'align'];
  const HTML_ATTRS = {
    img: ['src', 'alt', 'width', 'height', 'loading'],
    td: ['colspan', 'rowspan', 'valign'],
    th: ['colspan', 'rowspan', 'valign', 'scope'],
    ol: ['start', 'type', 'reversed'],
    ul: ['type'],
    li: ['value'],
    table: ['border', 'width'],
  };
  const URL_ATTRS = new Set(['src']);
  const IMAGE_SCHEMES = new Set(['http', 'https', 'data', 'blob', 'mirevol-app']);

  // A value as the browser reads it as an address, for the scheme check: browsers drop controls
  // and spaces at the ends and tabs and line breaks anywhere ("jav\tascript:"); dropping every
  // one of them anywhere only makes the check stricter. Schemes are case-insensitive.
  const urlForm = (v) => v.replace(/[\u0000-\u0020\u007f]+/g, '').toLowerCase();
  const SCRIPT_SCHEME = /^(?:javascript|vbscript|livescript):/;
  const schemeOf = (v) => { const m = /^([a-z][a-z0-9+.-]*):/.exec(urlForm(v)); return m ? m[1] : ''; };

  // The name to write for an attribute that may stay, or null.
  function keptHTMLAttr(tag, name, value) {
    if (!HTML_ATTRS_ANY.includes(name) && !(own(HTML_ATTRS, tag) && HTML_ATTRS[tag].includes(name))) return null;
    if (SCRIPT_SCHEME.test(urlForm(value))) return null;
    if (URL_ATTRS.has(name)) { const scheme = schemeOf(value); if (scheme && !IMAGE_SCHEMES.has(scheme)) return null; }
    return name;
  }

  // Writes a checked tag's attributes: the first occurrence of each, value decoded, passed through
  // `valueText` (which puts formulas back as their source), checked by `kept` and escaped.
  const FEW_ATTRS = 12;

  function writeAttrs(tag, attrs, kept, valueText) {
    // A tag mostly has a handful of attributes, for which a list is cheaper to build than a set;
    // a set keeps a tag with thousands of them linear.
    const few = attrs.length <= 2 * FEW_ATTRS;
    const seen = few ? [] : new Set();
    let out = '';
    for (let a = 0; a < attrs.length; a += 2) {
      const name = attrs[a].toLowerCase();
      const rawValue = attrs[a + 1];
      if (few ? seen.includes(name) : seen.has(name)) continue;
      if (few) seen.push(name);
      else seen.add(name);
      const value = valueText(decodeRefs(rawValue));
      const written = kept(tag, name, value);
      if (written) out += ' ' + written + '="' + esc(value) + '"';
    }
    return out;
  }

  const asText = (run) => run.replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const same = (v) => v;

  // The whitelist step. Text is left as written except that a '<' which starts no kept tag is
  // escaped; a tag-like run that is not on the list shows as text ("<<include>>", "<types>" stay
  // readable). Returns {html, tags}: tags counts the kept tags.
  function sanitizeHTML(src, valueText = same) {
    const s = text(src);
    const scan = newScan(s);
    const open = [];
    let out = '';
    let tags = 0;
    let i = 0;
    while (i < s.length) {
      const lt = s.indexOf('<', i);
      if (lt < 0) { out += s.slice(i); break; }
      out += s.slice(i, lt);
      const tag = readTag(s, lt, scan);
      if (!tag) { out += '&lt;'; i = lt + 1; continue; }
      i = tag.end;
      const name = tag.name.toLowerCase();
      if (!HTML_TAGS.has(name)) { out += asText(s.slice(lt, tag.end)); continue; }
      tags++;
      if (!tag.closing) {
        out += '<' + name + writeAttrs(name, tag.attrs, keptHTMLAttr, valueText) + '>';
        if (!VOID_TAGS.has(name)) open.push(name);
      } else if (name === 'br') {
        out += '<br>'; // a parser reads </br> as <br>
      } else if (open.includes(name)) {
        while (open.length) { const top = open.pop(); out += '</' + top + '>'; if (top === name) break; }
      }
      // any other closing tag closes nothing of the content's and is dropped
    }
    while (open.length) out += '</' + open.pop() + '>';
    return { html: out, tags };
  }

  function safeHTML(src) {
    return sanitizeHTML(src).html;
  }

  /* ---- SVG sanitiser ------------------------------------------------------------------------- */

  // Drawing elements and their presentation attributes; names in their SVG case, which the HTML
  // parser would restore anyway. No script, style, foreignObject, animation, links, images, use
  // or anything else that can run code or fetch from outside.
  const SVG_TAGS = new Map(['svg', 'g', 'path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon',
    'text', 'tspan', 'title', 'desc', 'image'].map((t) => [t, t]));
  const SVG_ATTRS = new Map([
    'viewBox', 'preserveAspectRatio', 'width', 'height', 'x', 'y', 'x1', 'y1', 'x2', 'y2', 'cx', 'cy', 'r',
    'rx', 'ry', 'd', 'points', 'pathLength', 'transform', 'dx', 'dy', 'rotate', 'textLength', 'lengthAdjust',
    'fill', 'fill-opacity', 'fill-rule', 'stroke', 'stroke-width', 'stroke-opacity', 'stroke-dasharray',
    'stroke-dashoffset', 'stroke-linecap', 'stroke-linejoin', 'stroke-miterlimit', 'opacity', 'color',
    'font-family', 'font-size', 'font-weight', 'font-style', 'letter-spacing', 'text-anchor',
    'dominant-baseline', 'alignment-baseline', 'baseline-shift', 'text-decoration', 'marker-start',
    'marker-mid', 'marker-end', 'vector-effect', 'paint-order', 'visibility', 'display', 'clip-rule',
    'shape-rendering', 'class', 'role', 'aria-label', 'aria-hidden', 'version', 'xmlns', 'href', 'xlink:href',
  ].map((a) => [a.toLowerCase(), a]));
  // Whole subtrees that are dropped with their text, not just untagged.
  const SVG_DROP_CONTENT = new Set(['script', 'style', 'foreignobject', 'iframe', 'noscript', 'template', 'textarea', 'xmp', 'noembed', 'noframes']);
  const SVG_NS = 'http://www.w3.org/2000/svg';

  // An embedded picture (data:image/…) is the only address a drawing may load: it fetches nothing
  // from outside, and a browser runs no script of an SVG shown as an image.
  const isDataImage = (v) => /^data:image\/[a-z0-9.+-]+[;,]/.test(urlForm(v));

  // A presentation attribute's value as CSS reads it: escapes decoded ("\\75 rl(" is "url(",
  // "u\\rl(" too) and white space at the ends trimmed. An escaped line break is dropped, which
  // joins what CSS would keep apart and so only makes the check below stricter.
  function cssForm(v) {
    return v.replace(/\\(?:([0-9a-fA-F]{1,6})(?:\r\n|[ \t\n\r\f])?|([^]))/g, (m, hex, ch) => {
      if (hex === undefined) return /[\n\r\f]/.test(ch) ? '' : ch;
      const cp = parseInt(hex, 16);
      return cp === 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) ? '\ufffd' : String.fromCodePoint(cp);
    }).replace(/\\$/, '\ufffd').trim();
  }

  // Paint and markers may refer only to something on this page (the arrow markers the page
  // defines), never to an outside file: every url( in the value, wherever it stands, names a
  // local #id.
  const LOCAL_REF = /url\(\s*(['"]?)#[A-Za-z][\w.-]*\1\s*\)/gi;
  const refersOutside = (v) => /url\(/i.test(cssForm(v).replace(LOCAL_REF, ''));

  // A scheme needs a ':' and url( a '(', either of which only a CSS escape could spell otherwise:
  // a value with none of the three passes both checks, which copy it several times.
  const MAY_REFER = /[:(\\]/;

  function keptSVGAttr(tag, name, value) {
    if (!SVG_ATTRS.has(name)) return null;
    if (name === 'href' || name === 'xlink:href') return tag === 'image' && isDataImage(value) ? 'href' : null;
    if (name === 'xmlns' && value !== SVG_NS) return null;
    if (MAY_REFER.test(value) && (SCRIPT_SCHEME.test(urlForm(value)) || refersOutside(value))) return null;
    return SVG_ATTRS.get(name);
  }

  // Skips the markup declaration, comment or processing instruction at s[i] ("<!…>", "<!--…-->",
  // "<?…>"); returns the index after it, or -1 when there is none here.
  function skipDeclaration(s, i) {
    if (s[i + 1] !== '!' && s[i + 1] !== '?') return -1;
    if (s.startsWith('<!--', i)) { const e = s.indexOf('-->', i + 4); return e < 0 ? s.length : e + 3; }
    const e = s.indexOf('>', i + 2);
    return e < 0 ? s.length : e + 1;
  }

  // The index after the closing tag of `name` at or after i (the end of s when there is none).
  function afterClosing(s, name, i) {
    const close = new RegExp('</' + name + '[^>]*>', 'gi');
    close.lastIndex = i;
    return close.exec(s) ? close.lastIndex : s.length;
  }

  // The decoded value of a tag's first attribute of that name ('' when absent).
  function attrValue(tag, name) {
    const { attrs } = tag;
    for (let a = 0; a < attrs.length; a += 2) if (attrs[a].toLowerCase() === name) return decodeRefs(attrs[a + 1]);
    return '';
  }

  // SVG markup from material, rebuilt from the allowlists. Only what stands inside an `svg`
  // element is kept; prologue, comments and anything outside the drawing go.
  function safeSVG(src) {
    const s = text(src);
    const scan = newScan(s);
    const open = [];
    // Pieces joined once at the end: a drawing is kept, and a string built by += is kept as the
    // chain of all its pieces, several times the size of the text.
    const out = [];
    let i = 0;
    while (i < s.length) {
      const lt = s.indexOf('<', i);
      const chunk = s.slice(i, lt < 0 ? s.length : lt);
      if (open.length) out.push(chunk.includes('>') ? chunk.replace(/>/g, '&gt;') : chunk);
      if (lt < 0) break;
      const skipped = skipDeclaration(s, lt);
      if (skipped >= 0) { i = skipped; continue; }
      const tag = readTag(s, lt, scan);
      if (!tag) { if (open.length) out.push('&lt;'); i = lt + 1; continue; }
      i = tag.end;
      const lower = tag.name.toLowerCase();
      if (SVG_DROP_CONTENT.has(lower)) {
        if (!tag.closing && !tag.selfClosing) i = afterClosing(s, lower, i);
        continue;
      }
      // A diagram may also be a picture element of its own, when it embeds its image; a picture
      // inside the drawing stays only when it embeds its image too.
      if (lower === 'img' && !open.length && !tag.closing) {
        if (isDataImage(attrValue(tag, 'src'))) out.push('<img src="' + esc(attrValue(tag, 'src')) + '" alt="">');
        continue;
      }
      if (lower === 'image' && !tag.closing && !isDataImage(attrValue(tag, 'href') || attrValue(tag, 'xlink:href'))) {
        if (!tag.selfClosing) i = afterClosing(s, lower, i);
        continue;
      }
      const name = SVG_TAGS.get(lower);
      if (!name || (!open.length && name !== 'svg')) continue;
      if (!tag.closing) {
        out.push('<' + name + writeAttrs(name, tag.attrs, keptSVGAttr, same) + '>');
        if (tag.selfClosing) out.push('</' + name + '>');
        else open.push(name);
      } else if (open.includes(name)) {
        while (open.length) { const top = open.pop(); out.push('</' + top + '>'); if (top === name) break; }
      }
    }
    while (open.length) out.push('</' + open.pop() + '>');
    return out.join('');
  }

  // An image address content may give (a case figure): no script scheme, and a scheme only from
  // the image list (relative addresses have none).
  function safeImageSrc(src) {
    const v = text(src);
    if (SCRIPT_SCHEME.test(urlForm(v))) return false;
    const scheme = schemeOf(v);
    return !scheme || IMAGE_SCHEMES.has(scheme);
  }

  root.MirUI = Object.assign(root.MirUI || {}, { esc, safeHTML, safeSVG, sanitizeHTML, safeImageSrc });
})(typeof window !== 'undefined' ? window : globalThis);
