// Who owns a GitHub token: the REST API's authenticated-user endpoint. A
// refused token is reported by the status rule, not as a sign-in outcome.
#include "commands/auth/auth_commands.h"
#include "commands/auth/github_request.h"

namespace quorvex::auth {
namespace {

AppError to_app_error(http::HttpError error) {
  return AppError::http(error.text());
}

}  // namespace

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
  auto body = github_exchange(request);
  if (!body.ok()) return fail(to_app_error(std::move(body).error()));
  auto reply = ReplyObject::parse(*body);
  if (!reply.ok()) return fail(to_app_error(std::move(reply).error()));
  auto login = reply->text("login");
  auto name = reply->optional_text("name");
  auto avatar = reply->optional_text("avatar_url");
  if (!login.ok()) return fail(to_app_error(std::move(login).error()));
  if (!name.ok()) return fail(to_app_error(std::move(name).error()));
  if (!avatar.ok()) return fail(to_app_error(std::move(avatar).error()));
  return GitHubUser{std::move(login).value(), std::move(name).value(), std::move(avatar).value()};
}

}  // namespace quorvex::auth
