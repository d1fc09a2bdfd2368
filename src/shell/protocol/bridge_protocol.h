// The bridge protocol between the injected page script and the shell, free of
// GTK so it can be tested alone. The page posts one JSON text per invocation,
// {"key", "cmd", "args"}; the shell replies with one envelope text,
// {"ok": bool, "value": <json>}, that the page script resolves or rejects
// with. Messages towards the page (channel messages, events) are scripts
// that call into the bridge's callback table.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace quorvex::shell {

// The name under which the page reaches the shell's message handler.
inline constexpr std::string_view kMessageHandlerName = "quorvex";
// The origin of our page: the private scheme serves nothing else.
inline constexpr std::string_view kPageScheme = "quorvex";
inline constexpr std::string_view kPageOrigin = "quorvex://localhost";

struct PageInvocation {
  std::string command;
  nlohmann::json args;
};

// Parses one message from the page and checks its key. A message without the
// right key, or one that is not our protocol at all, is dropped: the error's
// text says why, for standard error; it is never answered.
Result<PageInvocation> parse_page_message(std::string_view text, std::string_view key);

// The reply text for an invocation; `json` is a complete JSON value.
std::string reply_envelope(bool ok, std::string_view json);

// A JavaScript string literal (double quotes) that evaluates to `text`.
// Safe inside a script and inside an HTML <script> element: quotes,
// backslashes, control characters, line and paragraph separators and the
// characters <, >, & are escaped; malformed UTF-8 becomes U+FFFD.
std::string js_string_literal(std::string_view text);

// The script that hands one JSON message to the page's callback `id`.
std::string callback_script(uint32_t id, std::string_view json);

// The bridge script with the invoke key filled in at its placeholder.
std::string render_bridge_script(std::string_view script_template, std::string_view key);

// "Command {} not allowed by ACL"
std::string not_allowed_text(std::string_view key);

}  // namespace quorvex::shell
