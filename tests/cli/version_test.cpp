/*
 * Runs the built binary with --version through a shell pipe and checks its exit status and exact
 * output.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

TEST(Version, PrintsNameAndVersion) {
  std::string out;
  FILE* p = popen(KIVO_DEVTOOL_BIN " --version", "r");
  ASSERT_NE(p, nullptr);
  std::array<char, 256> buf{};
  while (fgets(buf.data(), buf.size(), p)) out += buf.data();
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(out, "kivo 0.12.0\n");
}
