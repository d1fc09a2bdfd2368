// The HTTP client's failures and their descriptions, the texts that reach
// the page after "http: " (sign-in) or inside an AI error event.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::http {

// The standard reason phrase of a status, or "<unknown status code>".
std::string_view reason_phrase(long status);

class HttpError {
 public:
  enum class Kind { Builder, Request, Redirect, Status, Body, Decode };

  static HttpError builder() { return {Kind::Builder, 0, {}}; }
  static HttpError request(std::string url) { return {Kind::Request, 0, std::move(url)}; }
  static HttpError redirect(std::string url) { return {Kind::Redirect, 0, std::move(url)}; }
  static HttpError status(long code, std::string url) { return {Kind::Status, code, std::move(url)}; }
  static HttpError body() { return {Kind::Body, 0, {}}; }
  static HttpError decode() { return {Kind::Decode, 0, {}}; }

  Kind kind() const { return kind_; }
  // e.g. "HTTP status client error (401 Unauthorized) for url (https://api.github.com/user)"
  std::string text() const;

 private:
  HttpError(Kind kind, long status, std::string url) : kind_(kind), status_(status), url_(std::move(url)) {}
  Kind kind_;
  long status_;
  std::string url_;
};

}  // namespace quorvex::http
