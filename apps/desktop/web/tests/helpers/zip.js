'use strict';
// Reads a ZIP written by the page the way the format lays it out (end record, central
// directory, local headers), checking the fields a reader relies on; DEFLATE through zlib.
const assert = require('node:assert/strict');
const zlib = require('node:zlib');

function readZip(bytes) {
  const buf = Buffer.from(bytes);
  const end = buf.length - 22;
  assert.equal(buf.readUInt32LE(end), 0x06054b50, 'end record at the very end (no comment)');
  const count = buf.readUInt16LE(end + 10);
  assert.equal(buf.readUInt16LE(end + 8), count);
  const dirSize = buf.readUInt32LE(end + 12);
  let at = buf.readUInt32LE(end + 16);
  assert.equal(at + dirSize, end, 'the central directory ends where the end record starts');
  const entries = [];
  for (let i = 0; i < count; i++) {
    assert.equal(buf.readUInt32LE(at), 0x02014b50);
    const method = buf.readUInt16LE(at + 10);
    const crc = buf.readUInt32LE(at + 16);
    const packed = buf.readUInt32LE(at + 20);
    const size = buf.readUInt32LE(at + 24);
    const nameLen = buf.readUInt16LE(at + 28);
    const skip = buf.readUInt16LE(at + 30) + buf.readUInt16LE(at + 32);
    const local = buf.readUInt32LE(at + 42);
    const name = buf.subarray(at + 46, at + 46 + nameLen).toString('utf8');
    assert.equal(buf.readUInt16LE(at + 8), 0x0800, name + ': UTF-8 names');
    assert.equal(buf.readUInt32LE(local), 0x04034b50, name + ': local header');
    assert.equal(buf.readUInt32LE(local + 14), crc, name + ': same CRC in both headers');
    assert.equal(buf.readUInt32LE(local + 18), packed, name + ': same compressed size');
    assert.equal(buf.subarray(local + 30, local + 30 + nameLen).toString('utf8'), name);
    const start = local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28);
    const raw = buf.subarray(start, start + packed);
    const data = method === 8 ? zlib.inflateRawSync(raw) : raw;
    assert.ok(method === 0 || method === 8, name + ': stored or DEFLATE');
    assert.equal(data.length, size, name + ': uncompressed size');
    assert.equal(zlib.crc32(data), crc, name + ': CRC-32');
    entries.push({ name, method, data });
    at += 46 + nameLen + skip;
  }
  return entries;
}

module.exports = { readZip };
