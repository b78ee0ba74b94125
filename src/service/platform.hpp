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

// The platform part of the Node.js archive name for the host ("node-{V}-linux-x64.tar.gz").
#if defined(__APPLE__) && defined(__aarch64__)
inline constexpr std::string_view k_node_archive_platform = "darwin-arm64";
#elif defined(__APPLE__)
inline constexpr std::string_view k_node_archive_platform = "darwin-x64";
#elif defined(__linux__) && defined(__aarch64__)
inline constexpr std::string_view k_node_archive_platform = "linux-arm64";
#else
inline constexpr std::string_view k_node_archive_platform = "linux-x64";
#endif

}  // namespace kivo
