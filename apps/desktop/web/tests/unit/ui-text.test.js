'use strict';
// MirUI's text helpers: escaping, the rich-text and SVG sanitisers against known attacks, LaTeX
// to MathML, explanations, bold marks and plain text.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../helpers/page');

const { MirUI } = loadPage({ scripts: ['ui/sanitize.js', 'ui/tex.js', 'ui/text.js'], indexedDB: null });
const { esc, safeHTML, safeSVG, rich, fmtAna, plain, mdInline, mdRich, texToMathML, optionLetter } = MirUI;

const MATH = '<math xmlns="http://www.w3.org/1998/Math/MathML">';
const BLOCK = '<math xmlns="http://www.w3.org/1998/Math/MathML" display="block">';
const m = (body) => MATH + body + '</math>';

/* An independent reading of sanitiser output, as a browser would see it. The sanitisers write
 * lower-case names and double-quoted, escaped values, so every '<' must open such a tag; a '<'
 * that does not is markup the sanitiser failed to neutralise. Values are decoded with the five
 * references esc writes. Returns [{close, name, attrs: [[name, value]]}]. */
const unescape = (v) => v.replace(/&(amp|lt|gt|quot|#39);/g, (x, e) => ({ amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'" })[e]);

function tagsOf(html) {
  const tag = /<(\/?)([A-Za-z][A-Za-z0-9]*)((?:\s+[A-Za-z][\w:-]*="[^"<>]*")*)\s*>/y;
  const tags = [];
  for (let i = html.indexOf('<'); i >= 0; i = html.indexOf('<', i)) {
    tag.lastIndex = i;
    const t = tag.exec(html);
    if (!t) throw new Error('markup not written by the sanitiser at ' + i + ': ' + html.slice(i, i + 50));
    const attrs = [...t[3].matchAll(/([\w:-]+)="([^"]*)"/g)].map(([, n, v]) => [n, unescape(v)]);
    tags.push({ close: t[1] === '/', name: t[2], attrs });
    i = tag.lastIndex;
  }
  return tags;
}

const HTML_OK = new Set(['p', 'div', 'br', 'span', 'b', 'strong', 'i', 'em', 'u', 's', 'sub', 'sup', 'img', 'ul', 'ol',
  'li', 'dl', 'dt', 'dd', 'table', 'thead', 'tbody', 'tr', 'td', 'th', 'caption', 'blockquote', 'code', 'pre', 'hr']);
const MATHML_OK = new Set(['math', 'mrow', 'mi', 'mn', 'mo', 'mtext', 'mspace', 'msup', 'msub', 'msubsup', 'mfrac',
  'msqrt', 'mroot', 'munder', 'mover', 'mtable', 'mtr', 'mtd']);
const VOID = new Set(['br', 'img', 'hr']);
const scriptURL = (v) => /^(javascript|vbscript|livescript):/.test(v.replace(/[\u0000-\u0020\u007f]/g, '').toLowerCase());

// The guarantees every sanitised output must keep, whatever went in.
function assertHarmless(html, allowed, label) {
  const open = [];
  for (const t of tagsOf(html)) {
    assert.ok(allowed.has(t.name), `${label}: tag ${t.name} in ${html}`);
    for (const [name, value] of t.attrs) {
      assert.ok(!/^(on|data-)|^(style|id|name|srcdoc|formaction)$/i.test(name), `${label}: attribute ${name} in ${html}`);
      // An address to follow or load is only ever an embedded picture.
      if (/^(xlink:)?href$/i.test(name)) assert.match(value, /^data:image\//, `${label}: address ${value} in ${html}`);
      assert.ok(!scriptURL(value), `${label}: script address ${value} in ${html}`);
      assert.ok(!/url\((?!\s*['"]?#)/i.test(value), `${label}: outside reference ${value} in ${html}`);
    }
    if (t.close) assert.equal(open.pop(), t.name, `${label}: unbalanced </${t.name}> in ${html}`);
    else if (!VOID.has(t.name)) open.push(t.name);
  }
  assert.deepEqual(open, [], `${label}: left open in ${html}`);
}

test('esc covers & < > " \' in text and in attribute values of either quote', () => {
  const cases = [
    [null, ''], [undefined, ''], [0, '0'], ['', ''],
    ['a & b', 'a &amp; b'],
    ['&amp;', '&amp;amp;'],
    ['<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['"><img src=x onerror=alert(1)>', '&quot;&gt;&lt;img src=x onerror=alert(1)&gt;'],
    ["' onmouseover='alert(1)", '&#39; onmouseover=&#39;alert(1)'],
    ['中文「引号」', '中文「引号」'],
  ];
  for (const [input, want] of cases) {
    const out = esc(input);
    assert.equal(out, want, JSON.stringify(input));
    // Inside either kind of quotes the value cannot end early and reads back unchanged.
    assert.ok(!/["'<>]/.test(out), JSON.stringify(input));
    assert.equal(unescape(out), input == null ? '' : String(input), JSON.stringify(input));
  }
});

// Probes from the usual XSS lists and the ways they are disguised: each with the exact output.
const PROBES = [
  ['handler hidden behind a quoted ">"', '<img src=x alt=">" onerror=alert(1)>', '<img src="x" alt="&gt;">'],
  ['plain handler', '<img src=x onerror=alert(1)>', '<img src="x">'],
  ['handler in odd case, quoted', '<IMG SRC="x" OnError="alert(1)">', '<img src="x">'],
  ['handler after a slash', '<p/onmouseover=alert(1)>x</p>', '<p>x</p>'],
  ['handler on a closing tag', '<b>x</b onclick=alert(1)>', '<b>x</b>'],
  ['svg onload', '<svg onload=alert(1)>', '&lt;svg onload=alert(1)&gt;'],
  ['script element', '<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
  ['script split by a tag', '<scr<script>ipt>alert(1)</script>', '&lt;scr&lt;script&gt;ipt>alert(1)&lt;/script&gt;'],
  ['link with script address', '<a href="javascript:alert(1)">x</a>', '&lt;a href="javascript:alert(1)"&gt;x&lt;/a&gt;'],
  ['iframe', '<iframe src="https://e.test"></iframe>', '&lt;iframe src="https://e.test"&gt;&lt;/iframe&gt;'],
  ['comment opening', '<!--<img src=x onerror=alert(1)>-->', '&lt;!--<img src="x">-->'],
  ['script address in src', '<img src="javascript:alert(1)">', '<img>'],
  ['decimal references', '<img src="&#106;&#97;vascript:alert(1)">', '<img>'],
  ['reference without semicolon', '<img src="&#0000106avascript:alert(1)">', '<img>'],
  ['hex tab inside the scheme', '<img src="jav&#x09;ascript:alert(1)">', '<img>'],
  ['named tab inside the scheme', '<img src="java&Tab;script:alert(1)">', '<img>'],
  ['raw line break and spaces', '<img src=" \n JaVaScRiPt:alert(1)">', '<img>'],
  ['encoded colon', '<img src="javascript&colon;alert(1)">', '<img>'],
  ['vbscript', '<img src="vbscript:msgbox(1)">', '<img>'],
  ['file address', '<img src="file:///etc/passwd">', '<img>'],
  ['script address in a plain attribute', '<span title="javascript:alert(1)">t</span>', '<span>t</span>'],
  ['quote smuggled by references', '<img src=x alt="&quot; onerror=&quot;alert(1)">', '<img src="x" alt="&quot; onerror=&quot;alert(1)">'],
  ['style, id, name and data-*', '<div style="background:url(javascript:alert(1))" id="app" name="S" data-act="theme" class="note">x</div>', '<div class="note">x</div>'],
  ['duplicate attribute keeps the first', '<img src="a.png" src="javascript:alert(1)">', '<img src="a.png">'],
  ['unterminated quote is text', '<img src=x alt="open>', '&lt;img src=x alt="open>'],
  ['unterminated tag is text', 'x <img src=x onerror=alert(1)', 'x &lt;img src=x onerror=alert(1)'],
  ['content cannot close the page', '</div></p><b>open</section>', '<b>open&lt;/section&gt;</b>'],
  ['misnesting is repaired', '<b><i>x</b>y</i>', '<b><i>x</i></b>y'],
  ['NUL and markers in text', 'a\u0000<b>b</b>', 'a\u0000<b>b</b>'],
];

test('safeHTML rebuilds kept tags and neutralises every probe', () => {
  for (const [name, input, want] of PROBES) {
    const out = safeHTML(input);
    assert.equal(out, want, name);
    assertHarmless(out, HTML_OK, name);
  }
});

test('safeHTML keeps body text readable and real markup intact', () => {
  const cases = [
    [null, ''],
    ['<<include>>', '&lt;&lt;include&gt;>'],
    ['<types> and List<String>', '&lt;types&gt; and List&lt;String&gt;'],
    ['a<b', 'a&lt;b'],
    ['1 < 2 && 3 > 2', '1 &lt; 2 && 3 > 2'],
    ['<b>粗体</b>', '<b>粗体</b>'],
    ['<P CLASS=lead>x<BR/>y</P>', '<p class="lead">x<br>y</p>'],
    ['x</br>y', 'x<br>y'],
    ['<img src="data:image/png;base64,iVBO" alt="图" loading="lazy">', '<img src="data:image/png;base64,iVBO" alt="图" loading="lazy">'],
    ['<img src="resources/images/a.svg?x=1&amp;y=2">', '<img src="resources/images/a.svg?x=1&amp;y=2">'],
    ['<table><tr><td colspan=2 onclick=x>c</td></tr></table>', '<table><tr><td colspan="2">c</td></tr></table>'],
    ['&lt;script&gt; stays text', '&lt;script&gt; stays text'],
  ];
  for (const [input, want] of cases) {
    const out = safeHTML(input);
    assert.equal(out, want, JSON.stringify(input));
    assertHarmless(out, HTML_OK, JSON.stringify(input));
  }
});

test('safeHTML stays correct on hostile amounts of unterminated markup', () => {
  const cases = [
    ['<a x="'.repeat(20000), '&lt;a x="'.repeat(20000)],
    ['<a<a '.repeat(20000) + '"', '&lt;a&lt;a '.repeat(20000) + '"'],
    ['x<y '.repeat(20000) + '<b>end</b>', null],
  ];
  for (const [input, want] of cases) {
    const out = safeHTML(input);
    if (want !== null) assert.equal(out, want);
    assertHarmless(out, HTML_OK, input.slice(0, 12));
  }
});

test('LaTeX fragments become MathML', () => {
  const cases = [
    ['fraction', '\\frac{a}{b}', '<mfrac><mrow><mi>a</mi></mrow><mrow><mi>b</mi></mrow></mfrac>'],
    ['fraction of single digits', '\\dfrac12', '<mfrac><mn>1</mn><mn>2</mn></mfrac>'],
    ['sub before sup', 'x_i^2', '<msubsup><mi>x</mi><mi>i</mi><mn>2</mn></msubsup>'],
    ['sup then sub', 'x^2_i', '<msubsup><mi>x</mi><mi>i</mi><mn>2</mn></msubsup>'],
    ['several superscripts and a prime', "f'^2", '<msup><mi>f</mi><mrow><mo>′</mo><mn>2</mn></mrow></msup>'],
    ['numbers', '3.14r^{10}', '<mn>3.14</mn><msup><mi>r</mi><mrow><mn>10</mn></mrow></msup>'],
    ['trailing script adds nothing', 'x^', '<mi>x</mi>'],
    ['root with index', '\\sqrt[3]{x}', '<mroot><mrow><mi>x</mi></mrow><mn>3</mn></mroot>'],
    ['square root', '\\sqrt{2}', '<msqrt><mrow><mn>2</mn></mrow></msqrt>'],
    ['pmatrix two by two', '\\begin{pmatrix}a&b\\\\c&d\\end{pmatrix}',
      '<mrow><mo>(</mo><mtable><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr><mtr><mtd><mi>c</mi></mtd><mtd><mi>d</mi></mtd></mtr></mtable><mo>)</mo></mrow>'],
    ['cases with a closing row break', '\\begin{cases}1&x>0\\\\0&x\\le 0\\\\\\end{cases}',
      '<mrow><mo>{</mo><mtable><mtr><mtd><mn>1</mn></mtd><mtd><mi>x</mi><mo>&gt;</mo><mn>0</mn></mtd></mtr><mtr><mtd><mn>0</mn></mtd><mtd><mi>x</mi><mo>≤</mo><mn>0</mn></mtd></mtr></mtable></mrow>'],
    ['array skips its column spec', '\\begin{array}{cc}1&2\\end{array}', '<mtable><mtr><mtd><mn>1</mn></mtd><mtd><mn>2</mn></mtd></mtr></mtable>'],
    ['nested matrix stays in its cell', '\\begin{bmatrix}\\begin{matrix}a&b\\end{matrix}&c\\end{bmatrix}',
      '<mrow><mo>[</mo><mtable><mtr><mtd><mtable><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr></mtable></mtd><mtd><mi>c</mi></mtd></mtr></mtable><mo>]</mo></mrow>'],
    ['missing end runs to the end', '\\begin{vmatrix}a&b', '<mrow><mo>|</mo><mtable><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr></mtable><mo>|</mo></mrow>'],
    ['unknown command stays visible', '\\foo x', '<mtext>\\foo</mtext><mi>x</mi>'],
    ['symbols, Greek and functions', '\\alpha\\le\\sin\\theta\\times\\infty',
      '<mi>α</mi><mo>≤</mo><mi mathvariant="normal">sin</mi><mi>θ</mi><mo>×</mo><mo>∞</mo>'],
    ['delimiters', '\\left\\{x\\right.', '<mo>{</mo><mi>x</mi>'],
    ['angle delimiters', '\\left\\langle v\\right\\rangle', '<mo>⟨</mo><mi>v</mi><mo>⟩</mo>'],
    ['accent and brace', '\\vec{v}+\\underbrace{ab}', '<mover accent="true"><mrow><mi>v</mi></mrow><mo>→</mo></mover><mo>+</mo><munder><mrow><mi>a</mi><mi>b</mi></mrow><mo>⏟</mo></munder>'],
    ['spaces and line break', 'a\\,b\\quad c\\\\d', '<mi>a</mi><mspace width="0.167em"></mspace><mi>b</mi><mspace width="1em"></mspace><mi>c</mi><mspace linebreak="newline"></mspace><mi>d</mi>'],
    ['ignored commands', '\\displaystyle\\not=', '<mo>=</mo>'],
    ['comparison signs escaped', 'a<b>c', '<mi>a</mi><mo>&lt;</mo><mi>b</mi><mo>&gt;</mo><mi>c</mi>'],
    ['text is escaped', '\\text{</math><img src=x onerror=alert(1)>}', '<mtext>&lt;/math&gt;&lt;img src=x onerror=alert(1)&gt;</mtext>'],
    ['text keeps nested braces', '\\mathrm{a{b}c}', '<mtext>a{b}c</mtext>'],
    ['missing closing brace tolerated', '\\frac{a', '<mfrac><mrow><mi>a</mi></mrow><mrow></mrow></mfrac>'],
    ['stray closing brace shows', 'a}b', '<mi>a</mi><mo>}</mo><mi>b</mi>'],
    ['empty fragment', '', '<mrow></mrow>'],
    ['other characters', '中+&', '<mo>中</mo><mo>+</mo><mspace></mspace>'],
    ['lone backslash', 'a\\', '<mi>a</mi><mtext>\\</mtext>'],
  ];
  for (const [name, tex, body] of cases) {
    const out = texToMathML(tex);
    assert.equal(out, m(body), name);
    assertHarmless(out, MATHML_OK, name);
  }
  assert.equal(texToMathML('\\frac ab', true), BLOCK + '<mfrac><mi>a</mi><mi>b</mi></mfrac></math>');
});

test('formula nesting too deep to read shows as text instead of failing', () => {
  for (const tex of ['{'.repeat(100000) + 'x', '\\sqrt'.repeat(100000), '\\begin{matrix}'.repeat(5000)]) {
    const out = texToMathML(tex);
    assert.ok(out.startsWith(MATH) && out.endsWith('</math>'));
    assert.match(out, /<mtext>/);
    assertHarmless(out, MATHML_OK, tex.slice(0, 10));
  }
});

test('formulas inside rich text', () => {
  const frac = '<mfrac><mrow><mi>a</mi></mrow><mrow><mi>b</mi></mrow></mfrac>';
  const cases = [
    ['display fraction', '$$\\frac{a}{b}$$', '<p>' + BLOCK + frac + '</math></p>'],
    ['display formula across lines', '$$a\n+b$$', '<p>' + BLOCK + '<mi>a</mi><mo>+</mo><mi>b</mi></math></p>'],
    ['inline in a sentence', '面积 $x_i^2$ 平方', '<p>面积 ' + m('<msubsup><mi>x</mi><mi>i</mi><mn>2</mn></msubsup>') + ' 平方</p>'],
    ['blank display formula stays', '$$   $$', '<p>$$   $$</p>'],
    ['blank inline formula stays', 'a $ $ b', '<p>a $ $ b</p>'],
    ['dollar before a line break starts nothing', '价格 $5\n和 $6', '<p>价格 $5\n和 $6</p>'],
    ['formula next to a kept tag', '<b>$x$</b>', '<b>' + m('<mi>x</mi>') + '</b>'],
    ['formula in an attribute is its source', '<img src=a.png alt="$x$">', '<img src="a.png" alt="$x$">'],
    ['formula in an attribute cannot open it', '<img src=a.png alt="$\\text{" onerror=alert(1) }$">', '<img src="a.png" alt="$\\text{&quot; onerror=alert(1) }$">'],
    ['markers in content call up nothing', '\u00010\u0001 $x$', '<p>0 ' + m('<mi>x</mi>') + '</p>'],
  ];
  for (const [name, input, want] of cases) {
    const out = rich(input);
    assert.equal(out, want, name);
    assertHarmless(out, new Set([...HTML_OK, ...MATHML_OK]), name);
  }
});

test('rich wraps plain text in one paragraph and passes markup through the whitelist', () => {
  const cases = [
    [null, ''], ['', ''], ['  \n ', ''],
    ['  纯文本  ', '<p>纯文本</p>'],
    ['<p>已有段落</p>', '<p>已有段落</p>'],
    ['<script>x</script>', '<p>&lt;script&gt;x&lt;/script&gt;</p>'],
    ['<img src=x onerror=alert(1)>', '<img src="x">'],
  ];
  for (const [input, want] of cases) assert.equal(rich(input), want, JSON.stringify(input));
});

test('fmtAna breaks an explanation before option letters and the textbook reference', () => {
  const cases = [
    ['three sentences', '本题考查缓存。A．错误，原因一；B．正确', '<p>本题考查缓存。</p><p>A．错误，原因一；</p><p>B．正确</p>'],
    ['white space between is dropped', '总述; \n C: 说明。  D、补充', '<p>总述;</p><p>C: 说明。</p><p>D、补充</p>'],
    ['textbook reference', '解析内容【教材依据】第 3 章', '<p>解析内容</p><p>【教材依据】第 3 章</p>'],
    ['reference at the start', '【教材依据】第 1 章', '<p>【教材依据】第 1 章</p>'],
    ['letter without its mark', '结论。A 项不选', '<p>结论。A 项不选</p>'],
    ['an escaped < is no sentence end', '甲<A．乙', '<p>甲&lt;A．乙</p>'],
    ['markup is not split', '<p>甲。A．乙</p>', '<p>甲。A．乙</p>'],
    ['formula kept', '因为 $x^2$。B．对', '<p>因为 ' + m('<msup><mi>x</mi><mn>2</mn></msup>') + '。</p><p>B．对</p>'],
    ['blank', '   ', ''],
  ];
  for (const [name, input, want] of cases) assert.equal(fmtAna(input), want, name);
});

test('mdInline escapes, then bolds double-asterisk runs', () => {
  const cases = [
    [null, ''],
    ['**重点**和**难点**', '<strong>重点</strong>和<strong>难点</strong>'],
    ['**a*b**', '**a*b**'],
    ['**跨\n行**', '**跨\n行**'],
    ['****', '****'],
    ['<b>x</b> & **<img src=x onerror=alert(1)>**', '&lt;b&gt;x&lt;/b&gt; &amp; <strong>&lt;img src=x onerror=alert(1)&gt;</strong>'],
  ];
  for (const [input, want] of cases) assert.equal(mdInline(input), want, JSON.stringify(input));
});

test('mdRich keeps whitelisted tags, bold and formulas without trimming or wrapping', () => {
  const cases = [
    [null, ''],
    [' **要点** $x$ ', ' <strong>要点</strong> ' + m('<mi>x</mi>') + ' '],
    ['<i>斜体</i><script>alert(1)</script>', '<i>斜体</i>&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['**a<i>b**c</i>', '<strong>a<i>b</i></strong>c'],
    ['<img src=x onerror=alert(1)>**x**', '<img src="x"><strong>x</strong>'],
  ];
  for (const [input, want] of cases) {
    const out = mdRich(input);
    assert.equal(out, want, JSON.stringify(input));
    assertHarmless(out, new Set([...HTML_OK, ...MATHML_OK]), JSON.stringify(input));
  }
});

test('every probe stays harmless through every rich-text road', () => {
  const allowed = new Set([...HTML_OK, ...MATHML_OK]);
  for (const [name, input] of PROBES) {
    for (const [road, f] of [['rich', rich], ['fmtAna', fmtAna], ['mdRich', mdRich], ['mdInline', mdInline]]) {
      assertHarmless(f(input), allowed, road + ': ' + name);
      assertHarmless(f('$x$ ' + input + ' $$y$$'), allowed, road + ' with formulas: ' + name);
    }
  }
});

test('plain turns markup into text and decodes entities once', () => {
  const cases = [
    [null, ''],
    ['<p>一</p><p>二</p>', '一 二'],
    ['a&nbsp;&nbsp;b', 'a b'],
    ['&lt;b&gt; &quot;q&quot; &amp;', '<b> "q" &'],
    ['&amp;lt;script&amp;gt;', '&lt;script&gt;'],
    ['x < y', 'x < y'],
    ['  多个\n\t空白  ', '多个 空白'],
    ['a<b<c>d', 'a d'],
    ['a<b>c<d', 'a c<d'],
    ['<'.repeat(100000) + 'x', '<'.repeat(100000) + 'x'],
  ];
  for (const [input, want] of cases) assert.equal(plain(input), want, JSON.stringify(input));

  // The search text finds every token (white space never inside one) exactly where plain does.
  const { searchText } = MirUI;
  const tokens = ['一', '二', '一二', 'b', 'ab', 'a', '<b>', '"q"', '&', '&lt;', '多个', '空白', '个空', 'd', 'c<d', 'x', '<x'];
  for (const [input] of cases) {
    for (const tok of tokens) {
      assert.equal(searchText(input).includes(tok), plain(input).includes(tok), JSON.stringify(input) + ' / ' + tok);
    }
  }
});

test('safeSVG keeps drawings and removes what can run or fetch', () => {
  const figure = '<svg xmlns="http://www.w3.org/2000/svg" width="760.0" height="162.0" viewBox="0 0 760.0 162.0" role="img" aria-label="对比表">' +
    '<rect x="34.0" y="64.0" width="692.0" height="40.0" rx="6.0" fill="#4263eb"/>' +
    '<text x="44.0" y="90.0" font-size="13" font-weight="600" fill="#ffffff" font-family="PingFang SC, Microsoft YaHei, sans-serif">A &amp; B &lt; C</text>' +
    '<line x1="64.0" y1="120.0" x2="64.0" y2="146.0" stroke="#4263eb" stroke-width="2" stroke-dasharray="4 3" marker-end="url(#arw)"/>\n</svg>\n';
  // The same drawing with explicit end tags.
  const kept = figure.replace(/<(rect|line)( [^>]*)"\/>/g, '<$1$2"></$1>').replace(/\n$/, '');
  const cases = [
    ['agent figure unchanged', figure, kept],
    ['prologue, doctype and comments', '<?xml version="1.0"?><!DOCTYPE svg><!-- made by hand --><svg><g></g></svg>', '<svg><g></g></svg>'],
    ['onload', '<svg onload=alert(1)><circle r=1 onclick=alert(1) /></svg>', '<svg><circle r="1"></circle></svg>'],
    ['script with content', '<svg><script>alert(1)</script><rect/></svg>', '<svg><rect></rect></svg>'],
    ['script in odd case', '<svg><SCRIPT type="x">alert(1)</Script ><rect/></svg>', '<svg><rect></rect></svg>'],
    ['style element and attribute', '<svg><style>*{background:url(//e.test)}</style><rect style="fill:red"/></svg>', '<svg><rect></rect></svg>'],
    ['foreignObject', '<svg><foreignObject><img src=x onerror=alert(1)></foreignObject><g/></svg>', '<svg><g></g></svg>'],
    ['animation', '<svg><animate attributeName="href" to="javascript:alert(1)"/><set attributeName="onmouseover" to="alert(1)"/></svg>', '<svg></svg>'],
    ['links, images and use', '<svg><a href="javascript:alert(1)"><text>t</text></a><image href="https://e.test/x.png"/><use xlink:href="https://e.test/s.svg#x"/></svg>', '<svg><text>t</text></svg>'],
    ['outside paint reference', '<svg><rect fill="url(https://e.test/#g)" stroke="url( \'#arwb\' )"/></svg>', '<svg><rect stroke="url( &#39;#arwb&#39; )"></rect></svg>'],
    // Outside references decided on the value as the browser reads it: entities and CSS escapes
    // decoded, white space at the ends trimmed, a url( anywhere in the value.
    ...[
      ['leading space', ' url(https://example.invalid/x)'], ['leading tab', '\turl(https://example.invalid/x)'],
      ['line break before', '\n url(https://example.invalid/x)'], ['upper case', 'URL(https://example.invalid/x)'],
      ['CSS hex escape', '\\75 rl(https://example.invalid/x)'], ['CSS hex escape, six digits', '\\000075rl(https://example.invalid/x)'],
      ['CSS escape of a letter', 'u\\rl(https://example.invalid/x)'], ['CSS escape of the paren', 'url\\28 https://example.invalid/x)'],
      ['CSS escape of the paren, no scheme', 'url\\28 //example.invalid/x)'],
      ['character reference', '&#117;rl(https://example.invalid/x)'], ['hex reference of the backslash', '&#x5c;75 rl(https://example.invalid/x)'],
      ['named reference of a tab', '&Tab;url(https://example.invalid/x)'], ['after a local reference', 'url(#arw) url(https://example.invalid/x)'],
      ['local-looking but outside', 'url(https://example.invalid/x#arw)'], ['fallback colour then outside', 'red url(//example.invalid/x)'],
    ].map(([name, fill]) => ['outside reference, ' + name, '<svg><rect fill="' + fill + '" marker-end="' + fill + '"/></svg>', '<svg><rect></rect></svg>']),
    ['script scheme in paint, no parentheses', '<svg><rect fill="javascript:x" stroke="VBScript:y"/></svg>', '<svg><rect></rect></svg>'],
    ['local references with a fallback stay', '<svg><rect fill=" url(#g) #fff " stroke="URL(\'#arw\')" marker-end="url(&quot;#arw&quot;)"/></svg>',
      '<svg><rect fill=" url(#g) #fff " stroke="URL(&#39;#arw&#39;)" marker-end="url(&quot;#arw&quot;)"></rect></svg>'],
    ['an escaped backslash is read once', '<svg><rect fill="\\5c 75rl(x)"/></svg>', '<svg><rect fill="\\5c 75rl(x)"></rect></svg>'],
    ['html inside title', '<svg><title><img src=x onerror=alert(1)>标题</title></svg>', '<svg><title>标题</title></svg>'],
    ['cdata hiding a tag', '<svg><desc><![CDATA[</desc><img src=x onerror=alert(1)>]]></desc></svg>', '<svg><desc>]]&gt;</desc></svg>'],
    ['foreign namespace', '<svg xmlns="http://www.w3.org/1999/xhtml"></svg>', '<svg></svg>'],
    ['nothing outside the drawing', 'text<b>x</b><svg><g>', '<svg><g></g></svg>'],
    ['content cannot close the page', '<svg></g></svg></div><rect/>', '<svg></svg>'],
    ['embedded picture inside the drawing', '<svg><image href="data:image/png;base64,iVBO" onload="alert(1)" width="9"/></svg>',
      '<svg><image href="data:image/png;base64,iVBO" width="9"></image></svg>'],
    ['picture by xlink, outside address', '<svg><image xlink:href="data:image/gif;base64,R0lG"/><image xlink:href="//e.test/a.png"></image></svg>',
      '<svg><image href="data:image/gif;base64,R0lG"></image></svg>'],
    ['picture that hides a script address', '<svg><image href="data:text/html,<script>alert(1)</script>"/></svg>', '<svg></svg>'],
    ['a diagram that is an embedded picture', '<img src="data:image/svg+xml;base64,PHN2Zz4=" onerror="alert(1)" alt="x">',
      '<img src="data:image/svg+xml;base64,PHN2Zz4=" alt="">'],
    ['a diagram picture from outside', '<img src="https://e.test/a.png"><img src="javascript:alert(1)">', ''],
    ['empty', null, ''],
  ];
  const SVG_OK = new Set(['svg', 'g', 'path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'text', 'tspan', 'title', 'desc', 'image', 'img']);
  for (const [name, input, want] of cases) {
    const out = safeSVG(input);
    assert.equal(out, want, name);
    assertHarmless(out, SVG_OK, name);
  }
});

test('option letters go on past D', () => {
  const cases = [[0, 'A'], [3, 'D'], [4, 'E'], [5, 'F'], [25, 'Z'], [26, '27'], [-1, ''], [1.5, ''], ['1', '']];
  for (const [i, want] of cases) assert.equal(optionLetter(i), want, String(i));
});

test('safeImageSrc takes image addresses and refuses script and other schemes', () => {
  const { safeImageSrc } = MirUI;
  const cases = [
    ['resources/images/fig1.svg', true], ['https://e.test/a.png', true], ['data:image/png;base64,iVBO', true],
    ['mirevol-app://app/a.png', true], ['//e.test/a.png', true],
    ['javascript:alert(1)', false], [' JaVa\tScRiPt:alert(1)', false], ['vbscript:x', false], ['file:///etc/passwd', false],
    ['ftp://e.test/a.png', false],
  ];
  for (const [src, want] of cases) assert.equal(safeImageSrc(src), want, src);
});
