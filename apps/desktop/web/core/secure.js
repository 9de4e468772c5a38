// Adds: MirSecure
// Needs: MirUtil, MirBase64
/* MirSecure: the password envelope of exported files. The head (format, key derivation, IV and
 * the watermark) stays readable and is bound to the ciphertext as AES-GCM additional data, so a
 * changed head or watermark makes the file fail to open. Pure apart from Web Crypto, which is
 * looked up on the global object at each call. */
(function (root) {
  'use strict';

  const APP = 'mirevol';
  const KIND = 'secure';
  const VER = 1;
  const ALG = 'AES-256-GCM';
  const KDF_NAME = 'PBKDF2';
  const KDF_HASH = 'SHA-256';
  const SEAL_ITER = 200000;
  // Bounds on a file's own iteration count: below, the key is weak; above, a crafted file
  // could keep the page busy deriving for minutes.
  const MIN_ITER = 1000;
  const MAX_ITER = 2000000;
  const MINPASS = 6;
  const SALT_BYTES = 16;
  const IV_BYTES = 12;
  const TAG_BITS = 128;

  const MSG = {
    ERR_NO_CRYPTO: '当前环境不支持加密导出',
    ERR_PASS: '密码至少 6 位',
    ERR_BAD_PASS: '密码错误或文件已损坏',
  };
  const BAD_FILE = '不是有效的加密文件';
  const BAD_VERSION = '加密文件版本不支持';
  const BAD_ALG = '加密算法不支持';
  const BAD_PARAMS = '加密参数异常';
  const DAMAGED = '文件内容损坏';

  function fail(code, message) {
    const e = new Error(message || MSG[code]);
    e.code = code;
    return e;
  }

  const { isObjectLike } = root.MirUtil;
  const webCrypto = () => {
    const c = root.crypto;
    return c && c.subtle && typeof c.getRandomValues === 'function' ? c : null;
  };

  function canEncrypt() {
    return !!webCrypto();
  }

  function isEnvelope(d) {
    return isObjectLike(d) && d.app === APP && d.kind === KIND &&
      typeof d.data === 'string' && d.data !== '' &&
      typeof d.iv === 'string' && d.iv !== '' && isObjectLike(d.kdf);
  }

  // Keys sorted by code unit, absent members dropped, no spaces.
  function canon(v) {
    if (v === undefined || v === null || typeof v === 'function') return 'null';
    if (Array.isArray(v)) return '[' + v.map(canon).join(',') + ']';
    if (typeof v === 'object') {
      const keys = Object.keys(v).filter((k) => v[k] !== undefined && typeof v[k] !== 'function').sort();
      return '{' + keys.map((k) => JSON.stringify(k) + ':' + canon(v[k])).join(',') + '}';
    }
    return JSON.stringify(v);
  }

  // Base64 through a lookup table straight into bytes: on backups of many megabytes several
  // times faster than building a binary string for btoa and reading atob's back.
  const { encode: b64, decode: unb64 } = root.MirBase64;

  const utf8 = (text) => new root.TextEncoder().encode(text);

  // The payload's UTF-8 goes through the browser's converters a slice at a time: Chromium
  // converts a fresh text of megabytes, and bytes into one, markedly slower than slices that stay
  // in the cache (about 50 against 35 ms encoding and 48 against 25 ms decoding 10.9 MB).
  const UTF8_SLICE = 32768;

  // Written into a buffer of its largest size (three bytes per UTF-16 unit), which the browser
  // fills faster than it builds encode()'s exactly sized copy. A slice never ends between the two
  // halves of a surrogate pair, so the bytes are those of the whole text.
  function payloadBytes(json) {
    const text = json === undefined ? '' : json; // what encode() makes of a value JSON cannot write
    const n = text.length;
    const buf = new Uint8Array(n * 3);
    const enc = new root.TextEncoder();
    let written = 0;
    for (let i = 0; i < n;) {
      let end = Math.min(i + UTF8_SLICE, n);
      const last = text.charCodeAt(end - 1);
      if (last >= 0xd800 && last < 0xdc00 && end < n) end++;
      written += enc.encodeInto(text.slice(i, end), buf.subarray(written)).written;
      i = end;
    }
    return buf.subarray(0, written);
  }

  // One streaming decoder reads the slices as one text: a character cut at a slice's end is
  // carried over, the byte order mark is dropped only at the start, and a fault anywhere, a
  // sequence left open at the end included, throws as it does in one call.
  function payloadText(bytes) {
    const dec = new root.TextDecoder('utf-8', { fatal: true });
    const parts = [];
    for (let i = 0; i < bytes.length; i += UTF8_SLICE) {
      parts.push(dec.decode(bytes.subarray(i, i + UTF8_SLICE), { stream: true }));
    }
    parts.push(dec.decode());
    return parts.join('');
  }

  // The texts come from the head as they stand, so that any change of them changes the data.
  function aadOf(head) {
    const h = isObjectLike(head) ? head : {};
    const kdf = isObjectLike(h.kdf) ? h.kdf : {};
    return utf8([
      APP, KIND, String(h.v), h.alg || ALG, kdf.name || KDF_NAME, kdf.hash || KDF_HASH,
      String(kdf.iter), String(kdf.salt), String(h.iv), canon(h.mark),
    ].join('|'));
  }

  const importPass = (c, pass) => c.subtle.importKey('raw', utf8(pass), KDF_NAME, false, ['deriveKey']);
  const deriveFrom = (c, base, salt, iter, usage) => c.subtle.deriveKey(
    { name: KDF_NAME, hash: KDF_HASH, salt, iterations: iter }, base, { name: 'AES-GCM', length: 256 }, false, [usage]);

  async function seal(obj, pass, mark) {
    const c = webCrypto();
    if (!c) throw fail('ERR_NO_CRYPTO');
    const password = pass == null ? '' : String(pass);
    if (password.length < MINPASS) throw fail('ERR_PASS');
    const salt = c.getRandomValues(new Uint8Array(SALT_BYTES));
    const iv = c.getRandomValues(new Uint8Array(IV_BYTES));
    const head = {
      app: APP, kind: KIND, v: VER, alg: ALG,
      kdf: { name: KDF_NAME, hash: KDF_HASH, iter: SEAL_ITER, salt: b64(salt) },
      iv: b64(iv), mark: mark == null ? null : mark,
    };
    // The browser derives the key off the page's thread: the payload's text is written meanwhile.
    const key = deriveFrom(c, await importPass(c, password), salt, SEAL_ITER, 'encrypt');
    key.catch(() => {}); // awaited below, unless writing the text throws first
    const plain = payloadBytes(JSON.stringify(obj === undefined ? null : obj));
    const out = await c.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: aadOf(head), tagLength: TAG_BITS },
      await key, plain);
    head.data = b64(new Uint8Array(out));
    return head;
  }

  // Everything in the head that can be checked without the password is checked before a key is
  // derived; the data is decoded while the browser derives the key off the page's thread.
  function checkHead(env) {
    if (!isEnvelope(env)) throw fail('ERR_BAD_FILE', BAD_FILE);
    if (Number(env.v) !== VER) throw fail('ERR_BAD_FILE', BAD_VERSION);
    if (env.alg !== ALG || env.kdf.name !== KDF_NAME || env.kdf.hash !== KDF_HASH) throw fail('ERR_BAD_FILE', BAD_ALG);
    const iter = Number(env.kdf.iter);
    if (!(iter >= MIN_ITER && iter <= MAX_ITER)) throw fail('ERR_BAD_FILE', BAD_PARAMS);
    const salt = decoded(env.kdf.salt);
    const iv = decoded(env.iv);
    if (salt.length !== SALT_BYTES || iv.length !== IV_BYTES) throw fail('ERR_BAD_FILE', DAMAGED);
    return { iter, salt, iv };
  }

  function decoded(text) {
    try {
      return unb64(text);
    } catch (e) {
      throw fail('ERR_BAD_FILE', DAMAGED);
    }
  }

  async function open(env, pass) {
    const c = webCrypto();
    if (!c) throw fail('ERR_NO_CRYPTO');
    const { iter, salt, iv } = checkHead(env);
    // Called here, not after an await of its own, so that the derivation runs during the decoding.
    let key;
    try {
      key = deriveFrom(c, await importPass(c, pass == null ? '' : String(pass)), salt, iter, 'decrypt');
    } catch (e) {
      throw fail('ERR_BAD_PASS');
    }
    key.catch(() => {}); // awaited below, unless the data turns out damaged first
    const data = decoded(env.data);
    if (!data.length) throw fail('ERR_BAD_FILE', DAMAGED);
    let plain;
    try {
      plain = await c.subtle.decrypt({ name: 'AES-GCM', iv, additionalData: aadOf(env), tagLength: TAG_BITS },
        await key, data);
    } catch (e) {
      throw fail('ERR_BAD_PASS');
    }
    try {
      return JSON.parse(payloadText(new Uint8Array(plain)));
    } catch (e) {
      throw fail('ERR_BAD_FILE', DAMAGED);
    }
  }

  root.MirSecure = Object.freeze({
    KIND, VER, ALG, MINPASS, SALT_BYTES, IV_BYTES,
    canEncrypt, isEnvelope, seal, open,
    _pure: Object.freeze({ canon, b64, unb64, aadOf, UTF8_SLICE, payloadBytes, payloadText }),
  });
})(typeof window !== 'undefined' ? window : globalThis);
