// The order of the credential sources, asked the way the library asks.
#include "commands/git/credentials.h"
#include "git_sandbox.h"

namespace quorvex::testing {
namespace {

// The web host and API host handed to the callbacks. The cases below show that the token answers
// only over https on the web host.
const GithubHosts kHosts{"https://github.com", "https://api.github.com"};

// What one call of the credentials callback produced. It is built fresh for each call, so type
// stays 0 and the strings stay empty when no credential was made.
struct Answer {
  int result = 0;
  unsigned type = 0;
  std::string username;
  std::string password;
  std::string error;
};

class CredentialSourcesTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The process id in the name keeps two test processes running at once from sharing a config
    // file.
    dir_ = fs::temp_directory_path() / ("quorvex-sources-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Asks the credentials callback once, the way libgit2 asks during a fetch or push. It passes the
  // remote URL, the user name taken from the URL (or null) and a bitmask of the credential kinds
  // allowed.
  Answer ask(const std::string& config_text, std::optional<std::string> token, const char* url,
             const char* user_from_url, unsigned allowed) {
    write_file(dir_ / "config", config_text);
    git::ensure_libgit2();
    git_config* raw = nullptr;
    EXPECT_EQ(git_config_open_ondisk(&raw, (dir_ / "config").c_str()), 0);
    // The opened config moves into the callbacks through ConfigPtr, and the token moves with it,
    // so nothing here frees `raw`.
    auto callbacks = git::credential_callbacks(git::ConfigPtr(raw), std::move(token), kHosts);
    const git_remote_callbacks& cb = callbacks->callbacks();
    git_credential* credential = nullptr;
    Answer answer;
    answer.result = cb.credentials(&credential, url, user_from_url, allowed, cb.payload);
    // The library's last error text is kept only on failure, so a failing case can print why it
    // failed.
    if (answer.result < 0 && git_error_last() != nullptr) answer.error = git_error_last()->message;
    // `owned` frees the credential when ask returns, after the fields below have been copied out
    // of it.
    git::CredentialPtr owned(credential);
    if (credential != nullptr) {
      answer.type = credential->credtype;
      if (const char* name = git_credential_get_username(credential)) answer.username = name;
      // Only the plaintext kind carries a password. The cast reads it through libgit2's struct for
      // exactly that kind.
      if (credential->credtype == GIT_CREDENTIAL_USERPASS_PLAINTEXT) {
        answer.password = reinterpret_cast<git_credential_userpass_plaintext*>(credential)->password;
      }
    }
    return answer;
  }

  fs::path dir_;
};

// Each case fixes which source must answer: the token, the helper, an SSH key or the default
// credential.
TEST_F(CredentialSourcesTest, FirstFittingSourceAnswers) {
  const unsigned kPlain = GIT_CREDENTIAL_USERPASS_PLAINTEXT;
  const unsigned kSsh = GIT_CREDENTIAL_SSH_KEY;
  const unsigned kDefault = GIT_CREDENTIAL_DEFAULT;
  const std::string helper =
      "[credential]\n\thelper = \"!f() { echo username=helper-user; echo password=helper-pw; }; f\"\n";
  const std::string password_only = "[credential]\n\thelper = \"!f() { echo password=pw; }; f\"\n";
  struct Case {
    const char* name;
    std::string config;
    std::optional<std::string> token;
    const char* url;
    const char* user;
    unsigned allowed;
    int result;
    unsigned type;
    std::string username;
    std::string password;
  };
  const Case cases[] = {
      {"token on the GitHub web host", helper, "tok", "https://github.com/me/n.git", nullptr, kPlain, 0,
       kPlain, "x-access-token", "tok"},
      {"token elsewhere goes unused", helper, "tok", "https://gitlab.com/me/n.git", nullptr, kPlain, 0,
       kPlain, "helper-user", "helper-pw"},
      {"token over plain http", helper, "tok", "http://github.com/me/n.git", nullptr, kPlain, 0, kPlain,
       "helper-user", "helper-pw"},
      {"no token", helper, std::nullopt, "https://github.com/me/n.git", nullptr, kPlain, 0, kPlain,
       "helper-user", "helper-pw"},
      {"ssh with the URL's user", helper, "tok", "ssh://deploy@example.com/n.git", "deploy", kSsh | kPlain, 0,
       kSsh, "deploy", ""},
      {"ssh without a user", helper, std::nullopt, "ssh://example.com/n.git", nullptr, kSsh, 0, kSsh, "git",
       ""},
      {"only a password: default", password_only, std::nullopt, "https://example.com/n", nullptr,
       kPlain | kDefault, 0, kDefault, "", ""},
      {"helper answer of a kind not asked for", helper, std::nullopt, "https://example.com/n", nullptr,
       kDefault, GIT_PASSTHROUGH, 0, "", ""},
  };
  for (const auto& c : cases) {
    Answer got = ask(c.config, c.token, c.url, c.user, c.allowed);
    EXPECT_EQ(got.result, c.result) << c.name << ": " << got.error;
    EXPECT_EQ(got.type, c.type) << c.name;
    EXPECT_EQ(got.username, c.username) << c.name;
    EXPECT_EQ(got.password, c.password) << c.name;
  }
}

// The helper yields a password but no user name, and only plaintext is allowed. No source fits, so
// the call fails with kNoCredentialText set as the error and no credential is made.
TEST_F(CredentialSourcesTest, RefusesWhenNothingFits) {
  Answer got = ask("[credential]\n\thelper = \"!f() { echo password=pw; }; f\"\n", std::nullopt,
                   "https://example.com/n", nullptr, GIT_CREDENTIAL_USERPASS_PLAINTEXT);
  EXPECT_LT(got.result, 0);
  EXPECT_EQ(got.error, git::kNoCredentialText);
  EXPECT_EQ(got.type, 0u);
}

}  // namespace
}  // namespace quorvex::testing
