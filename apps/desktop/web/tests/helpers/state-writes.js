'use strict';
// Where a page script writes the study state S itself. The views change S only through the
// state's named operations (core/study-ops.js); stateWrites() lists every place a source text
// writes S, or an object reached from it, directly:
//   - an assignment or compound assignment to a member path of S (S.tab = …, S.ans[k] ||= …);
//   - ++ or -- on such a path, or delete of one;
//   - a mutating method called on S or on a path of it (S.hidden.push(…), S.order.splice(…));
//   - S or a path of it handed first to a call that writes its first argument
//     (Object.assign(S.ai, …), put(S.fav, k, 1));
//   - any of these through a name bound to a path of S (const e = S.exam[k]; e.done = true),
//     or to what own() reads from one (const e = own(S.exam, k); e.done = true).
// S is the bare name S or any member named S (app.S). The reader does not follow scopes: a
// name once bound to a path of S counts as one everywhere in the file.
const fs = require('node:fs');
const path = require('node:path');
const { tokens } = require('./page-needs');

const MUTATING_METHODS = new Set(['push', 'pop', 'shift', 'unshift', 'splice', 'sort', 'reverse', 'fill',
  'copyWithin', 'set', 'add', 'clear', 'delete']);
// Calls that write into their first argument.
const WRITES_FIRST = new Set(['assign', 'defineProperty', 'defineProperties', 'setPrototypeOf', 'put']);
// Read through, the result is still an object of S.
const READS_THROUGH = new Set(['own']);
// Operator characters that, followed by "=", make a compound assignment ("<=" and ">=" compare).
const COMPOUND = new Set(['+', '-', '*', '/', '%', '|', '&', '^', '?']);

const isP = (tk, v) => !!tk && tk.t === 'p' && tk.v === v;
const isName = (tk, v) => !!tk && tk.t === 'name' && (v === undefined || tk.v === v);

// Index of the bracket closing the one at k.
function closing(toks, k) {
  let depth = 0;
  for (let j = k; j < toks.length; j++) {
    const v = toks[j].t === 'p' ? toks[j].v : '';
    if (v === '(' || v === '[' || v === '{') depth++;
    else if (v === ')' || v === ']' || v === '}') { depth--; if (depth === 0) return j; }
  }
  return toks.length - 1;
}

// From a root at k: the last index of its member path and the names of its segments.
function memberPath(toks, k) {
  let e = k;
  const segments = [];
  for (;;) {
    if (isP(toks[e + 1], '.') && isName(toks[e + 2])) { segments.push(toks[e + 2].v); e += 2; continue; }
    if (isP(toks[e + 1], '?') && isP(toks[e + 2], '.') && isName(toks[e + 3])) { segments.push(toks[e + 3].v); e += 3; continue; }
    if (isP(toks[e + 1], '[')) { segments.push('[]'); e = closing(toks, e + 1); continue; }
    return { end: e, segments };
  }
}

function isStateName(toks, k, aliases) {
  const tk = toks[k];
  if (!isName(tk)) return false;
  const afterDot = isP(toks[k - 1], '.');
  if (tk.v === 'S') return true;
  return !afterDot && aliases.has(tk.v);
}

// Where the expression from k ends: before a "," ";" or closing bracket at its own depth.
function expressionEnd(toks, k) {
  let depth = 0;
  for (let j = k; j < toks.length; j++) {
    const v = toks[j].t === 'p' ? toks[j].v : '';
    if (v === '(' || v === '[' || v === '{') depth++;
    else if (v === ')' || v === ']' || v === '}') { if (depth === 0) return j; depth--; } else if (depth === 0 && (v === ',' || v === ';')) return j;
  }
  return toks.length;
}

// Is the expression from k to its end a path of S, or own(<path of S>, …), with at most a
// fallback after "||" or "??" (not a value computed from one, such as S.a ? x : y)?
function isStateValue(toks, k, aliases) {
  let j = k;
  let r = j;
  while (isName(toks[r]) && isP(toks[r + 1], '.') && !isStateName(toks, r, aliases)) r += 2;
  let end;
  if (isStateName(toks, r, aliases)) end = memberPath(toks, r).end;
  else if (isName(toks[r]) && READS_THROUGH.has(toks[r].v) && isP(toks[r + 1], '(') && isStateValue(toks, r + 2, aliases)) {
    end = closing(toks, r + 1);
  } else return false;
  const next = toks[end + 1];
  const stop = expressionEnd(toks, j);
  if (end + 1 >= stop) return true;
  return (isP(next, '|') && isP(toks[end + 2], '|')) || (isP(next, '?') && isP(toks[end + 2], '?'));
}

// Names bound to S's objects: "const|let|var NAME = <path of S>" and "NAME = <path of S>".
function stateAliases(toks) {
  const aliases = new Set();
  let grew = true;
  while (grew) {
    grew = false;
    for (let k = 0; k + 2 < toks.length; k++) {
      if (!isName(toks[k]) || !isP(toks[k + 1], '=') || isP(toks[k - 1], '.') || toks[k].v === 'S') continue;
      if (aliases.has(toks[k].v)) continue;
      if (isStateValue(toks, k + 2, aliases)) { aliases.add(toks[k].v); grew = true; }
    }
  }
  return aliases;
}

/** Direct writes of S in one source text: [{line, text}] in source order. */
function stateWrites(src) {
  const toks = tokensWithLines(src);
  const aliases = stateAliases(toks);
  const found = [];
  const note = (k, what) => found.push({ line: toks[k].line, what });
  for (let k = 0; k < toks.length; k++) {
    if (!isStateName(toks, k, aliases)) continue;
    const { end, segments } = memberPath(toks, k);
    const name = toks[k].v + segments.map((s) => (s === '[]' ? '[…]' : '.' + s)).join('');
    const next = toks[end + 1];
    const after = toks[end + 2];
    // An owner before the root ("app.S"): the operators stand before the owner.
    let start = k;
    while (isP(toks[start - 1], '.') && isName(toks[start - 2])) start -= 2;
    const before = toks[start - 1];
    const before2 = toks[start - 2];
    if (segments.length) {
      if (isP(next, '=')) note(k, 'assigns ' + name);
      else if (next && next.t === 'p' && COMPOUND.has(next.v) && (isP(after, '=') ||
        (after && after.t === 'p' && after.v === next.v && isP(toks[end + 3], '=')))) note(k, 'assigns ' + name);
      else if ((isP(next, '+') && isP(after, '+')) || (isP(next, '-') && isP(after, '-'))) note(k, 'steps ' + name);
      else if ((isP(before, '+') && isP(before2, '+')) || (isP(before, '-') && isP(before2, '-'))) note(k, 'steps ' + name);
      else if (isName(before, 'delete')) note(k, 'deletes ' + name);
      if (MUTATING_METHODS.has(segments[segments.length - 1]) && isP(next, '(')) note(k, 'calls ' + name);
    }
    if (isP(before, '(') && isName(before2) && WRITES_FIRST.has(before2.v) && (!segments.length || !isP(next, '('))) {
      note(k, 'hands ' + name + ' to ' + before2.v);
    }
  }
  return found;
}

// The page-needs tokens, each name with the line it starts on.
function tokensWithLines(src) {
  const starts = [0];
  for (let i = 0; i < src.length; i++) if (src[i] === '\n') starts.push(i + 1);
  const lineOf = (at) => {
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) { const mid = (lo + hi + 1) >> 1; if (starts[mid] <= at) lo = mid; else hi = mid - 1; }
    return lo + 1;
  };
  return tokens(src).map((tk) => (tk.t === 'name' ? { ...tk, line: lineOf(tk.at) } : tk));
}

// The page's view files: every script that registers a view.
function viewFiles(root) {
  const out = [];
  for (const dir of ['views', 'ui']) {
    for (const f of fs.readdirSync(path.join(root, dir)).sort()) {
      if (!f.endsWith('.js')) continue;
      const rel = dir + '/' + f;
      if (/\bMirViews\.define\(/.test(fs.readFileSync(path.join(root, rel), 'utf8'))) out.push(rel);
    }
  }
  return out;
}

/** One line per direct write in the page's view files and app.js, [] when there is none. */
function checkViews(root) {
  const faults = [];
  for (const rel of [...viewFiles(root), 'app.js']) {
    for (const w of stateWrites(fs.readFileSync(path.join(root, rel), 'utf8'))) {
      faults.push(`${rel}:${w.line}: ${w.what}`);
    }
  }
  return faults;
}

module.exports = { stateWrites, viewFiles, checkViews };

if (require.main === module) {
  const faults = checkViews(path.resolve(process.argv[2] || path.join(__dirname, '..', '..')));
  for (const f of faults) console.error(f);
  process.exit(faults.length ? 1 : 0);
}
