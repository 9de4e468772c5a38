// Adds: MirBase64
// Needs: none
/* MirBase64: standard base64 (A-Z a-z 0-9 + /, "=" padding) between bytes and text, for the
 * envelope, the library's pictures and the desktop's file answers. Uses the engine's built-in
 * conversion where there is one; reads what atob reads and throws on anything else. */
(function (root) {
  'use strict';

  const B64_ABC = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const B64_CODE = Uint8Array.from(B64_ABC, (ch) => ch.charCodeAt(0));
  const B64_VALUE = (() => {
    const t = new Int16Array(128).fill(-1);
    for (let i = 0; i < 64; i++) t[B64_CODE[i]] = i;
    return t;
  })();
  const PAD = 61; // '='

  // Engines that have the built-in conversion use it: it is several times faster on large files.
  function encode(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    const n = bytes.length;
    const out = new Uint8Array(Math.ceil(n / 3) * 4);
    let o = 0;
    let i = 0;
    for (; i + 2 < n; i += 3) {
      const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      out[o++] = B64_CODE[v >> 18];
      out[o++] = B64_CODE[(v >> 12) & 63];
      out[o++] = B64_CODE[(v >> 6) & 63];
      out[o++] = B64_CODE[v & 63];
    }
    if (i < n) {
      const two = i + 1 < n;
      const v = (bytes[i] << 16) | (two ? bytes[i + 1] << 8 : 0);
      out[o++] = B64_CODE[v >> 18];
      out[o++] = B64_CODE[(v >> 12) & 63];
      out[o++] = two ? B64_CODE[(v >> 6) & 63] : PAD;
      out[o++] = PAD;
    }
    return new root.TextDecoder().decode(out);
  }

  // The built-in decoding into a buffer of the size the text's length gives (an upper bound:
  // white space and missing padding only make the bytes fewer), which on large files is about
  // twice as fast as fromBase64 growing its own; where the bytes come out fewer, fromBase64 reads
  // the text again, so the result is always its own.
  function fromBase64(s) {
    const n = s.length;
    if (n % 4 === 0 && typeof Uint8Array.prototype.setFromBase64 === 'function') {
      const size = (n / 4) * 3 - (s.endsWith('==') ? 2 : s.endsWith('=') ? 1 : 0);
      const out = new Uint8Array(size);
      const { read, written } = out.setFromBase64(s);
      if (read === n && written === size) return out;
    }
    return Uint8Array.fromBase64(s);
  }

  // Reads what atob reads (ASCII white space skipped, padding optional); throws on anything else.
  function decode(text) {
    let s = String(text);
    if (typeof Uint8Array.fromBase64 === 'function') {
      try {
        return fromBase64(s);
      } catch (e) {
        throw new Error('not base64');
      }
    }
    if (/[\t\n\f\r ]/.test(s)) s = s.replace(/[\t\n\f\r ]+/g, '');
    if (s.length % 4 === 0) {
      const pad = s.endsWith('==') ? 2 : (s.endsWith('=') ? 1 : 0);
      s = s.slice(0, s.length - pad);
    }
    if (s.length % 4 === 1) throw new Error('not base64');
    const n = s.length;
    const out = new Uint8Array((n * 3) >> 2);
    const val = (i) => {
      const c = s.charCodeAt(i);
      const v = c < 128 ? B64_VALUE[c] : -1;
      if (v < 0) throw new Error('not base64');
      return v;
    };
    let o = 0;
    let i = 0;
    for (; i + 3 < n; i += 4) {
      const v = (val(i) << 18) | (val(i + 1) << 12) | (val(i + 2) << 6) | val(i + 3);
      out[o++] = v >> 16;
      out[o++] = (v >> 8) & 255;
      out[o++] = v & 255;
    }
    // Two or three characters left: one or two bytes.
    if (i < n) {
      const v = (val(i) << 18) | (val(i + 1) << 12) | (i + 2 < n ? val(i + 2) << 6 : 0);
      out[o++] = v >> 16;
      if (i + 2 < n) out[o++] = (v >> 8) & 255;
    }
    return out;
  }

  root.MirBase64 = Object.freeze({ encode, decode });
})(typeof window !== 'undefined' ? window : globalThis);
