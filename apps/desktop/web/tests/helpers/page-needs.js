'use strict';
// What the page's scripts say they need of each other. Each script opens with
//   // Adds: MirUtil          (the globals it defines or adds members to; "none" when empty)
//   // Needs: MirUI, MirCore  (the other scripts' globals it uses; "none" when empty)
// and checkPage() holds those lines against index.html's order and against the code:
//   - a needed global must be added by an earlier script;
//   - a script lists in Needs only globals it uses, and every other script's global it uses
//     (uses through window., root., globalThis. or self. always count; a bare name counts
//     unless the file declares a name of its own so, since this reader does not follow scopes);
//   - a script must list in Adds every global it defines, and add (or extend, having it in
//     Needs) every global it lists there;
//   - a later script's global may be used only where the late list says why (PAGE_LATE).
const fs = require('node:fs');
const path = require('node:path');

// The page's globals that a script reads only when called, and does without, although a later
// script adds them; each with why that order is sound. A listed global that an earlier script
// adds belongs in Needs, and one the script no longer uses belongs off the list.
const PAGE_LATE = {
  'core/model.js': {
    EDIT: 'the edit module needs the model; the runtime applies edits when it is there',
    MirCoreState: 'the state module needs the model; review records are filled in when it is there',
  },
  'core/edit.js': { MirEditDurable: 'app.js makes the desktop hook at start; without it edits stay in the browser stores' },
  'ui/i18n-pairs-study.js': { MirI18n: 'ui/i18n.js reads these pairs as it loads; parts are translated when shown' },
  'ui/i18n-pairs-ai.js': { MirI18n: 'ui/i18n.js reads these pairs as it loads; parts are translated when shown' },
};

const ROOTS = new Set(['window', 'root', 'globalThis', 'self']);
const DECLARE = new Set(['const', 'let', 'var']);
// After these a "/" starts a regular expression, not a division.
const BEFORE_EXPRESSION = new Set(['return', 'typeof', 'case', 'in', 'of', 'new', 'delete', 'void', 'throw',
  'else', 'do', 'yield', 'await', 'instanceof']);

// Names and punctuation of a script, with strings, template text, regular expressions and
// comments dropped (the expressions inside a template's ${…} are kept); a name keeps where it
// starts (at).
function tokens(src) {
  const out = [];
  const braces = []; // 'code' or 'template' for every open "{" or "${"
  let i = 0;
  const n = src.length;
  const lastSignificant = () => out[out.length - 1];
  function templateText() {
    // From just after "`" or "}": up to the closing "`" or the next "${".
    while (i < n) {
      const c = src[i];
      if (c === '\\') { i += 2; continue; }
      if (c === '`') { i++; out.push({ t: 'str' }); return; }
      if (c === '$' && src[i + 1] === '{') { i += 2; braces.push('template'); out.push({ t: 'p', v: '(' }); return; }
      i++;
    }
  }
  while (i < n) {
    const c = src[i];
    if (c === '/' && src[i + 1] === '/') { while (i < n && src[i] !== '\n') i++; continue; }
    if (c === '/' && src[i + 1] === '*') { const e = src.indexOf('*/', i + 2); i = e < 0 ? n : e + 2; continue; }
    if (/\s/.test(c)) { i++; continue; }
    if (c === '"' || c === "'") {
      i++;
      while (i < n && src[i] !== c) i += src[i] === '\\' ? 2 : 1;
      i++;
      out.push({ t: 'str' });
      continue;
    }
    if (c === '`') { i++; templateText(); continue; }
    if (/[A-Za-z_$]/.test(c)) {
      let j = i + 1;
      while (j < n && /[A-Za-z0-9_$]/.test(src[j])) j++;
      out.push({ t: 'name', v: src.slice(i, j), at: i });
      i = j;
      continue;
    }
    if (/[0-9]/.test(c)) {
      let j = i + 1;
      while (j < n && /[0-9A-Za-z_.]/.test(src[j])) j++;
      out.push({ t: 'num' });
      i = j;
      continue;
    }
    if (c === '/') {
      const p = lastSignificant();
      const division = p && (p.t === 'num' || p.t === 'str' || (p.t === 'name' && !BEFORE_EXPRESSION.has(p.v)) ||
        (p.t === 'p' && (p.v === ')' || p.v === ']' || p.v === '}')));
      if (!division) {
        i++;
        let inClass = false;
        while (i < n && (src[i] !== '/' || inClass)) {
          if (src[i] === '\\') i++;
          else if (src[i] === '[') inClass = true;
          else if (src[i] === ']') inClass = false;
          i++;
        }
        i++;
        while (i < n && /[a-z]/.test(src[i])) i++;
        out.push({ t: 'str' });
        continue;
      }
    }
    if (c === '{') braces.push('code');
    if (c === '}') {
      if (braces.pop() === 'template') { i++; out.push({ t: 'p', v: ')' }); templateText(); continue; }
    }
    if (c === '=' && src[i + 1] === '>') { out.push({ t: 'p', v: '=>' }); i += 2; continue; }
    if (c === '.' && src[i + 1] === '.' && src[i + 2] === '.') { out.push({ t: 'p', v: '...' }); i += 3; continue; }
    if (c === '=' || c === '!') {
      // "==", "===", "!=", "!==" are one token, so that "X.NAME ==" is no assignment.
      let j = i + 1;
      while (src[j] === '=' && j - i < 3) j++;
      out.push({ t: 'p', v: src.slice(i, j) });
      i = j;
      continue;
    }
    out.push({ t: 'p', v: c });
    i++;
  }
  return out;
}

const OPEN = { '(': ')', '[': ']', '{': '}' };

// Index of the bracket that closes the one at k (forward) or opens the one at k (backward).
function match(toks, k, step) {
  let depth = 0;
  for (let j = k; j >= 0 && j < toks.length; j += step) {
    const v = toks[j].t === 'p' ? toks[j].v : '';
    if (v === '(' || v === '[' || v === '{') depth += step;
    else if (v === ')' || v === ']' || v === '}') depth -= step;
    if (depth === 0) return j;
  }
  return -1;
}

// Names bound by a pattern or parameter list between toks[a] and toks[b] (exclusive): a name
// followed by "," "=" or a closing bracket, or after "...", and not a key before ":".
function boundNames(toks, a, b, into) {
  for (let j = a + 1; j < b; j++) {
    const tk = toks[j];
    if (tk.t !== 'name') continue;
    const prev = toks[j - 1];
    const next = toks[j + 1];
    if (prev && prev.t === 'p' && prev.v === '.') continue;
    const nv = next && next.t === 'p' ? next.v : '';
    if (nv === ',' || nv === '=' || nv === ')' || nv === ']' || nv === '}' || (prev.t === 'p' && prev.v === '...')) {
      into.add(tk.v);
    }
    if (nv === '=') {
      // Skip a default value up to the next "," at this depth.
      let depth = 0;
      for (j += 2; j < b; j++) {
        const v = toks[j].t === 'p' ? toks[j].v : '';
        if (OPEN[v]) depth++;
        else if (v === ')' || v === ']' || v === '}') { if (depth === 0) break; depth--; } else if (v === ',' && depth === 0) break;
      }
    }
  }
}

/** What one script's code does with globals: {defined, extended, declared, uses}. */
function analyse(src) {
  const toks = tokens(src);
  const defined = new Set();   // X.NAME = … (X one of ROOTS), or a declaration at the top level
  const extended = new Set();  // Object.assign(X.NAME, …)
  const declared = new Set();  // every name the file declares anywhere (scope-blind)
  const rootUses = new Set();  // X.NAME read or written
  const bare = new Set();      // NAME on its own, not as a member or an object key
  let depth = 0;
  for (let k = 0; k < toks.length; k++) {
    const tk = toks[k];
    if (tk.t === 'p') {
      if (OPEN[tk.v]) depth++;
      else if (tk.v === ')' || tk.v === ']' || tk.v === '}') depth--;
      // "{ MirNet: NET, MirCore } = window": the pattern's keys are the globals read.
      if (tk.v === '=' && toks[k - 1].v === '}' && toks[k + 1] && toks[k + 1].t === 'name' && ROOTS.has(toks[k + 1].v) &&
          !(toks[k + 2] && toks[k + 2].t === 'p' && toks[k + 2].v === '.')) {
        const open = match(toks, k - 1, -1);
        for (let j = open + 1; j < k - 1; j++) {
          const key = toks[j];
          const around = [toks[j - 1].v, toks[j + 1].v];
          if (key.t === 'name' && (around[0] === '{' || around[0] === ',') && [':', ',', '}', '='].includes(around[1])) rootUses.add(key.v);
        }
      }
      if (tk.v === '=>') {
        const p = toks[k - 1];
        if (p.t === 'name') declared.add(p.v);
        else if (p.t === 'p' && p.v === ')') boundNames(toks, match(toks, k - 1, -1), k - 1, declared);
      }
      continue;
    }
    if (tk.t !== 'name') continue;
    const prev = toks[k - 1];
    const next = toks[k + 1];
    const pv = prev && prev.t === 'p' ? prev.v : null;
    const nv = next && next.t === 'p' ? next.v : null;
    if (DECLARE.has(tk.v) || tk.v === 'function' || tk.v === 'class') {
      if (DECLARE.has(tk.v)) {
        // Declarators up to the end of the statement: names, or patterns in brackets.
        let j = k + 1;
        for (;;) {
          const d = toks[j];
          if (!d) break;
          if (d.t === 'name') {
            declared.add(d.v);
            if (depth === 0) defined.add(d.v);
            j++;
          } else if (d.t === 'p' && (d.v === '{' || d.v === '[')) {
            const e = match(toks, j, 1);
            boundNames(toks, j, e, declared);
            j = e + 1;
          } else break;
          // Past an initialiser to the "," of the next declarator, or the end.
          let dd = 0;
          while (toks[j]) {
            const v = toks[j].t === 'p' ? toks[j].v : '';
            if (OPEN[v]) dd++;
            else if (v === ')' || v === ']' || v === '}') { if (dd === 0) break; dd--; } else if (dd === 0 && (v === ',' || v === ';')) break;
            else if (dd === 0 && toks[j].t === 'name' && (toks[j].v === 'of' || toks[j].v === 'in')) break;
            j++;
          }
          if (toks[j] && toks[j].t === 'p' && toks[j].v === ',') { j++; continue; }
          break;
        }
      } else {
        let j = k + 1;
        if (toks[j] && toks[j].t === 'p' && toks[j].v === '*') j++;
        if (toks[j] && toks[j].t === 'name') {
          declared.add(toks[j].v);
          if (depth === 0) defined.add(toks[j].v);
          j++;
        }
        if (tk.v === 'function' && toks[j] && toks[j].t === 'p' && toks[j].v === '(') boundNames(toks, j, match(toks, j, 1), declared);
      }
      continue;
    }
    if (tk.v === 'catch' && nv === '(') { boundNames(toks, k + 1, match(toks, k + 1, 1), declared); continue; }
    if (pv === '.') {
      const owner = toks[k - 2];
      const before = toks[k - 3];
      const isMember = before && before.t === 'p' && before.v === '.';
      if (owner && owner.t === 'name' && ROOTS.has(owner.v) && !isMember) {
        rootUses.add(tk.v);
        if (nv === '=') defined.add(tk.v);
        const call = toks[k - 4];
        if (pv === '.' && before && before.t === 'p' && before.v === '(' && call && call.t === 'name' && call.v === 'assign') extended.add(tk.v);
      }
      continue;
    }
    // An object key ("{ NAME: …" or ", NAME: …") or a method name is no use of a global.
    if (nv === ':' && (pv === '{' || pv === ',')) continue;
    if (nv === '(' && (pv === '{' || pv === ',' || pv === '}') && toks[match(toks, k + 1, 1) + 1] &&
        toks[match(toks, k + 1, 1) + 1].v === '{') continue;
    bare.add(tk.v);
  }
  const uses = new Set(rootUses);
  for (const name of bare) if (!declared.has(name)) uses.add(name);
  return { defined, extended, declared, uses };
}

const HEADER = /^\/\/ Adds: (.+)\n\/\/ Needs: (.+)\n/;
const NAME_LIST = /^(?:none|[A-Za-z_$][A-Za-z0-9_$]*(?:, [A-Za-z_$][A-Za-z0-9_$]*)*)$/;

// The two header lines, or null when the file does not open with them in their exact form.
function header(src) {
  const m = HEADER.exec(src);
  if (!m || !NAME_LIST.test(m[1]) || !NAME_LIST.test(m[2])) return null;
  const names = (s) => (s === 'none' ? [] : s.split(', '));
  return { adds: names(m[1]), needs: names(m[2]) };
}

// The scripts of an index.html in the order of its <script src=…> tags.
const scriptOrder = (html) => Array.from(html.matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g), (m) => m[1]);

/**
 * order  script names in load order; read(name) their text; late as PAGE_LATE.
 * Returns one line per fault, [] when the page holds together.
 */
function checkPage(order, read, late = {}) {
  const faults = [];
  const scripts = order.map((name) => {
    const src = read(name);
    const h = header(src);
    if (!h) faults.push(`${name}: does not open with "// Adds: …" and "// Needs: …" lines`);
    return { name, h: h || { adds: [], needs: [] }, code: analyse(src) };
  });
  const adderOf = new Map(); // global -> scripts that add it, in load order
  for (const s of scripts) for (const g of s.h.adds) adderOf.set(g, [...(adderOf.get(g) || []), s.name]);
  const added = new Set();
  for (const s of scripts) {
    const { adds, needs } = s.h;
    for (const g of needs) {
      if (!added.has(g)) faults.push(`${s.name}: needs ${g}, which no earlier script adds`);
      if (!s.code.uses.has(g)) faults.push(`${s.name}: needs ${g} but does not use it`);
    }
    const lateHere = late[s.name] || {};
    for (const g of s.code.uses) {
      if (!adderOf.has(g) || adds.includes(g) || needs.includes(g)) continue;
      if (lateHere[g] && !added.has(g)) continue;
      faults.push(`${s.name}: uses ${g} (from ${adderOf.get(g)[0]}) without listing it in Needs`);
    }
    for (const g of Object.keys(lateHere)) {
      if (!s.code.uses.has(g)) faults.push(`${s.name}: is listed as using ${g} late but does not use it`);
    }
    for (const g of s.code.defined) {
      if (!adds.includes(g)) faults.push(`${s.name}: defines the global ${g} without listing it in Adds`);
    }
    for (const g of adds) {
      if (!s.code.defined.has(g) && !s.code.extended.has(g) && !needs.includes(g)) {
        faults.push(`${s.name}: lists ${g} in Adds but neither defines nor extends it`);
      }
    }
    for (const g of adds) added.add(g);
  }
  return faults;
}

// ---- the page context ------------------------------------------------------------------------
// Each view says in its MirViews.define what it takes of the page context `app` and what it
// lends to it:
//   uses: ['S', 'change', 'toast'],    the members of the context it reads
//   lends: ['toast', 'confirmAsk'],    its own functions that the context carries for others
// app.js builds the context in one literal (`const app = { … }`) and MirViews.start adds every
// view's lends. checkContext() holds the lists against the code:
//   - a view reads app.X (or takes X out of the context) only with X in its uses, and lists only
//     members it reads;
//   - every used member is in app.js's literal or lent by a view, and nobody lends it twice;
//   - a lent member, and every member of app.js's literal, is used by some view;
//   - nothing sets members on the context by hand (app.X = …, Object.assign(app, …)): a member
//     that one view gives the others is declared in its lends.

const NAMES_IN = (src, key) => {
  const m = new RegExp('\\b' + key + ':\\s*\\[([^\\]]*)\\]').exec(src);
  return m ? Array.from(m[1].matchAll(/'([^']+)'/g), (x) => x[1]) : null;
};

// The names a view's code reads from its context, and the members it sets on it.
function contextUse(src) {
  const toks = tokens(src);
  const isP = (tk, v) => !!tk && tk.t === 'p' && tk.v === v;
  const isName = (tk) => !!tk && tk.t === 'name';
  // start(P) { … }: P within that body; NAME = P there makes NAME the context everywhere.
  const everywhere = new Set();
  const ranges = [];
  for (let k = 0; k + 3 < toks.length; k++) {
    if (toks[k].v !== 'start' || isP(toks[k - 1], '.') || !isP(toks[k + 1], '(') || !isName(toks[k + 2]) ||
        !isP(toks[k + 3], ')') || !isP(toks[k + 4], '{')) continue;
    const end = match(toks, k + 4, 1);
    const param = toks[k + 2].v;
    ranges.push({ name: param, from: k + 4, to: end });
    for (let j = k + 4; j < end; j++) {
      if (isName(toks[j]) && isP(toks[j + 1], '=') && toks[j + 2] && toks[j + 2].v === param && !isP(toks[j + 3], '.')) everywhere.add(toks[j].v);
    }
  }
  const isContext = (k) => isName(toks[k]) && !isP(toks[k - 1], '.') &&
    (everywhere.has(toks[k].v) || ranges.some((r) => r.name === toks[k].v && k > r.from && k < r.to));
  const used = new Set();
  const sets = new Set();
  for (let k = 0; k < toks.length; k++) {
    if (!isContext(k)) continue;
    if (isP(toks[k + 1], '.') && isName(toks[k + 2])) {
      used.add(toks[k + 2].v);
      if (isP(toks[k + 3], '=')) sets.add(toks[k].v + '.' + toks[k + 2].v);
    }
    // ({ S, RT } = ctx): the pattern's keys are members read.
    if (isP(toks[k - 1], '=') && isP(toks[k - 2], '}')) {
      const open = match(toks, k - 2, -1);
      for (let j = open + 1; j < k - 2; j++) {
        const key = toks[j];
        if (isName(key) && (isP(toks[j - 1], '{') || isP(toks[j - 1], ',')) && [':', ',', '}', '='].includes(toks[j + 1].v)) used.add(key.v);
      }
    }
    // Object.assign(app, …)
    if (isP(toks[k - 1], '(') && toks[k - 2] && toks[k - 2].v === 'assign') sets.add('members with Object.assign(' + toks[k].v + ', …)');
  }
  return { used, sets };
}

// The members of app.js's `const app = { … }` literal.
function contextLiteral(src) {
  const toks = tokens(src);
  const at = toks.findIndex((tk, k) => tk.v === 'const' && toks[k + 1] && toks[k + 1].v === 'app' &&
    toks[k + 2] && toks[k + 2].v === '=' && toks[k + 3] && toks[k + 3].v === '{');
  if (at < 0) return null;
  const open = at + 3;
  const end = match(toks, open, 1);
  const keys = new Set();
  let depth = 0;
  for (let j = open + 1; j < end; j++) {
    const tk = toks[j];
    if (tk.t === 'p' && OPEN[tk.v]) depth++;
    else if (tk.t === 'p' && (tk.v === ')' || tk.v === ']' || tk.v === '}')) depth--;
    else if (depth === 0 && tk.t === 'name' && (toks[j - 1].v === '{' || toks[j - 1].v === ',') &&
      [':', ',', '}'].includes(toks[j + 1].v)) keys.add(tk.v);
  }
  return { keys, after: src };
}

/**
 * views  [{name, src}] of the scripts that define views; app {name, src} of the script that
 * builds the context. Returns one line per fault.
 */
function checkContext(views, app) {
  const faults = [];
  const literal = app ? contextLiteral(app.src) : null;
  if (app && !literal) faults.push(`${app.name}: builds no page context literal (const app = { … })`);
  const base = literal ? literal.keys : new Set();
  const lender = new Map();
  const declared = views.map((v) => {
    const uses = NAMES_IN(v.src, 'uses');
    const lends = NAMES_IN(v.src, 'lends') || [];
    if (!uses) faults.push(`${v.name}: its MirViews.define says nothing of what it uses of the page context (uses: [...])`);
    for (const m of lends) {
      if (base.has(m)) faults.push(`${v.name}: lends ${m}, which ${app.name} already sets`);
      else if (lender.has(m)) faults.push(`${v.name}: lends ${m}, which ${lender.get(m)} lends too`);
      else lender.set(m, v.name);
    }
    return { v, uses: uses || [], lends, code: contextUse(v.src) };
  });
  const usedAnywhere = new Set();
  for (const { v, uses, code } of declared) {
    for (const m of code.used) {
      usedAnywhere.add(m);
      if (!uses.includes(m)) faults.push(`${v.name}: uses app.${m} without listing it in uses`);
    }
    for (const m of uses) {
      if (!code.used.has(m)) faults.push(`${v.name}: lists ${m} in uses but does not use it`);
      else if (!base.has(m) && !lender.has(m)) faults.push(`${v.name}: uses app.${m}, which neither ${app ? app.name : 'the page'} nor any view lends`);
    }
    for (const m of code.sets) faults.push(`${v.name}: sets ${m} by hand; a member for the others belongs in lends`);
  }
  for (const { v, lends } of declared) {
    for (const m of lends) if (!usedAnywhere.has(m)) faults.push(`${v.name}: lends ${m}, which no view uses`);
  }
  for (const m of base) if (!usedAnywhere.has(m)) faults.push(`${app.name}: puts ${m} in the page context, which no view uses`);
  if (app) {
    // Read as if app were handed in: every member set on it after the literal.
    for (const m of contextUse('start(x) { app = x; }\n' + app.src).sets) {
      faults.push(`${app.name}: sets ${m} outside its context literal; a view lends it by declaring it in lends`);
    }
  }
  return faults;
}

function checkFolder(root, late = {}) {
  const order = scriptOrder(fs.readFileSync(path.join(root, 'index.html'), 'utf8'));
  const read = (name) => fs.readFileSync(path.join(root, name), 'utf8');
  return [...checkPage(order, read, late), ...checkPageContext(order, read)];
}

// The views of a page (scripts that call MirViews.define) against the script that builds the
// context (the one that calls MirViews.start).
function checkPageContext(order, read) {
  const scripts = order.map((name) => ({ name, src: read(name) }));
  const calls = (src, fn) => tokens(src).some((tk, k, toks) => tk.v === 'MirViews' && toks[k + 1] && toks[k + 1].v === '.' &&
    toks[k + 2] && toks[k + 2].v === fn && toks[k + 3] && toks[k + 3].v === '(');
  const views = scripts.filter((x) => calls(x.src, 'define'));
  const app = scripts.find((x) => calls(x.src, 'start')) || null;
  return views.length ? checkContext(views, app) : [];
}

module.exports = { tokens, analyse, header, scriptOrder, checkPage, contextUse, checkContext, checkPageContext, checkFolder, PAGE_LATE };

// As a program: node page-needs.js [WEB_ROOT] checks the page (with PAGE_LATE), or any folder
// with an index.html (with no late uses).
if (require.main === module) {
  const root = process.argv[2];
  const faults = root ? checkFolder(path.resolve(root)) : checkFolder(path.join(__dirname, '..', '..'), PAGE_LATE);
  for (const f of faults) console.error(f);
  process.exit(faults.length ? 1 : 0);
}
