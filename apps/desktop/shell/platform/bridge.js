// The page's bridge to the desktop shell, injected at document start into the top frame of the
// app origin only. It defines one frozen global, window.__MIREVOL__:
//   core.invoke(cmd, args)          -> Promise of the command's result; rejects with a text
//   event.listen(name, handler)     -> Promise of a function that stops listening;
//                                      handler({event, payload, id})
//   app.getVersion() / getName()    -> Promise of a text
//   app.getMarketKey()              -> Promise of the shared banks' public key ('' when unset)
//   dialog.open(options) / save(options) / message(text, options)
//   secret.get() / set(value) / delete() -> the DeepSeek key or null / null / null
//   secret.status()                 -> {persistent}: false while the key lasts for this session only
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.mirevol;
  if (!port || window.__MIREVOL__) return;
  const post = port.postMessage.bind(port);

  const errorText = (e) => (typeof e === 'string' ? e : (e && e.message) || String(e));

  // The shell reads no JSON nested deeper than this; deeper arguments are refused here, before
  // WebKit copies them for the message (which never answers for very deep values). Nor does it
  // answer a value it cannot copy as data (a function, a Symbol, a page node, the window): only
  // JSON's kinds of value cross, plain objects and arrays holding them.
  // The number is the shell's kMaxJsonDepth (lib/util/json_text.h); a test holds the two equal.
  const MAX_DEPTH = 512;
  const DEPTH_TEXT = `参数嵌套过深（超过 ${MAX_DEPTH} 层）`;
  const NOT_DATA_TEXT = '参数中含有不能传给桌面端的值（函数、Symbol、页面元素或窗口等），只能传 JSON 数据';
  const isPlain = (v) => {
    if (Array.isArray(v)) return true;
    const proto = Object.getPrototypeOf(v);
    return proto === Object.prototype || proto === null;
  };
  // Why the value cannot be sent, or null.
  function refusal(value) {
    const seen = new Set();
    const stack = [[value, 1]];
    while (stack.length) {
      const [v, depth] = stack.pop();
      const kind = typeof v;
      if (kind === 'function' || kind === 'symbol' || kind === 'bigint') return NOT_DATA_TEXT;
      if (v === null || kind !== 'object' || seen.has(v)) continue;
      if (!isPlain(v)) return NOT_DATA_TEXT;
      if (depth > MAX_DEPTH) return DEPTH_TEXT;
      seen.add(v);
      for (const k in v) {
        if (Object.prototype.hasOwnProperty.call(v, k)) stack.push([v[k], depth + 1]);
      }
    }
    return null;
  }

  // A text too long for one message waits at a single-use address of the app origin; null when
  // it cannot be fetched.
  const fetchText = (via) => fetch(via, { cache: 'no-store' })
    .then((res) => (res.ok ? res.text() : null), () => null);

  // The shell answers every call with the text of {"ok":true,"value":…} or {"ok":false,"error":…},
  // or of {"ok":true,"via":address} when that text waits at the address.
  function envelope(text) {
    if (typeof text !== 'string') return null;
    let reply;
    try { reply = JSON.parse(text); } catch (_) { return null; }
    return reply && typeof reply === 'object' && typeof reply.ok === 'boolean' ? reply : null;
  }
  function send(cmd, args) {
    let message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = { cmd: String(cmd), bytes: Array.from(view) };
    } else {
      message = { cmd: String(cmd), args: args === undefined ? {} : args };
      // The message itself is one level: its arguments may nest one less.
      const refused = refusal(message);
      if (refused) return Promise.reject(refused);
    }
    let sent;
    try { sent = post(message); } catch (e) { return Promise.reject(errorText(e)); }
    const answer = (reply) => {
      if (reply.ok !== true) throw typeof reply.error === 'string' ? reply.error : 'the shell gave no answer to ' + cmd;
      return reply.value;
    };
    // The shell gives its envelope as the message of the reply's rejection; any other rejection
    // is WebKit's own.
    const fetched = (reply) => (typeof reply.via !== 'string' ? reply : fetchText(reply.via).then((text) => {
      const whole = envelope(text);
      if (!whole) throw 'the shell gave no answer to ' + cmd;
      return whole;
    }));
    return Promise.resolve(sent).then((text) => {
      const reply = envelope(text);
      if (!reply) throw 'the shell gave no answer to ' + cmd;
      return fetched(reply);
    }, (e) => {
      const reply = envelope(e && e.message);
      if (!reply) throw errorText(e);
      return fetched(reply);
    }).then(answer);
  }

  const listeners = new Map();
  let nextListener = 0;

  function dispatch(name, payload) {
    for (const [id, l] of Array.from(listeners)) {
      if (l.name !== name) continue;
      try { l.handler({ event: name, payload, id }); } catch (e) { setTimeout(() => { throw e; }); }
    }
  }
  // Events reach the listeners in the order sent: while a payload is being fetched from its
  // address, later events wait behind it.
  let queue = Promise.resolve();
  let waiting = 0;

  const parsed = (text) => { try { return { value: JSON.parse(text) }; } catch (_) { return null; } };

  // Called by the shell with the event name and the payload, or the address where the payload's
  // JSON text waits.
  Object.defineProperty(window, '__mirevolDeliver', {
    value: Object.freeze(function deliver(name, payload, via) {
      if (!via && waiting === 0) return dispatch(name, payload);
      waiting++;
      const got = via ? fetchText(via).then((text) => (text === null ? null : parsed(text))) : Promise.resolve({ value: payload });
      queue = queue.then(() => got).then((p) => {
        waiting--;
        if (p) dispatch(name, p.value);
      });
    }),
    enumerable: false, writable: false, configurable: false,
  });

  const bridge = Object.freeze({
    core: Object.freeze({
      invoke: (cmd, args) => send(cmd, args),
    }),
    event: Object.freeze({
      listen(name, handler) {
        if (typeof handler !== 'function') return Promise.reject('event handler must be a function');
        return send('event.listen', { event: String(name) }).then(() => {
          const id = ++nextListener;
          listeners.set(id, { name: String(name), handler });
          return () => {
            if (listeners.delete(id)) send('event.unlisten', { event: String(name) }).catch(() => {});
          };
        });
      },
    }),
    app: Object.freeze({
      getVersion: () => send('app.version', {}),
      getName: () => send('app.name', {}),
      getIdentifier: () => send('app.identifier', {}),
      getMarketKey: () => send('app.market_key', {}),
    }),
    dialog: Object.freeze({
      open: (options) => send('dialog.open', { options: options || {} }),
      save: (options) => send('dialog.save', { options: options || {} }),
      message: (text, options) => send('dialog.message', { message: String(text), options: options || {} }),
    }),
    secret: Object.freeze({
      get: () => send('secret.get', {}),
      set: (value) => send('secret.set', { value }),
      delete: () => send('secret.delete', {}),
      status: () => send('secret.status', {}),
    }),
  });
  Object.defineProperty(window, '__MIREVOL__', {
    value: bridge, enumerable: false, writable: false, configurable: false,
  });
})();
