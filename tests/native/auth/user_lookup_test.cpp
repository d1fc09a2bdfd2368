/*
 * Checks fetch_github_user against a FakeGithub that serves a canned reply per path and records
 * every request and connection it receives. Each test registers a reply with on(), calls
 * fetch_github_user with the fake's hosts and a token, and inspects the returned Result. A decoded
 * user is dumped as ordered_json, so the expected text also fixes the key order: login, name,
 * avatar_url. Errors are compared by their full text, which carries the "http: " prefix.
 */
#include <gtest/gtest.h>

#include "auth/github_fake.h"
#include "commands/auth/auth_commands.h"

namespace quorvex::auth {
namespace {

using quorvex::testing::FakeGithub;
using quorvex::testing::header_names;

TEST(FetchGithubUser, SendsTheTokenAsBearerAfterTheConventionHeaders) {
  FakeGithub github;
  github.on("/user", R"({"login":"octo","name":"The Octocat","avatar_url":"https://a/1"})");
  auto user = fetch_github_user(github.hosts(), "gho_secret");
  ASSERT_TRUE(user.ok()) << user.error().text();
  EXPECT_EQ(nlohmann::ordered_json(*user).dump(),
            R"({"login":"octo","name":"The Octocat","avatar_url":"https://a/1"})");
  auto request = github.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/user");
  EXPECT_EQ(request.header("Authorization"), "Bearer gho_secret");
  auto names = header_names(request);
  // Gives the index of a header name in the recorded order, or names.size() when the name is
  // missing. The last check therefore proves that authorization was sent at all, not only that it
  // came late.
  auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  // Header names are compared in lower case. The accept header must precede user-agent, which must
  // precede authorization.
  EXPECT_LT(at("accept"), at("user-agent"));
  EXPECT_LT(at("user-agent"), at("authorization"));
  EXPECT_LT(at("authorization"), static_cast<long>(names.size()));
}

TEST(FetchGithubUser, ReadsOnlyTheThreeFields) {
  // Builds a reply with many fields the lookup ignores (a nested object, a boolean, 40 arrays
  // holding null) ahead of login. Name is null and avatar_url is absent, so both come out as null.
  std::string many = R"({"id":1,"node_id":"x","plan":{"name":"free","space":976562499},"site_admin":false,)";
  for (int i = 0; i < 40; ++i) many += "\"field" + std::to_string(i) + "\":[" + std::to_string(i) + ",null],";
  many += R"("login":"octo","name":null})";
  struct Case {
    std::string reply;
    std::string expected;
  } cases[] = {
      {many, R"({"login":"octo","name":null,"avatar_url":null})"},
      {R"({"login":"a","avatar_url":null})", R"({"login":"a","name":null,"avatar_url":null})"},
      {R"({"name":"n"})", "http: error decoding response body"},
      {R"({"login":null})", "http: error decoding response body"},
      {R"({"login":"a","login":"b"})", "http: error decoding response body"},
      {R"({"login":"a","name":false})", "http: error decoding response body"},
      // A byte-order mark is stray text before the JSON like any other.
      {"\xEF\xBB\xBF"
       R"({"login":"a"})",
       "http: error decoding response body"},
      {" \n"
       R"({"login":"a"})",
       R"({"login":"a","name":null,"avatar_url":null})"},
      // Longer than any user GitHub describes.
      {R"({"login":"a","bio":")" + std::string(70000, 'b') + R"("})", "http: error decoding response body"},
  };
  // One fake serves every case. Each on() call replaces the reply for "/user", so each lookup sees
  // its own case's body.
  FakeGithub github;
  for (const auto& c : cases) {
    github.on("/user", c.reply);
    auto user = fetch_github_user(github.hosts(), "t");
    // Folds success and failure into one string, so a case can expect either a user's JSON or an
    // error text.
    std::string got = user.ok() ? nlohmann::ordered_json(*user).dump() : user.error().text();
    EXPECT_EQ(got, c.expected) << c.reply;
  }
}

TEST(FetchGithubUser, ARefusedTokenIsAStatusErrorWithoutTheToken) {
  FakeGithub github;
  // A 401 reply with a JSON body. The expected error names the status and the URL but never the
  // token.
  github.on("/user", FakeGithub::Reply{401, "Unauthorized", R"({"message":"Bad credentials"})", ""});
  auto user = fetch_github_user(github.hosts(), "gho_secret");
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error().text(),
            "http: HTTP status client error (401 Unauthorized) for url (" + github.url("/user") + ")");

  // An empty token still goes out, as "Bearer " and nothing more.
  user = fetch_github_user(github.hosts(), "");
  ASSERT_FALSE(user.ok());
  // This is the second recorded request. The expected value is "Bearer" with no trailing space.
  EXPECT_EQ(github.requests().at(1).header("Authorization"), "Bearer");
}

TEST(FetchGithubUser, ATokenWithALineBreakIsRefusedBeforeAnyRequest) {
  FakeGithub github;
  github.on("/user", R"({"login":"octo"})");
  // Each token holds a newline, a CR-LF pair that would start a new header, a NUL byte or DEL. All
  // of these are refused while the request is being built.
  const std::string tokens[] = {"gho_secret\n", "gho\r\nX-Injected: 1", std::string("a\0b", 3), "a\x7f"};
  for (const auto& token : tokens) {
    auto user = fetch_github_user(github.hosts(), token);
    ASSERT_FALSE(user.ok());
    EXPECT_EQ(user.error().text(), "http: builder error");
  }
  // Zero connections means none of the four refused tokens reached the network.
  EXPECT_EQ(github.connections(), 0u);
  // A tab is a legal header character.
  EXPECT_TRUE(fetch_github_user(github.hosts(), "a\tb").ok());
}

}  // namespace
}  // namespace quorvex::auth
