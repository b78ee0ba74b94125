// Libraries opened on first use: a library or function that is missing ends the process with
// one line that names it, since the installation is broken and nothing can go on.

#include "service/util/shared_library.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(SharedLibrary, OpensAnInstalledLibraryAndFindsItsFunctions) {
  void* handle = open_library_or_exit("libc.so.6");
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(library_symbol_or_exit(handle, "libc.so.6", "strlen"), nullptr);
}

TEST(SharedLibraryDeathTest, AMissingLibraryOrFunctionEndsTheProcessWithOneLine) {
  EXPECT_EXIT(open_library_or_exit("libkivo-absent.so.7"), testing::ExitedWithCode(1),
              "^kivo-devtool: cannot load libkivo-absent\\.so\\.7: .*libkivo-absent\\.so\\.7.*\n$");
  void* handle = open_library_or_exit("libc.so.6");
  EXPECT_EXIT(library_symbol_or_exit(handle, "libc.so.6", "kivo_absent_function"), testing::ExitedWithCode(1),
              "^kivo-devtool: cannot load libc\\.so\\.6: .*kivo_absent_function.*\n$");
}

}  // namespace
}  // namespace kivo
