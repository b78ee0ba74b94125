#pragma once

// The platform the binary was built for, decided once at compile time.

#include <string_view>

namespace kivo {

#if defined(__APPLE__) && (defined(__aarch64__) || defined(__arm64__))
inline constexpr std::string_view k_host_platform = "macos-aarch64";
#elif defined(__APPLE__) && defined(__x86_64__)
inline constexpr std::string_view k_host_platform = "macos-amd64";
#elif defined(_WIN32)
inline constexpr std::string_view k_host_platform = "windows-amd64";
#elif defined(__linux__) && defined(__aarch64__)
inline constexpr std::string_view k_host_platform = "linux-aarch64";
#elif defined(__linux__) && defined(__x86_64__)
inline constexpr std::string_view k_host_platform = "linux-amd64";
#else
#error "kivo-devtool does not know the platform identifier of this machine"
#endif

// The platform identifier of the browser build of the engine.
inline constexpr std::string_view k_web_platform = "web-universal";

}  // namespace kivo
