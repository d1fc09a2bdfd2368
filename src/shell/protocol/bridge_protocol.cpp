/*
 * Implements the page-to-shell message format and the texts sent back. parse_page_message
 * validates an incoming invocation and its key. reply_envelope wraps a JSON result, and
 * js_string_literal escapes text so callback_script and render_bridge_script can embed it in
 * scripts.
 */
#include "shell/protocol/bridge_protocol.h"

#include <cstdio>

#include "support/json/invocation_json.h"
#include "support/text/utf8.h"

namespace quorvex::shell {

Result<PageInvocation> parse_page_message(std::string_view text, std::string_view key) {
  auto message = parse_invocation_json(text, 1);
  // JSON.stringify writes half of a UTF-16 pair left alone in a page string as
  // its own escape, which the reader refuses.
  if (message.is_discarded() && text.find("\\u") != std::string_view::npos)
    message = parse_invocation_json(text::replace_lone_surrogate_escapes(text), 1);
  // A failed parse, an array or a scalar all stop here.
  if (!message.is_object()) return fail(AppError::message("not an invocation"));
  auto k = message.find("key");
  // The key must be a string equal to the expected one; a numeric key fails even if its digits
  // match.
  if (k == message.end() || !k->is_string() || k->get_ref<const std::string&>() != key)
    return fail(AppError::message("invocation without the right key"));
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string())
    return fail(AppError::message("invocation without a command"));
  // A missing "args" gives an empty object; a present one is taken as it is, even null or an
  // array.
  PageInvocation out{cmd->get<std::string>(), nlohmann::json::object()};
  if (auto args = message.find("args"); args != message.end()) out.args = std::move(*args);
  return out;
}

std::string reply_envelope(bool ok, std::string_view json) {
  std::string out = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
  // `json` goes in verbatim, so the caller must pass valid JSON. For example, (false,
  // "\"denied\"") yields {"ok":false,"value":"denied"}.
  out += json;
  out += '}';
  return out;
}

namespace {

void append_escape(std::string& out, uint32_t unit) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

}  // namespace

std::string js_string_literal(std::string_view text) {
  // Malformed bytes become U+FFFD first, under the one lossy rule.
  std::string lossy;
  std::string_view valid = text;
  // `valid` may view `lossy`, which therefore has to outlive the loop below.
  if (!text::is_valid_utf8(text)) valid = lossy = text::utf8_lossy(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out += '"';
  for (size_t i = 0; i < valid.size();) {
    char32_t cp = 0;
    // decode_utf8 returns the number of bytes it consumed, which advances i.
    i += text::decode_utf8(valid, i, cp);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Escaping <, > and & keeps a "</script>" inside the text from closing an HTML script
      // element.
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029: append_escape(out, cp); break;
      default:
        if (cp < 0x20 || cp == 0x7F)
          append_escape(out, cp);
        else
          text::append_utf8(out, cp);
    }
  }
  out += '"';
  return out;
}

std::string callback_script(uint32_t id, std::string_view json) {
  // The guard keeps the script from throwing when the bridge is absent. The JSON travels as a
  // string literal for the page to parse.
  return "window.__QUORVEX__&&window.__QUORVEX__.runCallback(" + std::to_string(id) + "," +
         js_string_literal(json) + ");";
}

std::string render_bridge_script(std::string_view script_template, std::string_view key) {
  static constexpr std::string_view placeholder = "__QUORVEX_INVOKE_KEY__";
  std::string out(script_template);
  // Only the first placeholder is replaced; without one, the template is returned unchanged.
  if (auto at = out.find(placeholder); at != std::string::npos)
    out.replace(at, placeholder.size(), js_string_literal(key));
  return out;
}

std::string not_allowed_text(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace quorvex::shell
