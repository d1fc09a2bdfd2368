// The HTTP client's failures and their descriptions, the texts that reach
// the page after "http: " (sign-in) or, as the payload alone, inside an AI
// error event.
#pragma once

#include <string>
#include <string_view>

#include "foundation/app_error.h"

namespace quorvex::http {

// The standard reason phrase of a status, or "<unknown status code>".
std::string_view reason_phrase(long status);

// The client's failures, each an AppError of kind Http whose payload is the
// description, e.g. "HTTP status client error (401 Unauthorized) for url
// (https://api.github.com/user)". A request that cannot be built:
AppError builder_error();
// No response head arrived from `url` (the URL that failed, after redirects).
AppError request_error(const std::string& url);
// A redirect that could not or may not be followed, naming where it led.
AppError redirect_error(const std::string& url);
// A 4xx or 5xx status from `url`.
AppError status_error(long status, const std::string& url);
// The body broke off after the head.
AppError body_error();
// A body that is not the answer the caller can read.
AppError decode_error();

}  // namespace quorvex::http
