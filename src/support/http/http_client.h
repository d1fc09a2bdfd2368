// One HTTP exchange over libcurl with the client defaults every command
// uses: a fresh handle per request, no time-outs, TLS verified against the
// embedded trust roots only. The response body is handed to the caller chunk
// by chunk as it arrives; the caller may stop the transfer at the head or at
// any chunk. Blocking; call from a worker.
//
// Redirects are followed here, not by libcurl: only 301, 302, 303, 307 and
// 308 with a usable Location, at most kMaxRedirects of them; any other 3xx
// is the answer. 303 turns any method but GET into a GET without body, 301
// and 302 turn a POST into one; 307 and 308 keep both. Credentials (the
// Authorization, Cookie and Proxy-Authorization headers and those the request
// names) go only to the origin the request was made for: once a redirect
// leaves it they are no longer sent, whatever comes after.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.h"
#include "support/http/http_error.h"

namespace quorvex::http {

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  // Sent in this order. A value with a control character other than tab
  // fails the request as a builder error before anything is sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Further headers that carry a secret (an API key), by name in any case.
  std::vector<std::string> credential_headers;
  // A body that is itself a secret (a device code): a redirect to another
  // origin that would send it again ends as a redirect error instead.
  bool secret_body = false;
  // Asked whenever the transfer has been waiting a while with nothing
  // arriving (at most kAbandonCheckMs apart); true ends it at once as
  // TransferEnd::Abandoned. A silent server then holds no thread for longer.
  std::function<bool()> abandon;
};

inline constexpr long kAbandonCheckMs = 100;
inline constexpr int kMaxRedirects = 10;

struct ResponseHead {
  long status = 0;
  std::string url;  // the URL that answered, after redirects
};

// Called once with the final response head; false stops before any body.
using HeadHandler = std::function<bool(const ResponseHead&)>;
// Called with each body chunk in order; false stops the transfer.
using ChunkHandler = std::function<bool(std::string_view chunk)>;

enum class TransferEnd {
  Complete,   // the body ended
  Stopped,    // a handler returned false
  Abandoned,  // the request's abandon check said so while waiting
};

// Failures before the head are builder, request or redirect errors (see
// http_error.h); a failure while the body streams is a body error.
Result<TransferEnd> send_streaming(const HttpRequest& request, const HeadHandler& on_head,
                                   const ChunkHandler& on_chunk);

// The URL as the client will request it, or a builder error when it is not
// an absolute http or https URL.
Result<std::string> normalize_url(const std::string& url);

}  // namespace quorvex::http
