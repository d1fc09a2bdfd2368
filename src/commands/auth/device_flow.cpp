// The OAuth device flow's two steps: ask for a device code, and ask once
// whether it has been authorised. The loop around them lives in the page.
#include <algorithm>
#include <limits>

#include "commands/auth/auth_commands.h"
#include "commands/auth/github_request.h"
#include "support/http/form.h"

namespace quorvex::auth {
namespace {

// Sent only when the caller passes no scope at all; a scope that is present but empty is sent as
// it is.
constexpr std::string_view kDefaultScope = "repo read:user";
constexpr std::string_view kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

// Runs github_request first, so the headers go out as Accept, User-Agent, then Content-Type; the
// body is the fields form-encoded in the order given.
http::HttpRequest form_post(const std::string& url,
                            const std::vector<std::pair<std::string_view, std::string_view>>& fields) {
  http::HttpRequest request = github_request("POST", url);
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = http::form_urlencode(fields);
  return request;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const DeviceFlowStart& start) {
  out = nlohmann::ordered_json::object();
  out["device_code"] = start.device_code;
  out["user_code"] = start.user_code;
  out["verification_uri"] = start.verification_uri;
  out["interval"] = start.interval;
  out["expires_in"] = start.expires_in;
}

void to_json(nlohmann::ordered_json& out, const DeviceFlowPoll& poll) {
  out = nlohmann::ordered_json::object();
  // A missing token is written as null, so the key is present in every answer.
  out["access_token"] = poll.access_token ? nlohmann::ordered_json(*poll.access_token) : nullptr;
  out["next_interval_secs"] = poll.next_interval_secs;
}

Result<DeviceFlowStart> start_device_flow(const GithubHosts& hosts, const std::string& client_id,
                                          const std::optional<std::string>& scope) {
  std::string_view scope_sent = scope ? std::string_view(*scope) : kDefaultScope;
  auto request =
      form_post(hosts.web + "/login/device/code", {{"client_id", client_id}, {"scope", scope_sent}});
  // A status from 400 to 599, a reply over the size limit, or a body that is not one JSON object
  // returns here before any field is read.
  QUORVEX_TRY(body, github_exchange(request));
  QUORVEX_TRY(reply, ReplyObject::parse(body));
  DeviceFlowStart start;
  {
    // A field that is missing, null or of the wrong type fails the whole start with the decode
    // error; the first such field stops the reading.
    QUORVEX_TRY(value, reply.text("device_code"));
    start.device_code = std::move(value);
  }
  {
    QUORVEX_TRY(value, reply.text("user_code"));
    start.user_code = std::move(value);
  }
  {
    QUORVEX_TRY(value, reply.text("verification_uri"));
    start.verification_uri = std::move(value);
  }
  {
    QUORVEX_TRY(value, reply.u64("interval"));
    start.interval = value;
  }
  {
    QUORVEX_TRY(value, reply.u64("expires_in"));
    start.expires_in = value;
  }
  return start;
}

Result<DeviceFlowPoll> poll_device_flow(const GithubHosts& hosts, const std::string& client_id,
                                        const std::string& device_code, uint64_t last_interval_secs) {
  auto request =
      form_post(hosts.web + "/login/oauth/access_token",
                {{"client_id", client_id}, {"device_code", device_code}, {"grant_type", kDeviceGrant}});
  // The device code is as good as the token to whoever holds it.
  request.secret_body = true;
  QUORVEX_TRY(body, github_exchange(request));
  QUORVEX_TRY(reply, ReplyObject::parse(body));
  // All three fields are read before any of them is judged, so a wrongly typed "error" or
  // "interval" fails the poll even when a token came with it.
  QUORVEX_TRY(access_token, reply.optional_text("access_token"));
  QUORVEX_TRY(error, reply.optional_text("error"));
  QUORVEX_TRY(interval, reply.optional_u64("interval"));

  // Every answer caps the next wait, so a slow_down that asks for 1200 seconds yields 900.
  auto answer = [](std::optional<std::string> token, uint64_t next) {
    return DeviceFlowPoll{std::move(token), std::min(next, kMaxPollIntervalSecs)};
  };
  if (access_token) {
    // An empty token is reported as a sign-in failure, not returned as success.
    if (access_token->empty()) return fail(AppError::auth("empty access_token"));
    return answer(std::move(access_token), last_interval_secs);
  }
  // With no token and no error, the answer is the same as for authorization_pending: keep polling
  // at the previous interval.
  if (!error || *error == "authorization_pending") return answer(std::nullopt, last_interval_secs);
  if (*error == "slow_down") {
    uint64_t next;
    if (interval) {
      // GitHub's own interval wins when it is given; 0 becomes 1 second.
      next = *interval == 0 ? 1 : *interval;
    } else {
      constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
      // Without an interval, 5 seconds is added and the sum stops at the 64-bit maximum rather
      // than wrapping; for example 5 becomes 10. The cap in answer then applies.
      next = last_interval_secs > kMax - 5 ? kMax : last_interval_secs + 5;
    }
    return answer(std::nullopt, next);
  }
  // Both spellings of expiry map to the same fixed message.
  if (*error == "expired_token" || *error == "expired")
    return fail(AppError::auth("设备码或授权已过期，请重新点击登录。"));
  if (*error == "access_denied") return fail(AppError::auth("用户拒绝了授权。请重试并允许应用访问。"));
  // Any other error code is passed on as its own text.
  return fail(AppError::auth(*error));
}

}  // namespace quorvex::auth
