'use strict';
// Texts and bytes that sit on the envelope's UTF-8 slice ends (32 Ki code units, 32 KiB), for
// the unit test under Node and the browser test in Chromium alike. Each is a list of
// [piece, times]: a text's pieces are strings, a byte list's pieces are arrays of bytes. A row
// with `fault` is not UTF-8.
const SLICE = 32768;

const TEXTS = [
  ['empty', []],
  ['ASCII filling one slice exactly', [['a', SLICE]]],
  ['a surrogate pair across the first slice end', [['a', SLICE - 1], ['😀', 1], ['b', 3]]],
  ['surrogate pairs across several slice ends', [['a', 1], ['😀中', 70000]]],
  ['a lone high surrogate at a slice end', [['a', SLICE - 1], ['\uD800', 1], ['b', 2]]],
  ['a lone low surrogate at a slice start', [['a', SLICE], ['\uDC00', 1], ['b', 2]]],
  ['a text ending in a lone high surrogate', [['a', SLICE - 1], ['\uD83D', 1]]],
];

const BYTES = [
  ['empty', []],
  ['a three-byte character across the slice end', [[[0x61], SLICE - 1], [[0xe4, 0xb8, 0xad], 1], [[0x62], 2]]],
  ['a four-byte character across the slice end', [[[0x61], SLICE - 2], [[0xf0, 0x9f, 0x98, 0x80], 1]]],
  ['a byte order mark at the start, dropped', [[[0xef, 0xbb, 0xbf], 1], [[0x61], 3]]],
  ['a byte order mark at a slice start, kept', [[[0x61], SLICE], [[0xef, 0xbb, 0xbf], 1], [[0x62], 1]]],
  ['a U+FFFD of the text itself', [[[0x61], SLICE + 10], [[0xef, 0xbf, 0xbd], 1]]],
  ['a stray byte in the second slice', [[[0x61], SLICE + 5], [[0xff], 1], [[0x61], 5]], 'fault'],
  ['a sequence cut at the end', [[[0x61], SLICE - 1], [[0xe4, 0xb8], 1]], 'fault'],
  ['a sequence cut at a slice end and not carried on', [[[0x61], SLICE - 1], [[0xe4], 1], [[0x61], 2]], 'fault'],
  ['an overlong form', [[[0x61], 3], [[0xc0, 0xaf], 1]], 'fault'],
  ['an encoded surrogate', [[[0xed, 0xa0, 0x80], 1]], 'fault'],
];

// The builders, as source, so that a browser test can run the same ones in the page.
function buildText(pieces) {
  return pieces.map(([s, times]) => s.repeat(times)).join('');
}

function buildBytes(pieces) {
  const out = [];
  for (const [bytes, times] of pieces) for (let i = 0; i < times; i++) out.push(...bytes);
  return Uint8Array.from(out);
}

module.exports = { SLICE, TEXTS, BYTES, buildText, buildBytes };
