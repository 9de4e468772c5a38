'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('../helpers/page');

const { MirNet } = loadPage();

test('usageCost prices prompt and completion tokens by the model\'s class', () => {
  const million = { promptTokens: 1000000, completionTokens: 1000000 };
  const cases = [
    { name: 'chat', usage: million, model: 'deepseek-chat', want: 3 },
    { name: 'reasoner', usage: million, model: 'deepseek-reasoner', want: 9 },
    { name: 'any name containing reason', usage: million, model: 'my-REASONing', want: 9 },
    { name: 'model from the usage', usage: { ...million, model: 'deepseek-reasoner' }, model: '', want: 9 },
    { name: 'given model wins over the usage', usage: { ...million, model: 'deepseek-reasoner' }, model: 'deepseek-chat', want: 3 },
    { name: 'missing and non-numeric counts', usage: { promptTokens: '500', completionTokens: 500000 }, model: 'x', want: 1 },
    { name: 'no usage', usage: null, model: 'deepseek-chat', want: 0 },
  ];
  for (const c of cases) assert.equal(MirNet.usageCost(c.usage, c.model), c.want, c.name);
});

test('yuan writes money with one decimal from 10 on', () => {
  const cases = [[9.999, '¥10.00'], [10, '¥10.0'], [0.0042, '¥0.00'], [123.456, '¥123.5'], [0.125, '¥0.13'], ['3', '¥0.00'], [NaN, '¥0.00']];
  for (const [n, want] of cases) assert.equal(MirNet.yuan(n), want, String(n));
});

test('normalizeBase gives one base for a host, an address with slashes and the full endpoint', () => {
  const cases = [
    ['', MirNet.DEFAULT_BASE],
    ['   ', MirNet.DEFAULT_BASE],
    [null, MirNet.DEFAULT_BASE],
    ['api.example.com', 'https://api.example.com'],
    ['  api.example.com/v1/  ', 'https://api.example.com/v1'],
    ['http://127.0.0.1:9000', 'http://127.0.0.1:9000'],
    ['HTTP://Proxy.Lan', 'HTTP://Proxy.Lan'],
    ['https://api.example.com/chat/completions/', 'https://api.example.com'],
    ['https://api.example.com/v1/Chat/Completions', 'https://api.example.com/v1'],
    ['https://api.example.com///', 'https://api.example.com'],
  ];
  for (const [raw, want] of cases) assert.equal(MirNet.normalizeBase(raw), want, String(raw));
  assert.match(MirNet.DEFAULT_BASE, /^https:\/\/[^/]+$/);
});

test('normalizeConfig trims the key and fills the model and base', () => {
  assert.deepEqual(plain(MirNet.normalizeConfig({ key: '  sk-1 ', model: '', base: 'h.example/' })),
    { key: 'sk-1', model: 'deepseek-chat', base: 'https://h.example' });
  assert.deepEqual(plain(MirNet.normalizeConfig(null)), { key: '', model: 'deepseek-chat', base: MirNet.DEFAULT_BASE });
});

test('isMockKey compares the first two parts of the mock key without case', () => {
  const cases = [
    [MirNet.MOCK_KEY, true], ['ZQ-FAKE-anything', true], ['zq-fake', true], ['zq-fak', false],
    ['sk-zq-fake', false], ['', false], [null, false], [undefined, false],
  ];
  for (const [key, want] of cases) assert.equal(MirNet.isMockKey(key), want, String(key));
  assert.equal(MirNet.MOCK_KEY, 'zq-fake-tolvine');
});

// A fetch that records the request and answers from a script; `fail` rejects like a network error.
function fakeFetch(answer) {
  const calls = [];
  const fetch = async (url, init) => {
    calls.push({ url, init, body: JSON.parse(init.body) });
    if (answer.fail) throw new TypeError('Failed to fetch');
    return new Response(answer.body === undefined ? null : answer.body, { status: answer.status || 200 });
  };
  return { fetch, calls };
}
const answerOf = (content) => JSON.stringify({ choices: [{ message: { role: 'assistant', content } }] });

function netWith(answer) {
  const f = fakeFetch(answer);
  const page = loadPage({ scripts: ['net/deepseek.js'], globals: { fetch: f.fetch, AbortController } });
  return { net: page.MirNet, calls: f.calls };
}

test('chat posts the body to the base\'s endpoint and answers the trimmed content', async () => {
  const cases = [
    { model: 'deepseek-chat', temperature: undefined, sent: 0.3 },
    { model: 'deepseek-chat', temperature: 0.4, sent: 0.4 },
    { model: 'deepseek-reasoner', temperature: 0.4, sent: undefined },
    { model: 'DeepSeek-REASONER-x', temperature: undefined, sent: undefined },
    { model: 'my-reason-model', temperature: undefined, sent: 0.3 },
  ];
  for (const c of cases) {
    const { net, calls } = netWith({ body: answerOf('  答案 \n') });
    const got = await net.chat({
      config: { key: ' sk-abc ', model: c.model, base: 'api.example.com/chat/completions/' },
      messages: [{ role: 'user', content: 'hi' }], temperature: c.temperature,
    });
    assert.equal(got, '答案', c.model);
    assert.equal(calls.length, 1);
    assert.equal(calls[0].url, 'https://api.example.com/chat/completions');
    assert.equal(calls[0].init.method, 'POST');
    assert.equal(calls[0].init.headers.Authorization, 'Bearer sk-abc');
    assert.equal(calls[0].init.headers['Content-Type'], 'application/json');
    assert.equal(calls[0].body.model, c.model);
    assert.equal(calls[0].body.stream, false);
    assert.equal(calls[0].body.max_tokens, 900);
    assert.deepEqual(calls[0].body.messages, [{ role: 'user', content: 'hi' }]);
    assert.equal(calls[0].body.temperature, c.sent, c.model);
  }
  const { net, calls } = netWith({ body: answerOf('x') });
  await net.chat({ config: {}, messages: [], maxTokens: 4000 });
  assert.equal(calls[0].body.max_tokens, 4000);
});

test('chat failures carry the user\'s text, with and without the status table', async () => {
  const msg401 = JSON.stringify({ error: { message: 'bad **key**' } });
  const cases = [
    { name: 'mapped 401 with message', answer: { status: 401, body: msg401 }, opts: {},
      want: 'API Key 无效或已过期（请检查 Key 是否填错、是否已删除）：bad ··key··' },
    { name: 'unmapped 401', answer: { status: 401, body: msg401 }, opts: { mapHttp: false, httpErrorPrefix: '连接失败' },
      want: '连接失败（HTTP 401）：bad ··key··' },
    { name: 'unknown status, no body', answer: { status: 418 }, opts: {}, want: '接口返回 418' },
    { name: 'unmapped, no detail', answer: { status: 503, body: '<html>busy</html>' }, opts: { mapHttp: false, httpErrorPrefix: 'Key 测试失败' },
      want: 'Key 测试失败（HTTP 503）' },
    { name: 'code when no message', answer: { status: 429, body: JSON.stringify({ error: { code: 'rate_limited' } }) }, opts: {},
      want: '请求过于频繁，请稍后再试：rate_limited' },
    { name: 'mapped 402', answer: { status: 402, body: '{}' }, opts: {}, want: '账户余额不足' },
    { name: 'network default', answer: { fail: true }, opts: {}, want: '网络不可用或请求超时，请稍后重试' },
    { name: 'network given', answer: { fail: true }, opts: { networkError: '连接失败：网络不可用或超时' }, want: '连接失败：网络不可用或超时' },
    { name: 'not JSON', answer: { body: 'oops' }, opts: {}, want: '返回内容无法解析。' },
    { name: 'not JSON, own text', answer: { body: 'oops' }, opts: { parseError: 'P' }, want: 'P' },
    { name: 'no content', answer: { body: JSON.stringify({ choices: [] }) }, opts: {}, want: 'DeepSeek 没有返回内容。' },
    { name: 'blank content, own text', answer: { body: answerOf('   ') }, opts: { emptyError: 'E' }, want: 'E' },
  ];
  for (const c of cases) {
    const { net } = netWith(c.answer);
    await assert.rejects(net.chat({ config: { key: 'k' }, messages: [], ...c.opts }), (e) => {
      assert.equal(e.message, c.want, c.name);
      return true;
    });
  }
});

test('chat with allowEmpty answers an empty text for an unreadable or empty answer', async () => {
  for (const body of ['oops', JSON.stringify({ choices: [{ message: {} }] }), answerOf('')]) {
    const { net } = netWith({ body });
    assert.equal(await net.chat({ config: { key: 'k' }, messages: [], allowEmpty: true }), '', body);
  }
});

test('chat aborts a request past its time-out with the network text', async () => {
  // A fetch that never answers unless aborted.
  const fetch = (url, init) => new Promise((resolve, reject) => {
    init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
  });
  const { MirNet: net } = loadPage({ scripts: ['net/deepseek.js'], globals: { fetch, AbortController } });
  await assert.rejects(net.chat({ config: { key: 'k' }, messages: [], timeout: 30, networkError: 'N' }), /^Error: N$/);
});

test('the status table and the price rows', () => {
  assert.equal(MirNet.statusText(404), '接口地址不存在，请检查设置里的地址');
  assert.equal(MirNet.statusText(599), '接口返回 599');
  assert.equal(MirNet.priceOf('deepseek-reasoner').output, 6);
  assert.equal(MirNet.priceOf('deepseek-chat').input, 1);
});
