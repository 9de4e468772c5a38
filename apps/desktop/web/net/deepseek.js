// Adds: MirNet
// Needs: MirUtil
/* MirNet: the page's own DeepSeek chat-completions client and the price table. It touches no
 * page element; every failure is an Error whose message is the text for the user. */
(function (root) {
  'use strict';

  const { parseJSON } = root.MirUtil;
  const DEFAULT_BASE = 'https://api.deepseek.com';
  const DEFAULT_MODEL = 'deepseek-chat';
  const MOCK_KEY = 'zq-fake-tolvine';
  const MOCK_PREFIX = MOCK_KEY.slice(0, 7).toLowerCase();

  const STATUS_TEXT = Object.freeze({
    400: '请求格式有误',
    401: 'API Key 无效或已过期（请检查 Key 是否填错、是否已删除）',
    402: '账户余额不足',
    403: '该 Key 没有访问权限',
    404: '接口地址不存在，请检查设置里的地址',
    422: '请求参数不合法',
    429: '请求过于频繁，请稍后再试',
    500: 'DeepSeek 服务异常',
    502: 'DeepSeek 网关异常',
    503: 'DeepSeek 服务繁忙',
  });
  const statusText = (status) => STATUS_TEXT[status] || '接口返回 ' + status;

  const NETWORK_ERROR = '网络不可用或请求超时，请稍后重试';
  const PARSE_ERROR = '返回内容无法解析。';
  const EMPTY_ERROR = 'DeepSeek 没有返回内容。';

  // Yuan per million tokens; input priced as cache misses, so a cost is an upper bound.
  const MODEL_PRICE = {
    chat: { model: 'deepseek-chat', input: 1, output: 2 },
    reasoner: { model: 'deepseek-reasoner', input: 3, output: 6 },
  };
  const PER_TOKENS = 1000000;

  const isMockKey = (key) => String(key == null ? '' : key).toLowerCase().startsWith(MOCK_PREFIX);

  // A bare host, an address with trailing slashes and the full endpoint all give one base.
  function normalizeBase(raw) {
    let b = String(raw == null ? '' : raw).trim() || DEFAULT_BASE;
    if (!/^https?:\/\//i.test(b)) b = 'https://' + b;
    b = b.replace(/\/+$/, '');
    return b.replace(/\/chat\/completions$/i, '');
  }

  function normalizeConfig(cfg) {
    const c = cfg && typeof cfg === 'object' ? cfg : {};
    const model = typeof c.model === 'string' && c.model.trim() ? c.model.trim() : DEFAULT_MODEL;
    return { key: String(c.key == null ? '' : c.key).trim(), model, base: normalizeBase(c.base) };
  }

  // The detail of a failed answer: error.message, else error.code; "*" would read as markup.
  function errorDetail(text) {
    const body = parseJSON(text, null);
    const err = body && typeof body === 'object' && body.error && typeof body.error === 'object' ? body.error : null;
    let d = '';
    if (err && err.message != null && String(err.message) !== '') d = String(err.message);
    else if (err && err.code != null && String(err.code) !== '') d = String(err.code);
    return d.replace(/\*/g, '·');
  }

  function httpError(status, detail, o) {
    const tail = detail ? '：' + detail : '';
    if (o.mapHttp === false) return (o.httpErrorPrefix || '') + '（HTTP ' + status + '）' + tail;
    return statusText(status) + tail;
  }

  async function chat(opts) {
    const o = opts || {};
    const cfg = normalizeConfig(o.config);
    const body = { model: cfg.model, messages: o.messages || [], stream: false, max_tokens: o.maxTokens || 900 };
    if (!/reasoner/i.test(cfg.model)) body.temperature = typeof o.temperature === 'number' ? o.temperature : 0.3;
    const networkError = o.networkError || NETWORK_ERROR;
    const timeout = typeof o.timeout === 'number' && o.timeout > 0 ? o.timeout : 60000;

    const ctl = typeof root.AbortController === 'function' ? new root.AbortController() : null;
    const timer = setTimeout(() => { if (ctl) ctl.abort(); }, timeout);
    let res;
    try {
      res = await root.fetch(cfg.base + '/chat/completions', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + cfg.key },
        body: JSON.stringify(body),
        signal: ctl ? ctl.signal : undefined,
      });
    } catch (e) {
      throw new Error(networkError);
    } finally {
      clearTimeout(timer);
    }

    let text = '';
    try { text = await res.text(); } catch (e) {
      if (res.ok) throw new Error(networkError);
      text = '';
    }
    if (!res.ok) throw new Error(httpError(res.status, errorDetail(text), o));

    let data;
    try { data = JSON.parse(text); } catch (e) {
      if (o.allowEmpty) return '';
      throw new Error(o.parseError || PARSE_ERROR);
    }
    const choice = data && Array.isArray(data.choices) ? data.choices[0] : null;
    const content = choice && choice.message && typeof choice.message.content === 'string' ? choice.message.content.trim() : '';
    if (!content) {
      if (o.allowEmpty) return '';
      throw new Error(o.emptyError || EMPTY_ERROR);
    }
    return content;
  }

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
  Object.assign(net, {
    DEFAULT_BASE, DEFAULT_MODEL, MOCK_KEY, STATUS_TEXT, MODEL_PRICE,
    isMockKey, normalizeBase, normalizeConfig, statusText, chat, priceOf, usageCost, yuan,
  });
})(typeof window !== 'undefined' ? window : globalThis);
