// notes-race-bench: the swap race at length. Each notes command runs on a path
// through a folder that a racing thread keeps exchanging with a link outside
// the repository; prints the escapes per command and kind of swap.
//
//   notes-race-bench [ITERATIONS_PER_ROW]   (default 1000)
#include <cstdio>
#include <cstdlib>

#include "notes/swap_race.h"

int main(int argc, char** argv) {
  using namespace quorvex::notes::testing;
  int per_row = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (per_row <= 0) return std::fprintf(stderr, "usage: notes-race-bench [ITERATIONS_PER_ROW]\n"), 2;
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
