// RAII owners for the libcurl handles the HTTP client uses.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace quorvex::http {

// Each deleter hands its pointer to the libcurl release call that matches its handle type, so the
// std::unique_ptr aliases below free correctly; an empty unique_ptr never calls its deleter, so
// null never reaches libcurl.
struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// For text that libcurl allocates and returns, such as curl_url_get output, which must go back
// through curl_free rather than free or delete.
struct CurlFreeDeleter {
  void operator()(char* text) const { curl_free(text); }
};

struct CurlMultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlText = std::unique_ptr<char, CurlFreeDeleter>;

}  // namespace quorvex::http
