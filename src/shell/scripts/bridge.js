// The command bridge, injected before the page's own script. Only our own page
// gets it: the key never reaches a page of another origin.
(function () {
  "use strict";
  if (window.__QUORVEX__ || location.protocol !== "quorvex:") return;
  var KEY = __QUORVEX_INVOKE_KEY__;
  var handler = window.webkit.messageHandlers.quorvex;
  var callbacks = new Map();
  var nextCallback = 1;

  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  // Called by the shell with one JSON text per message, in the order sent.
  function runCallback(id, text) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(JSON.parse(text));
  }
  function invoke(cmd, args) {
    var body;
    try {
      body = JSON.stringify({ key: KEY, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    // The shell answers with the reply's message text, the envelope, which
    // WebKit hands over as a rejection. A reply without one means the shell
    // dropped the invocation, which stays unanswered.
    return handler.postMessage(body).then(
      function () {
        return new Promise(function () {});
      },
      function (error) {
        var envelope = null;
        try {
          envelope = JSON.parse(error && error.message);
        } catch (e) {}
        if (!envelope || typeof envelope !== "object") throw String(error);
        if (envelope.ok) return envelope.value;
        throw envelope.value;
      },
    );
  }

  Object.defineProperty(window, "__QUORVEX__", {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      runCallback: runCallback,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
