/*
 * Tests how remote failures become user messages. map_remote_error routes a libgit2 message, class
 * and code: authentication failures and non-fast-forward rejections get the step's label plus a
 * fixed text, while anything else keeps the plain git text. lacks_tls_stream picks out the one
 * failure that recover_remote_step hands to the git program. run_git_cli runs that program with -C
 * and the work tree path and reports how it ended. GitProgramTest puts a script named git first on
 * PATH, records its arguments and restores PATH after each test.
 */
#include "commands/git/remote_errors.h"

#include <sys/stat.h>

#include "commands/git/git_cli.h"
#include "git_sandbox.h"

namespace quorvex::testing {
namespace {

// Suffix that follows a step label such as kPushLabel.
const std::string kAuthFailed =
    "失败：认证未通过。HTTPS 请重新登录 GitHub 或配置 credential helper；SSH 请确认 ssh-agent "
    "已加载可用私钥。";
// Suffix for a push refused because the remote holds commits the local branch lacks.
const std::string kRemoteAhead = "失败：远端分支包含本地尚未同步的提交，请先同步远端后再重试。";

TEST(MapRemoteError, RoutesByTheLibraryMessage) {
  struct Case {
    const char* message;
    int klass;
    int code;
    std::string want;
  };
  // Routing goes by message text. The SSH and username cases carry class 23 or 0 with code -1, yet
  // still count as authentication failures. Unrecognised messages keep their class only when it is
  // named, so class 0 adds nothing.
  const Case cases[] = {
      {"Authentication failed for 'https://x'", 34, -16, "推送到远端" + kAuthFailed},
      {"Failed to authenticate SSH session: Permission denied (publickey)", 23, -1,
       "推送到远端" + kAuthFailed},
      {"could not read Username for 'https://github.com'", 0, -1, "推送到远端" + kAuthFailed},
      {"remote credentials were rejected", 0, -1, "推送到远端" + kAuthFailed},
      {"cannot push because a reference that you are trying to update on the remote contains commits that "
       "are "
       "not present locally.",
       12, -1, "推送到远端" + kRemoteAhead},
      {"cannot push non-fast-forwardable reference", 4, -11, "推送到远端" + kRemoteAhead},
      {"unsupported URL protocol", 12, -1, "git: unsupported URL protocol; class=Net (12)"},
      {"failed to resolve address for nowhere: Name or service not known", 12, -1,
       "git: failed to resolve address for nowhere: Name or service not known; class=Net (12)"},
      {"无可用凭据：HTTPS 请使用应用内 GitHub 登录，或配置 git credential；SSH 请配置 agent", 0, -1,
       "git: 无可用凭据：HTTPS 请使用应用内 GitHub 登录，或配置 git credential；SSH 请配置 agent"},
  };
  for (const auto& c : cases) {
    AppError error = git::map_remote_error({c.message, c.klass, c.code}, git::kPushLabel);
    EXPECT_EQ(error.text(), c.want) << c.message;
  }
  // The label is the step's own.
  EXPECT_EQ(git::map_remote_error({"authentication required", 0, -1}, git::kFetchLabel).text(),
            "拉取远端更新" + kAuthFailed);
}

TEST(MapRemoteError, RecognisesTheMissingTlsStreamInAnyCase) {
  // Matching ignores case but needs the whole phrase, so other TLS failures do not match.
  EXPECT_TRUE(git::lacks_tls_stream("there is no TLS stream available"));
  EXPECT_TRUE(git::lacks_tls_stream("THERE IS NO TLS STREAM AVAILABLE"));
  EXPECT_FALSE(git::lacks_tls_stream("TLS handshake failed"));
  EXPECT_FALSE(git::lacks_tls_stream("unsupported URL protocol"));
}

// A stand-in for the git program on PATH: it records its arguments, prints
// what the test asks and ends as the test asks.
class GitProgramTest : public GitSandbox {
 public:
  void SetUp() override {
    GitSandbox::SetUp();
    // PATH is saved before fake_git rewrites it and restored in TearDown, so later tests find the
    // real git.
    saved_path_ = ::getenv("PATH");
    // One handle on the work clone, reused by every case in a test.
    git_ = open(work_);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    GitSandbox::TearDown();
  }

  git::RepoPtr open(const fs::path& dir) {
    git::ensure_libgit2();
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, dir.c_str()), 0);
    return git::RepoPtr(raw);
  }
  void fake_git(const std::string& body) {
    fs::path bin = root_ / "fake-bin";
    // The script writes each argument on its own line to root/args, overwriting the file on every
    // run, and then runs the body.
    write_file(bin / "git",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + (root_ / "args").string() + "\n" + body + "\n");
    ::chmod((bin / "git").c_str(), 0755);
    ::setenv("PATH", bin.c_str(), 1);
  }
  // "(not run)" tells a script that never started apart from one that got no arguments.
  std::string recorded_args() { return fs::exists(root_ / "args") ? read_file(root_ / "args") : "(not run)"; }

  std::string saved_path_;
  git::RepoPtr git_;
};

TEST_F(GitProgramTest, ReportsHowTheProgramFailed) {
  struct Case {
    const char* name;
    std::string script;
    std::string want;
  };
  // Each case shows which text is picked. A standard error line is preferred, then trimmed
  // standard output, then the exit description when nothing is printed. Unicode white space is
  // trimmed and a byte that is not UTF-8 becomes U+FFFD. A "remote rejected" line becomes the
  // declined ref and its reason.
  const Case cases[] = {
      {"one line on standard error", "echo 'fatal: repository not found' >&2\nexit 128",
       "推送到远端失败：fatal: repository not found"},
      {"nothing printed", "exit 1", "推送到远端失败：git exited with status exit status: 1"},
      {"standard output only", "echo '  only stdout  '\nexit 2", "推送到远端失败：only stdout"},
      {"ended by a signal", "kill -9 $$", "推送到远端失败：git exited with status signal: 9 (SIGKILL)"},
      {"Unicode white space and bytes that are not UTF-8",
       "printf '\\343\\200\\200\\302\\240fatal: bad \\377 byte\\342\\200\\250\\n' >&2\nexit 128",
       "推送到远端失败：fatal: bad \uFFFD byte"},
      {"the remote declined the push",
       "printf 'To /x/origin.git\\n ! [remote rejected] main -> main (pre-receive hook declined)\\nerror: "
       "failed to "
       "push some refs to /x/origin.git\\n' >&2\nexit 1",
       "推送到远端失败：远端拒绝了 refs/heads/main（pre-receive hook declined）"},
  };
  for (const auto& c : cases) {
    fake_git(c.script);
    auto got =
        git::run_git_cli(git_.get(), {"push", "origin", "refs/heads/main:refs/heads/main"}, git::kPushLabel);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().kind(), AppError::Kind::Message) << c.name;
    EXPECT_EQ(got.error().text(), c.want) << c.name;
  }
  // Only the last run's arguments remain: -C, the work tree path with its trailing slash, then the
  // given arguments unchanged.
  EXPECT_EQ(recorded_args(), "-C\n" + work_.string() + "/\npush\norigin\nrefs/heads/main:refs/heads/main\n");
}

TEST_F(GitProgramTest, MissingProgramIsAnIoError) {
  ::setenv("PATH", (root_ / "empty").c_str(), 1);
  auto got = git::run_git_cli(git_.get(), {"fetch", "origin", "main"}, git::kFetchLabel);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "io: No such file or directory (os error 2)");
}

TEST_F(GitProgramTest, BareRepositoryNeverStartsTheProgram) {
  // The script would succeed if it ran; the refusal below must come from the missing work tree.
  fake_git("exit 0");
  git::RepoPtr bare = open(origin_);
  auto got = git::run_git_cli(bare.get(), {"fetch", "origin", "main"}, git::kFetchLabel);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "拉取远端更新失败：当前仓库没有可用工作区。");
  EXPECT_EQ(recorded_args(), "(not run)");
}

TEST_F(GitProgramTest, RealFetchWritesFetchHead) {
  push_from_elsewhere({{"r.md", "remote"}});
  // No fake_git in this test, so the real git fetches and must write FETCH_HEAD.
  auto got = git::run_git_cli(git_.get(), {"fetch", "origin", "main"}, git::kFetchLabel);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(head_of(work_, "FETCH_HEAD"), head_of(origin_, "main"));

  auto missing = git::run_git_cli(git_.get(), {"fetch", "origin", "no-such-branch"}, git::kFetchLabel);
  ASSERT_FALSE(missing.ok());
  // Git's own fatal line follows the fetch label.
  EXPECT_EQ(missing.error().text(), "拉取远端更新失败：fatal: couldn't find remote ref no-such-branch");
}

TEST_F(GitProgramTest, OnlyAMissingTlsStreamHandsTheStepToTheProgram) {
  fake_git("exit 0");
  // The TLS message alone decides: the step is handed to the program, which exits 0.
  auto handed = git::recover_remote_step(git_.get(), {"there is no TLS stream available", 16, -1},
                                         {"fetch", "origin", "main"}, git::kFetchLabel);
  EXPECT_TRUE(handed.ok());
  EXPECT_EQ(recorded_args(), "-C\n" + work_.string() + "/\nfetch\norigin\nmain\n");

  // Removed so that the second call cannot inherit the first run's record.
  fs::remove(root_ / "args");
  // Any other failure is mapped as map_remote_error does, and the program is never started.
  auto mapped = git::recover_remote_step(git_.get(), {"Authentication failed", 34, -16},
                                         {"fetch", "origin", "main"}, git::kFetchLabel);
  ASSERT_FALSE(mapped.ok());
  EXPECT_EQ(mapped.error().text(), "拉取远端更新" + kAuthFailed);
  EXPECT_EQ(recorded_args(), "(not run)");
}

}  // namespace
}  // namespace quorvex::testing
