// Authenticated transfers end to end: libgit2 against git's http-backend
// behind a loopback server that demands Basic credentials.
#include <sys/stat.h>

#include "commands/git/credentials.h"
#include "commands/git/git_commands.h"
#include "commands/git/sync_steps.h"
#include "http_git_server.h"

namespace quorvex::testing {
namespace {

// The only password the loopback server accepts, for the user x-access-token. Tests hand it over
// as the app's token or through a credential helper.
const char* kToken = "gho_test_token";
// Suffix that follows a step label such as the fetch or push label, as in "拉取远端更新" + kAuthFailed
// below.
const std::string kAuthFailed =
    "失败：认证未通过。HTTPS 请重新登录 GitHub 或配置 credential helper；SSH 请确认 ssh-agent "
    "已加载可用私钥。";

// Runs the working copy against the authenticating HTTP server. Other clones keep origin's file
// path, so push_from_elsewhere moves origin without any credentials.
class HttpAuthTest : public GitSandbox {
 public:
  void SetUp() override {
    GitSandbox::SetUp();
    // The server is built over root_, so origin.git is the same bare repository the sandbox
    // created.
    server_ = std::make_unique<HttpGitServer>(root_, "x-access-token", kToken);
    // Only the working copy goes over HTTP; from here on its fetches and pushes must authenticate.
    git_in(work_, {"remote", "set-url", "origin", server_->url("origin.git")});
    // The GitHub web host is our loopback server.
    hosts_ = {server_->base(), server_->base()};
  }
  void TearDown() override {
    // The server is stopped and its thread joined before the sandbox deletes the repositories it
    // serves.
    server_.reset();
    GitSandbox::TearDown();
  }
  // A helper in the working copy's config that logs its runs.
  void configure_helper(const std::string& user, const std::string& password) {
    // Each time the helper is run it appends to helper-log, so helper_ran tells whether it was
    // ever asked. It always answers with the given user and password.
    git_in(work_, {"config", "credential.helper",
                   "!f() { echo run >> " + (root_ / "helper-log").string() + "; echo username=" + user +
                       "; echo password=" + password + "; }; f"});
  }
  bool helper_ran() { return fs::exists(root_ / "helper-log"); }
  Result<void> sync(const std::optional<std::string>& token) {
    return git::commit_and_push(work_.string(), "sync", "Ann", "ann@example.com", token, hosts_);
  }

  std::unique_ptr<HttpGitServer> server_;
  GithubHosts hosts_;
};

// The token is offered because hosts_ names the server as the GitHub host.
TEST_F(HttpAuthTest, TokenAuthenticatesFetchAndPushOnTheGithubHost) {
  configure_helper("x-access-token", kToken);
  push_from_elsewhere({{"r.md", "remote"}});
  write_file(work_ / "mine.md", "mine");
  auto got = sync(std::string(kToken));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(head_of(origin_, "main"), head_of(work_));
  EXPECT_EQ(git_in(work_, {"show", "HEAD:r.md"}), "remote");
  // The helper was configured with valid credentials but is never asked, and no request is
  // refused.
  EXPECT_FALSE(helper_ran());
  auto attempts = server_->attempts();
  EXPECT_FALSE(attempts.empty());
  EXPECT_EQ(std::count(attempts.begin(), attempts.end(), "refused"), 0);
}

TEST_F(HttpAuthTest, HelpersAnswerWhereTheTokenIsNotOffered) {
  // Another web host: the token stays with us and the helper is asked.
  hosts_ = {"https://github.com", "https://api.github.com"};
  configure_helper("x-access-token", kToken);
  write_file(work_ / "mine.md", "mine");
  // The remote is not the configured GitHub host, so the token is withheld and the helper's
  // correct credentials carry the sync.
  auto got = sync(std::string("not-for-this-host"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_TRUE(helper_ran());
  EXPECT_EQ(head_of(origin_, "main"), head_of(work_));
}

TEST_F(HttpAuthTest, RefusedOrMissingCredentials) {
  // The helper's wrong password draws 401s. pull_repo maps them to the fetch label plus the
  // authentication-failure text.
  configure_helper("x-access-token", "wrong");
  auto refused = git::pull_repo(work_.string(), std::nullopt, hosts_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "拉取远端更新" + kAuthFailed);
  EXPECT_GE(server_->attempts().size(), 1u);

  // With no helper and no token there is nothing to send. The error stays a Git error that carries
  // kNoCredentialText.
  git_in(work_, {"config", "--unset", "credential.helper"});
  auto none = git::pull_repo(work_.string(), std::nullopt, hosts_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), AppError::Kind::Git);
  EXPECT_NE(none.error().text().find(git::kNoCredentialText), std::string::npos) << none.error().text();
}

TEST_F(HttpAuthTest, PushRefusedWhenOriginMovedInTheMeantime) {
  write_file(work_ / "mine.md", "mine");
  // The hook fires once, on the first receive-pack request, which comes after the sync has fetched
  // and committed. Origin then holds a commit the local branch lacks, and the push is not a
  // fast-forward.
  server_->before_push([this] { push_from_elsewhere({{"race.md", "raced"}}); });
  auto got = sync(std::string(kToken));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "推送到远端失败：远端分支包含本地尚未同步的提交，请先同步远端后再重试。");
  // The local commit survives the refused push.
  EXPECT_EQ(git_in(work_, {"show", "HEAD:mine.md"}), "mine");
  EXPECT_NE(head_of(origin_, "main"), head_of(work_));
}

TEST_F(HttpAuthTest, PushDeclinedByTheRemoteIsAFailure) {
  // A pre-receive hook that exits 1 makes the bare origin decline every push. Its reason in
  // parentheses reappears in the mapped error.
  write_file(origin_ / "hooks/pre-receive", "#!/bin/sh\necho 'protected branch' >&2\nexit 1\n");
  ::chmod((origin_ / "hooks/pre-receive").c_str(), 0755);
  const std::string start = head_of(origin_, "main");
  write_file(work_ / "mine.md", "mine");
  auto got = sync(std::string(kToken));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "推送到远端失败：远端拒绝了 refs/heads/main（pre-receive hook declined）");
  EXPECT_EQ(head_of(origin_, "main"), start);
  EXPECT_EQ(git_in(work_, {"show", "HEAD:mine.md"}), "mine");
}

TEST_F(HttpAuthTest, CloneUsesTheGlobalHelpersAndTheToken) {
  const fs::path global = test_home() / ".gitconfig";
  const std::string saved = read_file(global);
  // A clone has no repository config yet, so the helper must come from the global config.
  write_file(global, saved +
                         "[credential]\n\thelper = \"!f() { echo username=x-access-token; echo password=" +
                         kToken + "; }; f\"\n");
  const std::string dest = (root_ / "cloned").string();
  // No token and an empty API host, so credentials can only come from the global helper.
  auto cloned = git::clone_repo(server_->url("origin.git"), dest, std::nullopt, {"https://github.com", ""});
  // Restored before any assertion, so a failed clone cannot leave the helper in the global config
  // for later tests.
  write_file(global, saved);
  ASSERT_TRUE(cloned.ok()) << cloned.error().text();
  EXPECT_EQ(*cloned, dest);
  EXPECT_EQ(head_of(dest, "HEAD"), head_of(origin_, "main"));
  EXPECT_EQ(read_file(fs::path(dest) / "a.md"), "one\ntwo\nthree\n");

  const std::string by_token = (root_ / "by-token").string();
  // With hosts_ naming the server, the token alone authenticates this clone.
  auto with_token = git::clone_repo(server_->url("origin.git"), by_token, std::string(kToken), hosts_);
  ASSERT_TRUE(with_token.ok()) << with_token.error().text();

  // dest already holds the first clone, so a second clone into it fails.
  auto again = git::clone_repo(server_->url("origin.git"), dest, std::string(kToken), hosts_);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().text().find("exists and is not an empty directory"), std::string::npos)
      << again.error().text();

  // The explicit length 10 keeps the embedded nul byte in the URL.
  auto nul = git::clone_repo(std::string("http://x\0y", 10), (root_ / "nul").string(), std::nullopt, hosts_);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().text(), "git: data contained a nul byte that could not be represented as a string");
}

}  // namespace
}  // namespace quorvex::testing
