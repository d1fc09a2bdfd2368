// Page-wide link handling: a primary-button click without Meta or Alt on a link
// that opens a new window (target "_blank") or is clicked with Ctrl or Shift,
// to an http, https, mailto or tel address, opens in the user's browser.
(function () {
  "use strict";
  if (!window.__QUORVEX__) return;
  var SCHEMES = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var el = e.target && e.target.nodeType === Node.TEXT_NODE ? e.target.parentElement : e.target;
    var a = el && typeof el.closest === "function" ? el.closest("a") : null;
    if (!a || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var url;
    try {
      url = new URL(a.href, location.href);
    } catch (err) {
      return;
    }
    if (SCHEMES.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    window.__QUORVEX__.invoke("plugin:opener|open_url", { url: url.href }).catch(function () {});
  });
})();
