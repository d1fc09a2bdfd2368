// notes-paths-bench: how long the notes commands take on the paths and links
// that used to make them slow: a mesh of 72 links (refused at the walks'
// allowance for links), a link to the machine's root, long paths that exist
// and that do not (removals refused past the walks' depth), paths beyond the
// system's limit. Prints the median of RUNS timings of each (default 15).
//
//   notes-paths-bench [RUNS]
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "commands/notes/notes_commands.h"

namespace {

using namespace quorvex::notes;
using quorvex::Result;
namespace fs = std::filesystem;

int runs = 15;

// The median time of `body`, each run after an untimed `setup`.
double median_ms(const std::function<void()>& body, const std::function<void()>& setup) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    if (setup) setup();
    auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

template <class T>
std::string answer_of(const Result<T>& result) {
  if (!result) {
    // Cut at a character's start, so that the line stays text.
    std::string text = result.error().text().substr(0, 60);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    return text;
  }
  if constexpr (std::is_same_v<T, void>) {
    return "ok";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "ok, " + std::to_string(result->size()) + " bytes";
  } else {
    return std::to_string(result->size()) + " entries";
  }
}

// Times `body`, then prints the median beside what the last run answered.
template <class T>
void report(const std::string& what, Result<T>& answer, const std::function<void()>& body,
            const std::function<void()>& setup = {}) {
  double ms = median_ms(body, setup);
  std::printf("%-58s %10.3f ms   %s\n", what.c_str(), ms, answer_of(answer).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) runs = std::max(1, std::atoi(argv[1]));
  char pattern[] = "/tmp/quorvex-paths-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string base = pattern;

  // Nine folders, each linking to all the others, back up, to the root and to "/".
  const std::string mesh = base + "/mesh";
  for (int i = 0; i < 9; ++i) {
    std::string folder = mesh + "/f" + std::to_string(i);
    fs::create_directories(folder);
    std::ofstream(folder + "/n.md") << "note " << i;
    for (int j = 0; j < 9; ++j) {
      if (j != i) fs::create_symlink("../f" + std::to_string(j), folder + "/l" + std::to_string(j));
    }
  }
  fs::create_symlink("..", mesh + "/f0/up");
  fs::create_symlink("/", mesh + "/f0/machine");
  Result<std::vector<NoteEntry>> listed = std::vector<NoteEntry>{};
  report("list_all_notes, 72-link mesh and a link to /", listed, [&] { listed = list_all_notes(mesh); });
  Result<std::vector<SearchHit>> hits = std::vector<SearchHit>{};
  report("search_notes, the same", hits, [&] { hits = search_notes(mesh, "note"); });

  // Long paths below a root, existing and not, up to the system's limit.
  const std::string deep = base + "/deep";
  fs::create_directories(deep);
  for (int levels : {256, 512, 1024, 2045}) {
    std::string rel;
    for (int i = 0; i < levels; ++i) rel += "a/";
    std::string note = rel + "n.md";
    std::string size = std::to_string(levels) + " folders (" + std::to_string(note.size()) + " bytes)";
    Result<void> done;
    report(
        "write_note making " + size, done, [&] { done = write_note(deep, note, "deep"); },
        [&] {
          std::error_code ignored;
          fs::remove_all(deep + "/a", ignored);
        });
    Result<std::string> text = std::string();
    report("read_note " + size + " deep", text, [&] { text = read_note(deep, note); });
    std::string missing = "b" + note.substr(1);
    report("read_note of as long a path, missing from the first", text,
           [&] { text = read_note(deep, missing); });
    report(
        "delete_path of " + size, done, [&] { done = delete_path(deep, "a"); },
        [&] { (void)write_note(deep, note, "deep"); });
  }
  std::string huge;
  for (int i = 0; i < 80000; ++i) huge += "a/";
  Result<void> refused;
  report("write_note, \"a/\" x 80,000 (refused)", refused, [&] { refused = write_note(deep, huge, "x"); });
  std::string ten_mb(10 << 20, 'x');
  report("write_note, a 10 MB path (refused)", refused, [&] { refused = write_note(deep, ten_mb, "x"); });

  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
