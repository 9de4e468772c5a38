// Adds: MirUI
// Needs: MirUI
/* MirUI's formulas: LaTeX (as written between dollar signs) to MathML, built here from escaped
 * text, so a formula carries no markup of its own. Loaded after ui/sanitize.js, whose esc it uses. */
(function (root) {
  'use strict';

  const text = (v) => (v == null ? '' : String(v));
  const own = (o, k) => o != null && Object.prototype.hasOwnProperty.call(o, k);
  const { esc } = root.MirUI;
  const isLetter = (c) => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');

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

  root.MirUI = Object.assign(root.MirUI || {}, { texToMathML });
})(typeof window !== 'undefined' ? window : globalThis);
