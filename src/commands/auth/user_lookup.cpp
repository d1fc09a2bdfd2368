// Who owns a GitHub token: the REST API's authenticated-user endpoint. A
// refused token is reported by the status rule, not as a sign-in outcome.
#include "commands/auth/auth_commands.h"
#include "commands/auth/github_request.h"

namespace quorvex::auth {
void to_json(nlohmann::ordered_json& out, const GitHubUser& user) {
  out = nlohmann::ordered_json::object();
  out["login"] = user.login;
  out["name"] = user.name ? nlohmann::ordered_json(*user.name) : nullptr;
  out["avatar_url"] = user.avatar_url ? nlohmann::ordered_json(*user.avatar_url) : nullptr;
}

Result<GitHubUser> fetch_github_user(const GithubHosts& hosts, const std::string& token) {
  http::HttpRequest request = github_request("GET", hosts.api + "/user");
  // A token with a line break fails here as a builder error, before any
  // byte is sent.
  request.headers.emplace_back("Authorization", "Bearer " + token);
  QUORVEX_TRY(body, github_exchange(request));
  QUORVEX_TRY(reply, ReplyObject::parse(body));
  QUORVEX_TRY(login, reply.text("login"));
  QUORVEX_TRY(name, reply.optional_text("name"));
  QUORVEX_TRY(avatar, reply.optional_text("avatar_url"));
  return GitHubUser{std::move(login), std::move(name), std::move(avatar)};
}

}  // namespace quorvex::auth
