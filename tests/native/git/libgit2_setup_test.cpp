// libgit2 is started without libssh2's own crypto step (git_handles.cpp), so
// libssh2's OpenSSL calls must work without it: a hashed known-hosts entry
// matches a host only through HMAC-SHA1.
#include <gtest/gtest.h>
#include <libssh2.h>

#include <string>

#include "commands/git/git_handles.h"

namespace quorvex::git {
namespace {

TEST(Libgit2Setup, SshCryptoWorksWithoutLibssh2sOwnSetUp) {
  ensure_libgit2();
  LIBSSH2_SESSION* session = libssh2_session_init();
  ASSERT_NE(session, nullptr);
  LIBSSH2_KNOWNHOSTS* hosts = libssh2_knownhost_init(session);
  ASSERT_NE(hosts, nullptr);
  // `ssh-keygen -H` of "example.org" and this key.
  const std::string key = "AAAAC3NzaC1lZDI1NTE5AAAAIB9dqVvocX83TyGQ/uF1ktkc1O5Dzbr20hiC57c9q8lD";
  const std::string line = "|1|hDGe7v1+OLaIoC7EuIMjoq845M4=|0ejqLI1XbUzVs4KCiB1qjnCLOn4= ssh-ed25519 " + key;
  ASSERT_EQ(libssh2_knownhost_readline(hosts, line.data(), line.size(), LIBSSH2_KNOWNHOST_FILE_OPENSSH), 0);
  struct Case {
    const char* host;
    int expected;
  } cases[] = {{"example.org", LIBSSH2_KNOWNHOST_CHECK_MATCH},
               {"example.com", LIBSSH2_KNOWNHOST_CHECK_NOTFOUND}};
  for (const auto& c : cases) {
    EXPECT_EQ(libssh2_knownhost_checkp(hosts, c.host, -1, key.data(), key.size(),
                                       LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_BASE64 |
                                           LIBSSH2_KNOWNHOST_KEY_ED25519,
                                       nullptr),
              c.expected)
        << c.host;
  }
  libssh2_knownhost_free(hosts);
  libssh2_session_free(session);
}

}  // namespace
}  // namespace quorvex::git
