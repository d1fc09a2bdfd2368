// Drag regions: a primary-button press on an element inside
// [data-quorvex-drag-region] (and not inside one marked "false") asks the
// shell to move the window; the shell moves it only while that press is still
// held. The page handles double clicks itself.
// The window's menu bar sits right above the page here, so the document is
// marked for the page's top edge to join it.
(function () {
  "use strict";
  if (location.protocol !== "quorvex:") return;
  var ATTR = "data-quorvex-drag-region";
  function markMenuBar() {
    document.documentElement.setAttribute("data-quorvex-menu-bar", "above");
  }
  if (document.documentElement) markMenuBar();
  else document.addEventListener("readystatechange", markMenuBar, { once: true });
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
