// GitHub sign-in: the OAuth device flow's two stateless steps and the user
// lookup. Each call builds its own HTTP client.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "foundation/result.h"
#include "foundation/settings.h"

namespace quorvex::auth {

struct DeviceFlowStart {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  uint64_t interval = 0;
  uint64_t expires_in = 0;
};

// The longest wait a poll answer asks for: GitHub's device codes live 900
// seconds, so a longer wait could only end in their expiry. A larger interval
// (GitHub's, or the caller's own) is held here rather than passed on.
inline constexpr uint64_t kMaxPollIntervalSecs = 900;

struct DeviceFlowPoll {
  std::optional<std::string> access_token;
  uint64_t next_interval_secs = 0;
};

struct GitHubUser {
  std::string login;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
};

void to_json(nlohmann::ordered_json& out, const DeviceFlowStart& start);
void to_json(nlohmann::ordered_json& out, const DeviceFlowPoll& poll);
void to_json(nlohmann::ordered_json& out, const GitHubUser& user);

Result<DeviceFlowStart> start_device_flow(const GithubHosts& hosts, const std::string& client_id,
                                          const std::optional<std::string>& scope);
Result<DeviceFlowPoll> poll_device_flow(const GithubHosts& hosts, const std::string& client_id,
                                        const std::string& device_code, uint64_t last_interval_secs);
Result<GitHubUser> fetch_github_user(const GithubHosts& hosts, const std::string& token);

}  // namespace quorvex::auth
