/*
 * Turns a libgit2 error's class and code into readable names and appends them to the message as ";
 * class=…; code=…" suffixes. Two switches map the library's constants to fixed names, and each
 * returns an empty view for anything it does not list. git_error_payload adds a suffix only when
 * its lookup gave a name, so the payload never carries a suffix with an empty name. The names are
 * string literals, so the returned views stay valid after the functions return.
 */
#include "commands/git/error_names.h"

#include <git2.h>

#include <string_view>

namespace quorvex::git {
namespace {

// The empty view returned for an unlisted class is what git_error_payload checks to leave the
// class suffix out.
std::string_view class_name(int klass) {
  switch (klass) {
    case GIT_ERROR_NOMEMORY: return "NoMemory";
    case GIT_ERROR_OS: return "Os";
    case GIT_ERROR_INVALID: return "Invalid";
    case GIT_ERROR_REFERENCE: return "Reference";
    case GIT_ERROR_ZLIB: return "Zlib";
    case GIT_ERROR_REPOSITORY: return "Repository";
    case GIT_ERROR_CONFIG: return "Config";
    case GIT_ERROR_REGEX: return "Regex";
    case GIT_ERROR_ODB: return "Odb";
    case GIT_ERROR_INDEX: return "Index";
    case GIT_ERROR_OBJECT: return "Object";
    case GIT_ERROR_NET: return "Net";
    case GIT_ERROR_TAG: return "Tag";
    case GIT_ERROR_TREE: return "Tree";
    case GIT_ERROR_INDEXER: return "Indexer";
    case GIT_ERROR_SSL: return "Ssl";
    case GIT_ERROR_SUBMODULE: return "Submodule";
    case GIT_ERROR_THREAD: return "Thread";
    case GIT_ERROR_STASH: return "Stash";
    case GIT_ERROR_CHECKOUT: return "Checkout";
    case GIT_ERROR_FETCHHEAD: return "FetchHead";
    case GIT_ERROR_MERGE: return "Merge";
    case GIT_ERROR_SSH: return "Ssh";
    case GIT_ERROR_FILTER: return "Filter";
    case GIT_ERROR_REVERT: return "Revert";
    case GIT_ERROR_CALLBACK: return "Callback";
    case GIT_ERROR_CHERRYPICK: return "CherryPick";
    case GIT_ERROR_DESCRIBE: return "Describe";
    case GIT_ERROR_REBASE: return "Rebase";
    case GIT_ERROR_FILESYSTEM: return "Filesystem";
    case GIT_ERROR_PATCH: return "Patch";
    case GIT_ERROR_WORKTREE: return "Worktree";
    // The page has always seen the hash class as "Sha1"; the constant's own
    // spelling (SHA) would change that text.
    case GIT_ERROR_SHA: return "Sha1";
    case GIT_ERROR_HTTP: return "Http";
    default: return {};  // none (0), internal and later classes add nothing
  }
}

// Newer libraries report a timed-out network call with this code; the
// headers we build against do not define it yet.
constexpr int kTimeoutCode = -37;

// Library error codes are negative, so the case for kTimeoutCode matches the raw -37 the library
// returns. Zero and unlisted codes give the empty view and add no code suffix.
std::string_view code_name(int code) {
  switch (code) {
    case GIT_ENOTFOUND: return "NotFound";
    case GIT_EEXISTS: return "Exists";
    case GIT_EAMBIGUOUS: return "Ambiguous";
    case GIT_EBUFS: return "BufSize";
    case GIT_EUSER: return "User";
    case GIT_EBAREREPO: return "BareRepo";
    case GIT_EUNBORNBRANCH: return "UnbornBranch";
    case GIT_EUNMERGED: return "Unmerged";
    case GIT_ENONFASTFORWARD: return "NotFastForward";
    case GIT_EINVALIDSPEC: return "InvalidSpec";
    case GIT_ECONFLICT: return "Conflict";
    case GIT_ELOCKED: return "Locked";
    case GIT_EMODIFIED: return "Modified";
    case GIT_EAUTH: return "Auth";
    case GIT_ECERTIFICATE: return "Certificate";
    case GIT_EAPPLIED: return "Applied";
    case GIT_EPEEL: return "Peel";
    case GIT_EEOF: return "Eof";
    case GIT_EINVALID: return "Invalid";
    case GIT_EUNCOMMITTED: return "Uncommitted";
    case GIT_EDIRECTORY: return "Directory";
    case GIT_EMERGECONFLICT: return "MergeConflict";
    case GIT_EMISMATCH: return "HashsumMismatch";
    case GIT_EINDEXDIRTY: return "IndexDirty";
    case GIT_EAPPLYFAIL: return "ApplyFail";
    case GIT_EOWNER: return "Owner";
    case kTimeoutCode: return "Timeout";
    default: return {};  // the generic error and the internal signals add nothing
  }
}

}  // namespace

// Builds the text in the order message, class, code, and the number in parentheses is the integer
// passed in, printed by std::to_string. For example, message "x" with the Net class and GIT_EAUTH
// gives "x; class=Net (n); code=Auth (m)". With an unnamed class and an unnamed code, the message
// comes back unchanged.
std::string git_error_payload(const std::string& message, int klass, int code) {
  std::string out = message;
  if (auto name = class_name(klass); !name.empty()) {
    out += "; class=";
    out += name;
    out += " (" + std::to_string(klass) + ")";
  }
  if (auto name = code_name(code); !name.empty()) {
    out += "; code=";
    out += name;
    out += " (" + std::to_string(code) + ")";
  }
  return out;
}

}  // namespace quorvex::git
