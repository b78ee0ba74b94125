#pragma once

// The typed defaults of the command line; the help and the parser use their decimal text.

#include <cstdint>

namespace kivo::cli {

inline constexpr std::uint16_t k_default_web_port = 6320;       // run --port, debug --port
inline constexpr std::uint16_t k_default_listen_port = 6321;    // debug --listen
inline constexpr std::uint64_t k_default_connect_timeout_ms = 60000;  // debug --timeout
inline constexpr bool k_default_headless = true;                // debug --headless
inline constexpr std::uint64_t k_default_eval_timeout_ms = 5000;      // debug eval --eval-timeout
inline constexpr std::uint32_t k_default_tree_depth = 8;        // debug tree --depth

}  // namespace kivo::cli
