// A loopback HTTP/1.1 server for tests that need exact control of what goes
// on the wire: it records each request as received (headers in order) and
// lets the test's handler write the answer byte by byte, in chunks, slowly,
// or not at all. One thread per connection, one request per connection. It
// listens on 127.0.0.1 unless told another loopback address (127.0.0.2 is
// another host to the client, on the same machine).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/fs/unique_fd.h"

namespace quorvex::testing {

struct RawRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;

  // First value of a header, names compared without regard to case.
  std::string header(std::string_view name) const {
    for (const auto& [key, value] : headers)
      if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(),
                                                  [](char a, char b) { return tolower(a) == tolower(b); }))
        return value;
    return {};
  }
  bool has_header(std::string_view name) const {
    for (const auto& [key, value] : headers)
      if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(),
                                                  [](char a, char b) { return tolower(a) == tolower(b); }))
        return true;
    return false;
  }
};

class RawConnection {
 public:
  explicit RawConnection(int fd) : fd_(fd) {}
  // False once the peer has gone.
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // A whole answer with a Content-Length.
  bool respond(int status, std::string_view reason, std::string_view body,
               std::string_view content_type = "application/json") {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                       "\r\nContent-Type: " + std::string(content_type) +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return write(head) && write(body);
  }
  bool start_chunked(int status = 200, std::string_view reason = "OK",
                     std::string_view content_type = "text/event-stream") {
    return write("HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\nContent-Type: " +
                 std::string(content_type) + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
  }
  bool chunk(std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return write(size) && write(data) && write("\r\n");
  }
  bool end_chunks() { return write("0\r\n\r\n"); }
  // Reads until the peer closes (used to wait for the client to give up).
  void drain() {
    char buf[4096];
    while (::recv(fd_, buf, sizeof buf, 0) > 0) {
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

class RawServer {
 public:
  using Handler = std::function<void(RawConnection&, const RawRequest&)>;

  // With read_request false the handler runs at once, before anything is
  // read (for peers that do not speak plain HTTP).
  explicit RawServer(Handler handler, bool read_request = true, std::string address = "127.0.0.1")
      : handler_(std::move(handler)), read_first_(read_request), address_(std::move(address)) {
    listen_fd_.reset(::socket(AF_INET, SOCK_STREAM, 0));
    int yes = 1;
    ::setsockopt(listen_fd_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
    addr.sin_port = 0;
    ::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_.get(), 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~RawServer() {
    stopping_ = true;
    // Wakes the acceptor's accept; the socket closes once it has returned.
    ::shutdown(listen_fd_.get(), SHUT_RDWR);
    acceptor_.join();
    listen_fd_.reset();
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.join();
  }

  int port() const { return port_; }
  std::string base() const { return "http://" + address_ + ":" + std::to_string(port_); }
  std::string url(std::string_view path) const { return base() + std::string(path); }

  std::vector<RawRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  size_t connections() const { return accepted_; }

  // Blocks until `n` requests have been received.
  void wait_for_requests(size_t n) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return requests_.size() >= n; });
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept(listen_fd_.get(), nullptr, nullptr);
      if (fd < 0) return;
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      ++accepted_;
      std::lock_guard lock(mutex_);
      open_.insert(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    quorvex::fs::UniqueFd owned(fd);
    RawRequest request;
    if (!read_first_ || read_request(fd, request)) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      changed_.notify_all();
      RawConnection connection(fd);
      handler_(connection, request);
    }
    std::lock_guard lock(mutex_);
    open_.erase(fd);
    owned.reset();
  }

  static bool read_request(int fd, RawRequest& out) {
    std::string data;
    char buf[8192];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
    }
    std::string_view head(data.data(), head_end);
    size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    size_t sp1 = request_line.find(' ');
    size_t sp2 = request_line.find(' ', sp1 + 1);
    out.method = std::string(request_line.substr(0, sp1));
    out.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t content_length = 0;
    while (line_end != std::string_view::npos && line_end < head.size()) {
      size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string_view line =
          head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      out.headers.emplace_back(name, std::string(value));
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(tolower(c));
      if (lower == "content-length") content_length = std::stoul(std::string(value));
    }
    std::string body = data.substr(head_end + 4);
    while (body.size() < content_length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      body.append(buf, static_cast<size_t>(n));
    }
    out.body = std::move(body);
    return true;
  }

  Handler handler_;
  bool read_first_;
  std::string address_;
  quorvex::fs::UniqueFd listen_fd_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> accepted_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::set<int> open_;
  std::vector<std::thread> workers_;
  std::vector<RawRequest> requests_;
};

// A one-shot signal a handler can wait on.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace quorvex::testing
