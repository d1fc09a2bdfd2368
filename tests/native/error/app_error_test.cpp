#include "foundation/app_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace quorvex {
namespace {

TEST(AppErrorText, EachVariantHasItsPrefix) {
  struct Case {
    AppError error;
    const char* text;
  } cases[] = {
      {AppError::io("stream did not contain valid UTF-8"), "io: stream did not contain valid UTF-8"},
      {AppError::http("builder error"), "http: builder error"},
      {AppError::auth("access_denied"), "auth: access_denied"},
      {AppError::invalid_path("x"), "invalid path: x"},
      {AppError::message("文件已存在：a.md"), "文件已存在：a.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(AppErrorText, IoFromErrnoNamesTheSystemMessageAndNumber) {
  EXPECT_EQ(AppError::io_errno(ENOENT).text(), std::string("io: ") + std::strerror(ENOENT) + " (os error 2)");
}

TEST(AppErrorText, GitSuffixesFollowClassAndCodeTables) {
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
      {0, -38, "git: boom"},
      {0, 1, "git: boom"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AppError::git("boom", c.klass, c.code).text(), c.text) << c.klass << " " << c.code;
}

}  // namespace
}  // namespace quorvex
