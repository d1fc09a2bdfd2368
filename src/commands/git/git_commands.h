// The git commands: status, fast-forward pull, commit and push, clone. Each
// opens what it needs and releases it on return.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "foundation/result.h"
#include "foundation/settings.h"

namespace quorvex::git {

struct RepoStatus {
  std::string branch;
  uint64_t ahead = 0;
  uint64_t behind = 0;
  bool dirty = false;
  uint64_t modified = 0;
  uint64_t untracked = 0;
};

void to_json(nlohmann::ordered_json& out, const RepoStatus& status);

Result<RepoStatus> repo_status(const std::string& repo_path);
Result<void> pull_repo(const std::string& repo_path, const std::optional<std::string>& token,
                       const GithubHosts& hosts);
Result<void> commit_and_push(const std::string& repo_path, const std::string& message,
                             const std::string& author_name, const std::string& author_email,
                             const std::optional<std::string>& token, const GithubHosts& hosts);
Result<std::string> clone_repo(const std::string& url, const std::string& dest,
                               const std::optional<std::string>& token, const GithubHosts& hosts);

}  // namespace quorvex::git
