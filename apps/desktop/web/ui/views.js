// Adds: MirViews
// Needs: none
/* MirViews: the registry of view groups. Each view file registers itself when it loads with
 * MirViews.define(name, view); app.js hands every view the page context, asks the view that owns
 * a tab for its HTML and sends clicks through the merged action table.
 *   render        {tab: () => html} for the tabs the view draws
 *   crumbs        {tab: () => [main, sub]} for the top bar of those tabs
 *   actions       {name: (el) => void} for the data-act names the view answers
 *   uses          [member] the members of the page context the view reads
 *   lends         [name] its own functions that the page context carries for the other views
 *   start(app)    called once with the page context, before the first render
 *   bind()        adds the view's own listeners when the page binds its events
 *   beforeRender(), afterRender()   around every render of the current view
 * Anything else on a view definition is the view's own lookups, for app.js (MirViews.get(name)) and for
 * other views (MirViews.offer(function name)).
 * A view name, a tab or an action name defined twice throws: a click must never have two owners,
 * and a later definition must not silently replace an earlier one. */
(function (root) {
  'use strict';

  const views = new Map();
  const actionOwner = new Map();
  const tabOwner = new Map();

  function claim(owners, kind, keys, name) {
    for (const key of keys) {
      if (owners.has(key)) throw new Error(kind + ' "' + key + '" is defined by both ' + owners.get(key) + ' and ' + name);
    }
  }

  function define(name, view) {
    if (typeof name !== 'string' || !name) throw new Error('a view needs a name');
    if (views.has(name)) throw new Error('view "' + name + '" is defined twice');
    const s = view || {};
    const acts = Object.keys(s.actions || {});
    const tabs = Object.keys(s.render || {});
    claim(actionOwner, 'action', acts, name);
    claim(tabOwner, 'tab', tabs, name);
    for (const a of acts) actionOwner.set(a, name);
    for (const t of tabs) tabOwner.set(t, name);
    views.set(name, s);
    return s;
  }

  const get = (name) => views.get(name) || null;
  const forTab = (tab) => (tabOwner.has(tab) ? views.get(tabOwner.get(tab)) : null);

  // Every view's actions in one table, keyed by data-act name.
  function actions() {
    const table = Object.create(null);
    for (const [act, owner] of actionOwner) table[act] = views.get(owner).actions[act];
    return table;
  }

  // Calls hook() on every view that has it, in the order the views were defined.
  function each(hook, arg) {
    for (const s of views.values()) if (typeof s[hook] === 'function') s[hook](arg);
  }

  // Every view's lends put on the page context, then every view started with it. A member the
  // context has already (a test's stand-in) stays; the page's own context never has one (the
  // page-needs check).
  function start(app) {
    for (const [name, s] of views) {
      for (const m of s.lends || []) {
        if (typeof s[m] !== 'function') throw new Error('view "' + name + '" lends ' + m + ', which it does not define');
        if (!(m in app)) app[m] = s[m];
      }
    }
    each('start', app);
  }

  // The first view's function of that name, or null: how a view calls a hook that another view,
  // perhaps not present in this build, offers (the note preview, the photo-recognition bar).
  function offer(fn) {
    for (const s of views.values()) if (typeof s[fn] === 'function') return s[fn];
    return null;
  }

  root.MirViews = Object.freeze({ define, get, forTab, actions, each, start, offer, names: () => Array.from(views.keys()) });
})(typeof window !== 'undefined' ? window : globalThis);
