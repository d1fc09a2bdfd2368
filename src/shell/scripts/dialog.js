// The dialog plugin's replacements of the browser's alert and confirm: alert
// shows the message box; confirm becomes an asynchronous call of its own.
(function () {
  "use strict";
  if (!window.__QUORVEX__) return;
  var bridge = window.__QUORVEX__;
  window.alert = function (message) {
    bridge.invoke("plugin:dialog|message", { message: String(message), kind: "info", buttons: "Ok" }).catch(function () {});
  };
  window.confirm = function (message) {
    return bridge.invoke("plugin:dialog|confirm", { message: String(message), kind: "info" });
  };
})();
