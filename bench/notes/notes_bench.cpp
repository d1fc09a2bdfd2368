// notes-bench: runs one notes command directly, without the dispatcher, and
// prints how many entries it answered. For timing beside peer tools while
// quorvex-invoke cannot be built.
//
//   notes-bench search ROOT QUERY
//   notes-bench list ROOT
#include <cstdio>
#include <string>

#include "commands/notes/notes_commands.h"

int main(int argc, char** argv) {
  std::string command = argc > 2 ? argv[1] : "";
  if (command == "search" && argc == 4) {
    auto hits = quorvex::notes::search_notes(argv[2], argv[3]);
    if (!hits) return std::fprintf(stderr, "%s\n", hits.error().text().c_str()), 1;
    std::printf("%zu\n", hits->size());
    return 0;
  }
  if (command == "list" && argc == 3) {
    auto notes = quorvex::notes::list_all_notes(argv[2]);
    if (!notes) return std::fprintf(stderr, "%s\n", notes.error().text().c_str()), 1;
    std::printf("%zu\n", notes->size());
    return 0;
  }
  std::fprintf(stderr, "usage: notes-bench search ROOT QUERY | notes-bench list ROOT\n");
  return 2;
}
