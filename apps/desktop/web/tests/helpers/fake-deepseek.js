'use strict';
// Starts the agent tests' scripted DeepSeek stand-in (fake_deepseek.py) for the page's own
// requests: rules as in that script's header, answered on a loopback port with CORS headers.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { WEB_ROOT } = require('./page');

const SCRIPT = path.resolve(WEB_ROOT, '..', '..', '..', 'services', 'learning-agent', 'tests', 'support', 'fake_deepseek.py');

/** rules: the script's rule list. Resolves {base, requests(), stop()}. */
async function startFakeDeepseek(rules) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirevol-fake-deepseek-'));
  const scriptFile = path.join(dir, 'script.json');
  const log = path.join(dir, 'log.jsonl');
  fs.writeFileSync(scriptFile, JSON.stringify({ rules }));
  const child = spawn(process.env.PYTHON3 || 'python3', [SCRIPT, scriptFile, log], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error('fake DeepSeek server ended early with ' + code)));
    lines.once('line', (l) => resolve(Number(l.trim())));
  });
  child.removeAllListeners('exit');
  return {
    base: 'http://127.0.0.1:' + port,
    // The requests served so far, bodies parsed where they are JSON.
    requests() {
      if (!fs.existsSync(log)) return [];
      return fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => {
        const r = JSON.parse(l);
        try { r.json = JSON.parse(r.body); } catch (e) { r.json = null; }
        return r;
      });
    },
    async stop() {
      const done = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      await done;
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

module.exports = { startFakeDeepseek, SCRIPT };
