// A text argument with U+0000 in it never reaches the file system cut short:
// through quorvex-invoke the two commands that once hit the wrong file are
// refused and leave the folder as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "invoke/invoke_runner.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_invoke;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(InvokeNul, PathsWithANulAreRefusedAndNothingChanges) {
  const fs::path root = fs::temp_directory_path() / ("quorvex-nul-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "journal");
  std::ofstream(root / "journal/monday.md") << "monday";
  std::ofstream(root / "todo.md") << "keep me";

  const std::string refused =
      "err \"invalid path: data contained a nul byte that could not be represented as a string\"";
  auto deleted =
      run_invoke({"delete_path",
                  json{{"repoPath", root.string()}, {"relPath", std::string("journal\0-old", 12)}}.dump()});
  EXPECT_EQ(deleted.status, 1);
  EXPECT_EQ(deleted.lines(), std::vector<std::string>{refused});
  EXPECT_EQ(read(root / "journal/monday.md"), "monday");

  auto written = run_invoke({"write_note", json{{"repoPath", root.string()},
                                                {"relPath", std::string("todo.md\0.draft", 14)},
                                                {"content", "overwritten"}}
                                               .dump()});
  EXPECT_EQ(written.status, 1);
  EXPECT_EQ(written.lines(), std::vector<std::string>{refused});
  EXPECT_EQ(read(root / "todo.md"), "keep me");
  fs::remove_all(root);
}

}  // namespace
}  // namespace quorvex
