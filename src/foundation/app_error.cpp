/*
 * Builds AppError values, each tagged with one kind and carrying a payload, and renders the
 * display text by putting the kind's label before the payload.
 */
#include "foundation/app_error.h"

#include <cstring>

namespace quorvex {
AppError AppError::io_errno(int error_number) {
  return AppError(Kind::Io, std::string(std::strerror(error_number)) + " (os error " +
                                std::to_string(error_number) + ")");
}
AppError AppError::io(std::string text) {
  return AppError(Kind::Io, std::move(text));
}
AppError AppError::git(std::string payload) {
  return AppError(Kind::Git, std::move(payload));
}
AppError AppError::http(std::string text) {
  return AppError(Kind::Http, std::move(text));
}
AppError AppError::auth(std::string text) {
  return AppError(Kind::Auth, std::move(text));
}
AppError AppError::invalid_path(std::string text) {
  return AppError(Kind::InvalidPath, std::move(text));
}
AppError AppError::message(std::string text) {
  return AppError(Kind::Message, std::move(text));
}

std::string AppError::text() const {
  switch (kind_) {
    case Kind::Io: return "io: " + payload_;
    case Kind::Git: return "git: " + payload_;
    case Kind::Http: return "http: " + payload_;
    case Kind::Auth: return "auth: " + payload_;
    case Kind::InvalidPath: return "invalid path: " + payload_;
    // Message is the only kind shown bare, with no prefix; the return after the switch gives the
    // payload alone for any value outside the listed kinds.
    case Kind::Message: return payload_;
  }
  return payload_;
}

}  // namespace quorvex
