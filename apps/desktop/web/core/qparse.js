// Adds: MirQParse
// Needs: none
/* MirQParse: recognised text of a photographed question cut into question drafts (stem, options
 * A-H, answer, analysis, type and what could not be recognised). Pure: parsing never fails, and a
 * line it cannot place becomes stem text. */
(function (root) {
  'use strict';

  const LETTERS = 'ABCDEFGH';
  const SP = '[ \\t]*';
  // Question numbers: "1." "2、" "(3)" "4)" "5．", "（6）", "第7题" with optional punctuation.
  const NUM_HEAD = new RegExp('^' + SP + '(?:\\(?' + SP + '\\d{1,3}' + SP + '[.、)．]|（' + SP + '\\d{1,3}' + SP + '）|第' +
    SP + '\\d{1,3}' + SP + '题' + SP + '[.、:：]?)' + SP);
  const OPT_HEAD = new RegExp('^' + SP + '([A-H])' + SP + '[.、．)）:：]' + SP + '(.*)$');
  // Inline marks take no colons, so "注意: A" inside a stem does not split it.
  const OPT_INLINE = /([A-H])[ \t]*[.、．)）]/g;
  const ANS_HEAD = new RegExp('^' + SP + '[【\\[]?' + SP + '(?:参考|正确)?' + SP + '答案' + SP + '[】\\]]?' + SP + '[:：]?' + SP +
    '([A-Ha-h]{1,8}|正确|错误|对|错|√|×|✓|✗)(.*)$');
  const ANA_HEAD = new RegExp('^' + SP + '[【\\[]?' + SP + '(?:解析|分析|说明|考点)' + SP + '[】\\]]?' + SP + '[:：]?' + SP);
  const JUDGE_TRUE = /^(?:正确|对|√|✓|true|t)$/i;
  const JUDGE_FALSE = /^(?:错误|错|×|✗|false|f)$/i;

  const tidy = (s) => String(s == null ? '' : s).replace(/\u00a0/g, ' ').replace(/[ \t]+/g, ' ').trim();
  const isJudgeWord = (s) => JUDGE_TRUE.test(s) || JUDGE_FALSE.test(s);
  const join = (a, b) => (a ? a + ' ' + b : b);

  function normAnswer(raw) {
    const t = tidy(raw);
    if (!t) return '';
    if (JUDGE_TRUE.test(t)) return 'A';
    if (JUDGE_FALSE.test(t)) return 'B';
    return t.toUpperCase().replace(/[^A-H]/g, '');
  }

  function splitBlocks(text) {
    const lines = String(text == null ? '' : text).replace(/\r\n?/g, '\n').split('\n');
    const blocks = [];
    let cur = [];
    const hasText = (b) => b.some((l) => l.trim());
    for (const line of lines) {
      const m = NUM_HEAD.exec(line);
      if (m) {
        if (hasText(cur)) { blocks.push(cur); cur = []; }
        cur.push(line.slice(m[0].length));
      } else {
        cur.push(line);
      }
    }
    blocks.push(cur);
    return blocks.filter(hasText);
  }

  // The inline marks of one line, or null when it has fewer than two.
  function inlineMarks(line) {
    const marks = [];
    OPT_INLINE.lastIndex = 0;
    let m;
    while ((m = OPT_INLINE.exec(line))) marks.push({ letter: m[1], at: m.index, end: OPT_INLINE.lastIndex });
    return marks.length >= 2 ? marks : null;
  }

  function parseBlock(lines) {
    let stem = '';
    const opts = [];
    let answer = '';
    let analysis = '';
    let mode = 'stem';
    let last = -1;
    const setOpt = (i, text, append) => {
      while (opts.length <= i) opts.push('');
      opts[i] = append && opts[i] ? opts[i] + ' ' + text : text;
    };
    const addAnalysis = (line) => {
      const text = analysis ? line : line.replace(ANA_HEAD, '');
      analysis = analysis ? analysis + '\n' + text : text;
    };

    for (const raw of Array.isArray(lines) ? lines : []) {
      const line = tidy(raw);
      if (!line) continue;
      if (mode !== 'analysis') {
        const a = ANS_HEAD.exec(line);
        if (a) {
          answer = normAnswer(a[1]);
          const rest = tidy(a[2]);
          // "答案：B 解析：…" on one line: the label is not part of the analysis.
          if (rest) analysis = tidy(rest.replace(ANA_HEAD, ''));
          mode = 'analysis';
          continue;
        }
        const h = ANA_HEAD.exec(line);
        if (h) {
          analysis = tidy(line.slice(h[0].length));
          mode = 'analysis';
          continue;
        }
      }
      if (mode === 'analysis') { addAnalysis(line); continue; }
      const marks = inlineMarks(line);
      if (marks) {
        const before = tidy(line.slice(0, marks[0].at));
        if (before) stem = join(stem, before);
        marks.forEach((mk, k) => {
          const part = tidy(line.slice(mk.end, k + 1 < marks.length ? marks[k + 1].at : line.length));
          const i = LETTERS.indexOf(mk.letter);
          setOpt(i, part, true);
          last = i;
        });
        mode = 'option';
        continue;
      }
      const o = OPT_HEAD.exec(line);
      if (o) {
        last = LETTERS.indexOf(o[1]);
        setOpt(last, tidy(o[2]), false);
        mode = 'option';
        continue;
      }
      if (mode === 'option' && last >= 0) { setOpt(last, line, true); continue; }
      stem = join(stem, line);
    }

    const filled = opts.filter((t) => t.trim());
    let recognised = !!answer;
    let type;
    let options = opts;
    if (filled.length === 2 && filled.every(isJudgeWord)) {
      type = '判断';
      options = [];
      if (!answer) answer = JUDGE_TRUE.test(filled[0]) ? 'A' : 'B';
    } else {
      type = answer.length >= 2 ? '多选' : '单选';
    }
    if (!answer) { answer = 'A'; recognised = false; }
    if (type !== '判断') {
      const keep = Math.max(1, filled.length);
      if (answer.length > keep) answer = answer.slice(0, keep);
    }
    const warn = [];
    if (!stem) warn.push('未识别到题干');
    if (!recognised) warn.push('未识别到答案');
    if (type !== '判断' && filled.length < 2) warn.push('未识别到选项');
    return { stem, material: '', options, answer, analysis, type, warn };
  }

  function parse(text) {
    const items = splitBlocks(text).map(parseBlock)
      .filter((c) => c.stem || c.options.some((o) => o.trim()));
    return { items, count: items.length };
  }

  root.MirQParse = Object.freeze({ parse, parseBlock, splitBlocks, normAnswer, tidy });
})(typeof window !== 'undefined' ? window : globalThis);
