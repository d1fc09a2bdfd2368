// Drag regions: a primary-button press on an element inside
// [data-quorvex-drag-region] (and not inside one marked "false") moves the
// window. The page handles double clicks itself.
(function () {
  "use strict";
  var ATTR = "data-quorvex-drag-region";
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || e.detail !== 1 || e.defaultPrevented || !window.__QUORVEX__) return;
    var el = e.target && e.target.nodeType === Node.TEXT_NODE ? e.target.parentElement : e.target;
    if (!el || typeof el.closest !== "function") return;
    var region = el.closest("[" + ATTR + "]");
    if (!region || el.closest("[" + ATTR + '="false"]')) return;
    e.preventDefault();
    window.__QUORVEX__.invoke("plugin:window|start_dragging", {}).catch(function () {});
  });
})();
