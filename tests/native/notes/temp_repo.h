// A notes folder on a real temporary file system for one test, removed at
// the end. Created world-readable, so a child process that dropped to an
// unprivileged user can still reach it.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/fs/unique_fd.h"

namespace quorvex::notes::testing {

class TempRepo {
 public:
  TempRepo() {
    char pattern[] = "/tmp/quorvex-notes-XXXXXX";
    char* made = mkdtemp(pattern);
    if (!made) throw std::runtime_error("mkdtemp failed");
    base_ = made;
    chmod(base_.c_str(), 0755);
    root_ = base_ + "/repo";
    mkdir(root_.c_str(), 0755);
  }
  ~TempRepo() {
    std::error_code ignored;
    // Give back every permission a test took away, then remove all.
    for (auto it = std::filesystem::recursive_directory_iterator(base_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink(ignored)) chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(base_, ignored);
  }
  TempRepo(const TempRepo&) = delete;
  TempRepo& operator=(const TempRepo&) = delete;

  // The repository root, and the folder that holds it (for paths outside).
  const std::string& root() const { return root_; }
  const std::string& base() const { return base_; }
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }

  void file(const std::string& rel, const std::string& content = "") const {
    std::filesystem::create_directories(std::filesystem::path(at(rel)).parent_path());
    std::ofstream(at(rel), std::ios::binary) << content;
  }
  void dir(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }
  void link(const std::string& destination, const std::string& rel) const {
    std::filesystem::create_directories(std::filesystem::path(at(rel)).parent_path());
    ASSERT_EQ(symlink(destination.c_str(), at(rel).c_str()), 0) << rel;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(at(rel), std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  bool has(const std::string& rel) const {
    struct stat info;
    return lstat(at(rel).c_str(), &info) == 0;
  }

  // Every entry below the folder that holds the root, with file contents and
  // link destinations: compare two of them to prove nothing changed.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(base_);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      std::string key = it->path().string().substr(base_.size());
      if (it->is_symlink()) {
        out[key] = "-> " + std::filesystem::read_symlink(it->path()).string();
      } else if (it->is_directory()) {
        out[key] = "dir";
      } else {
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        out[key] = "file " + content.str();
      }
    }
    return out;
  }

 private:
  std::string base_;
  std::string root_;
};

// Runs `body` in a child process and returns what it returned.
inline std::string run_in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  quorvex::fs::UniqueFd read_end(fds[0]), write_end(fds[1]);
  pid_t pid = fork();
  if (pid == 0) {
    read_end.reset();
    std::string out = body();
    ssize_t ignored = write(write_end.get(), out.data(), out.size());
    (void)ignored;
    _exit(0);
  }
  write_end.reset();
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(read_end.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  read_end.reset();
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  return out;
}

// Runs `body` in a child process as the unprivileged user nobody (when we
// are root, which bypasses permission bits) and returns what it returned.
inline std::string run_unprivileged(const std::function<std::string()>& body) {
  return run_in_child([&]() -> std::string {
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      return "could not drop privileges";
    return body();
  });
}

}  // namespace quorvex::notes::testing
