#include "foundation/app_error.h"

#include <array>
#include <cstring>
#include <string_view>

namespace quorvex {
namespace {

constexpr std::array<std::string_view, 35> kClassNames = {
    "",          "NoMemory", "Os",         "Invalid",   "Reference", "Zlib",     "Repository",
    "Config",    "Regex",    "Odb",        "Index",     "Object",    "Net",      "Tag",
    "Tree",      "Indexer",  "Ssl",        "Submodule", "Thread",    "Stash",    "Checkout",
    "FetchHead", "Merge",    "Ssh",        "Filter",    "Revert",    "Callback", "CherryPick",
    "Describe",  "Rebase",   "Filesystem", "Patch",     "Worktree",  "Sha1",     "Http"};

std::string_view code_name(int code) {
  switch (code) {
    case -3: return "NotFound";
    case -4: return "Exists";
    case -5: return "Ambiguous";
    case -6: return "BufSize";
    case -7: return "User";
    case -8: return "BareRepo";
    case -9: return "UnbornBranch";
    case -10: return "Unmerged";
    case -11: return "NotFastForward";
    case -12: return "InvalidSpec";
    case -13: return "Conflict";
    case -14: return "Locked";
    case -15: return "Modified";
    case -16: return "Auth";
    case -17: return "Certificate";
    case -18: return "Applied";
    case -19: return "Peel";
    case -20: return "Eof";
    case -21: return "Invalid";
    case -22: return "Uncommitted";
    case -23: return "Directory";
    case -24: return "MergeConflict";
    case -33: return "HashsumMismatch";
    case -34: return "IndexDirty";
    case -35: return "ApplyFail";
    case -36: return "Owner";
    case -37: return "Timeout";
    default: return {};
  }
}

}  // namespace

std::string git_error_payload(const std::string& message, int klass, int code) {
  std::string out = message;
  if (klass >= 1 && klass <= 34) {
    out += "; class=";
    out += kClassNames[static_cast<size_t>(klass)];
    out += " (" + std::to_string(klass) + ")";
  }
  if (auto name = code_name(code); !name.empty()) {
    out += "; code=";
    out += name;
    out += " (" + std::to_string(code) + ")";
  }
  return out;
}

AppError AppError::io_errno(int error_number) {
  return AppError(Kind::Io, std::string(std::strerror(error_number)) + " (os error " +
                                std::to_string(error_number) + ")");
}
AppError AppError::io(std::string text) {
  return AppError(Kind::Io, std::move(text));
}
AppError AppError::git(std::string message, int klass, int code) {
  return AppError(Kind::Git, git_error_payload(message, klass, code));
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
    case Kind::Message: return payload_;
  }
  return payload_;
}

}  // namespace quorvex
