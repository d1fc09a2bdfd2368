#include <string>

#include "commands/git/process.h"
#include "commands/git/remote_errors.h"
#include "commands/git/utf8.h"

namespace quorvex::git {
namespace {

std::string trim_space(const std::string& text) {
  const char* space = " \t\n\r\f\v";
  size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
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
  if (!ran) return fail(AppError::io_errno(ran.error()));
  if (exited_successfully(ran->wait_status)) return {};

  std::string detail = trim_space(lossy_utf8(ran->err));
  if (detail.empty()) detail = trim_space(lossy_utf8(ran->out));
  if (detail.empty()) detail = "git exited with status " + describe_exit(ran->wait_status);
  return fail(AppError::message(std::string(label) + "失败：" + detail));
}

}  // namespace quorvex::git
