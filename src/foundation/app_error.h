// AppError: the one error type. A command's error text is the whole
// interface to the page, so every text here is user-visible; Result<T>
// (foundation/result.h) carries it.
#pragma once

#include <string>

namespace quorvex {

class AppError {
 public:
  enum class Kind { Io, Git, Http, Auth, InvalidPath, Message };

  // Io from an operating-system error number: "{strerror} (os error {n})".
  static AppError io_errno(int error_number);
  // Io made inside our own I/O layer, e.g. "stream did not contain valid UTF-8".
  static AppError io(std::string text);
  // Git from its payload: the library's message with its class and code
  // named (git::library_error builds it), or a message of our own.
  static AppError git(std::string payload);
  // Git as libgit2 words an error of its own making: no class (0) and the
  // generic code (-1), neither of which adds a suffix. Any other class or
  // code fails to compile: those need the git family's names.
  struct NoClass {
    consteval NoClass(int klass) { check(klass == 0); }
  };
  struct GenericCode {
    consteval GenericCode(int code) { check(code == -1); }
  };
  static AppError git(std::string message, NoClass, GenericCode) { return git(std::move(message)); }
  static AppError http(std::string text);
  static AppError auth(std::string text);
  static AppError invalid_path(std::string text);
  static AppError message(std::string text);

  Kind kind() const { return kind_; }
  // The payload's own text (the Git payload with its suffixes).
  const std::string& payload() const { return payload_; }
  // The full display text, e.g. "io: No such file or directory (os error 2)".
  std::string text() const;

 private:
  // Not a constant expression when false, so a bad argument stops the build.
  static constexpr void check(bool holds) {
    if (!holds) throw "needs the git family's class and code names";
  }
  AppError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::string payload_;
};

}  // namespace quorvex
