// Notes under a clean/smudge filter driver (an encrypting one, say) reach
// origin as the git program's `git add` stores them and come back into the
// working tree as its checkout writes them; a driver that cannot run stops
// the sync before any blob is made without it. The git program referees.
#include "commands/git/git_commands.h"
#include "git_sandbox.h"

namespace quorvex::testing {
namespace {

const GithubHosts kHosts{"https://github.com", "https://api.github.com"};
const std::string kRot13 = "tr A-Za-z N-ZA-Mn-za-m";

class FilterDriverTest : public GitSandbox {
 public:
  void configure_rot(const fs::path& dir) {
    git_in(dir, {"config", "filter.rot.clean", kRot13});
    git_in(dir, {"config", "filter.rot.smudge", kRot13});
    git_in(dir, {"config", "filter.rot.required", "true"});
  }
  Result<void> sync() {
    return git::commit_and_push(work_.string(), "sync", "Ann", "ann@example.com", std::nullopt, kHosts);
  }
  // The blob `git add` makes of the file, without storing it.
  std::string git_would_store(const fs::path& dir, const std::string& path) {
    std::string out = git_in(dir, {"hash-object", "--path=" + path, path});
    return out.substr(0, out.find('\n'));
  }
  std::string blob_at(const fs::path& repo, const std::string& spec) { return head_of(repo, spec); }
};

TEST_F(FilterDriverTest, StagesAndChecksOutThroughTheDriverAsTheGitProgramDoes) {
  configure_rot(work_);
  commit(work_, {{".gitattributes", "secret/*.md filter=rot\n"}}, "attributes");
  git_in(work_, {"push", "-q", "origin", "main"});
  write_file(work_ / "secret/a.md", "Hello secret\n");
  write_file(work_ / "plain.md", "Hello plain\n");
  auto first = sync();
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(git_in(origin_, {"cat-file", "blob", "main:secret/a.md"}), "Uryyb frperg\n");
  EXPECT_EQ(blob_at(origin_, "main:secret/a.md"), git_would_store(work_, "secret/a.md"));
  EXPECT_EQ(git_in(origin_, {"cat-file", "blob", "main:plain.md"}), "Hello plain\n");
  EXPECT_EQ(porcelain(work_), "");

  // The other device writes a secret note; an edit here waits in the stash
  // through the fast-forward and is cleaned again on its way back.
  fs::path other = clone("other");
  configure_rot(other);
  git_in(other, {"checkout", "-q", "--", "."});
  EXPECT_EQ(read_file(other / "secret/a.md"), "Hello secret\n");
  commit(other, {{"secret/b.md", "From the other device\n"}}, "other");
  git_in(other, {"push", "-q", "origin", "main"});
  write_file(work_ / "secret/a.md", "Hello secret, edited\n");
  auto second = sync();
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ(read_file(work_ / "secret/b.md"), "From the other device\n");
  EXPECT_EQ(read_file(work_ / "secret/a.md"), "Hello secret, edited\n");
  EXPECT_EQ(git_in(origin_, {"cat-file", "blob", "main:secret/a.md"}), "Uryyb frperg, rqvgrq\n");
  EXPECT_EQ(blob_at(origin_, "main:secret/a.md"), git_would_store(work_, "secret/a.md"));
  EXPECT_EQ(porcelain(work_), "");
  EXPECT_EQ(stash_list(work_), "");

  // repo_status hashes through the driver too: an unchanged note with stale
  // stat data is not counted.
  fs::last_write_time(work_ / "secret/b.md", fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto status = git::repo_status(work_.string());
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ(status->modified, 0u);
}

}  // namespace
}  // namespace quorvex::testing
