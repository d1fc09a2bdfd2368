// notes-race-bench: the swap race at length. Each notes command runs on a path
// through a folder that a racing thread keeps exchanging with a link outside
// the repository; prints the escapes per command and kind of swap.
//
//   notes-race-bench [--walk-road] [ITERATIONS_PER_ROW]   (default 1000)
//
// --walk-road runs as on a kernel without openat2, so every path takes the walk.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "notes/swap_race.h"
#include "notes/walk_road.h"

int main(int argc, char** argv) {
  using namespace quorvex::notes::testing;
  int arg = 1;
  bool walk_road = argc > arg && std::strcmp(argv[arg], "--walk-road") == 0;
  if (walk_road) ++arg;
  int per_row = argc > arg ? std::atoi(argv[arg]) : 1000;
  if (per_row <= 0)
    return std::fprintf(stderr, "usage: notes-race-bench [--walk-road] [ITERATIONS_PER_ROW]\n"), 2;
  if (walk_road && take_the_walk_road() != 0) return std::fprintf(stderr, "cannot install the filter\n"), 1;
  std::printf("road: %s\n", walk_road ? "the walk (openat2 answers ENOSYS)" : "openat2, the walk for links");
  int total = 0, escapes = 0;
  std::printf("%-24s %-20s %10s %8s %8s %8s\n", "command", "swap", "iterations", "served", "refused",
              "escapes");
  for (SwapKind kind : {SwapKind::kFolderAndLink, SwapKind::kLinkAndLink}) {
    SwapRace race(kind);
    for (const RaceCommand& command : race_commands()) {
      RaceResult result = race.run(command, per_row);
      std::printf("%-24s %-20s %10d %8d %8d %8d\n", command.name, swap_kind_name(kind), result.iterations,
                  result.served, result.refused, result.escapes);
      if (result.escapes > 0) std::printf("    first escape: %s\n", result.first_escape.c_str());
      total += result.iterations;
      escapes += result.escapes;
    }
  }
  std::printf("total: %d escapes in %d iterations\n", escapes, total);
  return 0;
}
