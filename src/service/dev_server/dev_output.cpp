/*
 * Cleans one line of terminal output and reads the local port it announces. The port search
 * expects text already stripped, since an escape sequence between host and digits would hide the
 * number.
 */
#include "service/dev_server/dev_output.hpp"

#include <array>

#include "service/util/text.hpp"

namespace kivo {

std::string strip_ansi_escapes(std::string_view line) {
  constexpr char esc = '\x1b';
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c != esc) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= line.size()) break;  // a trailing ESC is dropped
    if (line[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < line.size() && !(line[j] >= '@' && line[j] <= '~')) ++j;
      // Skips past the final byte, so "ESC[32mok" leaves "ok"; a sequence with no final byte takes
      // the rest of the line with it.
      i = j < line.size() ? j + 1 : line.size();
      continue;
    }
    // ESC before anything else: only the ESC goes; the next character is read as usual.
    ++i;
  }
  return out;
}

std::optional<std::uint16_t> find_local_server_port_in_line(std::string_view line) {
  std::string lower = ascii_lower(line);
  constexpr std::array<std::string_view, 4> hosts{"localhost:", "127.0.0.1:", "0.0.0.0:", "[::1]:"};
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    std::size_t at = 0;
    while ((at = lower.find(scheme, at)) != std::string::npos) {
      std::string_view rest = std::string_view(lower).substr(at + scheme.size());
      // Moving past the scheme lets the search go on to a later address when this one is not local
      // or has no usable port.
      at += scheme.size();
      for (std::string_view host : hosts) {
        if (!rest.starts_with(host)) continue;
        std::string_view digits = rest.substr(host.size());
        std::size_t n = 0;
        while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9') ++n;
        if (n == 0) break;
        unsigned value = 0;
        // Stops once the value passes 65535, so a long run of digits cannot overflow: 99999999999
        // stops at 99999 and is refused below.
        for (std::size_t k = 0; k < n && value <= 65535; ++k) value = value * 10 + static_cast<unsigned>(digits[k] - '0');
        if (value >= 1 && value <= 65535) return static_cast<std::uint16_t>(value);
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace kivo
