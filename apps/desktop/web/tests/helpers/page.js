'use strict';
// Runs the page's plain scripts, in the page's order, in a fresh vm context that stands in for
// the web view: `window` is the context's global, and storage, IndexedDB, the bridge and timers
// are the fakes (or real Node timers) handed in.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { IDBFactory, IDBKeyRange } = require('fake-indexeddb');
const { FakeStorage } = require('./storage');

const WEB_ROOT = path.resolve(__dirname, '..', '..');

// The page's scripts in the order of index.html's <script src=...> tags.
const PAGE_ORDER = Array.from(
  fs.readFileSync(path.join(WEB_ROOT, 'index.html'), 'utf8').matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g),
  (m) => m[1]);

// Modules index.html names before they exist: a browser gets a 404 for each and the page runs
// without it. Any other named script must exist (tests/unit/page-scripts.test.js).
const MODULES_TO_COME = [
];

// The study-data layer: every script a data test needs.
const DATA_LAYER = [
  'data.js', 'data-subjects.js', 'kb.js', 'data-c1.js',
  'core/state.js', 'core/study-ops.js', 'core/model.js', 'core/srs.js', 'core/edit.js', 'core/agent.js', 'net/deepseek.js',
];

// The shared helpers and the question reads, which any page script may take at load time: run
// whatever opts.scripts names.
const ALWAYS_RUN = ['core/util.js', 'core/question.js'];

/**
 * opts.scripts   page scripts to run (names as in PAGE_ORDER; run in page order whatever the
 *                order given); default the data layer
 * opts.storage   local storage (default a fresh FakeStorage)
 * opts.indexedDB IndexedDB factory (default a fresh fake-indexeddb; null for none)
 * opts.bridge    the desktop bridge, set as window.__MIREVOL__ (default none)
 * opts.globals   further globals (MirEditDurable, document, …)
 */
function loadPage(opts = {}) {
  const scripts = opts.scripts || DATA_LAYER;
  for (const s of scripts) {
    if (!PAGE_ORDER.includes(s)) throw new Error(`${s} is not a page script`);
  }
  const run = [...ALWAYS_RUN, ...scripts];
  const ctx = vm.createContext({});
  vm.runInContext('this.window = this;', ctx);
  const storage = opts.storage === undefined ? new FakeStorage() : opts.storage;
  const indexedDB = opts.indexedDB === undefined ? new IDBFactory() : opts.indexedDB;
  Object.assign(ctx, {
    console, setTimeout, clearTimeout, localStorage: storage, indexedDB, IDBKeyRange, structuredClone,
  });
  // Text coding and base64, which the web view has too.
  Object.assign(ctx, { TextDecoder, TextEncoder, atob, btoa });
  if (opts.bridge) ctx.__MIREVOL__ = opts.bridge;
  Object.assign(ctx, opts.globals || {});
  for (const name of PAGE_ORDER.filter((s) => run.includes(s) && !MODULES_TO_COME.includes(s))) {
    const file = path.join(WEB_ROOT, name);
    vm.runInContext(fs.readFileSync(file, 'utf8'), ctx, { filename: file });
  }
  return ctx;
}

// Values built inside the context have that context's prototypes (or none): compare them by
// their JSON form.
const plain = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

// The page's named operations of the study state (core/study-ops.js) over S and RT, for a test
// that starts views without app.js: saves, renders and scrolls are counted in seen, not made.
function studyChange(page, S, RT, seen = {}) {
  const count = (name) => () => { seen[name] = (seen[name] || 0) + 1; };
  const ST = page.MirCoreState;
  return page.MirStudyOps.create({
    S, RT, SRS: page.MirCoreSrs || null,
    session: { save: count('saves'), touch: (kind, key) => ST.touch(S, kind, key), bury: (kind, key) => ST.bury(S, kind, key) },
    render: count('renders'), scrollTop: count('scrolls'),
    openKey: (ci) => 's|' + ci, secKey: (ci, si) => 's|' + ci + '-' + si,
  });
}

module.exports = { WEB_ROOT, PAGE_ORDER, MODULES_TO_COME, DATA_LAYER, loadPage, plain, studyChange };
