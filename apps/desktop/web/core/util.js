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

  // Files from outside nest no deeper than this; deeper ones would overflow the engine's stack in
  // any walk that recurses, JSON.stringify included. The same bound as the shell's JSON reader
  // (kMaxJsonDepth in apps/desktop/shell/lib/util/json_text.h): 512 nested containers pass.
  const MAX_JSON_DEPTH = 512;
  const JSON_BAD = '文件不是有效的 JSON';
  const JSON_DEEP = '文件的嵌套超过 ' + MAX_JSON_DEPTH + ' 层';

  // Whether a parsed value nests no deeper than max, by an explicit stack (no recursion).
  function depthWithin(value, max) {
    const stack = [[value, 1]];
    while (stack.length) {
      const [v, d] = stack.pop();
      if (v === null || typeof v !== 'object') continue;
      if (d > max) return false;
      for (const k of Object.keys(v)) stack.push([v[k], d + 1]);
    }
    return true;
  }

  // Throws the Error in words for a value nested too deep.
  function checkDepth(value) {
    if (!depthWithin(value, MAX_JSON_DEPTH)) throw new Error(JSON_DEEP);
    return value;
  }

  // A JSON text from outside, or an Error in words: the engine's own message (English, and
  // different in every engine) never reaches the user.
  function parseOutsideJSON(text) {
    let v;
    try { v = JSON.parse(text); } catch (e) {
      throw new Error(e instanceof RangeError ? JSON_DEEP : JSON_BAD);
    }
    return checkDepth(v);
  }

  // A reader of the character references named in table ({'&amp;': '&', …}) in one pass, so that
  // what one reference becomes is not read again: "&amp;lt;" becomes "&lt;", never "<".
  function referenceDecoder(table) {
    const names = Object.keys(table).map((k) => k.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
    const pattern = new RegExp(names.join('|'), 'g');
    return (s) => s.replace(pattern, (m) => table[m]);
  }

  // The character references the escaper writes, read back.
  const unescapeHTML = referenceDecoder({ '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" });

  // The references common in content markup, for markup turned into text: "&nbsp;" is a space,
  // and "&#39;" is left as it is (content writes the quote itself).
  const decodeEntities = referenceDecoder({ '&nbsp;': ' ', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&amp;': '&' });

  const hex = (bytes) => Array.from(bytes, (b) => (b < 16 ? '0' : '') + b.toString(16)).join('');

  // Lower-case hexadecimal SHA-256 of bytes (or of a text's UTF-8 bytes) by Web Crypto. Where the
  // engine has no digest, otherwise(bytes) answers; where its digest fails, otherwise(bytes, error).
  async function webCryptoSha256Hex(data, otherwise) {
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

  root.MirUtil = Object.freeze({
    isRecord, isObjectLike, parseJSON, MAX_JSON_DEPTH, depthWithin, checkDepth, parseOutsideJSON,
    referenceDecoder, unescapeHTML, decodeEntities, hex, webCryptoSha256Hex,
  });
})(typeof window !== 'undefined' ? window : globalThis);
