// Adds: MirWatermark
// Needs: MirCoreState
/* MirWatermark: the traceability watermark of exports and the install id it is built from.
 * The id lives in the desktop blob "install.id" and in local storage; the watermark switch in
 * local storage. The platform (storage, store client, navigator, random source) is passed in;
 * storage failures are ignored everywhere. */
(function (root) {
  'use strict';

  const INSTALL_BLOB = 'install.id';
  const INSTALL_KEY = 'mirevol_install_v1';
  const WM_KEY = 'mirevol_wm_v1';
  const ID_BYTES = 8;
  const CODE_LEN = 6;
  const ID_RE = /^[a-f0-9]{8,32}$/;

  const state = () => root.MirCoreState;
  const validId = (v) => typeof v === 'string' && ID_RE.test(v);
  const pad = (n) => (n < 10 ? '0' : '') + n;

  // "YYYY-MM-DD HH:mm" in local time; "—" for a missing or invalid time.
  function wmAt(iso) {
    if (typeof iso !== 'string' || !iso) return '—';
    const d = new Date(iso);
    if (Number.isNaN(d.getTime())) return '—';
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' +
      pad(d.getHours()) + ':' + pad(d.getMinutes());
  }

  /* The watermark line of the export and password sheets, as plain text (the sheet escapes it):
   * "水印码 {code} · {time} · {dev}", then " · {subject}" when asked for and named. Empty when the
   * mark has neither a code nor a time. */
  function wmLine(mark, devDefault, withSubject) {
    const m = mark !== null && typeof mark === 'object' ? mark : {};
    if (!m.code && !m.at) return '';
    const text = (v, d) => (v == null || v === '' ? d : String(v));
    let line = '水印码 ' + text(m.code, '—') + ' · ' + wmAt(m.at) + ' · ' + text(m.dev, devDefault || '');
    if (withSubject && m.subject) line += ' · ' + String(m.subject);
    return line;
  }

  // 16 lowercase hex digits; Math.random only where the platform has no random source.
  function newId(crypto) {
    let bytes = new Uint8Array(ID_BYTES);
    if (crypto && typeof crypto.getRandomValues === 'function') bytes = crypto.getRandomValues(bytes);
    else for (let i = 0; i < ID_BYTES; i++) bytes[i] = Math.floor(Math.random() * 256);
    return Array.from(bytes, (b) => (b < 16 ? '0' : '') + b.toString(16)).join('');
  }

  function platformName(nav) {
    if (!nav) return '';
    const data = nav.userAgentData;
    if (data && typeof data.platform === 'string' && data.platform) return data.platform;
    return typeof nav.platform === 'string' ? nav.platform : '';
  }

  /* opts: storage (local storage or null), durable (the store client on the desktop, else null),
   * subjectName(sid), navigator, crypto (default the global ones). */
  function create(opts) {
    const o = opts || {};
    const storage = o.storage || null;
    const durable = o.durable || null;
    const nav = o.navigator !== undefined ? o.navigator : root.navigator;
    const crypto = o.crypto !== undefined ? o.crypto : root.crypto;
    let known = '';
    let pending = null;

    async function lookup() {
      let id = '';
      if (durable) {
        try {
          const text = await durable.blobRead(INSTALL_BLOB);
          if (typeof text === 'string' && validId(text.trim())) id = text.trim();
        } catch (e) { /* counts as none */ }
      }
      if (!id) {
        const local = state().readLocal(storage, INSTALL_KEY);
        if (validId(local)) id = local;
      }
      if (!id) {
        id = newId(crypto);
        state().writeLocal(storage, INSTALL_KEY, id);
      }
      if (durable) {
        try { await durable.blobWrite(INSTALL_BLOB, id); } catch (e) { /* ignored */ }
      }
      known = id;
      return id;
    }

    // One lookup per page load, shared by every caller, so a page never makes two ids.
    function installId() {
      if (!pending) pending = lookup();
      return pending;
    }

    // Synchronous, so it takes the id already looked up: call installId() first (the page
    // starts the lookup when it loads).
    function wmMake(sid, count) {
      const n = Number(count);
      return {
        at: new Date().toISOString(),
        inst: known,
        code: known.slice(0, CODE_LEN),
        dev: platformName(nav),
        subject: typeof o.subjectName === 'function' ? String(o.subjectName(sid) || '') : '',
        count: Number.isFinite(n) ? n : 0,
      };
    }

    const wmOn = () => state().readLocal(storage, WM_KEY) !== '0';
    const wmSet = (on) => state().writeLocal(storage, WM_KEY, on ? '1' : '0');

    return { installId, wmMake, wmAt, wmLine, wmOn, wmSet };
  }

  root.MirWatermark = Object.freeze({ INSTALL_BLOB, INSTALL_KEY, WM_KEY, create, wmAt, wmLine, validId });
})(typeof window !== 'undefined' ? window : globalThis);
