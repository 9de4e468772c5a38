/* MirNet: the page's DeepSeek client. So far: the price table and the cost of an agent run. */
(function (root) {
  'use strict';

  // Yuan per million tokens; input priced as cache misses, so a cost is an upper bound.
  const MODEL_PRICE = {
    chat: { model: 'deepseek-chat', input: 1, output: 2 },
    reasoner: { model: 'deepseek-reasoner', input: 3, output: 6 },
  };
  const PER_TOKENS = 1000000;

  const priceOf = (model) => (/reason/i.test(String(model || '')) ? MODEL_PRICE.reasoner : MODEL_PRICE.chat);
  const count = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

  function usageCost(usage, model) {
    if (!usage || typeof usage !== 'object') return 0;
    const row = priceOf(model || usage.model);
    return (count(usage.promptTokens) / PER_TOKENS) * row.input +
      (count(usage.completionTokens) / PER_TOKENS) * row.output;
  }

  function yuan(n) {
    const v = typeof n === 'number' && Number.isFinite(n) ? n : 0;
    return '¥' + v.toFixed(v >= 10 ? 1 : 2);
  }

  const net = root.MirNet || (root.MirNet = {});
  net.usageCost = usageCost;
  net.yuan = yuan;
})(typeof window !== 'undefined' ? window : globalThis);
