'use strict';
// MirQParse: recognised text of a photographed question into question drafts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');

const { MirQParse } = loadPage({ scripts: ['core/qparse.js'], indexedDB: null });
const one = (text) => {
  const r = plain(MirQParse.parse(text));
  assert.equal(r.count, r.items.length);
  return r.items;
};

test('one question per block: stem, options, answer and analysis by their labels', () => {
  const cases = [
    {
      name: 'numbered single choice on separate lines',
      text: '1. 下列哪项属于对称加密？\nA. RSA\nB. AES\nC. ECC\nD. DSA\n答案：B\n解析：因为 AES 使用同一把密钥\n加解密。',
      want: { stem: '下列哪项属于对称加密？', options: ['RSA', 'AES', 'ECC', 'DSA'], answer: 'B', type: '单选',
        analysis: '因为 AES 使用同一把密钥\n加解密。', warn: [] },
    },
    {
      name: 'inline options, then a line that continues option C',
      text: '哪个是水果\nA.苹果 B.白菜 C.香\n蕉\n【参考答案】A',
      want: { stem: '哪个是水果', options: ['苹果', '白菜', '香 蕉'], answer: 'A', type: '单选', analysis: '', warn: [] },
    },
    {
      name: 'true/false options without an answer line',
      text: '（1）地球是圆的\nA. 正确\nB. 错误',
      want: { stem: '地球是圆的', options: [], answer: 'A', type: '判断', analysis: '', warn: ['未识别到答案'] },
    },
    {
      name: 'lower-case answer letters over four options',
      text: '多选题\nA、一\nB、二\nC、三\nD、四\n答案：abd',
      want: { stem: '多选题', options: ['一', '二', '三', '四'], answer: 'ABD', type: '多选', analysis: '', warn: [] },
    },
    {
      name: 'an answer longer than the filled options is cut',
      text: '多选题\nA、一\nB、二\n答案：abd',
      want: { stem: '多选题', options: ['一', '二'], answer: 'AB', type: '多选', analysis: '', warn: [] },
    },
    {
      name: 'a judge word as answer, and the rest of the answer line starts the analysis',
      text: '第3题：判断\nA. 对\nB. 错\n【参考答案】对 解析：常识',
      want: { stem: '判断', options: [], answer: 'A', type: '判断', analysis: '常识', warn: [] },
    },
    {
      name: 'options only for B and C: A stays an empty text and two options count as filled',
      text: '题干\nB) 乙\nC) 丙\n答案 C',
      want: { stem: '题干', options: ['', '乙', '丙'], answer: 'C', type: '单选', analysis: '', warn: [] },
    },
    {
      name: 'no options and no answer',
      text: '简述 TCP 三次握手的过程',
      want: { stem: '简述 TCP 三次握手的过程', options: [], answer: 'A', type: '单选', analysis: '',
        warn: ['未识别到答案', '未识别到选项'] },
    },
    {
      name: 'no stem, and the analysis label of a following line is removed once',
      text: 'A. 甲\nB. 乙\n答案：B\n解析：第一行\n说明：第二行',
      want: { stem: '', options: ['甲', '乙'], answer: 'B', type: '单选', analysis: '第一行\n说明：第二行', warn: ['未识别到题干'] },
    },
  ];
  for (const c of cases) {
    const items = one(c.text);
    assert.equal(items.length, 1, c.name);
    const { stem, options, answer, type, analysis, warn, material } = items[0];
    assert.deepEqual({ stem, options, answer, type, analysis, warn }, c.want, c.name);
    assert.equal(material, '', c.name);
  }
});

test('blocks split at question numbers, which are not part of the stem; blank blocks are dropped', () => {
  const items = one('\n\n1、第一题？\nA. 甲\nB. 乙\n答案：A\n\n2) 第二题？\nA. 丙\nB. 丁\n答案：B\n3.\n   \n');
  assert.deepEqual(items.map((i) => [i.stem, i.answer]), [['第一题？', 'A'], ['第二题？', 'B']]);
  assert.deepEqual(plain(MirQParse.splitBlocks('只有一行\r\n第二行\r第三行')), [['只有一行', '第二行', '第三行']]);
  assert.deepEqual(plain(MirQParse.splitBlocks('（12）甲\n第 7 题、乙\n(3)丙')), [['甲'], ['乙'], ['丙']]);
  assert.deepEqual(one(''), []);
  assert.deepEqual(one('1.\n2.'), []);
});

test('normAnswer maps judge words and keeps the letters A to H', () => {
  const cases = [
    ['  b ', 'B'], ['a，c', 'AC'], ['正确', 'A'], ['×', 'B'], ['TRUE', 'A'], ['f', 'B'], ['xyz', ''], ['', ''], ['ABCDEFGHIJ', 'ABCDEFGH'],
    ['\u00a0对\u00a0', 'A'],
  ];
  for (const [raw, want] of cases) assert.equal(MirQParse.normAnswer(raw), want, raw);
});
