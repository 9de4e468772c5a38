'use strict';
// A folder on disk as the page's library reader takes it: a map from path relative to the
// folder ("/"-separated) to the file's bytes.
const fs = require('node:fs');
const path = require('node:path');

function folderMap(dir) {
  const map = new Map();
  const walk = (rel) => {
    for (const e of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
      const p = rel ? rel + '/' + e.name : e.name;
      if (e.isDirectory()) walk(p);
      else map.set(p, new Uint8Array(fs.readFileSync(path.join(dir, p))));
    }
  };
  walk('');
  return map;
}

module.exports = { folderMap };
