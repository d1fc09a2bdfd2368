/*
 * Checks and unpacks page messages, wraps replies and writes text as JavaScript string literals
 * for scripts run in the page; js_string_literal decodes UTF-8 itself, turning malformed bytes
 * into U+FFFD.
 */
#include "shell/bridge_protocol.h"

#include <cstdio>

namespace quorvex::shell {

Expected<PageInvocation, DropReason> parse_page_message(std::string_view text, std::string_view key) {
  auto message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return fail(DropReason{"not an invocation"});
  auto k = message.find("key");
  if (k == message.end() || !k->is_string() || k->get_ref<const std::string&>() != key)
    return fail(DropReason{"invocation without the right key"});
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail(DropReason{"invocation without a command"});
  PageInvocation out{cmd->get<std::string>(), nlohmann::json::object()};
  // A present args is kept whatever its JSON kind; only its absence gives the empty object.
  if (auto args = message.find("args"); args != message.end()) out.args = std::move(*args);
  return out;
}

std::string reply_envelope(bool ok, std::string_view json) {
  // The json is spliced in unchecked, so the caller must pass one complete JSON value.
  std::string out = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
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

// Decodes one UTF-8 sequence at `i`; returns its code point and advances `i`,
// or returns U+FFFD and skips one byte when the sequence is malformed.
uint32_t next_code_point(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  // The length comes from the lead byte; a continuation byte (10xxxxxx) or any byte from 0xF8 up
  // gives 0.
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // E.g. C3 A9: 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  uint32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char c = byte(i + k);
    if ((c >> 6) != 0x2) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  // Overlong forms, values past U+10FFFF and surrogates count as malformed, so C0 80 becomes two
  // U+FFFD, one for each byte skipped.
  if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string js_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = next_code_point(text, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Escaping <, > and & keeps text like </script> out of the output; U+2028 and U+2029 are
      // line breaks to older JavaScript.
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029: append_escape(out, cp); break;
      default:
        if (cp < 0x20 || cp == 0x7F)
          append_escape(out, cp);
        else
          append_utf8(out, cp);
    }
  }
  out += '"';
  return out;
}

std::string callback_script(uint32_t id, std::string_view json) {
  // The JSON goes over as a string literal, not as code, and nothing runs when window.__QUORVEX__
  // is absent.
  return "window.__QUORVEX__&&window.__QUORVEX__.runCallback(" + std::to_string(id) + "," +
         js_string_literal(json) + ");";
}

std::string render_bridge_script(std::string_view script_template, std::string_view key) {
  static constexpr std::string_view placeholder = "__QUORVEX_INVOKE_KEY__";
  std::string out(script_template);
  // Only the first placeholder is replaced, with the key quoted; a template without it is returned
  // unchanged.
  if (auto at = out.find(placeholder); at != std::string::npos)
    out.replace(at, placeholder.size(), js_string_literal(key));
  return out;
}

std::string not_allowed_text(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace quorvex::shell
