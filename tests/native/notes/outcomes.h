// Command results as one comparable text: the value, or the error's text.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <vector>

#include "commands/notes/notes_commands.h"

namespace quorvex::notes::testing {

// One line per entry: "path|name|d" for a folder, "path|name|f" otherwise.
inline std::string outcome(const Result<std::vector<NoteEntry>>& result) {
  if (!result) return result.error().text();
  std::string out;
  for (const auto& e : *result) out += e.path + "|" + e.name + (e.is_dir ? "|d" : "|f") + "\n";
  return out;
}

// One line per hit: "path|name".
inline std::string outcome(const Result<std::vector<SearchHit>>& result) {
  if (!result) return result.error().text();
  std::string out;
  for (const auto& hit : *result) out += hit.path + "|" + hit.name + "\n";
  return out;
}

inline std::string outcome(const Result<std::string>& result) {
  return result ? "ok " + *result : result.error().text();
}
inline std::string outcome(const Result<void>& result) {
  return result ? "ok" : result.error().text();
}

// `body` run with this thread held to the core it is on (search_notes then
// walks on it alone).
template <class Body>
auto on_one_core(Body body) {
  cpu_set_t all, one;
  EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  auto result = body();
  EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  return result;
}

}  // namespace quorvex::notes::testing
