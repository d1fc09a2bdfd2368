// AppError: the one error type of the commands. Its text is the whole
// interface to the page, so every text here is user-visible.
#pragma once

#include <string>

#include "foundation/result.h"

namespace quorvex {

class AppError {
 public:
  enum class Kind { Io, Git, Http, Auth, InvalidPath, Message };

  // Io from an operating-system error number: "{strerror} (os error {n})".
  static AppError io_errno(int error_number);
  // Io made inside our own I/O layer, e.g. "stream did not contain valid UTF-8".
  static AppError io(std::string text);
  // Git from the library's message, class and code numbers.
  static AppError git(std::string message, int klass, int code);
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
  AppError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::string payload_;
};

template <class T>
using Result = Expected<T, AppError>;

// The "{message}; class=..; code=.." payload of a git error.
std::string git_error_payload(const std::string& message, int klass, int code);

}  // namespace quorvex
