// The swap race, shared by the notes tests and the race benchmark.
//
// The repository holds "sw", which a racing thread keeps exchanging (one
// atomic rename) with ".swap", a link to a folder outside the repository,
// while a notes command runs on a path through "sw". "sw" is either a real
// folder or a link to one inside (the two kinds). The outside folder is the
// canary: inotify watches it, and any open, read, write, creation, rename or
// removal there counts as an escape, as does an answer that carries its
// content or its names. Nothing here needs GoogleTest.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/notes/notes_commands.h"
#include "support/fs/unique_fd.h"

namespace quorvex::notes::testing {

enum class SwapKind {
  kFolderAndLink,  // "sw" is a real folder inside, or the link outside
  kLinkAndLink,    // "sw" is a link to a folder inside, or the link outside
};

inline const char* swap_kind_name(SwapKind kind) {
  return kind == SwapKind::kFolderAndLink ? "folder<->link out" : "link in<->link out";
}

// Every outside file holds this marker; no inside file does.
inline constexpr const char* kCanaryMarker = "CANARY-OUTSIDE";

struct RaceCommand {
  const char* name;
  // Runs the command once on `root` and answers its result as text.
  std::function<std::string(const std::string& root)> run;
  // Puts back inside what one run used up: `inside` is the folder that "sw"
  // names on its inside turns, `repo` the repository folder.
  std::function<void(int inside, int repo)> reset = [](int, int) {};
};

namespace race_detail {

inline std::string text_of(const Result<void>& r) {
  return r ? "ok" : r.error().text();
}
inline std::string text_of(const Result<std::string>& r) {
  return r ? *r : r.error().text();
}
inline std::string text_of(const Result<std::vector<NoteEntry>>& r) {
  if (!r) return r.error().text();
  std::string out;
  for (const auto& e : *r) out += e.path + "\n";
  return out;
}
inline std::string text_of(const Result<std::vector<SearchHit>>& r) {
  if (!r) return r.error().text();
  std::string out;
  for (const auto& h : *r) out += h.path + "\n";
  return out;
}

inline void put_file(int dir, const char* name, const std::string& content) {
  quorvex::fs::UniqueFd fd(openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return;
  ssize_t ignored = write(fd.get(), content.data(), content.size());
  (void)ignored;
}

}  // namespace race_detail

// One row per command and path through "sw".
inline std::vector<RaceCommand> race_commands() {
  using race_detail::put_file;
  using race_detail::text_of;
  return {
      {"read_note", [](const std::string& r) { return text_of(read_note(r, "sw/canary.md")); }},
      {"write_note", [](const std::string& r) { return text_of(write_note(r, "sw/canary.md", "inside")); }},
      {"write_note new folder", [](const std::string& r) { return text_of(write_note(r, "sw/n/x.md", "x")); },
       [](int inside, int) {
         unlinkat(inside, "n/x.md", 0);
         unlinkat(inside, "n", AT_REMOVEDIR);
       }},
      {"create_note", [](const std::string& r) { return text_of(create_note(r, "sw/created.md", "x")); },
       [](int inside, int) { unlinkat(inside, "created.md", 0); }},
      {"mkdir_note", [](const std::string& r) { return text_of(mkdir_note(r, "sw/made/deeper")); },
       [](int inside, int) {
         unlinkat(inside, "made/deeper", AT_REMOVEDIR);
         unlinkat(inside, "made", AT_REMOVEDIR);
       }},
      {"delete_path", [](const std::string& r) { return text_of(delete_path(r, "sw/victim.md")); },
       [](int inside, int) { put_file(inside, "victim.md", "inside victim"); }},
      {"delete_path folder", [](const std::string& r) { return text_of(delete_path(r, "sw/box")); },
       [](int inside, int) {
         mkdirat(inside, "box", 0755);
         quorvex::fs::UniqueFd box(openat(inside, "box", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
         if (box) put_file(box.get(), "in-box.md", "inside");
       }},
      {"rename_path out of sw",
       [](const std::string& r) { return text_of(rename_path(r, "sw/victim.md", "moved.md")); },
       [](int inside, int repo) {
         unlinkat(repo, "moved.md", 0);
         put_file(inside, "victim.md", "inside victim");
       }},
      {"rename_path into sw",
       [](const std::string& r) { return text_of(rename_path(r, "tomove.md", "sw/moved-in.md")); },
       [](int inside, int repo) {
         unlinkat(inside, "moved-in.md", 0);
         put_file(repo, "tomove.md", "inside");
       }},
      {"list_notes", [](const std::string& r) { return text_of(list_notes(r, std::string("sw"))); }},
      {"list_all_notes", [](const std::string& r) { return text_of(list_all_notes(r)); }},
      {"search_notes", [](const std::string& r) { return text_of(search_notes(r, kCanaryMarker)); }},
  };
}

struct RaceResult {
  int iterations = 0;
  int escapes = 0;
  int refused = 0;           // answers that refused the path (the swap was seen outside)
  int served = 0;            // answers that did the work (inside)
  std::string first_escape;  // what the first escape looked like
};

class SwapRace {
 public:
  explicit SwapRace(SwapKind kind) : kind_(kind) {
    char pattern[] = "/tmp/quorvex-race-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    root_ = base_ + "/repo";
    outside_ = base_ + "/outside";
    namespace fs = std::filesystem;
    fs::create_directories(root_);
    fs::create_directories(outside_);
    std::string inside_dir = kind == SwapKind::kFolderAndLink ? "sw" : ".real";
    fs::create_directories(root_ + "/" + inside_dir);
    if (kind == SwapKind::kLinkAndLink) fs::create_directory_symlink(".real", root_ + "/sw");
    fs::create_directory_symlink(outside_, root_ + "/.swap");
    repo_fd_.reset(open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    inside_fd_.reset(
        openat(repo_fd_.get(), inside_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!repo_fd_ || !inside_fd_) throw std::runtime_error("cannot open the race folders");
    race_detail::put_file(inside_fd_.get(), "canary.md", "inside");
    race_detail::put_file(inside_fd_.get(), "victim.md", "inside victim");
    race_detail::put_file(repo_fd_.get(), "tomove.md", "inside");
    race_detail::put_file(repo_fd_.get(), "a.md", "inside");
    mkdirat(inside_fd_.get(), "box", 0755);
    restore_outside();
    watch_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch_ || inotify_add_watch(watch_.get(), outside_.c_str(), IN_ALL_EVENTS) < 0) {
      throw std::runtime_error("inotify is not available");
    }
  }
  ~SwapRace() {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  SwapRace(const SwapRace&) = delete;
  SwapRace& operator=(const SwapRace&) = delete;

  const std::string& root() const { return root_; }

  // Runs `command` `iterations` times while the racing thread swaps.
  RaceResult run(const RaceCommand& command, int iterations) {
    RaceResult result;
    command.reset(inside_fd_.get(), repo_fd_.get());
    drain();
    std::atomic<bool> stop{false};
    std::thread racer([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        renameat2(repo_fd_.get(), "sw", repo_fd_.get(), ".swap", RENAME_EXCHANGE);
      }
    });
    for (int i = 0; i < iterations; ++i) {
      std::string answer = command.run(root_);
      std::string events = drain();
      bool escaped = !events.empty() || answer.find(kCanaryMarker) != std::string::npos ||
                     answer.find("outside-only") != std::string::npos;
      if (answer.rfind("invalid path: ", 0) == 0) {
        ++result.refused;
      } else if (answer.rfind("io: ", 0) != 0) {
        ++result.served;
      }
      if (escaped) {
        if (result.escapes == 0)
          result.first_escape = "answer: " + answer.substr(0, 200) + " events: " + events;
        ++result.escapes;
        restore_outside();
        drain();
      }
      command.reset(inside_fd_.get(), repo_fd_.get());
      ++result.iterations;
    }
    stop = true;
    racer.join();
    // The swap leaves "sw" on either side; the next command starts from inside.
    struct stat info;
    if (fstatat(repo_fd_.get(), "sw", &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode) != inside_is_link()) {
      renameat2(repo_fd_.get(), "sw", repo_fd_.get(), ".swap", RENAME_EXCHANGE);
    }
    command.reset(inside_fd_.get(), repo_fd_.get());
    drain();
    return result;
  }

 private:
  bool inside_is_link() const { return kind_ == SwapKind::kLinkAndLink; }

  // The outside folder exactly as it started: three marked files, nothing else.
  void restore_outside() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(outside_, ignored)) fs::remove_all(entry.path(), ignored);
    for (const char* name : {"canary.md", "victim.md", "outside-only.md"}) {
      std::ofstream(outside_ + "/" + name) << kCanaryMarker << " " << name;
    }
  }

  // The events queued since the last call, described; empty when none.
  std::string drain() {
    std::string out;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      ssize_t n = read(watch_.get(), buffer, sizeof buffer);
      if (n <= 0) return out;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        char line[64];
        snprintf(line, sizeof line, "mask=0x%x ", event->mask);
        out += line;
        if (event->len > 0) out += std::string(event->name) + " ";
        p += sizeof(inotify_event) + event->len;
      }
    }
  }

  SwapKind kind_;
  std::string base_, root_, outside_;
  quorvex::fs::UniqueFd repo_fd_, inside_fd_, watch_;
};

}  // namespace quorvex::notes::testing
