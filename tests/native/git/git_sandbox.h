// Real repositories for the git tests: a bare `origin`, a seed clone that
// gives it a first commit, and clones that play the user's working copy or a
// second machine. The real git program builds the fixtures and referees the
// outcomes. Every test process runs with its own HOME and git configuration
// (see isolated_git.cpp), so the machine's config never leaks in.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/git/process.h"

namespace quorvex::testing {

namespace fs = std::filesystem;

// The isolated home of this test process (its .gitconfig is the global one).
fs::path test_home();

struct Ran {
  bool ok = false;
  std::string out;
  std::string err;
};

inline Ran run(std::vector<std::string> argv, std::optional<std::string> input = std::nullopt) {
  git::ProcessRun process{std::move(argv), std::move(input), std::nullopt};
  auto ran = git::run_process(process);
  if (!ran) return {false, "", "cannot start: " + ran.error().text()};
  return {git::exited_successfully(ran->wait_status), ran->out, ran->err};
}

// `git -C dir args...`, which must succeed; its standard output.
inline std::string git_in(const fs::path& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  Ran ran = run(argv);
  EXPECT_TRUE(ran.ok) << "git " << args.front() << " in " << dir << ": " << ran.err;
  return ran.out;
}

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class GitSandbox : public ::testing::Test {
 public:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    root_ = fs::temp_directory_path() / ("quorvex-git-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    origin_ = root_ / "origin.git";
    git_in(root_, {"init", "-q", "--bare", origin_.string()});
    fs::path seed = clone("seed");
    commit(seed, {{"README.md", "# notes\n"}, {"a.md", "one\ntwo\nthree\n"}}, "initial");
    git_in(seed, {"push", "-q", "origin", "main"});
    work_ = clone("work");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A fresh clone of origin under root/name.
  fs::path clone(const std::string& name) {
    fs::path dir = root_ / name;
    git_in(root_, {"clone", "-q", origin_.string(), dir.string()});
    return dir;
  }

  void commit(const fs::path& dir, std::initializer_list<std::pair<std::string, std::string>> files,
              const std::string& message) {
    for (const auto& [path, text] : files) write_file(dir / path, text);
    git_in(dir, {"add", "-A"});
    git_in(dir, {"commit", "-q", "-m", message});
  }

  // Writes and commits files with a generated message.
  void commit_files(const fs::path& dir, std::initializer_list<std::pair<std::string, std::string>> files) {
    commit(dir, files, "change " + std::to_string(++commits_));
  }

  // Puts origin ahead by the commits of a second machine.
  void push_from_elsewhere(std::initializer_list<std::pair<std::string, std::string>> files,
                           const std::string& message = "elsewhere") {
    fs::path other = root_ / ("other-" + std::to_string(others_++));
    git_in(root_, {"clone", "-q", origin_.string(), other.string()});
    commit(other, files, message);
    git_in(other, {"push", "-q", "origin", "main"});
  }

  std::string head_of(const fs::path& dir, const std::string& rev = "HEAD") {
    std::string out = git_in(dir, {"rev-parse", rev});
    return out.substr(0, out.find('\n'));
  }
  std::string stash_list(const fs::path& dir) { return git_in(dir, {"stash", "list", "--format=%gs"}); }
  // A file's text in the newest stash entry: its tracked part, else its
  // untracked part; empty when the entry has no such file.
  std::string stashed_text(const fs::path& dir, const std::string& path) {
    for (const char* part : {"stash@{0}:", "stash@{0}^3:"}) {
      Ran shown = run({"git", "-C", dir.string(), "show", part + path});
      if (shown.ok) return shown.out;
    }
    return {};
  }
  std::string porcelain(const fs::path& dir) { return git_in(dir, {"status", "--porcelain=v1"}); }

  fs::path root_;
  fs::path origin_;
  fs::path work_;
  int others_ = 0;
  int commits_ = 0;
};

}  // namespace quorvex::testing
