// Adds: MirZip
// Needs: MirUtil
/* MirZip: what the page needs to write a package archive the agent reads back: CRC-32, SHA-256
 * (Web Crypto when the engine has it, our own otherwise) and a ZIP writer of stored or DEFLATE
 * entries. The writer refuses what the agent's reader cannot hold instead of writing a file
 * with truncated fields. */
(function (root) {
  'use strict';

  const LOCAL_SIG = 0x04034b50;
  const CENTRAL_SIG = 0x02014b50;
  const END_SIG = 0x06054b50;
  const LOCAL_SIZE = 30;
  const CENTRAL_SIZE = 46;
  const END_SIZE = 22;
  const VERSION = 20;
  const UTF8_NAMES = 0x0800;
  const STORED = 0;
  const DEFLATED = 8;
  const DOS_DATE_1980 = 33; // 1980-01-01: a date of 0 is no date at all for most unzip tools
  const FILE_MODE_0644 = 0x01a40000;

  // Fixed by the format (16-bit counts and lengths, 32-bit sizes and offsets; 0xFFFFFFFF marks
  // ZIP64) and by the bounds of the agent's reader, which refuses larger archives.
  const LIMITS = Object.freeze({
    entries: 0xffff,
    nameBytes: 0xffff,
    entryBytes: 512 * 1024 * 1024,
    totalBytes: 1024 * 1024 * 1024,
    field32: 0xfffffffe,
  });

  const utf8 = (text) => new root.TextEncoder().encode(text);
  const { hex } = root.MirUtil;

  /* ---- CRC-32 (reflected polynomial 0xEDB88320) ------------------------------------------ */

  const CRC_TABLE = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      t[n] = c >>> 0;
    }
    return t;
  })();

  function crc32(bytes) {
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  /* ---- SHA-256 (FIPS 180-4) -------------------------------------------------------------- */

  const K256 = new Uint32Array([
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
  ]);
  const H256 = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];

  const rotr = (x, n) => (x >>> n) | (x << (32 - n));

  function hashBlock(h, w, block, at) {
    for (let i = 0; i < 16; i++) {
      const j = at + i * 4;
      w[i] = (block[j] << 24) | (block[j + 1] << 16) | (block[j + 2] << 8) | block[j + 3];
    }
    for (let i = 16; i < 64; i++) {
      const a = w[i - 15];
      const b = w[i - 2];
      const s0 = rotr(a, 7) ^ rotr(a, 18) ^ (a >>> 3);
      const s1 = rotr(b, 17) ^ rotr(b, 19) ^ (b >>> 10);
      w[i] = (w[i - 16] + s0 + w[i - 7] + s1) | 0;
    }
    let [a, b, c, d, e, f, g, k] = h;
    for (let i = 0; i < 64; i++) {
      const t1 = (k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K256[i] + w[i]) | 0;
      const t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) | 0;
      k = g; g = f; f = e; e = (d + t1) | 0; d = c; c = b; b = a; a = (t1 + t2) | 0;
    }
    h[0] = (h[0] + a) | 0; h[1] = (h[1] + b) | 0; h[2] = (h[2] + c) | 0; h[3] = (h[3] + d) | 0;
    h[4] = (h[4] + e) | 0; h[5] = (h[5] + f) | 0; h[6] = (h[6] + g) | 0; h[7] = (h[7] + k) | 0;
  }

  // The whole message at once: the full blocks straight from the input, then the padded tail
  // (0x80, zeros to 56 mod 64, the bit length as a 64-bit big-endian number; FIPS 180-4 5.1.1).
  function sha256Own(bytes) {
    const h = H256.slice();
    const w = new Int32Array(64);
    const full = bytes.length - (bytes.length % 64);
    for (let at = 0; at < full; at += 64) hashBlock(h, w, bytes, at);
    const rest = bytes.length - full;
    const tail = new Uint8Array(rest < 56 ? 64 : 128);
    tail.set(bytes.subarray(full));
    tail[rest] = 0x80;
    const bits = bytes.length * 8;
    const view = new DataView(tail.buffer);
    view.setUint32(tail.length - 8, Math.floor(bits / 0x100000000));
    view.setUint32(tail.length - 4, bits >>> 0);
    for (let at = 0; at < tail.length; at += 64) hashBlock(h, w, tail, at);
    const out = new Uint8Array(32);
    const ov = new DataView(out.buffer);
    h.forEach((x, i) => ov.setUint32(i * 4, x >>> 0));
    return hex(out);
  }

  // Lower-case hexadecimal SHA-256 of bytes (or of a text's UTF-8 bytes). An engine without
  // Web Crypto or without the algorithm gets our own, which gives the same digest.
  const sha256Hex = (data) => root.MirUtil.webCryptoSha256Hex(data, (bytes) => sha256Own(bytes));

  /* ---- ZIP writer ------------------------------------------------------------------------ */

  function zipError(message) {
    const e = new Error(message);
    e.code = 'ERR_ZIP';
    return e;
  }

  // The agent's reader drops names that are empty, end in "/" or hold "..", reads "\" as "/"
  // and refuses NUL; a name it would change or drop is refused here rather than written.
  function checkedName(name) {
    const s = String(name);
    if (!s || s.startsWith('/') || s.endsWith('/') || s.includes('..') || /[\\\u0000]/.test(s)) {
      throw zipError('ZIP 条目路径非法：' + s.replace(/\u0000/g, '\ufffd'));
    }
    const bytes = utf8(s);
    if (bytes.length > LIMITS.nameBytes) throw zipError('ZIP 条目名称过长：' + s.slice(0, 40) + '…');
    return bytes;
  }

  // Raw DEFLATE through the engine's CompressionStream, or null where it has none (or fails).
  async function deflateRaw(bytes) {
    if (typeof root.CompressionStream !== 'function' || typeof root.Response !== 'function') return null;
    try {
      const stream = new root.Blob([bytes]).stream().pipeThrough(new root.CompressionStream('deflate-raw'));
      return new Uint8Array(await new root.Response(stream).arrayBuffer());
    } catch (e) {
      return null;
    }
  }

  // The fields both headers share, in the same order: flags, method, time, date, CRC-32,
  // compressed and uncompressed size, name length (the extra field length stays 0).
  function sharedFields(v, at, e) {
    v.setUint16(at, UTF8_NAMES, true);
    v.setUint16(at + 2, e.method, true);
    v.setUint16(at + 4, 0, true);
    v.setUint16(at + 6, DOS_DATE_1980, true);
    v.setUint32(at + 8, e.crc, true);
    v.setUint32(at + 12, e.data.length, true);
    v.setUint32(at + 16, e.size, true);
    v.setUint16(at + 20, e.name.length, true);
  }

  function localHeader(e) {
    const b = new Uint8Array(LOCAL_SIZE + e.name.length);
    const v = new DataView(b.buffer);
    v.setUint32(0, LOCAL_SIG, true);
    v.setUint16(4, VERSION, true);
    sharedFields(v, 6, e);
    b.set(e.name, LOCAL_SIZE);
    return b;
  }

  function centralHeader(e) {
    const b = new Uint8Array(CENTRAL_SIZE + e.name.length);
    const v = new DataView(b.buffer);
    v.setUint32(0, CENTRAL_SIG, true);
    v.setUint16(4, VERSION, true);
    v.setUint16(6, VERSION, true);
    sharedFields(v, 8, e);
    // comment length, disk number and internal attributes stay 0
    v.setUint32(38, FILE_MODE_0644, true);
    v.setUint32(42, e.offset, true);
    b.set(e.name, CENTRAL_SIZE);
    return b;
  }

  // Views, not copies: the sizes are checked before anything reads the bytes.
  function bytesOf(data) {
    if (typeof data === 'string') return utf8(data);
    if (data instanceof Uint8Array) return data;
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    return new Uint8Array(0);
  }

  /* zip(entries, opts): the archive bytes of [{name, data (bytes or text)}], in the given order.
   * opts.deflate: compress each entry with raw DEFLATE when the engine can and it saves space;
   * otherwise entries are stored. Throws (code ERR_ZIP) for what the agent could not read. */
  async function zip(entries, opts) {
    const list = Array.isArray(entries) ? entries : [];
    if (list.length > LIMITS.entries) throw zipError('ZIP 条目过多：' + list.length);
    const deflate = !!(opts && opts.deflate);
    const out = [];
    let total = 0;
    for (const item of list) {
      const name = checkedName(item && item.name);
      const raw = bytesOf(item.data);
      total += raw.length;
      if (raw.length > LIMITS.entryBytes) throw zipError('ZIP 条目过大：' + item.name);
      if (total > LIMITS.totalBytes) throw zipError('ZIP 归档过大');
      const packed = deflate ? await deflateRaw(raw) : null;
      const small = packed && packed.length < raw.length;
      out.push({ name, data: small ? packed : raw, size: raw.length, crc: crc32(raw), method: small ? DEFLATED : STORED });
    }
    const parts = [];
    let offset = 0;
    for (const e of out) {
      e.offset = offset;
      const head = localHeader(e);
      parts.push(head, e.data);
      offset += head.length + e.data.length;
    }
    const dirStart = offset;
    for (const e of out) {
      const head = centralHeader(e);
      parts.push(head);
      offset += head.length;
    }
    if (offset > LIMITS.field32) throw zipError('ZIP 归档过大');
    const end = new Uint8Array(END_SIZE);
    const v = new DataView(end.buffer);
    v.setUint32(0, END_SIG, true);
    v.setUint16(8, out.length, true);
    v.setUint16(10, out.length, true);
    v.setUint32(12, offset - dirStart, true);
    v.setUint32(16, dirStart, true);
    parts.push(end);
    const bytes = new Uint8Array(offset + END_SIZE);
    let at = 0;
    for (const p of parts) { bytes.set(p, at); at += p.length; }
    return bytes;
  }

  root.MirZip = { LIMITS, crc32, sha256Hex, sha256Own, zip };
})(typeof window !== 'undefined' ? window : globalThis);
