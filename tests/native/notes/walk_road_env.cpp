// With QUORVEX_NOTES_ROAD=walk in the environment, the notes suite runs as on
// a kernel without openat2 (walk_road.h), so every path takes the walk.
// ctest runs the suite both ways.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "commands/notes/beneath.h"
#include "notes/temp_repo.h"
#include "notes/walk_road.h"

namespace quorvex::notes {
namespace {

bool walk_road_asked() {
  const char* road = getenv("QUORVEX_NOTES_ROAD");
  return road && std::strcmp(road, "walk") == 0;
}

class WalkRoad : public ::testing::Environment {
 public:
  void SetUp() override {
    if (walk_road_asked()) {
      ASSERT_EQ(testing::take_the_walk_road(), 0);
    }
  }
};

::testing::Environment* const walk_road = ::testing::AddGlobalTestEnvironment(new WalkRoad);

TEST(Roads, TheSuiteTakesTheRoadItWasAskedFor) {
  testing::TempRepo repo;
  repo.file("a.md", "a");
  auto dir = RepoDir::open(repo.root());
  ASSERT_TRUE(dir.ok());
  Lookup note = open_beneath(*dir, path_parts("a.md"), O_RDONLY);
  EXPECT_TRUE(note.ok());
  EXPECT_EQ(dir->kernel_road(), !walk_road_asked());
}

}  // namespace
}  // namespace quorvex::notes
