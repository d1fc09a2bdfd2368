#include "commands/git/git_cli.h"

#include <string>

#include "commands/git/process.h"
#include "commands/git/remote_errors.h"
#include "support/text/unicode_text.h"
#include "support/text/utf8.h"

namespace quorvex::git {
namespace {

// The program's output as one line of text: lossy UTF-8, Unicode white
// space trimmed at both ends.
std::string detail_of(const std::string& output) {
  return std::string(text::trim_white_space(text::utf8_lossy(output)));
}

}  // namespace

Result<void> run_git_cli(git_repository* repo, const std::vector<std::string>& arguments,
                         std::string_view label) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr)
    return fail(AppError::message(std::string(label) + "失败：当前仓库没有可用工作区。"));

  ProcessRun run;
  run.argv = {"git", "-C", workdir};
  run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
  auto ran = run_process(run);
  if (!ran) return fail(std::move(ran).error());
  if (exited_successfully(ran->wait_status)) return {};

  // A declined push reads as the library's refusal does, in one message.
  if (label == kPushLabel && arguments.size() == 3) {
    if (auto reason = declined_reason(ran->err)) {
      const std::string& refspec = arguments[2];
      return fail(push_declined(refspec.substr(refspec.find(':') + 1), *reason));
    }
  }
  std::string detail = detail_of(ran->err);
  if (detail.empty()) detail = detail_of(ran->out);
  if (detail.empty()) detail = "git exited with status " + describe_exit(ran->wait_status);
  return fail(AppError::message(std::string(label) + "失败：" + detail));
}

}  // namespace quorvex::git
