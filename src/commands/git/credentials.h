// The credentials callback of every fetch, push and clone, and the state it
// captures. Sources, first match wins: the GitHub token (plain credentials
// for the GitHub web host only), the SSH agent, the user's git credential
// helpers, the library's default credentials; otherwise a refusal.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/git/git_handles.h"
#include "foundation/settings.h"

namespace quorvex::git {

inline constexpr const char* kNoCredentialText =
    "无可用凭据：HTTPS 请使用应用内 GitHub 登录，或配置 git credential；SSH 请配置 agent";

struct CredentialState {
  std::optional<std::string> token;
  ConfigPtr config;
  GithubHosts hosts;
};

// Owns the callbacks struct handed to the library and what its payload
// points at; keep it alive for the whole transfer. Not copyable or movable:
// the library holds a pointer to the payload.
class RemoteCallbacks {
 public:
  RemoteCallbacks(ConfigPtr config, std::optional<std::string> token, GithubHosts hosts);
  RemoteCallbacks(const RemoteCallbacks&) = delete;
  RemoteCallbacks& operator=(const RemoteCallbacks&) = delete;

  const git_remote_callbacks& callbacks() const { return callbacks_; }
  // The first refusal the remote reported for a pushed reference, if any.
  struct PushRejection {
    std::string ref;
    std::string reason;
  };
  const std::optional<PushRejection>& push_rejection() const { return push_rejection_; }

 private:
  static int on_credentials(git_credential** out, const char* url, const char* username_from_url,
                            unsigned int allowed, void* payload);
  static int on_push_update(const char* refname, const char* status, void* payload);

  CredentialState state_;
  std::optional<PushRejection> push_rejection_;
  git_remote_callbacks callbacks_;
};

// Takes over the configuration handle.
std::unique_ptr<RemoteCallbacks> credential_callbacks(ConfigPtr config, std::optional<std::string> token,
                                                      const GithubHosts& hosts);
// The repository's configuration, then credential_callbacks.
Result<std::unique_ptr<RemoteCallbacks>> remote_callbacks(git_repository* repo,
                                                          const std::optional<std::string>& token,
                                                          const GithubHosts& hosts);

// The pieces of a remote URL the callback needs; fields stay empty when the
// URL does not parse.
struct UrlParts {
  std::string scheme;
  std::string host;  // lower-cased; brackets kept for IPv6
  bool host_is_domain = false;
  std::optional<int> port;  // only when not the scheme's default
  std::string path;         // without the leading "/"
};
UrlParts parse_remote_url(const std::string& url);

// The command that runs one configured helper value; empty for none.
std::string helper_command(const std::string& value);

struct HelperAnswer {
  std::optional<std::string> username;
  std::optional<std::string> password;
};
// Asks the helpers configured for `url`, most specific first, until both a
// user name and a password are known.
HelperAnswer ask_credential_helpers(git_config* config, const std::string& url,
                                    const std::optional<std::string>& username_from_url);

}  // namespace quorvex::git
