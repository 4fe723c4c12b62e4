#include "base/error_text.h"

#include <errno.h>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(SystemErrorText, LowerCaseOrByNumber) {
  const struct {
    int number;
    const char* text;
  } cases[] = {
      {EACCES, "permission denied"},
      {ENOEXEC, "exec format error"},
      {ENOENT, "no such file or directory"},
      {ETXTBSY, "text file busy"},
      {E2BIG, "argument list too long"},
      {EINVAL, "invalid argument"},
      {EMFILE, "too many open files"},
      {ECHILD, "no child processes"},
      {EISDIR, "is a directory"},
      {EROFS, "read-only file system"},
      {4095, "errno 4095"},
      {-1, "errno -1"},
  };
  for (const auto& c : cases) EXPECT_EQ(systemErrorText(c.number), c.text) << c.number;
}

}  // namespace
}  // namespace base
