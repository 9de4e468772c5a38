// Adds: MirUI
// Needs: MirUtil, MirUI
/* MirUI: turns the texts of banks and learning material into HTML the views can insert.
 *
 * Content is hostile (see ui/sanitize.js, loaded before this file with ui/tex.js): every block
 * goes through the sanitiser, and formulas (LaTeX between dollar signs) become MathML from
 * ui/tex.js. No DOM is needed, so the same code runs under Node's tests. */
(function (root) {
  'use strict';

  const text = (v) => (v == null ? '' : String(v));
  const { esc, sanitizeHTML, texToMathML } = root.MirUI;
  const { decodeEntities } = root.MirUtil;

  // U+0001 marks where a formula was taken out. It is removed from the input first, so the only
  // markers left are ours and content cannot call a formula into an attribute.
  const MARK = '\u0001';
  const FORMULA = /\$\$([\s\S]+?)\$\$|\$([^$\n]+?)\$/g;

  function takeFormulas(src) {
    const math = [];
    const source = [];
    const body = text(src).replace(/\u0001/g, '').replace(FORMULA, (whole, block, inline) => {
      const tex = (block !== undefined ? block : inline).trim();
      if (!tex) return whole;
      math.push(texToMathML(tex, block !== undefined));
      source.push(whole);
      return MARK + (math.length - 1) + MARK;
    });
    return {
      body,
      // In an attribute a formula is only its source text again.
      inAttribute: (v) => v.replace(/\u0001(\d+)\u0001/g, (m, k) => (source[k] !== undefined ? source[k] : '')),
      restore: (html) => html.replace(/\u0001(\d+)\u0001/g, (m, k) => (math[k] !== undefined ? math[k] : '')),
    };
  }

  const BOLD = /\*\*([^*\n]+)\*\*/g;
  const bold = (s) => s.replace(BOLD, '<strong>$1</strong>');

  // A block of a stem, an option or an analysis: HTML as it comes, or one paragraph of text.
  function rich(src) {
    const f = takeFormulas(text(src).trim());
    if (!f.body) return '';
    const clean = sanitizeHTML(f.body, f.inAttribute);
    return f.restore(clean.tags ? clean.html : '<p>' + clean.html + '</p>');
  }

  // Paragraph breaks of an explanation: after "。", "；" or ";" when an option letter with its
  // mark follows (a ";" that ends a character reference like "&lt;" is no sentence end), and
  // before every "【教材依据】".
  const OPTION_BREAK = /(。|；|(?<!&#?[A-Za-z0-9]+);)\s*(?=[A-D][．.、：:])/g;

  function fmtAna(src) {
    const f = takeFormulas(text(src).trim());
    if (!f.body) return '';
    const clean = sanitizeHTML(f.body, f.inAttribute);
    if (clean.tags) return f.restore(clean.html);
    // Tagless output holds no "<", so the break marks cannot be confused with content.
    const paragraphs = clean.html.replace(OPTION_BREAK, '$1</p><p>').replace(/【教材依据】/g, '</p><p>【教材依据】')
      .split('</p><p>').map((p) => p.trim()).filter(Boolean);
    return f.restore('<p>' + paragraphs.join('</p><p>') + '</p>');
  }

  // Plain text for searching, lists and titles; it is text, so it is escaped wherever it goes.
  function plain(src) {
    return decodeEntities(withoutTags(text(src))).replace(/\s+/g, ' ').trim();
  }

  // The text of markup for substring search by tokens: tags become spaces and entities are read,
  // white space is left as written. A token holds no white space, so it is found here exactly
  // where it is found in plain(), at less than half the cost (a bank's every question has one).
  function searchText(src) {
    const s = withoutTags(text(src));
    return s.indexOf('&') >= 0 ? decodeEntities(s) : s;
  }

  // Every run from a "<" to the next ">" becomes a space. A loop rather than /<[^>]*>/g, which
  // rescans to the end from every "<" of a text that has no ">" left.
  function withoutTags(s) {
    let out = '';
    let i = 0;
    for (;;) {
      const lt = s.indexOf('<', i);
      const gt = lt < 0 ? -1 : s.indexOf('>', lt + 1);
      if (gt < 0) return out + s.slice(i);
      out += s.slice(i, lt) + ' ';
      i = gt + 1;
    }
  }

  function mdInline(src) {
    return bold(esc(src));
  }

  // A knowledge point. Bold marks become tags before the whitelist reads the text, so they are
  // balanced like any other tag.
  function mdRich(src) {
    const f = takeFormulas(src);
    return f.restore(sanitizeHTML(bold(f.body), f.inAttribute).html);
  }

  // Option i's letter: A, B, C, D as the banks use them, then on through the alphabet for
  // questions with more options; past Z the option's number.
  function optionLetter(i) {
    if (!Number.isInteger(i) || i < 0) return '';
    return i < 26 ? String.fromCharCode(65 + i) : String(i + 1);
  }

  // A true/false option saying just 正确 or 错误 is one of the interface's two answers, not
  // question text: the word, to be shown (and translated) as such; '' for any other option.
  const JUDGE_WORDS = new Set(['正确', '错误']);
  function judgeWord(type, option) {
    const word = /判断/.test(String(type || '')) ? plain(option).trim() : '';
    return JUDGE_WORDS.has(word) ? word : '';
  }

  const chevR = '<svg class="chev-r" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="m9 6 6 6-6 6"/></svg>';
  const starIco = '<svg class="star-ico" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.9" ' +
    'stroke-linejoin="round" aria-hidden="true"><path d="M12 3.2l2.7 5.5 6.1.9-4.4 4.3 1 6.1L12 17.1 6.6 20l1-6.1-4.4-4.3 6.1-.9z"/></svg>';

  // Plain text cut to n characters, "…" marking a cut.
  function clip(src, n) {
    const t = plain(src);
    return t.length > n ? t.slice(0, n) + '…' : t;
  }

  root.MirUI = Object.assign(root.MirUI || {}, {
    rich, fmtAna, plain, searchText, clip, mdInline, mdRich, optionLetter, judgeWord, chevR, starIco,
  });
})(typeof window !== 'undefined' ? window : globalThis);
