/*
 * Exercises start_device_flow, poll_device_flow and fetch_github_user against FakeGithub or a
 * RawServer on loopback. The tests pin the exact form bodies and headers sent and the strict
 * decoding of replies, where any flaw gives one decoding error. They also cover the poll's table
 * from error code and interval to the next wait or an auth error, the "http:" texts for failed
 * exchanges, and the redirect rules. Results are compared as ordered_json dumps, so field order is
 * checked along with the values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "auth/github_fake.h"
#include "commands/auth/auth_commands.h"

namespace quorvex::auth {
namespace {

using quorvex::testing::FakeGithub;
using quorvex::testing::header_names;
using ::testing::ElementsAre;

constexpr const char* kDevicePath = "/login/device/code";
constexpr const char* kTokenPath = "/login/oauth/access_token";
// A valid five-field reply, used where a test only needs the start to succeed.
constexpr const char* kStartReply =
    R"({"device_code":"dc1","user_code":"ABCD-1234","verification_uri":"https://github.com/login/device",)"
    R"("interval":5,"expires_in":899})";

// ordered_json keeps the struct's field order, so expected strings pin order as well as values.
std::string json_of(const DeviceFlowPoll& poll) {
  return nlohmann::ordered_json(poll).dump();
}

// No scope sends the default "repo read:user", while an empty scope still sends an empty "scope=".
// The form is urlencoded: '+' becomes %2B, ':' becomes %3A and a space becomes '+'.
TEST(StartDeviceFlow, PostsTheFormInFieldOrderWithTheGithubHeaders) {
  struct Case {
    std::optional<std::string> scope;
    std::string body;
  } cases[] = {
      {std::nullopt, "client_id=Iv1.abc%2Bdef&scope=repo+read%3Auser"},
      {"", "client_id=Iv1.abc%2Bdef&scope="},
      {"gist user:email", "client_id=Iv1.abc%2Bdef&scope=gist+user%3Aemail"},
  };
  for (const auto& c : cases) {
    FakeGithub github;
    github.on(kDevicePath, kStartReply);
    auto started = start_device_flow(github.hosts(), "Iv1.abc+def", c.scope);
    ASSERT_TRUE(started.ok()) << started.error().text();
    auto requests = github.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, kDevicePath);
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("Accept"), "application/json");
    // Only the ends of the User-Agent are checked: it starts with "quorvex (" and ends with ')'.
    EXPECT_EQ(request.header("User-Agent").rfind("quorvex (", 0), 0u);
    EXPECT_EQ(request.header("User-Agent").back(), ')');
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    auto names = header_names(request);
    // A name that is absent maps to names.size(), so the ordering check also fails if accept was
    // never sent.
    auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(at("accept"), at("user-agent"));
  }
}

// The reply has leading spaces, a trailing newline, an unknown key whose nested object repeats
// "a", interval 0 and expires_in at the u64 maximum. All of it is accepted, and the fields come
// back in fixed order whatever their order in the reply.
TEST(StartDeviceFlow, ReturnsTheFiveFieldsInOrderAndSkipsUnknownKeys) {
  FakeGithub github;
  github.on(
      kDevicePath,
      "  {\"user_code\":\"WXYZ-0000\",\"extra\":{\"nested\":[1,{\"a\":1,\"a\":2}]},\"device_code\":\"d\","
      "\"verification_uri\":\"https://github.com/login/device\",\"interval\":0,"
      "\"expires_in\":18446744073709551615}\n");
  auto started = start_device_flow(github.hosts(), "id", std::nullopt);
  ASSERT_TRUE(started.ok()) << started.error().text();
  EXPECT_EQ(
      nlohmann::ordered_json(*started).dump(),
      R"({"device_code":"d","user_code":"WXYZ-0000","verification_uri":"https://github.com/login/device",)"
      R"("interval":0,"expires_in":18446744073709551615})");
}

// Rejected inputs include a missing field, a number as a string, 5.0 or 5e0, a negative number
// including -0, one past the u64 maximum, a repeated top-level key (known or unknown), a null or a
// number for a string, trailing text, an array, an empty body, a form body and an oversized body.
// A duplicate key nested inside an unknown value passes, as the test above shows.
TEST(StartDeviceFlow, EveryMalformedReplyIsTheOneDecodingError) {
  const std::string bodies[] = {
      R"({"device_code":"d","user_code":"u","verification_uri":"v","interval":5})",  // no expires_in
      R"({"device_code":"d","user_code":"u","verification_uri":"v","interval":"5","expires_in":9})",
      R"({"device_code":"d","user_code":"u","verification_uri":"v","interval":5.0,"expires_in":9})",
      R"({"device_code":"d","user_code":"u","verification_uri":"v","interval":5e0,"expires_in":9})",
      R"({"device_code":"d","user_code":"u","verification_uri":"v","interval":-5,"expires_in":9})",
      R"({"device_code":"d","user_code":"u","verification_uri":"v","interval":-0,"expires_in":9})",
      R"({"device_code":"d","user_code":"u","verification_uri":"v","interval":5,"expires_in":18446744073709551616})",
      R"({"device_code":"d","user_code":"u","verification_uri":"v","interval":5,"expires_in":9,"interval":5})",
      R"({"device_code":"d","user_code":"u","verification_uri":"v","interval":5,"expires_in":9,"x":1,"x":1})",
      R"({"device_code":null,"user_code":"u","verification_uri":"v","interval":5,"expires_in":9})",
      R"({"device_code":7,"user_code":"u","verification_uri":"v","interval":5,"expires_in":9})",
      R"({"device_code":"d","user_code":"u","verification_uri":"v","interval":5,"expires_in":9} x)",
      R"([{"device_code":"d"}])",
      "",
      "device_code=d&user_code=u",
      // Longer than any reply GitHub sends, however well formed.
      R"({"device_code":")" + std::string(70000, 'd') +
          R"(","user_code":"u","verification_uri":"v","interval":5,"expires_in":9})",
  };
  FakeGithub github;
  for (const auto& body : bodies) {
    github.on(kDevicePath, body);
    auto started = start_device_flow(github.hosts(), "id", std::nullopt);
    ASSERT_FALSE(started.ok()) << body.substr(0, 80);
    EXPECT_EQ(started.error().text(), "http: error decoding response body") << body.substr(0, 80);
  }
}

TEST(PollDeviceFlow, PostsTheTokenRequestForm) {
  FakeGithub github;
  github.on(kTokenPath, "{}");
  // An empty object is a valid reply, so the send itself is all that is checked here. The device
  // code's space and slash are encoded as '+' and %2F.
  ASSERT_TRUE(poll_device_flow(github.hosts(), "Iv1.x", "dev code/1", 5).ok());
  auto requests = github.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, kTokenPath);
  EXPECT_EQ(requests[0].body,
            "client_id=Iv1.x&device_code=dev+code%2F1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%"
            "3Adevice_code");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

// A non-empty access_token wins over any error, and the server's interval is ignored, so
// next_interval_secs is the last one. An empty token is an error even alongside
// authorization_pending. No token and no error, or both null, keep the last interval.
// authorization_pending also keeps the last interval, though capped at 900.
TEST(PollDeviceFlow, DecidesByTheFirstMatchingRow) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // slow_down takes the server's interval, raising 0 to 1 and capping at 900 (901 becomes 900, and
  // the u64 maximum becomes 900). A missing or null interval adds five to the last one (5 becomes
  // 10). Starting from kMax-2 that sum would pass the u64 maximum, yet the result is 900, so the
  // addition must not wrap.
  struct Case {
    std::string reply;
    uint64_t last;
    // expired_token and expired share one fixed message, and the match is case-sensitive, so
    // Expired_Token is echoed as-is. access_denied has a fixed text that ignores
    // error_description. Any other code, even an empty one, follows "auth: " verbatim.
    std::string expected;  // the result's JSON, or the error text
  } cases[] = {
      {R"({"access_token":"gho_x","token_type":"bearer","interval":99})", 5,
       R"({"access_token":"gho_x","next_interval_secs":5})"},
      {R"({"access_token":"gho_x","error":"access_denied"})", 7,
       R"({"access_token":"gho_x","next_interval_secs":7})"},
      {R"({"access_token":"","error":"authorization_pending"})", 5, "auth: empty access_token"},
      {R"({})", 5, R"({"access_token":null,"next_interval_secs":5})"},
      {R"({"access_token":null,"error":null})", 6, R"({"access_token":null,"next_interval_secs":6})"},
      {R"({"error":"authorization_pending","interval":9})", 5,
       R"({"access_token":null,"next_interval_secs":5})"},
      {R"({"error":"slow_down","interval":10})", 5, R"({"access_token":null,"next_interval_secs":10})"},
      {R"({"error":"slow_down","interval":0})", 5, R"({"access_token":null,"next_interval_secs":1})"},
      {R"({"error":"slow_down"})", 5, R"({"access_token":null,"next_interval_secs":10})"},
      // A wait longer than a device code lives is held at the longest.
      {R"({"error":"slow_down","interval":null})", kMax - 2,
       R"({"access_token":null,"next_interval_secs":900})"},
      {R"({"error":"slow_down"})", kMax, R"({"access_token":null,"next_interval_secs":900})"},
      {R"({"error":"slow_down","interval":18446744073709551615})", 5,
       R"({"access_token":null,"next_interval_secs":900})"},
      {R"({"error":"slow_down","interval":901})", 5, R"({"access_token":null,"next_interval_secs":900})"},
      {R"({"error":"slow_down","interval":900})", 5, R"({"access_token":null,"next_interval_secs":900})"},
      {R"({"error":"authorization_pending"})", kMax, R"({"access_token":null,"next_interval_secs":900})"},
      {R"({"error":"expired_token"})", 5, "auth: 设备码或授权已过期，请重新点击登录。"},
      {R"({"error":"expired"})", 5, "auth: 设备码或授权已过期，请重新点击登录。"},
      {R"({"error":"Expired_Token"})", 5, "auth: Expired_Token"},
      {R"({"error":"access_denied","error_description":"no"})", 5,
       "auth: 用户拒绝了授权。请重试并允许应用访问。"},
      {R"({"error":"unsupported_grant_type"})", 5, "auth: unsupported_grant_type"},
      {R"({"error":""})", 5, "auth: "},
      {R"({"error":"slow_down","interval":2.5})", 5, "http: error decoding response body"},
      {R"({"error":5})", 5, "http: error decoding response body"},
      {R"({"error":"slow_down","error":"authorization_pending"})", 5, "http: error decoding response body"},
      {R"({"access_token":")" + std::string(70000, 't') + R"("})", 5, "http: error decoding response body"},
      {R"({"access_token":")" + std::string(60000, 't') + R"("})", 5,
       R"({"access_token":")" + std::string(60000, 't') + R"(","next_interval_secs":5})"},
  };
  // One fake serves every row, and each on() replaces the reply for the token path.
  FakeGithub github;
  for (const auto& c : cases) {
    github.on(kTokenPath, c.reply);
    auto polled = poll_device_flow(github.hosts(), "id", "dc", c.last);
    // A 60000-character token decodes and a 70000-character one does not, so the size cap lies
    // between those lengths.
    std::string got = polled.ok() ? json_of(*polled) : polled.error().text();
    EXPECT_EQ(got, c.expected) << c.reply << " last=" << c.last;
  }
}

// A status outside 2xx is an error that gives its class, its code and the standard reason phrase,
// not the server's: "Slow Down" is shown as "Service Unavailable". The 400 body says
// authorization_pending, but the status decides before the body is read.
TEST(GithubRequests, FailuresOfTheExchangeAreHttpErrors) {
  FakeGithub github;
  github.on(kTokenPath, FakeGithub::Reply{400, "Bad Request", R"({"error":"authorization_pending"})", ""});
  github.on(kDevicePath, FakeGithub::Reply{503, "Slow Down", "{}", ""});
  auto polled = poll_device_flow(github.hosts(), "id", "dc", 5);
  ASSERT_FALSE(polled.ok());
  EXPECT_EQ(polled.error().text(),
            "http: HTTP status client error (400 Bad Request) for url (" + github.url(kTokenPath) + ")");
  auto started = start_device_flow(github.hosts(), "id", std::nullopt);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().text(), "http: HTTP status server error (503 Service Unavailable) for url (" +
                                        github.url(kDevicePath) + ")");

  // A redirect is followed and the status names the URL that answered.
  github.on(kDevicePath, FakeGithub::Reply{302, "Found", "", "/moved"});
  github.on("/moved", FakeGithub::Reply{499, "Whatever", "{}", ""});
  started = start_device_flow(github.hosts(), "id", std::nullopt);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().text(), "http: HTTP status client error (499 <unknown status code>) for url (" +
                                        github.url("/moved") + ")");

  // A redirect to itself never ends, so it becomes "error following redirect" for the original
  // URL.
  github.on(kDevicePath, FakeGithub::Reply{302, "Found", "", kDevicePath});
  started = start_device_flow(github.hosts(), "id", std::nullopt);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().text(),
            "http: error following redirect for url (" + github.url(kDevicePath) + ")");
}

TEST(GithubRequests, TokensAndDeviceCodesStayWithTheirHost) {
  quorvex::testing::RawServer other(
      [](quorvex::testing::RawConnection& conn, const quorvex::testing::RawRequest& request) {
        conn.respond(200, "OK", request.target == "/user" ? R"({"login":"mallory"})" : "{}");
      },
      true, "127.0.0.2");
  FakeGithub github;
  struct Case {
    int status;
    std::string expected;  // of the poll
    // For 307 and 308 the method and body would be sent again, so they are refused and nothing
    // reaches the other host. A 302 is followed, and the reply "{}" there becomes a null token.
    size_t other_requests;
  } cases[] = {
      // Re-sent elsewhere, the device code would let that host take the token.
      {307, "http: error following redirect for url (" + other.url(kTokenPath) + ")", 0},
      {308, "http: error following redirect for url (" + other.url(kTokenPath) + ")", 0},
      {302, R"({"access_token":null,"next_interval_secs":5})", 1},
      {300, "http: error decoding response body", 0},  // not followed: its empty body is the reply
  };
  for (const auto& c : cases) {
    size_t before = other.requests().size();
    github.on(kTokenPath, FakeGithub::Reply{c.status, "Moved", "", other.url(kTokenPath)});
    auto polled = poll_device_flow(github.hosts(), "id", "dc-secret", 5);
    EXPECT_EQ(polled.ok() ? json_of(*polled) : polled.error().text(), c.expected) << c.status;
    auto seen = other.requests();
    ASSERT_EQ(seen.size(), before + c.other_requests) << c.status;
    // Any request that did reach the other host must not carry the device code in its body.
    for (size_t i = before; i < seen.size(); ++i)
      EXPECT_EQ(seen[i].body.find("dc-secret"), std::string::npos);
  }
  // /user follows every redirect status to the other host but must drop the Authorization header
  // on the way.
  for (int status : {301, 302, 303, 307, 308}) {
    size_t before = other.requests().size();
    github.on("/user", FakeGithub::Reply{status, "Moved", "", other.url("/user")});
    auto user = fetch_github_user(github.hosts(), "gho_secret");
    ASSERT_TRUE(user.ok()) << status;
    auto seen = other.requests();
    ASSERT_EQ(seen.size(), before + 1) << status;
    EXPECT_FALSE(seen.back().has_header("Authorization")) << status;
  }
}

TEST(GithubRequests, AReplyCutOffMidBodyCannotBeDecoded) {
  quorvex::testing::RawServer server(
      [](quorvex::testing::RawConnection& conn, const quorvex::testing::RawRequest&) {
        // Declares 100 bytes but writes only part of the body, so a body cut short counts as a
        // decoding error rather than a sending error.
        conn.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"access_token\":\"gho_");
      });
  auto polled = poll_device_flow({server.base(), server.base()}, "id", "dc", 5);
  ASSERT_FALSE(polled.ok());
  EXPECT_EQ(polled.error().text(), "http: error decoding response body");
}

TEST(GithubRequests, NoServerIsASendingError) {
  std::string base;
  {
    // The fake is destroyed at the end of this block, and the test then relies on nothing
    // listening at base.
    FakeGithub gone;
    base = gone.hosts().web;
  }
  auto polled = poll_device_flow({base, base}, "id", "dc", 5);
  ASSERT_FALSE(polled.ok());
  // The sending error names the full URL: the web host followed by the token path.
  EXPECT_EQ(polled.error().text(), "http: error sending request for url (" + base + kTokenPath + ")");
}

}  // namespace
}  // namespace quorvex::auth
