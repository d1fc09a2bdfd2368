// SHA-1 and blob ids as the status count computes them, against published
// digests and libgit2's own object ids, fed in pieces of every size.
#include "commands/git/sha1.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "commands/git/index_file.h"

namespace quorvex::testing {
namespace {

std::string hex(const std::array<unsigned char, 20>& id) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : id) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(Sha1, MatchesPublishedDigestsAndLibgit2BlobIds) {
  const std::pair<std::string, const char*> published[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const auto& [text, digest] : published) {
    git::Sha1 sha;
    sha.update(text.data(), text.size());
    EXPECT_EQ(hex(sha.finish()), digest) << text;
  }

  std::mt19937 random(7);
  for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 1000u, 100000u}) {
    std::vector<unsigned char> data(size);
    for (auto& byte : data) byte = static_cast<unsigned char>(random());
    git_oid expected;
    ASSERT_EQ(git_odb_hash(&expected, data.data(), data.size(), GIT_OBJECT_BLOB), 0);
    std::array<unsigned char, 20> want;
    std::copy(expected.id, expected.id + 20, want.begin());
    EXPECT_EQ(hex(git::blob_id(data.data(), data.size())), hex(want)) << size;

    // The same bytes in pieces of uneven sizes give the same digest.
    git::Sha1 whole, pieces;
    whole.update(data.data(), data.size());
    for (size_t at = 0; at < size;) {
      const size_t take = std::min<size_t>(size - at, random() % 150);
      pieces.update(data.data() + at, take);
      at += take;
    }
    EXPECT_EQ(hex(pieces.finish()), hex(whole.finish())) << size;
  }
}

}  // namespace
}  // namespace quorvex::testing
