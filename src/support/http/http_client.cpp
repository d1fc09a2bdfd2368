#include "support/http/http_client.h"

#include <strings.h>

#include <climits>
#include <mutex>

#include "support/http/curl_handles.h"
#include "support/http/trust_roots.h"

namespace quorvex::http {
namespace {

// libcurl has no "never" for the connect phase (0 means its own default of
// five minutes), so the longest wait it accepts stands in for none.
constexpr long kNoConnectTimeoutMs = LONG_MAX;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What a header value may carry: visible bytes, space, tab and non-ASCII.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

struct Transfer {
  CURL* curl = nullptr;
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  bool head_delivered = false;
  bool stopped = false;
  bool location_seen = false;  // in the head being read
  std::string location;        // of the head being read
  // A redirect to follow: its status and its target, resolved.
  std::optional<std::pair<long, std::string>> redirect;

  // Delivers the head once; false when the caller stops here.
  bool deliver_head() {
    if (head_delivered) return !stopped;
    head_delivered = true;
    ResponseHead head;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    char* url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
    if (url != nullptr) head.url = url;
    if (!(*on_head)(head)) stopped = true;
    return !stopped;
  }
};

// A URL's "scheme|host|port|" (the port spelled out even when default).
// The scheme counts: a credential never goes from https to plain http.
std::optional<std::string> origin_of(const char* url) {
  CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return std::nullopt;
  std::string origin;
  for (auto part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* raw = nullptr;
    if (curl_url_get(parsed.get(), part, &raw, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
    CurlText text(raw);
    origin += text.get();
    origin += '|';
  }
  return origin;
}

// The redirect target, or none when the Location cannot be read as a URL
// (the redirect is then the answer).
std::optional<std::string> resolve_location(const char* base, const std::string& location) {
  CurlUrl parsed(curl_url());
  if (base == nullptr || !parsed || curl_url_set(parsed.get(), CURLUPART_URL, base, 0) != CURLUE_OK ||
      curl_url_set(parsed.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK) return std::nullopt;
  CurlText text(raw);
  return std::string(text.get());
}

bool followed_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  std::string_view line(data, length);
  if (line.rfind("HTTP/", 0) == 0) {
    transfer->location_seen = false;
    return length;
  }
  if (line != "\r\n" && line != "\n") {
    if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
      transfer->location_seen = true;
      std::string_view value = line.substr(9);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
      transfer->location = value;
    }
    return length;
  }
  // The end of one response head. Interim heads are skipped; a redirect
  // ends this transfer before its body, to be followed by the caller.
  long status = 0;
  curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return length;
  if (followed_status(status) && transfer->location_seen) {
    char* from = nullptr;
    curl_easy_getinfo(transfer->curl, CURLINFO_EFFECTIVE_URL, &from);
    if (auto target = resolve_location(from, transfer->location)) {
      transfer->redirect.emplace(status, std::move(*target));
      return 0;
    }
  }
  return transfer->deliver_head() ? length : 0;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  if (!transfer->deliver_head()) return 0;
  if (length == 0) return 0;
  if (!(*transfer->on_chunk)(std::string_view(data, length))) {
    transfer->stopped = true;
    return 0;
  }
  return length;
}

// Both name the URL that failed: after a redirect, the one redirected to.
AppError error_before_head(CURLcode code, CURL* curl, const std::string& request_url) {
  char* url = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
  const std::string failed = url != nullptr ? url : request_url;
  if (code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL) return redirect_error(failed);
  return request_error(failed);
}

// curl_easy_perform, or with an abandon check the same transfer driven
// through a multi handle, so that a wait can be given up between polls.
CURLcode perform(CURL* h, const std::function<bool()>& abandon, bool& abandoned) {
  if (!abandon) return curl_easy_perform(h);
  CurlMulti multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      break;
    }
    int ready = 0;
    if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(kAbandonCheckMs), &ready) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (ready == 0 && abandon()) {
      abandoned = true;
      break;
    }
  }
  curl_multi_remove_handle(multi.get(), h);
  return result;
}

}  // namespace

Result<std::string> normalize_url(const std::string& url) {
  CurlUrl parsed(curl_url());
  if (!parsed) return fail(builder_error());
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return fail(builder_error());
  char* scheme_raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme_raw, 0) != CURLUE_OK) return fail(builder_error());
  CurlText scheme(scheme_raw);
  std::string_view scheme_text(scheme.get());
  if (scheme_text != "http" && scheme_text != "https") return fail(builder_error());
  char* full_raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &full_raw, 0) != CURLUE_OK) return fail(builder_error());
  CurlText full(full_raw);
  return std::string(full.get());
}

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// One hop of an exchange: what it asks for, after the redirects so far.
struct Hop {
  std::string url;
  std::string method;
  const std::string* body = nullptr;  // none: no body
  bool body_content_type = true;      // the request's Content-Type still applies
  bool credentials = true;            // still at the request's own origin
};

bool is_credential(const HttpRequest& request, std::string_view name) {
  for (std::string_view always : {"Authorization", "Cookie", "Proxy-Authorization"})
    if (same_name(name, always)) return true;
  for (const auto& named : request.credential_headers)
    if (same_name(name, named)) return true;
  return false;
}

// The outcome of one hop: an answer (the transfer's end or its failure), or
// a redirect to follow.
struct HopEnd {
  std::optional<Result<TransferEnd>> answer;
  std::optional<std::pair<long, std::string>> redirect;
};

HopEnd send_hop(const HttpRequest& request, const Hop& hop, const HeadHandler& on_head,
                const ChunkHandler& on_chunk) {
  auto answered = [](Result<TransferEnd> end) { return HopEnd{std::move(end), std::nullopt}; };
  CurlSlist headers;
  for (const auto& [name, value] : request.headers) {
    if (!hop.credentials && is_credential(request, name)) continue;
    if (!hop.body_content_type && same_name(name, "Content-Type")) continue;
    // "Name;" is libcurl's spelling of a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return answered(fail(builder_error()));
    headers.release();
    headers.reset(grown);
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
  if (grown == nullptr) return answered(fail(builder_error()));
  headers.release();
  headers.reset(grown);

  CurlEasy curl(curl_easy_init());
  if (!curl) return answered(fail(builder_error()));
  CURL* h = curl.get();

  std::string_view roots = embedded_trust_roots();
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};

  Transfer transfer;
  transfer.curl = h;
  transfer.on_head = &on_head;
  transfer.on_chunk = &on_chunk;

  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kNoConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (hop.method == "POST") {
    // libcurl reads the body from the request during perform, no copy.
    const char* body = hop.body ? hop.body->data() : "";
    size_t body_size = hop.body ? hop.body->size() : 0;
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_size));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
  } else if (hop.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }

  bool abandoned = false;
  CURLcode code = perform(h, request.abandon, abandoned);
  if (abandoned) return answered(TransferEnd::Abandoned);
  if (transfer.redirect) return HopEnd{std::nullopt, std::move(transfer.redirect)};
  if (transfer.stopped) return answered(TransferEnd::Stopped);
  if (code == CURLE_OK) {
    // A head with no body never reached the write callback.
    if (!transfer.deliver_head()) return answered(TransferEnd::Stopped);
    return answered(TransferEnd::Complete);
  }
  if (transfer.head_delivered) return answered(fail(body_error()));
  return answered(fail(error_before_head(code, h, hop.url)));
}

}  // namespace

Result<TransferEnd> send_streaming(const HttpRequest& request, const HeadHandler& on_head,
                                   const ChunkHandler& on_chunk) {
  auto url = normalize_url(request.url);
  if (!url.ok()) return fail(std::move(url).error());
  for (const auto& [name, value] : request.headers)
    if (!valid_header_name(name) || !valid_header_value(value)) return fail(builder_error());
  init_curl_once();

  const auto origin = origin_of(url->c_str());
  Hop hop{*url, request.method, request.body ? &*request.body : nullptr};
  for (int followed = 0;; ++followed) {
    HopEnd end = send_hop(request, hop, on_head, on_chunk);
    if (end.answer) return std::move(*end.answer);
    auto [status, target] = std::move(*end.redirect);
    if (followed == kMaxRedirects) return fail(redirect_error(hop.url));
    auto next = normalize_url(target);
    if (!next.ok()) return fail(redirect_error(target));
    // 301, 302 and 303 never carry the body on; 307 and 308 send it again.
    if (status == 301 || status == 302 || status == 303) {
      if (status == 303 ? hop.method != "GET" && hop.method != "HEAD" : hop.method == "POST")
        hop.method = "GET";
      hop.body = nullptr;
      hop.body_content_type = false;
    }
    auto there = origin_of(next->c_str());
    if (!origin || !there || *there != *origin) {
      hop.credentials = false;
      if (request.secret_body && hop.body != nullptr) return fail(redirect_error(*next));
    }
    hop.url = std::move(*next);
  }
}

}  // namespace quorvex::http
