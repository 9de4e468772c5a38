'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../helpers/page');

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
