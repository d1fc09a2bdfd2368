// A fake GitHub on loopback: each path answers with the status and body the
// test sets, and every request is recorded as it arrived.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "foundation/settings.h"
#include "http/raw_server.h"

namespace quorvex::testing {

// Replies are looked up by the exact request target, and an unknown target gets 404 with "{}". The
// mutex guards replies_, because the handler runs on server threads while the test calls on().
class FakeGithub {
 public:
  struct Reply {
    int status = 200;
    std::string reason = "OK";
    std::string body;
    std::string location;  // for redirects
  };

  FakeGithub()
      : server_([this](RawConnection& conn, const RawRequest& request) {
          // The reply is copied under the lock and written after it is released, so a slow client
          // never holds up on().
          Reply reply;
          {
            std::lock_guard lock(mutex_);
            auto it = replies_.find(request.target);
            if (it == replies_.end()) {
              reply = {404, "Not Found", "{}", ""};
            } else {
              reply = it->second;
            }
          }
          // A non-empty location turns the reply into a bare redirect with an empty body and
          // Connection: close, and the body field is ignored.
          if (!reply.location.empty()) {
            conn.write("HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\nLocation: " +
                       reply.location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          } else {
            conn.respond(reply.status, reply.reason, reply.body);
          }
        }) {}

  void on(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  void on(const std::string& path, std::string body) { on(path, Reply{200, "OK", std::move(body), ""}); }

  // Both hosts are this one server, so calls to either GitHub host land here.
  GithubHosts hosts() const { return {server_.base(), server_.base()}; }
  std::string url(const std::string& path) const { return server_.url(path); }
  std::vector<RawRequest> requests() const { return server_.requests(); }
  size_t connections() const { return server_.connections(); }

 private:
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  // Declared last, so it is constructed after the mutex and map its handler uses and destroyed
  // before them.
  RawServer server_;
};

// The names of the headers in the order sent, lower-cased.
inline std::vector<std::string> header_names(const RawRequest& request) {
  std::vector<std::string> names;
  // Keeps duplicates and the order of request.headers, so tests can compare positions.
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(tolower(c));
    names.push_back(lower);
  }
  return names;
}

}  // namespace quorvex::testing
