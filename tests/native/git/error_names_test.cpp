/*
 * Checks the text AppError::git gives a payload of message, libgit2 error class and error code. A
 * class or code is appended, as name and number, only when the table names it. So class 0, class
 * 35, class -1 and codes such as -1, -25, -30, -38 or 1 add nothing, and a payload with neither
 * named leaves just "git: boom".
 */
#include "commands/git/error_names.h"

#include <gtest/gtest.h>

#include "foundation/app_error.h"

namespace quorvex::git {
namespace {

TEST(GitErrorNames, SuffixesNameTheLibrarysClassesAndCodes) {
  struct Case {
    int klass;
    int code;
    const char* text;
  } cases[] = {
      {0, -1, "git: boom"},
      {12, -16, "git: boom; class=Net (12); code=Auth (-16)"},
      {12, -1, "git: boom; class=Net (12)"},
      {34, 0, "git: boom; class=Http (34)"},
      {35, -3, "git: boom; code=NotFound (-3)"},
      {-1, -24, "git: boom; code=MergeConflict (-24)"},
      {1, -31, "git: boom; class=NoMemory (1)"},
      {0, -30, "git: boom"},
      {0, -25, "git: boom"},
      {0, -33, "git: boom; code=HashsumMismatch (-33)"},
      {0, -37, "git: boom; code=Timeout (-37)"},
      {33, -36, "git: boom; class=Sha1 (33); code=Owner (-36)"},
      {0, -38, "git: boom"},
      {0, 1, "git: boom"},
  };
  // The streamed pair identifies which case failed.
  for (const auto& c : cases)
    EXPECT_EQ(AppError::git(git_error_payload("boom", c.klass, c.code)).text(), c.text)
        << c.klass << " " << c.code;
}

}  // namespace
}  // namespace quorvex::git
