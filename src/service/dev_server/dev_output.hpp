#pragma once

// Reading the dev server's output: escape sequences removed, and the local
// address it announces (a bundler that picked another port says so).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// `line` without ANSI escape sequences (control sequences dropped whole, a lone ESC dropped).
std::string strip_ansi_escapes(std::string_view line);
// The port of the first local address in `line` ("http://localhost:5173", http before
// https); none when it names none with a port from 1 to 65535.
std::optional<std::uint16_t> find_local_server_port_in_line(std::string_view line);

}  // namespace kivo
