/* MirUI: turns the texts of banks and learning material into HTML the views can insert.
 *
 * Content reaches the page from imported files, shared banks, generated libraries and the model,
 * so everything here treats it as hostile. Markup is never passed through verbatim: the
 * sanitisers read each tag the way an HTML parser would and write a new tag from the parts they
 * checked (name from an allowlist, attributes from an allowlist with their values decoded,
 * checked and escaped again), and they keep the elements balanced so that content cannot close
 * or swallow the page's own markup. Formulas are LaTeX between dollar signs and become MathML
 * built here from escaped text. No DOM is needed, so the same code runs under Node's tests. */
(function (root) {
  'use strict';

  const text = (v) => (v == null ? '' : String(v));
  const own = (o, k) => o != null && Object.prototype.hasOwnProperty.call(o, k);

  /* ---- Escaping ------------------------------------------------------------------------------ */

  const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  // Good for element text and for attribute values in either kind of quotes.
  function esc(v) {
    return text(v).replace(/[&<>"']/g, (c) => ESC[c]);
  }

  // Character references in attribute values, decoded so that a value is checked as the browser
  // will read it (`&#106;avascript:` is a script link). A reference this table does not know is
  // left as written; it is escaped again on output, so the browser sees it literally too.
  const NAMED = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0', Tab: '\t', NewLine: '\n', colon: ':' };

  function decodeRefs(v) {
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
  // {name, closing, selfClosing, attrs: [[name, raw value]], end} or null when no tag starts here
  // (no letter after '<' or '</', or the input ends before the tag does).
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
      attrs.push([attrName, value]);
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
  function writeAttrs(tag, attrs, kept, valueText) {
    const seen = new Set();
    let out = '';
    for (const [rawName, rawValue] of attrs) {
      const name = rawName.toLowerCase();
      if (seen.has(name)) continue;
      seen.add(name);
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
    'text', 'tspan', 'title', 'desc'].map((t) => [t, t]));
  const SVG_ATTRS = new Map([
    'viewBox', 'preserveAspectRatio', 'width', 'height', 'x', 'y', 'x1', 'y1', 'x2', 'y2', 'cx', 'cy', 'r',
    'rx', 'ry', 'd', 'points', 'pathLength', 'transform', 'dx', 'dy', 'rotate', 'textLength', 'lengthAdjust',
    'fill', 'fill-opacity', 'fill-rule', 'stroke', 'stroke-width', 'stroke-opacity', 'stroke-dasharray',
    'stroke-dashoffset', 'stroke-linecap', 'stroke-linejoin', 'stroke-miterlimit', 'opacity', 'color',
    'font-family', 'font-size', 'font-weight', 'font-style', 'letter-spacing', 'text-anchor',
    'dominant-baseline', 'alignment-baseline', 'baseline-shift', 'text-decoration', 'marker-start',
    'marker-mid', 'marker-end', 'vector-effect', 'paint-order', 'visibility', 'display', 'clip-rule',
    'shape-rendering', 'class', 'role', 'aria-label', 'aria-hidden', 'version', 'xmlns',
  ].map((a) => [a.toLowerCase(), a]));
  // Whole subtrees that are dropped with their text, not just untagged.
  const SVG_DROP_CONTENT = new Set(['script', 'style', 'foreignobject', 'iframe', 'noscript', 'template', 'textarea', 'xmp', 'noembed', 'noframes']);
  const SVG_NS = 'http://www.w3.org/2000/svg';

  function keptSVGAttr(tag, name, value) {
    if (!SVG_ATTRS.has(name)) return null;
    if (name === 'xmlns' && value !== SVG_NS) return null;
    if (SCRIPT_SCHEME.test(urlForm(value))) return null;
    // Paint and markers may refer only to something on this page (the arrow markers the page
    // defines), never to an outside file.
    if (/url\s*\(/i.test(value) && !/^\s*url\(\s*(['"]?)#[A-Za-z][\w.-]*\1\s*\)\s*$/.test(value)) return null;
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

  // SVG markup from material, rebuilt from the allowlists. Only what stands inside an `svg`
  // element is kept; prologue, comments and anything outside the drawing go.
  function safeSVG(src) {
    const s = text(src);
    const scan = newScan(s);
    const open = [];
    let out = '';
    let i = 0;
    while (i < s.length) {
      const lt = s.indexOf('<', i);
      const chunk = s.slice(i, lt < 0 ? s.length : lt);
      if (open.length) out += chunk.replace(/>/g, '&gt;');
      if (lt < 0) break;
      const skipped = skipDeclaration(s, lt);
      if (skipped >= 0) { i = skipped; continue; }
      const tag = readTag(s, lt, scan);
      if (!tag) { if (open.length) out += '&lt;'; i = lt + 1; continue; }
      i = tag.end;
      const lower = tag.name.toLowerCase();
      if (SVG_DROP_CONTENT.has(lower)) {
        if (!tag.closing && !tag.selfClosing) i = afterClosing(s, lower, i);
        continue;
      }
      const name = SVG_TAGS.get(lower);
      if (!name || (!open.length && name !== 'svg')) continue;
      if (!tag.closing) {
        out += '<' + name + writeAttrs(name, tag.attrs, keptSVGAttr, same) + '>';
        if (tag.selfClosing) out += '</' + name + '>';
        else open.push(name);
      } else if (open.includes(name)) {
        while (open.length) { const top = open.pop(); out += '</' + top + '>'; if (top === name) break; }
      }
    }
    while (open.length) out += '</' + open.pop() + '>';
    return out;
  }

  /* ---- LaTeX to MathML ----------------------------------------------------------------------- */

  const SYMBOLS = {
    times: '×', div: '÷', cdot: '⋅', pm: '±', mp: '∓', centerdot: '·',
    le: '≤', leq: '≤', leqslant: '⩽', ge: '≥', geq: '≥', geqslant: '⩾', ne: '≠', neq: '≠', approx: '≈',
    sim: '∼', backsim: '∽', equiv: '≡', propto: '∝', cong: '≅', lt: '<', textless: '<', gt: '>',
    textgreater: '>', textbar: '|', mid: '|', vert: '|', lvert: '|', rvert: '|', textasciitilde: '~',
    cdots: '⋯', ldots: '…', dots: '…', vdots: '⋮', ddots: '⋱',
    because: '∵', therefore: '∴', angle: '∠', triangle: '△', square: '□', odot: '⊙', otimes: '⊗',
    perp: '⊥', bot: '⊥', parallel: '∥', infty: '∞', prime: '′', degree: '°', circ: '°',
    rightarrow: '→', to: '→', leftarrow: '←', Rightarrow: '⇒', Leftarrow: '⇐', leftrightarrow: '↔',
    Leftrightarrow: '⇔',
    lfloor: '⌊', rfloor: '⌋', lceil: '⌈', rceil: '⌉', langle: '⟨', rangle: '⟩',
    setminus: '∖', cup: '∪', cap: '∩', in: '∈', notin: '∉', subset: '⊂', subseteq: '⊆',
  };
  const GREEK = {
    alpha: 'α', beta: 'β', gamma: 'γ', delta: 'δ', epsilon: 'ε', varepsilon: 'ε', zeta: 'ζ', eta: 'η',
    theta: 'θ', lambda: 'λ', mu: 'μ', nu: 'ν', xi: 'ξ', pi: 'π', rho: 'ρ', sigma: 'σ', tau: 'τ',
    phi: 'φ', varphi: 'φ', chi: 'χ', psi: 'ψ', omega: 'ω',
    Delta: 'Δ', Gamma: 'Γ', Theta: 'Θ', Lambda: 'Λ', Pi: 'Π', Sigma: 'Σ', Phi: 'Φ', Omega: 'Ω',
  };
  const FUNCTIONS = new Set(['sin', 'cos', 'tan', 'cot', 'sec', 'csc', 'arcsin', 'arccos', 'arctan',
    'log', 'ln', 'lg', 'max', 'min', 'lim', 'exp']);
  const TEXT_COMMANDS = new Set(['text', 'textbf', 'textit', 'textrm', 'textnormal', 'mbox', 'mathrm',
    'operatorname', 'emph', 'mathbf']);
  const IGNORED = new Set(['displaystyle', 'textstyle', 'scriptstyle', 'rm', 'it', 'bf', 'limits',
    'nolimits', 'hline', 'not']);
  const OVER_ACCENTS = { overline: '‾', bar: '¯', hat: 'ˆ', vec: '→', dot: '˙', ddot: '¨', tilde: '˜' };
  const SPACES = { quad: '1em', qquad: '2em' };
  const CONTROL_SPACES = { ' ': '0.3em', ',': '0.167em', ';': '0.278em', ':': '0.222em' };
  const DELIMITER_COMMANDS = {
    langle: '⟨', rangle: '⟩', lvert: '|', rvert: '|', vert: '|', lVert: '‖', rVert: '‖',
    lfloor: '⌊', rfloor: '⌋', lceil: '⌈', rceil: '⌉',
  };
  const ENV_FENCES = {
    pmatrix: ['(', ')'], bmatrix: ['[', ']'], Bmatrix: ['{', '}'], vmatrix: ['|', '|'], Vmatrix: ['‖', '‖'],
  };
  // Nesting beyond this is shown as text: a formula of a hundred thousand "{" or "\\sqrt" must
  // not exhaust the stack.
  const MAX_NESTING = 100;

  const mo = (c) => '<mo>' + esc(c) + '</mo>';
  const mspace = (w) => '<mspace width="' + w + '"></mspace>';
  const LINE_BREAK = '<mspace linebreak="newline"></mspace>';
  const EMPTY_ROW = '<mrow></mrow>';
  // One element from a list of them, as the scripts, fractions and roots need.
  const one = (list) => (list.length === 1 ? list[0] : '<mrow>' + list.join('') + '</mrow>');

  // Each reader converts one fragment; environments' cells and roots' indices get readers of
  // their own. Every reading function returns a list of MathML elements (as text).
  function readFormula(src, depth) {
    let pos = 0;
    const n = src.length;
    const peek = () => src[pos];
    const skipSpace = () => { while (pos < n && /\s/.test(src[pos])) pos++; };
    const nextChar = () => { const c = String.fromCodePoint(src.codePointAt(pos)); pos += c.length; return c; };

    function sequence(inGroup) {
      const list = [];
      for (;;) {
        skipSpace();
        if (pos >= n) break;
        if (peek() === '}') {
          if (inGroup) break;
          pos++;
          list.push(mo('}')); // an unmatched "}" shows, and the rest of the formula still does
          continue;
        }
        list.push(...atom());
      }
      return list;
    }

    function atom() {
      const base = baseToken();
      const subs = [];
      const sups = [];
      for (;;) {
        skipSpace();
        const c = peek();
        if (c === '^' || c === '_') {
          pos++;
          const a = argument();
          if (a !== null) (c === '^' ? sups : subs).push(a);
        } else if (c === "'") {
          pos++;
          sups.push(mo('′'));
        } else break;
      }
      if (!subs.length && !sups.length) return base;
      const b = one(base);
      if (subs.length && sups.length) return ['<msubsup>' + b + one(subs) + one(sups) + '</msubsup>'];
      return sups.length ? ['<msup>' + b + one(sups) + '</msup>'] : ['<msub>' + b + one(subs) + '</msub>'];
    }

    // The operand of a script, a fraction, a root or an accent: a brace group or a single token,
    // as TeX reads it: its own scripts belong to the enclosing atom (x_i^2 is one msubsup) and a
    // digit is one digit (\frac12 is a half). Null at the end.
    function argument() {
      skipSpace();
      if (pos >= n || peek() === '}') return null;
      if (/[0-9]/.test(peek())) return '<mn>' + src[pos++] + '</mn>';
      return one(baseToken());
    }
    const requiredArgument = () => { const a = argument(); return a === null ? EMPTY_ROW : a; };

    function group() {
      pos++;
      const list = sequence(true);
      if (peek() === '}') pos++;
      return '<mrow>' + list.join('') + '</mrow>';
    }

    // The text of a brace group as written, nested braces included; without a brace, the next
    // character. A missing closing brace ends the group at the end of the fragment.
    function rawGroup() {
      skipSpace();
      if (pos >= n) return '';
      if (peek() !== '{') return nextChar();
      let level = 0;
      const start = pos + 1;
      for (; pos < n; pos++) {
        const c = src[pos];
        if (c === '\\') { pos++; continue; }
        if (c === '{') level++;
        else if (c === '}' && --level === 0) { pos++; return src.slice(start, pos - 1); }
      }
      return src.slice(start);
    }

    // Groups, commands and environments nest through here, so this is where depth is bounded.
    function baseToken() {
      if (depth >= MAX_NESTING) {
        const rest = src.slice(pos);
        pos = n;
        return ['<mtext>' + esc(rest) + '</mtext>'];
      }
      depth++;
      const list = token();
      depth--;
      return list;
    }

    function token() {
      const c = peek();
      if (c === '{') return [group()];
      if (c === '\\') return command();
      if (/[0-9.]/.test(c)) {
        const start = pos;
        while (pos < n && /[0-9.]/.test(src[pos])) pos++;
        return ['<mn>' + src.slice(start, pos) + '</mn>'];
      }
      if (isLetter(c)) { pos++; return ['<mi>' + c + '</mi>']; }
      if (c === '~') { pos++; return [mspace('0.3em')]; }
      if (c === '&') { pos++; return ['<mspace></mspace>']; }
      if (c === '^' || c === '_' || c === "'") return []; // scripts on nothing; the atom reads them
      return [mo(nextChar())];
    }

    function command() {
      pos++;
      if (pos >= n) return ['<mtext>\\</mtext>'];
      if (!isLetter(peek())) {
        const c = nextChar();
        if (c === '\\') return [LINE_BREAK];
        if (c === '!') return [];
        if (/\s/.test(c)) return [mspace('0.3em')];
        if (own(CONTROL_SPACES, c)) return [mspace(CONTROL_SPACES[c])];
        return [mo(c)];
      }
      const start = pos;
      while (pos < n && isLetter(src[pos])) pos++;
      const name = src.slice(start, pos);

      if (name === 'frac' || name === 'dfrac' || name === 'tfrac') {
        const num = requiredArgument();
        return ['<mfrac>' + num + requiredArgument() + '</mfrac>'];
      }
      if (name === 'sqrt') return [squareRoot()];
      if (TEXT_COMMANDS.has(name)) return ['<mtext>' + esc(rawGroup()) + '</mtext>'];
      if (name === 'left' || name === 'right') return delimiter();
      if (name === 'begin') return [environment()];
      if (name === 'underbrace') return ['<munder>' + requiredArgument() + mo('⏟') + '</munder>'];
      if (name === 'overbrace') return ['<mover>' + requiredArgument() + mo('⏞') + '</mover>'];
      if (name === 'underline' || name === 'uline') {
        return ['<munder accentunder="true">' + requiredArgument() + mo('_') + '</munder>'];
      }
      if (own(OVER_ACCENTS, name)) return ['<mover accent="true">' + requiredArgument() + mo(OVER_ACCENTS[name]) + '</mover>'];
      if (own(SPACES, name)) return [mspace(SPACES[name])];
      if (name === 'newline') return [LINE_BREAK];
      if (IGNORED.has(name)) return [];
      if (own(SYMBOLS, name)) return [mo(SYMBOLS[name])];
      if (own(GREEK, name)) return ['<mi>' + GREEK[name] + '</mi>'];
      if (FUNCTIONS.has(name)) return ['<mi mathvariant="normal">' + name + '</mi>'];
      return ['<mtext>\\' + esc(name) + '</mtext>'];
    }

    function squareRoot() {
      skipSpace();
      if (peek() !== '[') return '<msqrt>' + requiredArgument() + '</msqrt>';
      let level = 0;
      let close = pos + 1;
      for (; close < n; close++) {
        const c = src[close];
        if (c === '\\') { close++; continue; }
        if (c === '{') level++;
        else if (c === '}') level--;
        else if (c === ']' && level <= 0) break;
      }
      const index = one(convertNested(src.slice(pos + 1, close)));
      pos = Math.min(close + 1, n);
      return '<mroot>' + requiredArgument() + index + '</mroot>';
    }

    function delimiter() {
      skipSpace();
      if (pos >= n) return [];
      if (peek() === '\\') {
        pos++;
        if (pos >= n) return [];
        if (!isLetter(peek())) {
          const c = nextChar();
          return [mo(c === '|' ? '‖' : c)];
        }
        const start = pos;
        while (pos < n && isLetter(src[pos])) pos++;
        const name = src.slice(start, pos);
        return own(DELIMITER_COMMANDS, name) ? [mo(DELIMITER_COMMANDS[name])] : ['<mtext>\\' + esc(name) + '</mtext>'];
      }
      const c = nextChar();
      return c === '.' ? [] : [mo(c)];
    }

    // \begin{name} … \end{name}: a table of rows (split at \\) and cells (split at &), each cell
    // converted on its own.
    function environment() {
      const name = rawGroup();
      if (peek() === '{') rawGroup(); // column specification of array
      const open = '\\begin{' + name + '}';
      const close = '\\end{' + name + '}';
      let level = 1;
      let at = pos;
      let end = -1;
      while (at < n) {
        const b = src.indexOf(open, at);
        const e = src.indexOf(close, at);
        if (e < 0) break;
        if (b >= 0 && b < e) { level++; at = b + open.length; continue; }
        if (--level === 0) { end = e; break; }
        at = e + close.length;
      }
      const body = src.slice(pos, end < 0 ? n : end);
      pos = end < 0 ? n : end + close.length;
      const rows = splitTable(body).map((cells) =>
        '<mtr>' + cells.map((cell) => '<mtd>' + convertNested(cell).join('') + '</mtd>').join('') + '</mtr>');
      const table = '<mtable>' + rows.join('') + '</mtable>';
      if (name === 'cases') return '<mrow>' + mo('{') + table + '</mrow>';
      if (own(ENV_FENCES, name)) return '<mrow>' + mo(ENV_FENCES[name][0]) + table + mo(ENV_FENCES[name][1]) + '</mrow>';
      return table;
    }

    const convertNested = (fragment) => readFormula(fragment, depth + 1);

    return sequence(false);
  }

  // Rows at top-level "\\", cells at top-level "&": outside braces and outside nested
  // environments; an escaped character (\& or \{) stays in its cell. A last row left empty by a
  // closing "\\" is no row.
  function splitTable(body) {
    const rows = [];
    let cells = [];
    let cellStart = 0;
    let braces = 0;
    let envs = 0;
    for (let i = 0; i < body.length; i++) {
      const c = body[i];
      if (c === '\\') {
        if (body[i + 1] === '\\' && braces === 0 && envs === 0) {
          cells.push(body.slice(cellStart, i));
          rows.push(cells);
          cells = [];
          cellStart = i + 2;
        } else if (body.startsWith('begin', i + 1)) envs++;
        else if (body.startsWith('end', i + 1) && !isLetter(body[i + 4] || '')) envs = Math.max(0, envs - 1);
        i++;
      } else if (c === '{') braces++;
      else if (c === '}') braces = Math.max(0, braces - 1);
      else if (c === '&' && braces === 0 && envs === 0) {
        cells.push(body.slice(cellStart, i));
        cellStart = i + 1;
      }
    }
    cells.push(body.slice(cellStart));
    rows.push(cells);
    if (rows.length > 1 && rows[rows.length - 1].every((cell) => !cell.trim())) rows.pop();
    return rows;
  }

  function texToMathML(tex, display) {
    const list = readFormula(text(tex), 0);
    return '<math xmlns="http://www.w3.org/1998/Math/MathML"' + (display ? ' display="block"' : '') + '>' +
      (list.length ? list.join('') : EMPTY_ROW) + '</math>';
  }

  /* ---- Formulas inside rich text ------------------------------------------------------------- */

  // U+0001 marks where a formula was taken out. It is removed from the input first, so the only
  // markers left are ours and content cannot call a formula into an attribute.
  const MARK = '\u0001';
  const FORMULA = /\$\$([\s\S]+?)\$\$|\$([^$\n]+?)\$/g;

  function takeFormulas(src) {
    const math = [];
    const source = [];
    const body = text(src).replace(/\u0001/g, '').replace(FORMULA, (whole, block, inline) => {
      const tex = (block !== undefined ? block : inline).trim();
      if (!tex) return whole;
      math.push(texToMathML(tex, block !== undefined));
      source.push(whole);
      return MARK + (math.length - 1) + MARK;
    });
    return {
      body,
      // In an attribute a formula is only its source text again.
      inAttribute: (v) => v.replace(/\u0001(\d+)\u0001/g, (m, k) => (source[k] !== undefined ? source[k] : '')),
      restore: (html) => html.replace(/\u0001(\d+)\u0001/g, (m, k) => (math[k] !== undefined ? math[k] : '')),
    };
  }

  const BOLD = /\*\*([^*\n]+)\*\*/g;
  const bold = (s) => s.replace(BOLD, '<strong>$1</strong>');

  // A block of a stem, an option or an analysis: HTML as it comes, or one paragraph of text.
  function rich(src) {
    const f = takeFormulas(text(src).trim());
    if (!f.body) return '';
    const clean = sanitizeHTML(f.body, f.inAttribute);
    return f.restore(clean.tags ? clean.html : '<p>' + clean.html + '</p>');
  }

  // Paragraph breaks of an explanation: after "。", "；" or ";" when an option letter with its
  // mark follows (a ";" that ends a character reference like "&lt;" is no sentence end), and
  // before every "【教材依据】".
  const OPTION_BREAK = /(。|；|(?<!&#?[A-Za-z0-9]+);)\s*(?=[A-D][．.、：:])/g;

  function fmtAna(src) {
    const f = takeFormulas(text(src).trim());
    if (!f.body) return '';
    const clean = sanitizeHTML(f.body, f.inAttribute);
    if (clean.tags) return f.restore(clean.html);
    // Tagless output holds no "<", so the break marks cannot be confused with content.
    const paragraphs = clean.html.replace(OPTION_BREAK, '$1</p><p>').replace(/【教材依据】/g, '</p><p>【教材依据】')
      .split('</p><p>').map((p) => p.trim()).filter(Boolean);
    return f.restore('<p>' + paragraphs.join('</p><p>') + '</p>');
  }

  // Plain text for searching, lists and titles; it is text, so it is escaped wherever it goes.
  function plain(src) {
    return withoutTags(text(src)).replace(/&nbsp;/g, ' ').replace(/&lt;/g, '<')
      .replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&').replace(/\s+/g, ' ').trim();
  }

  // Every run from a "<" to the next ">" becomes a space. A loop rather than /<[^>]*>/g, which
  // rescans to the end from every "<" of a text that has no ">" left.
  function withoutTags(s) {
    let out = '';
    let i = 0;
    for (;;) {
      const lt = s.indexOf('<', i);
      const gt = lt < 0 ? -1 : s.indexOf('>', lt + 1);
      if (gt < 0) return out + s.slice(i);
      out += s.slice(i, lt) + ' ';
      i = gt + 1;
    }
  }

  function mdInline(src) {
    return bold(esc(src));
  }

  // A knowledge point. Bold marks become tags before the whitelist reads the text, so they are
  // balanced like any other tag.
  function mdRich(src) {
    const f = takeFormulas(src);
    return f.restore(sanitizeHTML(bold(f.body), f.inAttribute).html);
  }

  // Option i's letter: A, B, C, D as the banks use them, then on through the alphabet for
  // questions with more options; past Z the option's number.
  function optionLetter(i) {
    if (!Number.isInteger(i) || i < 0) return '';
    return i < 26 ? String.fromCharCode(65 + i) : String(i + 1);
  }

  const chevR = '<svg class="chev-r" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="m9 6 6 6-6 6"/></svg>';
  const starIco = '<svg class="star-ico" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.9" ' +
    'stroke-linejoin="round" aria-hidden="true"><path d="M12 3.2l2.7 5.5 6.1.9-4.4 4.3 1 6.1L12 17.1 6.6 20l1-6.1-4.4-4.3 6.1-.9z"/></svg>';

  root.MirUI = Object.assign(root.MirUI || {}, {
    esc, safeHTML, safeSVG, rich, fmtAna, plain, mdInline, mdRich, texToMathML, optionLetter, chevR, starIco,
  });
})(typeof window !== 'undefined' ? window : globalThis);
