/*
 * Checks, with tables of sample lines, how dev server output is cleaned of terminal escapes and
 * searched for the local port it announces.
 */
#include "service/dev_server/dev_output.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

// An unfinished bracket sequence is dropped to the end of the text, while an escape character that
// opens none is removed alone.
TEST(DevOutput, StripsEscapeSequences) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"\x1b[32mLocal:\x1b[39m http://x", "Local: http://x"},
      {"a\x1b[1;31;40mb", "ab"},
      {"a\x1b[12", "a"},
      {"\x1b]0;title\x07rest", "]0;title\x07rest"},
      {"end\x1b", "end"},
      {"\x1b\x1b[0mx", "x"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(strip_ansi_escapes(c.in), c.out);
  }
}

// Ports 0 and 70000 are passed over and the search goes on; the http address wins over the https
// one before it.
TEST(DevOutput, FindsTheAnnouncedLocalPort) {
  struct Case {
    const char* line;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"  Local: http://LOCALHOST:5173/", 5173},
      {"https://localhost:3000 and http://127.0.0.1:4000", 4000},
      {"https://localhost:3000/", 3000},
      {"http://0.0.0.0:8080", 8080},
      {"http://[::1]:8080", 8080},
      {"http://localhost:0 http://localhost:70000", std::nullopt},
      {"http://localhost:0 then http://localhost:9", 9},
      {"http://example.com:8080", std::nullopt},
      {"http://192.168.1.2:5173", std::nullopt},
      {"http://localhost/", std::nullopt},
      {"http://localhost:0008080", 8080},
      {"no address", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(find_local_server_port_in_line(c.line), c.port);
  }
}

}  // namespace
}  // namespace kivo
