/*
 * Checks describeErrno against a table: known error numbers give the C library's message in lower
 * case, and 100000, which has no message, gives "errno" and the number itself.
 */
#include "platform/error_description.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(DescribeErrno, UsesThePlatformsWordingInLowerCase) {
  struct Case {
    int error;
    const char* described;
  };
  const Case cases[] = {
      {EACCES, "permission denied"},
      {ENOEXEC, "exec format error"},
      {ENOENT, "no such file or directory"},
      {E2BIG, "argument list too long"},
      {EIO, "input/output error"},
      {ENOMEM, "cannot allocate memory"},
      {100000, "errno 100000"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(describeErrno(test.error), test.described) << test.error;
  }
}

}  // namespace
