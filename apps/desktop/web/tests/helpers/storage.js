'use strict';
// Web storage in memory. failWrites = true makes every write throw, as a full or private-mode
// storage does.
class FakeStorage {
  constructor(init = {}) {
    this.map = new Map(Object.entries(init).map(([k, v]) => [k, String(v)]));
    this.failWrites = false;
    this.writes = 0;
  }

  get length() { return this.map.size; }
  key(i) { return [...this.map.keys()][i] ?? null; }
  getItem(k) { return this.map.has(String(k)) ? this.map.get(String(k)) : null; }

  setItem(k, v) {
    this.refuse();
    this.writes++;
    this.map.set(String(k), String(v));
  }

  removeItem(k) {
    this.refuse();
    this.map.delete(String(k));
  }

  clear() {
    this.refuse();
    this.map.clear();
  }

  refuse() {
    if (this.failWrites) {
      const e = new Error('The quota has been exceeded.');
      e.name = 'QuotaExceededError';
      throw e;
    }
  }
}

// An IndexedDB whose every open fails, as when the web view refuses it.
function failingIndexedDB() {
  return {
    opens: 0,
    open() {
      this.opens++;
      const req = {};
      setTimeout(() => { req.error = new Error('denied'); if (req.onerror) req.onerror(); }, 0);
      return req;
    },
  };
}

module.exports = { FakeStorage, failingIndexedDB };
