// Adds: MirQBank
// Needs: MirUtil, MirBase64, MirSecure, MirVersion
/* MirQBank: the rules of the shared question-bank market. A manifest lists packages; each entry
 * lists its files with size and SHA-256 and is signed with Ed25519 over its canonical JSON, so a
 * package is trusted only as a whole. Pure apart from Web Crypto, looked up at each call. The
 * built-in public key is handed in once by the page (the desktop's build setting). */
(function (root) {
  'use strict';

  const SCHEMA = 'mirevol-qbank/v1';
  const INDEX_SCHEMA = 'mirevol-qbank/subjects-public/v1';
  const MAX_PACKAGES = 200;
  const MAX_FILES = 2000;
  const MAX_FILE_SIZE = 268435456;
  const SIG_BYTES = 64;

  const ID_RE = /^[A-Za-z0-9._-]{1,64}$/;
  const HEX64_RE = /^[0-9a-fA-F]{64}$/;
  const HTTP_RE = /^https?:\/\//i;
  const BANK_FILE_RE = /(?:^|\/)library\.json$|\.jsonl$/i;

  const MSG = {
    ERR_NO_CRYPTO: '当前环境不支持签名校验',
    ERR_NO_KEY: '未配置题库公钥',
    ERR_CRYPTO: '签名校验不可用',
    ERR_URL: '题库下载地址必须是 http(s)',
    ERR_PATH: '题库文件路径不安全',
  };

  function fail(code) {
    const e = new Error(MSG[code]);
    e.code = code;
    return e;
  }

  const { isRecord, parseJSON, hex } = root.MirUtil;
  const nonBlank = (v, max) => typeof v === 'string' && v.trim() !== '' && v.length <= max;
  const subtle = () => (root.crypto && root.crypto.subtle ? root.crypto.subtle : null);

  // The envelope's canonical form, so that makers sign with one rule for both.
  const canon = (v) => root.MirSecure._pure.canon(v);

  function unsigned(pkg) {
    const out = {};
    for (const k of Object.keys(pkg)) if (k !== 'signature') out[k] = pkg[k];
    return out;
  }

  const b64ToBytes = (text) => root.MirBase64.decode(text);
  const bytesToB64 = (bytes) => root.MirBase64.encode(bytes);

  let builtInKey = '';
  // The page sets the key the application was built with; the first key given holds.
  function setBuiltInKey(text) {
    if (!builtInKey && typeof text === 'string') builtInKey = text.trim();
  }

  function isManifest(m) {
    return isRecord(m) && m.schema === SCHEMA && Array.isArray(m.packages);
  }

  function safePath(path) {
    if (typeof path !== 'string') return false;
    const p = path.trim();
    if (p.length < 1 || p.length > 240 || p.includes('\\') || p.startsWith('/')) return false;
    return p.split('/').every((seg) => seg !== '' && seg !== '.' && seg !== '..');
  }

  const validBase = (u) => typeof u === 'string' && u.length <= 500 && HTTP_RE.test(u);

  function checkFiles(files) {
    if (!Array.isArray(files) || !files.length) return '题库文件清单为空';
    if (files.length > MAX_FILES) return '题库文件过多';
    const seen = new Set();
    for (const f of files) {
      if (!isRecord(f)) return '文件信息缺失';
      const p = f.path;
      if (!safePath(p)) return '文件路径不安全：' + String(p);
      if (seen.has(p)) return '文件路径重复：' + p;
      seen.add(p);
      if (!Number.isInteger(f.size) || f.size < 0 || f.size > MAX_FILE_SIZE) return '文件大小异常：' + p;
      if (typeof f.sha256 !== 'string' || !HEX64_RE.test(f.sha256)) return '文件校验值异常：' + p;
    }
    if (!files.some((f) => BANK_FILE_RE.test(f.path))) return '题库缺少 library.json 或 .jsonl';
    return '';
  }

  function checkPackage(pkg) {
    const bad = (error) => ({ ok: false, error });
    if (!isRecord(pkg)) return bad('题库信息缺失');
    if (typeof pkg.id !== 'string' || !ID_RE.test(pkg.id)) return bad('题库 id 不合法');
    if (!nonBlank(pkg.name, 120)) return bad('题库名称不合法');
    if (!nonBlank(pkg.version, 40)) return bad('题库版本不合法');
    if (!validBase(pkg.baseUrl)) return bad('题库下载地址不合法');
    if (typeof pkg.signature !== 'string' || !pkg.signature) return bad('题库缺少签名');
    const files = checkFiles(pkg.files);
    return files ? bad(files) : { ok: true, error: '' };
  }

  async function verifyPackage(pkg, key) {
    const s = subtle();
    if (!s) throw fail('ERR_NO_CRYPTO');
    const keyText = (typeof key === 'string' && key.trim() ? key : builtInKey).trim();
    if (!keyText) throw fail('ERR_NO_KEY');
    if (!isRecord(pkg) || typeof pkg.signature !== 'string' || !pkg.signature) return false;
    let pub, sig;
    try {
      pub = await s.importKey('raw', b64ToBytes(keyText), { name: 'Ed25519' }, false, ['verify']);
      sig = b64ToBytes(pkg.signature);
    } catch (e) {
      throw fail('ERR_CRYPTO');
    }
    if (sig.length !== SIG_BYTES) return false;
    try {
      return await s.verify({ name: 'Ed25519' }, pub, sig, new root.TextEncoder().encode(canon(unsigned(pkg))));
    } catch (e) {
      return false;
    }
  }

  // A downloaded file is checked by Web Crypto alone: without it the check is refused in words.
  const sha256HexOrRefuse = (bytes) => root.MirUtil.webCryptoSha256Hex(bytes, (b, error) => { throw error || fail('ERR_NO_CRYPTO'); });

  async function verifyFile(bytes, sha256) {
    return typeof sha256 === 'string' && (await sha256HexOrRefuse(bytes)) === sha256.toLowerCase();
  }

  function fileUrl(baseUrl, path) {
    const base = String(baseUrl == null ? '' : baseUrl).replace(/\/+$/, '');
    if (!HTTP_RE.test(base)) throw fail('ERR_URL');
    if (!safePath(path)) throw fail('ERR_PATH');
    return base + '/' + path.trim().split('/').map(encodeURIComponent).join('/');
  }

  // One version order for the market and the update flow (core/version.js).
  const compareVersion = (a, b) => root.MirVersion.compareVersion(a, b);


  function installedParse(raw) {
    const d = typeof raw === 'string' ? parseJSON(raw, null) : raw;
    const out = Object.create(null);
    if (!isRecord(d)) return out;
    for (const id of Object.keys(d)) {
      const r = d[id];
      if (isRecord(r) && typeof r.version === 'string' && r.version) out[id] = r;
    }
    return out;
  }

  function installedRecord(map, pkg, extra) {
    const out = Object.create(null);
    for (const id of Object.keys(map || {})) out[id] = map[id];
    out[pkg.id] = Object.assign({ version: String(pkg.version) }, extra || {});
    return out;
  }

  root.MirQBank = Object.freeze({
    SCHEMA, INDEX_SCHEMA, MAX_PACKAGES, MAX_FILES, MAX_FILE_SIZE,
    isManifest, checkPackage, verifyPackage, verifyFile, sha256HexOrRefuse, fileUrl, safePath, compareVersion,
    installedParse, installedRecord, b64ToBytes, bytesToB64, setBuiltInKey,
    hasBuiltInKey: () => builtInKey !== '',
    _pure: Object.freeze({ canon, unsigned, hex }),
  });
})(typeof window !== 'undefined' ? window : globalThis);
