/*
 * Checks that AppError::text() puts its kind's prefix before the message ("io: ", "http: ", "auth:
 * ", "invalid path: "), that a plain message has no prefix, and that io_errno appends strerror's
 * text and the number.
 */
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
  // The expected text hardcodes 2, which is ENOENT's value on the platforms this runs on.
  EXPECT_EQ(AppError::io_errno(ENOENT).text(), std::string("io: ") + std::strerror(ENOENT) + " (os error 2)");
}

}  // namespace
}  // namespace quorvex
