// Adds: MirUtil
// Needs: none
/* MirUtil: the small helpers every layer of the page uses, loaded first so that any script may
 * take them at load time. Pure apart from Web Crypto, which is looked up at each call. */
(function (root) {
  'use strict';

  // A record read from outside: an object that is not an array. Stored and imported data use
  // arrays and records in different places, so an array must not pass for a record.
  const { isArray } = Array; // read once: the library reader asks per question
  const isRecord = (v) => v !== null && typeof v === 'object' && !isArray(v);
  // Any object, arrays included: for values that are only read member by member.
  const isObjectLike = (v) => v !== null && typeof v === 'object';

  // Stored and received texts may be missing or damaged; the caller says what stands in for them.
  function parseJSON(text, fallback) {
    try { return JSON.parse(text); } catch (e) { return fallback; }
  }

  // The character references the escaper writes, read back in one pass, so that "&amp;lt;"
  // becomes "&lt;" and not "<".
  const ESCAPED = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" };
  const unescapeHTML = (s) => s.replace(/&(?:amp|lt|gt|quot|#39);/g, (m) => ESCAPED[m]);

  // The references common in content markup, for markup turned into text: "&nbsp;" is a space,
  // and "&#39;" is left as it is (content writes the quote itself).
  const ENTITIES = { '&nbsp;': ' ', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&amp;': '&' };
  const decodeEntities = (s) => s.replace(/&(?:nbsp|lt|gt|quot|amp);/g, (m) => ENTITIES[m]);

  const hex = (bytes) => Array.from(bytes, (b) => (b < 16 ? '0' : '') + b.toString(16)).join('');

  // Lower-case hexadecimal SHA-256 of bytes (or of a text's UTF-8 bytes) by Web Crypto. Where the
  // engine has no digest, otherwise(bytes) answers; where its digest fails, otherwise(bytes, error).
  async function sha256Hex(data, otherwise) {
    const bytes = typeof data === 'string' ? new root.TextEncoder().encode(data) : data;
    const c = root.crypto;
    const s = c && c.subtle && typeof c.subtle.digest === 'function' ? c.subtle : null;
    let error;
    if (s) {
      try {
        return hex(new Uint8Array(await s.digest('SHA-256', bytes)));
      } catch (e) { error = e; }
    }
    return otherwise(bytes, error);
  }

  root.MirUtil = Object.freeze({ isRecord, isObjectLike, parseJSON, unescapeHTML, decodeEntities, hex, sha256Hex });
})(typeof window !== 'undefined' ? window : globalThis);
