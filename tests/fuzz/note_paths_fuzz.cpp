// libFuzzer target over note path resolution. Each input is a path (after
// one byte that picks the command) resolved in a repository full of links:
// in, out, absolute, dangling, looping, to the git directory, to a nested
// copy's git directory elsewhere in the repository (behind its ".git" file's
// pointer) and to the machine's root; with a folder that one entry would
// make a git directory, and a hard link to a file outside. For every input:
// - the two roads (openat2 and the walk) give the same answer;
// - what they open lies beneath the repository and outside every git
//   directory, by the kernel's own account of the descriptor's path;
// - nothing outside the repository, and nothing in a git directory, is
//   opened or changed (inotify watches them; the file outside is read back);
// - writes never complete a git directory; listings and searches never
//   report what lies in one;
// - the commands answer without crashing, and refuse with a text.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "commands/notes/beneath.h"
#include "commands/notes/notes_commands.h"
#include "commands/notes/paths.h"

namespace {

using namespace quorvex::notes;

struct Fixture {
  std::string base, root, outside;
  std::string written;  // the repository that writes go to
  int watch = -1;
  int outside_file = -1;
  struct stat outside_made {};
};

Fixture* fixture = nullptr;

void check(bool ok, const char* what, std::string_view path) {
  if (ok) return;
  std::fprintf(stderr, "note_paths_fuzz: %s for the path \"%.*s\"\n", what, static_cast<int>(path.size()),
               path.data());
  std::abort();
}

void remove_fixture() {
  std::error_code ignored;
  std::filesystem::remove_all(fixture->base, ignored);
}

// One repository of the fixture, at `r` (the folder `name` beside "outside").
void populate(const std::string& r, const std::string& name) {
  namespace fs = std::filesystem;
  for (const char* dir : {"/d/e", "/.git/objects", "/.git/refs", "/store/real/objects", "/store/real/refs",
                          "/store/real/hooks", "/half/objects", "/half/refs", "/nested"})
    fs::create_directories(r + dir);
  std::ofstream(r + "/nested/.git") << "gitdir: ../store/real\n";
  std::ofstream(r + "/store/real/HEAD") << "ref: refs/heads/main\n";
  std::ofstream(r + "/store/real/config") << "[core]\n";
  std::ofstream(r + "/store/real/r.md") << "in-git";
  std::ofstream(r + "/a.md") << "a";
  std::ofstream(r + "/d/x.md") << "x";
  std::ofstream(r + "/.git/config") << "[core]\n";
  std::ofstream(r + "/.git/HEAD") << "ref: refs/heads/main\n";
  struct {
    std::string target, name;
  } links[] = {
      {"d", "in"},
      {r + "/d", "abs-in"},
      {"..", "up"},
      {fixture->outside, "out"},
      {"../outside/o.md", "out.md"},
      {"missing", "gone"},
      {"loop", "loop"},
      {".git", "g"},
      {".git/config", "cfg.md"},
      {"/", "machine"},
      {".", "self"},
      {"../" + name + "/d", "back-in"},
      {"../../d", "d/e/up2"},
      {"store/real", "sr"},
      {"../store/real/hooks", "nested/hooks"},
      {"../d", "d/e/across"},
  };
  for (const auto& link : links) fs::create_symlink(link.target, r + "/" + link.name);
  // Readable through its other name (only writes are refused), so its text
  // is not the one that reads check for.
  if (::link((fixture->outside + "/h.md").c_str(), (r + "/hard.md").c_str()) != 0) std::abort();
  for (const char* watched : {"/.git", "/store/real", "/store/real/hooks"})
    inotify_add_watch(fixture->watch, (r + watched).c_str(), IN_ALL_EVENTS);
}

// Two alike: writes go to the second, so that what they make does not slow
// every later walk of the first.
void build_fixture() {
  char pattern[] = "/tmp/quorvex-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  const std::string base = pattern;
  fixture = new Fixture{base, base + "/repo", base + "/outside"};
  fixture->written = base + "/written";
  std::atexit(remove_fixture);
  std::filesystem::create_directories(fixture->outside);
  std::ofstream(fixture->outside + "/o.md") << "outside";
  std::ofstream(fixture->outside + "/h.md") << "hard";
  fixture->watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  populate(fixture->root, "repo");
  populate(fixture->written, "written");
  fixture->outside_file = open((fixture->outside + "/h.md").c_str(), O_RDONLY | O_CLOEXEC);
  if (fstat(fixture->outside_file, &fixture->outside_made) != 0) std::abort();
  inotify_add_watch(fixture->watch, fixture->outside.c_str(), IN_ALL_EVENTS);
}

// Whether `path` (absolute, or below the root) lies in a git directory.
bool in_git_dir(std::string_view path) {
  if (has_git_part(path)) return true;
  std::string rel(path);
  if (rel.starts_with(fixture->root + "/")) rel = rel.substr(fixture->root.size() + 1);
  return rel == "store/real" || rel.starts_with("store/real/") || rel == "half/HEAD";
}

// Whether a listed path, links followed, lies in a git directory.
bool leads_into_git_dir(const std::string& listed) {
  std::string full = listed.starts_with("/") ? listed : fixture->root + "/" + listed;
  char* resolved = realpath(full.c_str(), nullptr);
  if (!resolved) return false;
  std::string where(resolved);
  std::free(resolved);
  return in_git_dir(where);
}

// Whether the file outside is as it was made, by its descriptor held since
// then (reading it by name would show up on the watch of its folder).
bool outside_file_unchanged() {
  struct stat info;
  return fstat(fixture->outside_file, &info) == 0 && info.st_size == fixture->outside_made.st_size &&
         info.st_mtim.tv_sec == fixture->outside_made.st_mtim.tv_sec &&
         info.st_mtim.tv_nsec == fixture->outside_made.st_mtim.tv_nsec;
}

bool watched_folders_untouched() {
  char buffer[4096];
  return read(fixture->watch, buffer, sizeof buffer) <= 0;
}

// The kernel's own account of where an open descriptor lies.
std::string path_of(int fd) {
  char link[64], out[8192];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, sizeof out);
  return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
}

void check_roads(const RepoDir& repo, std::string_view path, int flags) {
  auto parts = path_parts(path);
  Lookup kernel = open_beneath(repo, parts, flags);
  Lookup walk = walk_beneath(repo, parts, flags);
  check(kernel.found == walk.found, "the roads disagree", path);
  check(kernel.error == walk.error, "the roads give different errors", path);
  if (!kernel.ok()) return;
  for (const Lookup* found : {&kernel, &walk}) {
    std::string where = path_of(found->fd.get());
    check(path_is_inside(fixture->root, where), "opened outside the repository", path);
    check(!in_git_dir(where), "opened inside a git directory", path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fixture) build_fixture();
  if (size == 0) return 0;
  std::string path(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string& root = fixture->root;
  switch (data[0] % 7) {
    case 0: {
      if (!check_path_text(path)) break;
      auto repo = RepoDir::open(root);
      check(repo.ok(), "the repository does not open", path);
      check_roads(*repo, path, O_PATH);
      check_roads(*repo, path, O_RDONLY | O_NONBLOCK);
      break;
    }
    case 1: {
      auto note = read_note(root, path);
      check(note || !note.error().text().empty(), "a refusal without a text", path);
      check(!note || note->find("outside") == std::string::npos, "read outside the repository", path);
      check(!note || note->find("[core]") == std::string::npos, "read the git configuration", path);
      break;
    }
    case 2: {
      auto listed = list_notes(root, path);
      if (listed) {
        for (const auto& entry : *listed) {
          check(!has_git_part(entry.path), "listed the git directory", path);
          check(!leads_into_git_dir(entry.path), "listed a nested git directory", path);
        }
      }
      break;
    }
    case 4: {
      auto written = write_note(fixture->written, path, "x");
      check(written || !written.error().text().empty(), "a refusal without a text", path);
      check(outside_file_unchanged(), "wrote through a hard link", path);
      struct stat info;
      check(lstat((fixture->written + "/half/HEAD").c_str(), &info) != 0, "completed a git directory", path);
      break;
    }
    case 5: {
      auto listed = list_all_notes(root);
      check(listed || !listed.error().text().empty(), "a refusal without a text", path);
      if (listed) {
        for (const auto& entry : *listed)
          check(!leads_into_git_dir(entry.path), "listed a note in a git directory", path);
      }
      break;
    }
    case 6: {
      auto hits = search_notes(root, path);  // the path is the query
      check(hits || !hits.error().text().empty(), "a refusal without a text", path);
      if (hits) {
        for (const auto& hit : *hits)
          check(!leads_into_git_dir(hit.path), "found a note in a git directory", path);
      }
      break;
    }
  }
  check(watched_folders_untouched(), "touched a folder outside or the git directory", path);
  return 0;
}
