'use strict';
// A static file server for the interface on a loopback port: the page as a plain browser gets
// it, without the desktop bridge. Only files below the web folder are served; anything else is
// 404, so a missing optional module loads as the page would see it in the field.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const WEB_ROOT = path.resolve(__dirname, '..', '..');

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

function resolveInside(root, urlPath) {
  let rel;
  try { rel = decodeURIComponent(urlPath.split('?')[0]); } catch (_) { return null; }
  if (rel.includes('\0')) return null;
  const file = path.resolve(root, '.' + (rel.endsWith('/') ? rel + 'index.html' : rel));
  return file === root || file.startsWith(root + path.sep) ? file : null;
}

// Resolves to {url, close()} once listening on 127.0.0.1 at a free port.
function startServer(root = WEB_ROOT) {
  const server = http.createServer((req, res) => {
    const file = resolveInside(root, req.url || '/');
    if (!file || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': MIME[path.extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

module.exports = { startServer, WEB_ROOT };

if (require.main === module) {
  startServer().then((s) => console.log(s.url));
}
