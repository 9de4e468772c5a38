// Adds: MirEditDurable
// Needs: MirQuestion, BANK, BANKS, KB, DESKTOP_BRIDGE, DURABLE, blobName, MirCoreSrs, MirCore, MirCoreState, EDIT, AGENT, MirStudyOps, MirWatermark, MirNoteAudio, MirBackup, MirI18n, MirViews
/* Mirevol application script: starts the page and dispatches clicks. The views are files of
 * their own (views/, ui/), each registered with MirViews; what they share is the page context
 * `app` built here: the study state, lookups over the current subject, the frame's calls and the
 * few functions one view lends another. The study state changes only through its named
 * operations (app.change, core/study-ops.js), each ending in render() (ui/frame.js) or a save. */
(function () {
  'use strict';

  const $ = (sel, root) => (root || document).querySelector(sel);
  const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

  const CORE = window.MirCore;
  const QUESTION = window.MirQuestion;
  const ST = window.MirCoreState;
  const AG = window.AGENT;
  const SRS = window.MirCoreSrs || null;
  const EDIT = window.EDIT || null;
  const I18N = window.MirI18n || null;

  // ---- environment and constants ------------------------------------------------------

  const IS_IOS = /iPad|iPhone|iPod/.test(navigator.userAgent || '') ||
    (navigator.platform === 'MacIntel' && (navigator.maxTouchPoints || 0) > 1);
  const AGENT_OK = !IS_IOS;

  const MAX_ROWS = 400;
  const NARROW_MAX = 900;
  const TABS = ['home', 'ch', 'case', 'learn', 'wrong', 'fav', 'review', 'stats', 'plan'];

  const storage = ST.pageStorage();
  const desktop = DURABLE.available();

  // Content edits keep their desktop copy as a blob through this hook.
  if (desktop && EDIT && typeof EDIT.durableHook === 'function') {
    window.MirEditDurable = EDIT.durableHook(DURABLE, blobName);
  }

  // ---- study state, bank and subjects ---------------------------------------------------

  const S = ST.create();
  const KB = window.KB;
  const RT = CORE.createRuntime({ base: window.BANK, more: window.BANKS, kb: KB, S, srs: SRS });
  const STORE = AG.createSubjectStore({ S, runtime: RT, kb: KB, durable: desktop ? DURABLE : null, storage });
  const SUBJECTS = STORE.SUBJECTS;
  const secretPart = DESKTOP_BRIDGE && DESKTOP_BRIDGE.secret && typeof DESKTOP_BRIDGE.secret.get === 'function'
    ? DESKTOP_BRIDGE.secret : null;
  const SESSION = ST.createSession({
    S, storage, durable: desktop ? DURABLE : null, secret: secretPart,
    order: () => SUBJECTS.map((s) => s.id),
  });
  const save = () => SESSION.save();

  SESSION.restoreLocal();
  STORE.hideRemoved();
  STORE.orderSubjects();
  RT.indexBank();
  SESSION.bindPageHide(window, document);

  const qid = (q) => QUESTION.key(q);
  const isFav = (q) => ST.isFav(S, q);
  const stats = () => CORE.stats(RT.Q, S.ans, S.fav);
  const dueIds = () => ST.dueIds(S, RT.Q, SRS, Date.now());
  const dueCount = () => (SRS ? SRS.dueCount(S.srs, (id) => RT.byId[id] !== undefined, Date.now()) : 0);
  const subjectId = () => STORE.subjectId();
  const subjectName = (sid) => STORE.subjectName(sid);
  const sidPrefix = () => subjectId() + '|';
  const openKey = (ci) => sidPrefix() + ci;
  const sectionOf = (ci, si) => (RT.secQs[ci] && RT.secQs[ci][si]) || null;
  const playerMode = () => !!S.focus || (S.tab === 'ch' && !S.query.trim());
  const scrollTop = () => window.scrollTo(0, 0);

  const frame = MirViews.get('frame');
  const { render, updateTop } = frame;
  const secKey = (ci, si) => sidPrefix() + ci + '-' + si;
  const change = window.MirStudyOps.create({ S, RT, SRS, session: SESSION, render, scrollTop, openKey, secKey });

  // Watermark, install id and backups, for the export and import sheets.
  const files = MirViews.get('files');
  const WM = window.MirWatermark.create({ storage, durable: desktop ? DURABLE : null, subjectName });
  const NOTE_AUDIO = window.MirNoteAudio.create({
    durable: desktop ? DURABLE : null, blobName, b64ToBlob: files.b64ToBlob, blobToB64: files.blobToB64,
  });
  const BK = window.MirBackup.create({
    S, subjects: SUBJECTS, bankFor: RT.bankFor, subjectName, audio: NOTE_AUDIO, blobToB64: files.blobToB64, storage,
    kbFor: async (sid) => { const rec = await STORE.subjectGet(sid); return rec && rec.kb ? rec.kb : null; },
  });

  // ---- the page context the views share -------------------------------------------------

  // Built here in one piece; MirViews.start adds what each view lends the others (the lends of
  // its MirViews.define), and each view lists in its uses what it takes of it.
  const app = {
    $, $$, ST, S, RT, KB, STORE, SUBJECTS, SESSION, SRS, EDIT, I18N, storage,
    IS_IOS, AGENT_OK, MAX_ROWS, NARROW_MAX, secretPart, durable: desktop ? DURABLE : null,
    change, save, render, scrollTop, updateTop, playerMode,
    own: CORE.own,
    put: CORE.put,
    normAns: CORE.normalizeAnswer,
    selfGradeAnswer: CORE.selfGradeAnswer,
    pct: (a, b) => (b ? Math.round((a / b) * 100) : 0),
    qid,
    qType: (q) => QUESTION.type(q) || '单选',
    isAnswered: (q) => ST.isAnswered(S, q),
    isRight: (q) => ST.isRight(S, q),
    isWrong: (q) => ST.isWrong(S, q),
    isFav, stats, dueIds, dueCount, subjectId, subjectName, openKey, sectionOf,
    allIds: () => ST.allIds(RT.Q),
    wrongIds: () => RT.Q.filter(app.isWrong).map(qid),
    favIds: () => RT.Q.filter(isFav).map(qid),
    secKey,
    chName: (ci) => RT.chName(ci),
    secName: (ci, si) => RT.secName(ci, si),
    wmMake: WM.wmMake, wmAt: WM.wmAt, wmLine: WM.wmLine, wmOn: WM.wmOn, wmSet: WM.wmSet, NOTE_AUDIO, bkBuild: BK.bkBuild,
  };
  const home = MirViews.get('home');
  const study = MirViews.get('study');
  const search = MirViews.get('search');
  const sheets = MirViews.get('sheets');
  MirViews.start(app);
  const ACTIONS = MirViews.actions();

  // ---- the one click dispatcher ---------------------------------------------------------

  // Marks for whoever drives the page (the browser tests, the desktop harness): how many clicked
  // actions have begun and how many have ended, an action that returns a promise when it settles.
  // Equal counts: no clicked work is still under way.
  let actionsBegun = 0;
  let actionsEnded = 0;
  function markActions() {
    document.documentElement.dataset.actionsBegun = String(actionsBegun);
    document.documentElement.dataset.actionsEnded = String(actionsEnded);
  }
  function runAction(run, el) {
    actionsBegun++;
    markActions();
    const ended = () => { actionsEnded++; markActions(); };
    let result;
    try { result = run(el); } catch (e) { ended(); throw e; }
    Promise.resolve(result).then(ended, ended);
  }

  // Clicks answered before the open menus close and the nearest data-act is read, tried in this
  // order, each by its action in the table: the click that ends a card drag, marks, the layers'
  // close and confirm controls (which carry no data-act), and the card menu's button, which
  // would otherwise close its own menu first.
  const FIRST_CLICKS = [
    ['.scard-wrap[data-dragged]', 'card-dragged'],
    ['mark.hl-red', 'hl-remove'],
    ['[data-close]', 'sheet-close'],
    ['[data-close-ai]', 'ai-close'],
    ['[data-cfm]', 'cfm-answer'],
    ['[data-act="sc-menu"]', 'sc-menu'],
  ];

  function dispatch(act, el) {
    const run = ACTIONS[act];
    if (!run) { console.warn('unknown action', act); return; }
    runAction(run, el);
  }

  function onClick(e) {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    for (const [selector, act] of FIRST_CLICKS) {
      const first = t.closest(selector);
      if (first) { dispatch(act, first); return; }
    }
    home.closeScMenus();
    const pal = $('#penPal');
    if (pal && !pal.hidden && !t.closest('.pen-wrap')) pal.hidden = true;
    const el = t.closest('[data-act]');
    if (el) dispatch(el.dataset.act, el);
  }

  // ---- bind -----------------------------------------------------------------------------

  function bind() {
    document.addEventListener('click', onClick);
    MirViews.each('bind');
    const sheet = $('#sheet');
    sheet.addEventListener('click', (e) => { if (e.target === sheet) sheets.closeSheet(); });
    for (const t of $$('.tab')) {
      t.addEventListener('click', () => {
        const tab = t.dataset.tab;
        if (tab === 'ch' && S.query) search.clearQuery();
        change.showTab(tab);
      });
    }
    $('#openNumbers').addEventListener('click', study.openNumsSheet);
    $('#openChapters').addEventListener('click', study.openChaptersSheet);
    $('#toggleFav').addEventListener('click', study.toggleFav);
    $('#backBtn').addEventListener('click', study.exitFocus);
    $('#subjPill').addEventListener('click', home.goHome);
    $('#mhSubj').addEventListener('click', home.goHome);
  }

  // ---- start ----------------------------------------------------------------------------

  // Every step is guarded: a failing store or module leaves its part out, never the page.
  async function attempt(f) {
    try { return await f(); } catch (e) { console.warn(e); return undefined; }
  }

  async function init() {
    await attempt(() => SESSION.loadDurable());
    // The tutor's desktop copy of its threads, before anything can open the panel.
    await attempt(() => MirViews.get('tutor').aiChatHydrate());
    // Looked up early so that a watermark made later already carries the id.
    attempt(() => WM.installId());
    attempt(() => SESSION.loadSecret());
    frame.applyTheme();
    if (I18N) {
      await attempt(() => I18N.init());
      document.title = frame.pageTitle();
    }
    await attempt(() => STORE.bankLoad());
    await attempt(() => STORE.migrateSubjectsToDisk());
    await attempt(() => STORE.loadCustomSubjects());
    STORE.applySubNames();
    if (EDIT) {
      const sid = subjectId();
      await attempt(async () => { await EDIT.load(sid); EDIT.applyKB(KB, sid); });
    }
    change.repairPlace(TABS, SUBJECTS.map((s) => s.id), () => home.hasOpenChapter(subjectId()));
    search.syncQueryInputs();
    bind();
    render();
    // Last: the update check, once the deep-link listener is in place.
    // data-update-checked marks its end, offer or none, for the tests of "not offered".
    attempt(() => MirViews.get('deeplink').initDeepLink()).then(() => attempt(() => MirViews.get('update').updateCheck()))
      .then(() => document.documentElement.setAttribute('data-update-checked', '1'));
    // The browser tests and the desktop harness wait for this mark before they act.
    document.documentElement.setAttribute('data-ready', '1');
  }

  init();
})();
