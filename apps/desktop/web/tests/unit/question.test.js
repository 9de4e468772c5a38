'use strict';
// The named reads of a question against questions as they reach the page: from a data.js in the
// agent's form (read through the page's own parser) and as the user adds them.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../helpers/page');

const w = loadPage();
const { MirQuestion, AGENT } = w;

const DATA_JS = '/* 计算机网络 · 数据文件（转换生成）\n */\nwindow.BANK={"chapters":[{"name":"传输层",' +
  '"sections":[{"name":"TCP","count":1},{"name":"UDP","count":1}]}],"questions":[' +
  '[100000007,0,1,"<p>下列关于 UDP 的说法正确的是？</p>","实时音视频场景",' +
  '["<p>无连接</p>","<p>保证可靠交付</p>","<p>开销小</p>","<p>三次握手</p>"],"AC",' +
  '"<p>UDP 无连接、开销小。</p>","多选"],' +
  '[100000008,0,0,"<p>TCP 用滑动窗口做流量控制。</p>","",["<p>正确</p>","<p>错误</p>"],"A","","判断"]],' +
  '"meta":{"version":"1.0.0","total":2}};\n';
const KB_JS = 'window.KB={"meta":{},"plates":[],"kg":{},"cases":{},"rk":{"chapters":[]}};\n';

const [multiple, judge] = AGENT.parseAppData(DATA_JS, KB_JS).bank.questions;
const added = ['u_q_lz1k', 0, 0, '新题', '', ['甲', '乙', '丙', '丁'], 'B', '解析', ''];

test('each read names its field of the stored array', () => {
  const cases = [
    { q: multiple, field: 'id', want: 100000007 },
    { q: multiple, field: 'key', want: '100000007' },
    { q: multiple, field: 'chapter', want: 0 },
    { q: multiple, field: 'section', want: 1 },
    { q: multiple, field: 'stem', want: '<p>下列关于 UDP 的说法正确的是？</p>' },
    { q: multiple, field: 'material', want: '实时音视频场景' },
    { q: multiple, field: 'options', want: ['<p>无连接</p>', '<p>保证可靠交付</p>', '<p>开销小</p>', '<p>三次握手</p>'] },
    { q: multiple, field: 'answer', want: 'AC' },
    { q: multiple, field: 'analysis', want: '<p>UDP 无连接、开销小。</p>' },
    { q: multiple, field: 'type', want: '多选' },
    { q: judge, field: 'section', want: 0 },
    { q: judge, field: 'options', want: ['<p>正确</p>', '<p>错误</p>'] },
    { q: judge, field: 'answer', want: 'A' },
    { q: judge, field: 'analysis', want: '' },
    { q: judge, field: 'type', want: '判断' },
    { q: added, field: 'id', want: 'u_q_lz1k' },
    { q: added, field: 'key', want: 'u_q_lz1k' },
    // An empty label stays empty: counting it as "单选" is the caller's reading.
    { q: added, field: 'type', want: '' },
  ];
  for (const { q, field, want } of cases) {
    assert.deepEqual(JSON.parse(JSON.stringify(MirQuestion[field](q))), want, field + ' of ' + q[0]);
  }
});

test('isRightAnswer: the one rule for a right answer compares the letters, in any order and case', () => {
  const cases = [
    [multiple, 'AC', true], [multiple, 'ca', true], [multiple, 'A, C', true], [multiple, 'A', false],
    [multiple, 'ACD', false], [judge, 'A', true], [judge, 'B', false], [added, 'b', true],
    // No letters given reads as wrong against a question with letters.
    [added, '', false], [added, null, false],
    // A question without letters (an open one) is right only for a given text without letters.
    [[5, 0, 0, 's', '', [], '传输层', '', '填空'], '✓', true], [[5, 0, 0, 's', '', [], '传输层', '', '填空'], '✗X', false],
  ];
  for (const [q, given, want] of cases) {
    assert.equal(MirQuestion.isRightAnswer(q, given), want, JSON.stringify([q[6], given]));
  }
});
