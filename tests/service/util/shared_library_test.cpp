// Libraries opened on first use: a library or function that is missing is an error that names
// it, thrown to the operation that needed it, so the process (a window above all) goes on.

#include "service/util/shared_library.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kivo {
namespace {

TEST(SharedLibrary, OpensAnInstalledLibraryAndFindsItsFunctions) {
  void* handle = open_library("libc.so.6");
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(library_symbol(handle, "libc.so.6", "strlen"), nullptr);
}

TEST(SharedLibrary, AMissingLibraryOrFunctionIsAnErrorNamingIt) {
  struct Case {
    const char* what;
    std::function<void()> load;
    std::string starts;
    std::string names;
  };
  void* libc = open_library("libc.so.6");
  const Case cases[] = {
      {"library", [] { open_library("libkivo-absent.so.7"); }, "Cannot load libkivo-absent.so.7: ",
       "libkivo-absent.so.7"},
      {"function", [libc] { library_symbol(libc, "libc.so.6", "kivo_absent_function"); }, "Cannot load libc.so.6: ",
       "kivo_absent_function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.load();
      ADD_FAILURE() << "no error";
    } catch (const LibraryLoadError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(c.starts, 0), 0U) << message;
      EXPECT_NE(message.find(c.names, c.starts.size()), std::string::npos) << message;
    }
  }
}

TEST(SharedLibrary, ASubstituteStandsInForTheNamedLibrary) {
  substitute_library_for_testing("libkivo-stand-in.so.1", "libc.so.6");
  void* handle = open_library("libkivo-stand-in.so.1");
  EXPECT_NE(library_symbol(handle, "libkivo-stand-in.so.1", "strlen"), nullptr);
}

}  // namespace
}  // namespace kivo
