'use strict';
// MirUtil (core/util.js): the object checks, JSON with a fallback, the two entity readers and
// SHA-256 through Web Crypto with the caller's answer where the engine has none.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { webcrypto } = require('node:crypto');
const { loadPage } = require('../helpers/page');

const util = (globals) => loadPage({ scripts: [], indexedDB: null, globals }).MirUtil;

test('isRecord takes objects but arrays; isObjectLike takes arrays too', () => {
  const { isRecord, isObjectLike } = util();
  const rows = [
    ['record', {}, true, true],
    ['no prototype', Object.create(null), true, true],
    ['array', [], false, true],
    ['null', null, false, false],
    ['undefined', undefined, false, false],
    ['text', '{}', false, false],
    ['number', 0, false, false],
    ['function', () => {}, false, false],
  ];
  for (const [name, v, record, like] of rows) {
    assert.equal(isRecord(v), record, 'isRecord ' + name);
    assert.equal(isObjectLike(v), like, 'isObjectLike ' + name);
  }
});

test('parseJSON gives the value, or the fallback for text that is not JSON', () => {
  const { parseJSON } = util();
  const rows = [
    ['object', '{"a":1}', null, { a: 1 }],
    ['the text null', 'null', 7, null],
    ['damaged', '{"a":', null, null],
    ['empty', '', 0, 0],
    ['missing', undefined, 'none', 'none'],
    ['no fallback', '[1', undefined, undefined],
  ];
  for (const [name, text, fallback, want] of rows) {
    // Values built in the page's context have its prototypes: compared by their JSON form.
    assert.equal(JSON.stringify(parseJSON(text, fallback)), JSON.stringify(want), name);
  }
});

test('unescapeHTML reads back the escaper in one pass; decodeEntities reads content entities', () => {
  const { unescapeHTML, decodeEntities } = util();
  const rows = [
    // [text, unescapeHTML, decodeEntities]
    ['a &lt;b&gt; &quot;c&quot;', 'a <b> "c"', 'a <b> "c"'],
    ['it&#39;s', "it's", 'it&#39;s'],
    ['&amp;lt;', '&lt;', '&lt;'],
    ['&amp;amp;', '&amp;', '&amp;'],
    ['&amp;#39;', '&#39;', '&#39;'],
    ['a&nbsp;b', 'a&nbsp;b', 'a b'],
    ['&amp;nbsp;', '&nbsp;', '&nbsp;'],
    ['&lt &ltx; &#x27;', '&lt &ltx; &#x27;', '&lt &ltx; &#x27;'],
    ['', '', ''],
  ];
  for (const [text, un, dec] of rows) {
    assert.equal(unescapeHTML(text), un, 'unescapeHTML ' + text);
    assert.equal(decodeEntities(text), dec, 'decodeEntities ' + text);
  }
});

test('webCryptoSha256Hex hashes by Web Crypto, else asks the caller, and hands it the engine error', async () => {
  const ABC = 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad';
  const EMPTY = 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855';
  const withCrypto = util({ crypto: webcrypto });
  const never = () => { throw new Error('asked without need'); };
  assert.equal(await withCrypto.webCryptoSha256Hex('abc', never), ABC);
  assert.equal(await withCrypto.webCryptoSha256Hex(new Uint8Array([0x61, 0x62, 0x63]), never), ABC);
  assert.equal(await withCrypto.webCryptoSha256Hex('', never), EMPTY);

  const asked = [];
  const otherwise = (bytes, error) => { asked.push([Array.from(bytes), error && error.message]); return 'own'; };
  assert.equal(await util({ crypto: undefined }).webCryptoSha256Hex('ab', otherwise), 'own');
  assert.equal(await util({ crypto: { subtle: {} } }).webCryptoSha256Hex('ab', otherwise), 'own');
  const failing = { subtle: { digest: async () => { throw new Error('no SHA-256 here'); } } };
  assert.equal(await util({ crypto: failing }).webCryptoSha256Hex('ab', otherwise), 'own');
  assert.deepEqual(asked, [[[0x61, 0x62], undefined], [[0x61, 0x62], undefined], [[0x61, 0x62], 'no SHA-256 here']]);

  await assert.rejects(util({ crypto: failing }).webCryptoSha256Hex('ab', (b, e) => { throw e; }), /no SHA-256 here/);
});

test('referenceDecoder reads the references of its table in one pass and leaves every other', () => {
  const { referenceDecoder } = util();
  const read = referenceDecoder({ '&nbsp;': ' ', '&#39;': "'", '&amp;': '&', '&a.b;': 'dot' });
  const rows = [
    ['it&#39;s&nbsp;ok', "it's ok"],
    // What one reference becomes is not read again.
    ['&amp;#39; &amp;nbsp;', '&#39; &nbsp;'],
    // A name is matched as written, its punctuation included.
    ['&a.b; &aXb;', 'dot &aXb;'],
    ['&lt; &#x27; &NBSP;', '&lt; &#x27; &NBSP;'],
  ];
  for (const [text, want] of rows) assert.equal(read(text), want, text);
});

test('depthWithin: 512 nested containers pass and 513 do not, whatever nests', () => {
  const page = loadPage({ scripts: [], indexedDB: null });
  const { depthWithin, MAX_JSON_DEPTH } = page.MirUtil;
  // Parsed in the page's realm, as the readers parse what they check.
  const parse = require('node:vm').runInContext('JSON.parse', page);
  const arrays = (n, inner = '') => '['.repeat(n) + inner + ']'.repeat(n);
  const objects = (n, key = 'k') => ('{"' + key + '":').repeat(n - 1) + '{}' + '}'.repeat(n - 1);
  const rows = [
    ['a number', '1', true],
    ['null', 'null', true],
    ['512 arrays', arrays(512), true],
    ['513 arrays', arrays(513), false],
    ['513 arrays around a number', arrays(513, '1'), false],
    ['512 objects', objects(512), true],
    ['513 objects', objects(513), false],
    ['513 objects under "__proto__"', objects(513, '__proto__'), false],
    ['objects and arrays, 513 in all', '{"a":' + arrays(512) + '}', false],
    ['the deep one last of many', '[' + '1,"x",{},[],'.repeat(1000) + arrays(512) + ']', false],
    ['wide and 512 deep', '[' + ('{"a":[1,2],"b":{"c":null}},'.repeat(1000)) + arrays(511) + ']', true],
  ];
  assert.equal(MAX_JSON_DEPTH, 512);
  for (const [name, text, want] of rows) assert.equal(depthWithin(parse(text), MAX_JSON_DEPTH), want, name);
});
