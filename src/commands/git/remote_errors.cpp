/*
 * Turns failed network steps into what the user sees. A failure whose message says libgit2 has no
 * TLS stream is handed by recover_remote_step to the git program for the same step; any other
 * failure goes through map_remote_error's case-insensitive substring tests. declined_reason and
 * push_declined build the message for a reference the remote refused, from the git program's
 * output.
 */
#include "commands/git/remote_errors.h"

#include <algorithm>
#include <array>

#include "commands/git/git_cli.h"

namespace quorvex::git {
namespace {

// The substrings are plain ASCII, so an ASCII lower-casing finds exactly what
// a full Unicode one would.
std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return text;
}

// True when any needle occurs in text; callers pass lowered text and lowercase needles, so the
// match ignores letter case.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return text.find(needle) != std::string::npos; });
}

}  // namespace

bool lacks_tls_stream(const std::string& message) {
  return ascii_lower(message).find("there is no tls stream available") != std::string::npos;
}

AppError map_remote_error(const GitFailure& failure, std::string_view label) {
  const std::string lowered = ascii_lower(failure.message);
  // Authentication is tested first, so a message that matches both lists gets the authentication
  // text.
  if (contains_any(lowered,
                   {"authentication", "credentials", "permission denied", "could not read username"})) {
    return AppError::message(std::string(label) +
                             "失败：认证未通过。HTTPS 请重新登录 GitHub 或配置 credential helper；SSH 请确认 "
                             "ssh-agent 已加载可用私钥。");
  }
  if (contains_any(lowered, {"contains commits that are not present locally", "non-fast-forward"})) {
    return AppError::message(std::string(label) +
                             "失败：远端分支包含本地尚未同步的提交，请先同步远端后再重试。");
  }
  // Neither list matched: the library failure is passed on as the general error.
  return to_app_error(failure);
}

AppError push_declined(const std::string& ref, const std::string& reason) {
  return AppError::message(std::string(kPushLabel) + "失败：远端拒绝了 " + ref + "（" + reason + "）");
}

// Only the first rejected line is read. For "! [remote rejected] main -> main (hook declined)\n",
// the line runs from the mark to the newline, a trailing carriage return is dropped, and the text
// after the first " (" without the final ")" gives "hook declined"; a line not ending in ")" gives
// nothing.
std::optional<std::string> declined_reason(std::string_view output) {
  constexpr std::string_view kMark = "[remote rejected] ";
  size_t at = output.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  size_t end = output.find('\n', at);
  std::string_view line = output.substr(at, end == std::string_view::npos ? output.npos : end - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t open = line.find(" (");
  if (open == std::string_view::npos || line.back() != ')') return std::nullopt;
  return std::string(line.substr(open + 2, line.size() - open - 3));
}

Result<void> recover_remote_step(git_repository* repo, const GitFailure& failure,
                                 const std::vector<std::string>& cli_arguments, std::string_view label) {
  if (lacks_tls_stream(failure.message)) return run_git_cli(repo, cli_arguments, label);
  return fail(map_remote_error(failure, label));
}

}  // namespace quorvex::git
