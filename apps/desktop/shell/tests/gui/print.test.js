// The real program prints mock exam papers into PDF files (under --automation,
// MIREVOL_PRINT_TO_FILE with "%n" numbering each print): the paper alone on white pages, no
// empty page, the paper's title as the PDF's title, each font embedded once and cut down to the
// paper's characters (so a paper of ten questions stays under 1 MB), options in two columns on
// every question with no empty line inside one, and two prints started one right after the other
// both whole.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { startDriver, Session, waitingUpTo, programHome } = require('./webdriver.js');

const BIN = process.env.MIREVOL_BIN;
const WAIT_MS = 120000;
const waitFor = waitingUpTo(WAIT_MS);
const QUESTIONS = 10;
const TITLES = ['期中模拟卷 · 甲', '期中模拟卷 · 乙'];
// Each paper's questions (by number in the bank) in a fixed order, so its pages fall the same way
// every run: long questions at the top of a page, where a page break once left an empty line.
const ORDERS = [[6, 4, 5, 10, 2, 3, 8, 7, 9, 1], [3, 10, 6, 8, 9, 7, 2, 5, 4, 1]];

let root;
let driver;
let session;
let pdfPattern;

const inPage = (body, ...args) => session.inPage(body, ...args);

const pageReady = () => session.pageReady(WAIT_MS);

// A subject of ten questions: some options far longer than half a line, analyses of several
// lengths, as a real bank has them.
function bankText() {
  const p = (s) => '<p>' + s + '</p>';
  const long = '在分层体系结构中，每一层只使用其下一层提供的服务，并通过接口向上一层提供服务，层与层之间相互独立';
  const questions = [];
  for (let i = 0; i < QUESTIONS; i++) {
    const options = i % 2 ? [p('甲 ' + i), p('乙'), p('丙'), p('丁')] : [p(long + '（' + i + '）'), p('乙'), p('丙'), p(long)];
    questions.push([300000000 + i, 0, 0, '第 ' + (i + 1) + ' 题：关于网络分层模型的说法，正确的是哪一项？', '', options, 'ABCD'[i % 4],
      '解析 ' + i + '：' + '分层模型的要点是各层独立、接口清晰、便于实现与维护。'.repeat(1 + (i % 4)), '单选']);
  }
  const bank = { chapters: [{ name: '第 1 章 网络', sections: [{ name: '第 1 节', count: QUESTIONS }] }], questions,
    meta: { version: '1.0.0', total: QUESTIONS, slug: 'printing', title: '打印科目' } };
  const kb = { meta: { title: '打印科目', slug: 'printing' }, plates: [], kg: {}, cases: { pred: [], fill: [], ai: [], iot: [], plate: {} },
    rk: { overview: {}, chapters: [], caseTop: [], casePlate: {}, caseSecArr: [], essays: [], plateName: {} } };
  return { dataText: 'window.BANK=' + JSON.stringify(bank) + ';\n', kbText: 'window.KB=' + JSON.stringify(kb) + ';\n' };
}

const tool = (cmd, ...args) => {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
};

// The byte lengths of the font programs a PDF embeds, unpacked (Length1, else Length): each
// FontFile stream that a font descriptor names.
function fontPrograms(pdf) {
  const bytes = fs.readFileSync(pdf).toString('latin1');
  return [...bytes.matchAll(/\/FontFile[23]?\s+(\d+)\s+0\s+R/g)].map(([, n]) => {
    const dict = new RegExp(`(?:^|[^0-9])${n}\\s+0\\s+obj\\s*<<([\\s\\S]*?)>>\\s*stream`).exec(bytes);
    assert.ok(dict, `${pdf}: font program ${n}`);
    const length = /\/Length1\s+(\d+)/.exec(dict[1]) || /\/Length\s+(\d+)/.exec(dict[1]);
    return Number(length[1]);
  });
}

// Each page's text lines as pdftotext lays them out: left edge, top, bottom and words.
function pageLines(pdf) {
  return tool('pdftotext', '-bbox-layout', pdf, '-').split('<page ').slice(1).map((page) =>
    [...page.matchAll(/<line xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([\s\S]*?)<\/line>/g)]
      .map(([, x, top, bottom, words]) => ({ x: Number(x), top: Number(top), bottom: Number(bottom),
        text: [...words.matchAll(/<word[^>]*>([^<]*)<\/word>/g)].map((w) => w[1]).join(' ') })));
}

// Empty lines inside the questions: a line that goes on with an option's text (in that option's
// column, not a new option or question) lies more than a line's height below the line above it.
function emptyLines(pdf) {
  const found = [];
  pageLines(pdf).forEach((lines, p) => {
    let question = null;
    const above = new Map(); // a column's left edge -> its last line
    for (const line of [...lines].sort((a, b) => a.top - b.top || a.x - b.x)) {
      if (/参考答案与解析/.test(line.text)) break;
      if (/^\d+\. 第/.test(line.text)) { question = line.text; above.clear(); continue; }
      const column = [...above.keys()].find((x) => Math.abs(x - line.x) < 2) ?? line.x;
      const last = above.get(column);
      above.set(column, line);
      if (question && last && !/^[A-D]\. /.test(line.text) && line.top - last.bottom > line.bottom - line.top) {
        found.push(`page ${p + 1}, ${question}: an empty line before "${line.text}", ${(line.top - last.bottom).toFixed(1)} pt below "${last.text}"`);
      }
    }
  });
  return found;
}

// The colour of a page's corner pixels, read from pdftoppm's PPM output.
function cornerPixels(pdf, pageNo) {
  const r = spawnSync('pdftoppm', ['-r', '24', '-f', String(pageNo), '-l', String(pageNo), '-singlefile', pdf]);
  assert.equal(r.status, 0, String(r.stderr));
  const buf = r.stdout;
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(buf.subarray(0, 40).toString('latin1'));
  assert.ok(header, 'a PPM image');
  const [w, h] = [Number(header[1]), Number(header[2])];
  const at = (x, y) => Array.from(buf.subarray(header[0].length + 3 * (y * w + x), header[0].length + 3 * (y * w + x) + 3));
  return [at(0, 0), at(w - 1, 0), at(0, h - 1), at(w - 1, h - 1)];
}

before(async () => {
  assert.ok(BIN, 'MIREVOL_BIN names the program');
  const home = programHome('mirevol-gui-print-');
  root = home.root;
  pdfPattern = path.join(root, 'out', 'paper-%n.pdf');
  fs.mkdirSync(path.join(root, 'out'));
  const env = { ...home.env, MIREVOL_PRINT_TO_FILE: pdfPattern };
  driver = await startDriver(env);
  session = await Session.create(driver, BIN);
  await session.setTimeouts(120000);
  await pageReady();
});

after(async () => {
  if (session) await session.close();
  if (driver) driver.proc.kill();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

test('two papers printed one right after the other, in the dark theme, come out whole and alone on white', async () => {
  const { dataText, kbText } = bankText();
  const sid = await inPage(`
    const [dataText, kbText] = args;
    const { bank, kb } = AGENT.parseAppData(dataText, kbText);
    const S = MirCoreState.create();
    const runtime = MirCore.createRuntime({ base: window.BANK, more: {}, kb: null, S });
    const store = AGENT.createSubjectStore({ S, runtime, kb: { meta: { subjects: [] } }, durable: DURABLE });
    const pack = AGENT.buildSubject('打印科目', bank, kb, []);
    if (!(await store.saveCustomSubject(pack, { topic: '导入' }))) throw new Error('not stored');
    return pack.sid;`, dataText, kbText);
  await session.run('document.documentElement.removeAttribute("data-ready"); location.reload()');
  await pageReady();
  await waitFor('the subject card', () => session.run(`return !!document.querySelector('.scard[data-k="${sid}"]')`));
  await session.run(`document.querySelector('.scard[data-k="${sid}"]').click()`);
  // The paper's shuffle is given the draws that put its questions in ORDERS' order.
  const ids = await session.run(`const [sid, titles, n, orders] = arguments;
    const random = Math.random;
    try {
      return titles.map((title, k) => {
        const pool = [...Array(n).keys()];
        const draws = [];
        for (let i = n - 1; i > 0; i--) {
          const j = pool.indexOf(orders[k][i] - 1);
          draws.push((j + 0.5) / (i + 1));
          [pool[i], pool[j]] = [pool[j], pool[i]];
        }
        // Then the paper's id draws its own, different for each paper.
        Math.random = () => (draws.length ? draws.shift() : random());
        return MirViews.get('exam').examBuild(sid, { count: n, title }).id;
      });
    } finally {
      Math.random = random;
    }`, sid, TITLES, QUESTIONS, ORDERS);
  await session.run('document.documentElement.setAttribute("data-theme", "dark"); document.querySelector(\'.tab[data-tab="exam"]\').click()');
  const windowTitle = await session.run('return document.title');
  // Both prints are asked for in the same turn of the page.
  await session.run(`for (const id of arguments[0]) document.querySelector('#viewExam .ex-card [data-act="exam-pdf"][data-id="' + id + '"]').click();`, ids);

  const files = [1, 2].map((n) => pdfPattern.replace('%n', String(n)));
  // The page marks each print it has ended: answered, its document cleared, the title given back.
  await waitFor('both prints ended', async () => (await session.run('return document.documentElement.dataset.printsEnded')) === '2');
  assert.equal(await session.run('return document.body.classList.contains("printing-exam") || document.getElementById("printDoc").innerHTML !== ""'),
    false, 'the page is left without the printed document');
  for (const f of files) assert.equal(spawnSync('pdfinfo', [f]).status, 0, `${f} is a whole PDF once its print has ended`);
  assert.equal(await session.run('return document.title'), windowTitle, 'the window takes its title back');

  files.forEach((pdf, k) => {
    const title = TITLES[k];
    const info = tool('pdfinfo', pdf);
    assert.match(info, new RegExp('^Title:\\s+' + title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$', 'm'), pdf);
    const pages = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
    assert.ok(pages >= 2, 'questions, then the answers on a page of their own');
    for (let n = 1; n <= pages; n++) {
      assert.notEqual(tool('pdftotext', '-f', String(n), '-l', String(n), pdf, '-').trim(), '', `${pdf}: page ${n} of ${pages} is not empty`);
      for (const px of cornerPixels(pdf, n)) assert.deepEqual(px, [255, 255, 255], `${pdf}: page ${n} is white`);
    }
    const text = tool('pdftotext', '-layout', pdf, '-');
    assert.doesNotMatch(text, /错题本|题库市场|模拟考卷 ·/, 'nothing of the app around the paper');
    // Whole: every question, every option pair on one line, every answer.
    for (let i = 1; i <= QUESTIONS; i++) assert.match(text, new RegExp(`(^|\\s)${i}\\. 第 \\d+ 题`), `${pdf}: question ${i}`);
    assert.deepEqual([...text.matchAll(/\d+\. 第 (\d+) 题/g)].map((m) => Number(m[1])), ORDERS[k], `${pdf}: the questions in order`);
    assert.deepEqual(emptyLines(pdf), [], `${pdf}: no empty line inside a question`);
    const lines = text.split('\n');
    const letterLines = (letter) => lines.filter((l) => new RegExp(`(^|\\s)${letter}\\. `).test(l));
    assert.equal(letterLines('A').length, QUESTIONS);
    assert.ok(letterLines('A').every((l) => / B\. /.test(l)), 'A and B side by side on every question:\n' + letterLines('A').join('\n'));
    assert.ok(letterLines('C').every((l) => / D\. /.test(l)), 'C and D side by side on every question');
    assert.equal((text.match(/答案：[A-D]/g) || []).length, QUESTIONS, `${pdf}: every answer`);
    // Each font once: one text colour, no made-up bold face.
    const fonts = tool('pdffonts', pdf).split('\n').slice(2).filter(Boolean).map((l) => l.split(/\s+/)[0]);
    assert.deepEqual(fonts, [...new Set(fonts)], `${pdf}: each font once`);
    // The writer embeds a font as it is given: a system font whole (a Chinese one is megabytes, a
    // Latin one hundreds of kilobytes), the paper's own font with its few hundred characters.
    const programs = fontPrograms(pdf);
    assert.ok(programs.length > 0, `${pdf}: fonts embedded`);
    for (const size of programs) assert.ok(size < 200 * 1024, `${pdf}: a font of ${size} bytes is not cut down (${programs.join(', ')})`);
    const size = fs.statSync(pdf).size;
    assert.ok(size < 1024 * 1024, `${pdf}: ${size} bytes for ${QUESTIONS} questions`);
    console.log(`# ${path.basename(pdf)}: ${pages} pages, ${size} bytes, fonts ${fonts.join(', ')} (${programs.join(', ')} bytes)`);
  });
});
