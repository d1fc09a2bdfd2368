// The conventions shared by the three GitHub requests: the Accept and
// User-Agent headers, a fresh client per call, the status rule (400 to 599
// fails without reading the body) and the reading of a JSON reply object.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "support/http/http_client.h"

namespace quorvex::auth {

inline constexpr std::string_view kUserAgent = "quorvex (Markdown notes synchronised with GitHub)";

// A request carrying Accept and User-Agent, in that order.
http::HttpRequest github_request(std::string method, std::string url);

// The largest reply read. GitHub's device-code, token and user replies are
// a few hundred bytes to a few kilobytes; a longer one is no such reply and
// fails as undecodable once this much has come, without reading the rest.
inline constexpr size_t kMaxReplyBytes = 64 * 1024;

// Sends the request and returns the whole body of any status below 400. Every
// failure here and in ReplyObject is an Http error with the client's text.
Result<std::string> github_exchange(const http::HttpRequest& request);

// A GitHub reply read as one JSON object by the shared rules: unknown keys
// are skipped, a repeated key fails, null reads as absent, numbers must be
// plain whole numbers that fit 64 bits. Every failure is the decode error.
class ReplyObject {
 public:
  static Result<ReplyObject> parse(std::string_view body);

  Result<std::optional<std::string>> optional_text(const char* key) const;
  Result<std::string> text(const char* key) const;
  Result<std::optional<uint64_t>> optional_u64(const char* key) const;
  Result<uint64_t> u64(const char* key) const;

 private:
  explicit ReplyObject(nlohmann::json object) : object_(std::move(object)) {}
  nlohmann::json object_;
};

}  // namespace quorvex::auth
