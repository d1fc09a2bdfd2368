// libcurl (and the twenty-odd libraries behind it) is loaded only when a
// command first makes an HTTP request: the application's window and the
// notes and git commands come up without it. Each function the HTTP client
// calls is defined here and forwards to the real one, looked up once. Linked
// with --as-needed, so libcurl is not loaded at start-up as long as every
// libcurl function in use is listed here; one that is not brings the library
// back at start-up, which tests/lazy catches.
// The real declarations, without the macros that type-check their options.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <errno.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

void* library() {
  static void* handle = [] {
    void* h = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      std::fprintf(stderr, "%s: cannot load libcurl: %s\n", program_invocation_short_name, ::dlerror());
      std::abort();
    }
    return h;
  }();
  return handle;
}

template <class F>
F real(const char* name) {
  void* found = ::dlsym(library(), name);
  if (found == nullptr) {
    std::fprintf(stderr, "%s: libcurl lacks %s\n", program_invocation_short_name, name);
    std::abort();
  }
  return reinterpret_cast<F>(found);
}

// The option forms libcurl takes after the option (long, curl_off_t, a
// pointer) all travel in one 64-bit integer register on the platforms this
// builds for, so one pointer-sized argument forwards each of them.
static_assert(sizeof(long) == sizeof(void*) && sizeof(curl_off_t) == sizeof(void*));

}  // namespace

#define QUORVEX_FORWARD(ret, name, params, args)            \
  extern "C" ret name params {                              \
    static const auto forward = real<ret(*) params>(#name); \
    return forward args;                                    \
  }

QUORVEX_FORWARD(CURLcode, curl_global_init, (long flags), (flags))
QUORVEX_FORWARD(CURL*, curl_easy_init, (void), ())
QUORVEX_FORWARD(CURLcode, curl_easy_perform, (CURL * handle), (handle))
QUORVEX_FORWARD(void, curl_easy_cleanup, (CURL * handle), (handle))
QUORVEX_FORWARD(curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text))
QUORVEX_FORWARD(void, curl_slist_free_all, (curl_slist * list), (list))
QUORVEX_FORWARD(CURLU*, curl_url, (void), ())
QUORVEX_FORWARD(void, curl_url_cleanup, (CURLU * url), (url))
QUORVEX_FORWARD(CURLUcode, curl_url_get, (CURLU * url, CURLUPart part, char** out, unsigned int flags),
                (url, part, out, flags))
QUORVEX_FORWARD(CURLUcode, curl_url_set,
                (CURLU * url, CURLUPart part, const char* content, unsigned int flags),
                (url, part, content, flags))
QUORVEX_FORWARD(void, curl_free, (void* text), (text))
QUORVEX_FORWARD(CURLM*, curl_multi_init, (void), ())
QUORVEX_FORWARD(CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))
QUORVEX_FORWARD(CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* easy), (multi, easy))
QUORVEX_FORWARD(CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* easy), (multi, easy))
QUORVEX_FORWARD(CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running))
QUORVEX_FORWARD(CURLMcode, curl_multi_poll,
                (CURLM * multi, struct curl_waitfd* extra, unsigned int count, int timeout_ms, int* ready),
                (multi, extra, count, timeout_ms, ready))
QUORVEX_FORWARD(CURLMsg*, curl_multi_info_read, (CURLM * multi, int* queued), (multi, queued))

// libcurl's own definitions take their enum before the "..." in the same way;
// the enums are int-sized, so va_start is sound here.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  static const auto forward = real<CURLcode (*)(CURL*, CURLoption, ...)>("curl_easy_setopt");
  va_list rest;
  va_start(rest, option);
  void* value = va_arg(rest, void*);
  va_end(rest);
  return forward(handle, option, value);
}

extern "C" CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  static const auto forward = real<CURLcode (*)(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
  va_list rest;
  va_start(rest, info);
  void* out = va_arg(rest, void*);
  va_end(rest);
  return forward(handle, info, out);
}
