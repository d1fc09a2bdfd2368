// A git remote served over HTTP on loopback: git's own http-backend (CGI)
// behind a small server that demands Basic credentials first. It records the
// user name of every request that presented credentials.
#pragma once

#include <httplib.h>

#include <functional>
#include <mutex>
#include <thread>

#include "git_sandbox.h"

// Each CGI run copies the whole process environment, including the isolated HOME and git
// configuration.
extern char** environ;

namespace quorvex::testing {

// Standard Base64 with '=' padding, used here only to build the expected Basic header. Full 3-byte
// groups become four characters. With two bytes left, "ab" packs 0x616200 into n and yields
// "YWI="; with one byte left, the output ends in "==".
inline std::string base64(const std::string& in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The test i + 2 < size stops before a partial group; the tail is handled below.
  for (; i + 2 < in.size(); i += 3) {
    unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int k = 3; k >= 0; --k) out += table[(n >> (6 * k)) & 63];
  }
  if (size_t rest = in.size() - i; rest > 0) {
    unsigned n = (unsigned char)in[i] << 16 | (rest == 2 ? (unsigned char)in[i + 1] << 8 : 0);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += rest == 2 ? table[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

class HttpGitServer {
 public:
  // Serves the repositories under `root` to the one user given.
  HttpGitServer(fs::path root, std::string user, std::string password)
      : root_(std::move(root)), expected_("Basic " + base64(user + ":" + password)), user_(std::move(user)) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      serve(request, response);
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    // Binding in the constructor fixes port_ before any url() or base() call.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections queue until the loop runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~HttpGitServer() {
    // stop makes listen_after_bind return, so the join does not hang.
    server_.stop();
    thread_.join();
  }

  // The URL of a repository, on the host name "localhost".
  std::string url(const std::string& repo) const {
    return "http://localhost:" + std::to_string(port_) + "/" + repo;
  }
  std::string base() const { return "http://localhost:" + std::to_string(port_); }

  // Runs before the backend answers the push's first request.
  void before_push(std::function<void()> hook) { before_push_ = std::move(hook); }
  // Runs before the backend answers the fetch's first request.
  void before_fetch(std::function<void()> hook) { before_fetch_ = std::move(hook); }

  // "ok" for each accepted request with credentials, "refused" for each bad one.
  std::vector<std::string> attempts() {
    // Copied under the lock because serve appends from the server's threads.
    std::lock_guard lock(mutex_);
    return attempts_;
  }

 private:
  void serve(const httplib::Request& request, httplib::Response& response) {
    const std::string auth = request.get_header_value("Authorization");
    // Requests without an Authorization header are not recorded, so the anonymous probe that draws
    // the first 401 does not count as refused.
    if (!auth.empty()) {
      std::lock_guard lock(mutex_);
      attempts_.push_back(auth == expected_ ? "ok" : "refused");
    }
    // Anything but the exact expected header, whether absent or wrong, gets 401 with a Basic
    // challenge.
    if (auth != expected_) {
      response.status = 401;
      response.set_header("WWW-Authenticate", "Basic realm=\"notes\"");
      response.set_content("unauthorised", "text/plain");
      return;
    }
    if (request.has_param("service") && request.get_param_value("service") == "git-receive-pack" &&
        before_push_) {
      // Moved out and cleared before it runs, so each registered hook fires only once.
      auto hook = std::move(before_push_);
      before_push_ = nullptr;
      hook();
    }
    if (request.has_param("service") && request.get_param_value("service") == "git-upload-pack" &&
        before_fetch_) {
      auto hook = std::move(before_fetch_);
      before_fetch_ = nullptr;
      hook();
    }

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    const std::string target = request.target;
    const size_t question = target.find('?');
    env.push_back("GIT_PROJECT_ROOT=" + root_.string());
    env.push_back("GIT_HTTP_EXPORT_ALL=1");
    env.push_back("PATH_INFO=" + request.path);
    // QUERY_STRING is everything after the first '?'. For
    // "/origin.git/info/refs?service=git-upload-pack" it is "service=git-upload-pack"; with no '?'
    // it is empty.
    env.push_back("QUERY_STRING=" + (question == std::string::npos ? "" : target.substr(question + 1)));
    env.push_back("REQUEST_METHOD=" + request.method);
    env.push_back("CONTENT_TYPE=" + request.get_header_value("Content-Type"));
    env.push_back("CONTENT_LENGTH=" + std::to_string(request.body.size()));
    env.push_back("REMOTE_USER=" + user_);
    env.push_back("REMOTE_ADDR=127.0.0.1");
    // httplib has already undone any Content-Encoding of the body.
    if (request.has_header("Git-Protocol"))
      env.push_back("GIT_PROTOCOL=" + request.get_header_value("Git-Protocol"));

    // The request body is the backend's standard input.
    git::ProcessRun cgi{{"/usr/lib/git-core/git-http-backend"}, request.body, env};
    auto ran = git::run_process(cgi);
    // If the backend cannot start, the client gets 500 with no body.
    if (!ran) {
      response.status = 500;
      return;
    }
    std::string& out = ran->out;
    // CGI output is header lines, a blank line, then the body. A CRLF separator is tried first,
    // then bare LF.
    size_t split = out.find("\r\n\r\n");
    size_t skip = 4;
    if (split == std::string::npos) {
      split = out.find("\n\n");
      skip = 2;
    }
    // With no blank line, head is the whole output and the body is empty.
    std::string head = out.substr(0, split);
    std::string body = split == std::string::npos ? "" : out.substr(split + skip);
    std::string content_type = "application/octet-stream";
    // The status is 200 unless a Status header overrides it. For example, "Status: 404 Not Found"
    // gives 404 because stoi stops at the space.
    response.status = 200;
    for (const std::string& raw : lines_of(head)) {
      std::string line = raw.ends_with('\r') ? raw.substr(0, raw.size() - 1) : raw;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
      if (name == "Status") {
        response.status = std::stoi(value);
      } else if (name == "Content-Type") {
        // Content-Type is passed through set_content rather than set_header, so it is attached
        // with the body.
        content_type = value;
      } else {
        response.set_header(name, value);
      }
    }
    response.set_content(body, content_type);
  }

  fs::path root_;
  std::string expected_;
  std::string user_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::function<void()> before_push_;
  std::function<void()> before_fetch_;
  std::mutex mutex_;
  std::vector<std::string> attempts_;
};

}  // namespace quorvex::testing
