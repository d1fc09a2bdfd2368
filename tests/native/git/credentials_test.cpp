/*
 * Checks how a remote URL is split for credential helpers, how a configured helper value becomes a
 * command, and what ask_credential_helpers tells each helper and keeps from its answers.
 * parse_remote_url yields the UrlParts that become the protocol, host and path lines a helper
 * receives. ask_credential_helpers runs the helpers that apply to the URL and returns a
 * HelperAnswer whose username and password are each optional. The fixture writes a config file
 * into a per-process directory. Its helpers save their standard input to one file per helper, so a
 * test can compare exactly what each helper was told, or see that it never ran.
 */
#include "commands/git/credentials.h"

#include <sys/stat.h>

#include "git_sandbox.h"

namespace quorvex::testing {
namespace {

TEST(RemoteUrl, SplitsWhatTheHelpersAreTold) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    bool domain;
    std::optional<int> port;
    const char* path;
  };
  const Case cases[] = {
      {"https://github.com/me/notes.git", "https", "github.com", true, std::nullopt, "me/notes.git"},
      {"https://bob:pw@GitHub.com:443/me/notes", "https", "github.com", true, std::nullopt, "me/notes"},
      {"http://localhost:8080/x.git", "http", "localhost", true, 8080, "x.git"},
      {"http://127.0.0.1:99/x", "http", "127.0.0.1", false, 99, "x"},
      {"http://[::1]:99/x", "http", "[::1]", false, 99, "x"},
      {"ssh://git@example.com/me/notes.git", "ssh", "example.com", true, std::nullopt, "me/notes.git"},
      {"ssh://git@example.com:22/n", "ssh", "example.com", true, 22, "n"},
      {"git@github.com:me/notes.git", "", "", false, std::nullopt, ""},
      {"/srv/notes.git", "", "", false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    git::UrlParts parts = git::parse_remote_url(c.url);
    EXPECT_EQ(parts.scheme, c.scheme) << c.url;
    EXPECT_EQ(parts.host, c.host) << c.url;
    EXPECT_EQ(parts.host_is_domain, c.domain) << c.url;
    EXPECT_EQ(parts.port, c.port) << c.url;
    EXPECT_EQ(parts.path, c.path) << c.url;
  }
}

// An empty value stays empty. A bare word gets the "git credential-" prefix and keeps its
// arguments. A leading "!" is stripped and the rest runs as shell. An absolute path or a
// backslash-prefixed path is used as written.
TEST(HelperCommand, FollowsGitsHelperForms) {
  EXPECT_EQ(git::helper_command(""), "");
  EXPECT_EQ(git::helper_command("osxkeychain"), "git credential-osxkeychain");
  EXPECT_EQ(git::helper_command("store --file ~/.creds"), "git credential-store --file ~/.creds");
  EXPECT_EQ(git::helper_command("!f() { echo x; }; f"), "f() { echo x; }; f");
  EXPECT_EQ(git::helper_command("/usr/local/bin/helper"), "/usr/local/bin/helper");
  EXPECT_EQ(git::helper_command("\\\\server\\helper"), "\\\\server\\helper");
}

// Helpers that log what they were told to a file per helper.
class CredentialHelpersTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quorvex-cred-" + std::to_string(::getpid()));
    // Files left from an earlier run with the same pid are removed first; otherwise told() could
    // report a helper as run when it was not.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A "!" helper named `name` that logs its input and prints `output`.
  std::string shell_helper(const std::string& name, const std::string& output, int status = 0) {
    // `cat` saves the request the helper receives, then printf prints `output`, turning its \n
    // escapes into newlines, and `status` lets a helper fail. Because `output` sits inside single
    // quotes, it must not contain one.
    return "!f() { cat > " + (dir_ / name).string() + "; printf '" + output + "'; exit " +
           std::to_string(status) + "; }; f";
  }
  std::string told(const std::string& name) {
    // "(not run)" tells a helper that never started apart from one that was told nothing.
    return fs::exists(dir_ / name) ? read_file(dir_ / name) : "(not run)";
  }

  // libgit2 is readied before the config file is opened. ConfigPtr owns the config for the whole
  // call, and the helpers receive only the raw pointer.
  git::HelperAnswer ask(const std::string& config_text, const std::string& url,
                        std::optional<std::string> user_from_url = std::nullopt) {
    write_file(dir_ / "config", config_text);
    git_config* raw = nullptr;
    git::ensure_libgit2();
    EXPECT_EQ(git_config_open_ondisk(&raw, (dir_ / "config").c_str()), 0);
    git::ConfigPtr config(raw);
    return git::ask_credential_helpers(config.get(), url, user_from_url);
  }

  fs::path dir_;
};

TEST_F(CredentialHelpersTest, ToldProtocolHostAndKnownUser) {
  struct Case {
    const char* name;
    std::string config;
    std::string url;
    std::optional<std::string> user_from_url;
    std::string conversation;
    std::string username;
  };
  // This helper always answers alice/pw, whatever it is asked.
  const std::string helper =
      "[credential]\n\thelper = \"" + shell_helper("h", "username=alice\\npassword=pw\\n") + "\"\n";
  // The request always has protocol and host. It gets a username line when one is known from the
  // URL, from credential.username or from a host-keyed section. It gets a path line only with
  // useHttpPath, and a non-default port is joined to the host, e.g. example.com:8080. A known user
  // beats the helper's alice, as bob and carol show.
  const Case cases[] = {
      {"plain", helper, "https://example.com/team/notes.git", std::nullopt,
       "protocol=https\nhost=example.com\n", "alice"},
      {"user in the URL", helper, "https://bob@example.com/team/notes.git", "bob",
       "protocol=https\nhost=example.com\nusername=bob\n", "bob"},
      {"configured user", helper + "\tusername = carol\n", "https://example.com/team/notes.git", std::nullopt,
       "protocol=https\nhost=example.com\nusername=carol\n", "carol"},
      {"host-key user", helper + "[credential \"https://example.com\"]\n\tusername = dave\n",
       "https://example.com/n.git", std::nullopt, "protocol=https\nhost=example.com\nusername=dave\n",
       "dave"},
      {"path used", helper + "\tuseHttpPath = true\n", "https://example.com/team/notes.git", std::nullopt,
       "protocol=https\nhost=example.com\npath=team/notes.git\n", "alice"},
      {"port kept", helper, "http://example.com:8080/n.git", std::nullopt,
       "protocol=http\nhost=example.com:8080\n", "alice"},
  };
  for (const auto& c : cases) {
    // The log is removed before each case so told("h") shows only this case's request.
    fs::remove(dir_ / "h");
    git::HelperAnswer answer = ask(c.config, c.url, c.user_from_url);
    EXPECT_EQ(told("h"), c.conversation) << c.name;
    EXPECT_EQ(answer.username, c.username) << c.name;
    EXPECT_EQ(answer.password, "pw") << c.name;
  }
}

// The exact-URL helper prints nothing and exits 1. The host helper gives only a password. The
// global helper gives both. The result keeps the first password found (from-host over "ignored")
// and takes the user name from the first helper that supplies one.
TEST_F(CredentialHelpersTest, AsksTheMostSpecificHelperFirstUntilBothAreKnown) {
  const std::string url = "https://example.com/team/notes.git";
  const std::string config = "[credential \"" + url + "\"]\n\thelper = \"" + shell_helper("exact", "", 1) +
                             "\"\n[credential \"https://example.com\"]\n\thelper = \"" +
                             shell_helper("host", "password=from-host\\n") +
                             "\"\n[credential]\n\thelper = \"" +
                             shell_helper("global", "username=from-global\\npassword=ignored\\n") + "\"\n";
  git::HelperAnswer answer = ask(config, url);
  EXPECT_NE(told("exact"), "(not run)");
  EXPECT_NE(told("host"), "(not run)");
  EXPECT_EQ(answer.username, "from-global");
  EXPECT_EQ(answer.password, "from-host");
}

TEST_F(CredentialHelpersTest, YieldsNothingWithoutBothValues) {
  // Only a password and no user name known.
  EXPECT_FALSE(ask("[credential]\n\thelper = \"" + shell_helper("g", "password=pw\\n") + "\"\n",
                   "https://example.com/n.git")
                   .password);
  // A host key does not exist for an IP address.
  EXPECT_FALSE(ask("[credential \"http://127.0.0.1\"]\n\thelper = \"" +
                       shell_helper("ip", "username=u\\npassword=p\\n") + "\"\n",
                   "http://127.0.0.1:99/n.git")
                   .username);
  // The log file proves the IP-keyed helper was never started, not merely that its answer was
  // thrown away.
  EXPECT_EQ(told("ip"), "(not run)");
  // No helper configured, or one that cannot run.
  EXPECT_FALSE(ask("", "https://example.com/n.git").username);
  // The bare word becomes "git credential-no-such-helper-here", which cannot run. The result is
  // simply no user name, not a failure of the call.
  EXPECT_FALSE(ask("[credential]\n\thelper = no-such-helper-here\n", "https://example.com/n.git").username);
}

TEST_F(CredentialHelpersTest, RunsAnAbsolutePathWithGet) {
  // The script records its first argument and prints "password=p=q" and an unknown key. This shows
  // that only the first "=" splits a line and that unknown keys are dropped.
  fs::path script = dir_ / "helper.sh";
  write_file(script, "#!/bin/sh\necho \"$1\" > " + (dir_ / "arg").string() +
                         "\necho username=abs\necho 'password=p=q'\necho other=ignored\n");
  ::chmod(script.c_str(), 0755);
  git::HelperAnswer answer =
      ask("[credential]\n\thelper = " + script.string() + "\n", "https://example.com/n");
  // An absolute-path helper is run with "get" as its only argument.
  EXPECT_EQ(read_file(dir_ / "arg"), "get\n");
  EXPECT_EQ(answer.username, "abs");
  EXPECT_EQ(answer.password, "p=q");
}

}  // namespace
}  // namespace quorvex::testing
