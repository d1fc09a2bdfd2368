// Each notes command runs on a path through a folder that a racing thread
// keeps exchanging with a link to a folder outside: nothing outside is ever
// opened, read, written, created, renamed or removed. The long run is
// bench/notes/race.sh.
#include <gtest/gtest.h>

#include "notes/swap_race.h"

namespace quorvex::notes {
namespace {

using namespace testing;

TEST(SwapRace, NoCommandEverReachesTheCanary) {
  constexpr int kIterationsPerRow = 20;
  int served = 0, refused = 0;
  for (SwapKind kind : {SwapKind::kFolderAndLink, SwapKind::kLinkAndLink}) {
    SwapRace race(kind);
    for (const RaceCommand& command : race_commands()) {
      RaceResult result = race.run(command, kIterationsPerRow);
      EXPECT_EQ(result.escapes, 0) << command.name << ", " << swap_kind_name(kind) << ": "
                                   << result.first_escape;
      served += result.served;
      refused += result.refused;
    }
  }
  // Both sides of the swap were met: the table raced rather than ran one way.
  EXPECT_GT(served, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace quorvex::notes
