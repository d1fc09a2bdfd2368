/*
 * Builds GitHub requests with the shared headers and sends them through the streaming client,
 * which stops at an error status or an oversized body. The reply is then read as one JSON object
 * with strict getters. The order of calls is github_exchange, then ReplyObject::parse on its body,
 * then the getters. text and u64 are optional_text and optional_u64 with an absent value turned
 * into the decode error.
 */
#include "commands/auth/github_request.h"

namespace quorvex::auth {

using nlohmann::json;

http::HttpRequest github_request(std::string method, std::string url) {
  http::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = {{"Accept", "application/json"}, {"User-Agent", std::string(kUserAgent)}};
  return request;
}

Result<std::string> github_exchange(const http::HttpRequest& request) {
  std::optional<AppError> status_error;
  bool head_seen = false;
  std::string body;
  bool too_long = false;
  auto sent = http::send_streaming(
      request,
      [&](const http::ResponseHead& head) {
        head_seen = true;
        // Returning false stops the transfer before any body byte is read; the status error is
        // kept so it is reported instead of the aborted send.
        if (head.status >= 400 && head.status <= 599) {
          status_error = http::status_error(head.status, head.url);
          return false;
        }
        return true;
      },
      [&](std::string_view chunk) {
        // Written as a subtraction so it cannot overflow, since the body never grows past the
        // limit. For example, with 65000 bytes held, a 600-byte chunk exceeds the 536 left and
        // stops the read.
        if (chunk.size() > kMaxReplyBytes - body.size()) {
          too_long = true;
          return false;
        }
        body.append(chunk);
        return true;
      });
  // Both stops make the send fail, so they are checked before sent.ok() to report their own cause.
  if (status_error) return fail(std::move(*status_error));
  if (too_long) return fail(http::decode_error());
  if (!sent.ok()) {
    // A reply cut off mid-body (the only failure after the head) cannot be
    // decoded.
    if (head_seen) return fail(http::decode_error());
    return fail(std::move(sent).error());
  }
  return body;
}

Result<ReplyObject> ReplyObject::parse(std::string_view body) {
  // The reader would skip a byte-order mark; JSON text has none.
  if (body.starts_with("\xEF\xBB\xBF")) return fail(http::decode_error());
  bool repeated = false;
  std::vector<std::string> seen;
  // Depth 1 is the reply object itself; nested values of skipped keys are
  // not looked into.
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    // Only keys of the top-level object are recorded, so equal keys in separate nested objects do
    // not count as repeats.
    if (event == json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      for (const auto& earlier : seen)
        if (earlier == key) repeated = true;
      seen.push_back(key);
    }
    return true;
  };
  // With exceptions off, a syntax error yields a discarded value instead of throwing.
  json object = json::parse(body.begin(), body.end(), watch, false);
  if (object.is_discarded() || !object.is_object() || repeated) return fail(http::decode_error());
  return ReplyObject(std::move(object));
}

Result<std::optional<std::string>> ReplyObject::optional_text(const char* key) const {
  auto it = object_.find(key);
  // A missing key and a null value both read as absent.
  if (it == object_.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(http::decode_error());
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> ReplyObject::text(const char* key) const {
  auto value = optional_text(key);
  if (!value.ok()) return fail(std::move(value).error());
  if (!value->has_value()) return fail(http::decode_error());
  return std::move(**value);
}

Result<std::optional<uint64_t>> ReplyObject::optional_u64(const char* key) const {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return std::optional<uint64_t>();
  // "5.0", "5e0" and "-5" are not plain whole numbers; nor is 2^64, which
  // the reader can only hold as a float.
  if (!it->is_number_unsigned()) return fail(http::decode_error());
  return std::optional<uint64_t>(it->get<uint64_t>());
}

Result<uint64_t> ReplyObject::u64(const char* key) const {
  auto value = optional_u64(key);
  if (!value.ok()) return fail(std::move(value).error());
  if (!value->has_value()) return fail(http::decode_error());
  return **value;
}

}  // namespace quorvex::auth
