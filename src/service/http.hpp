#pragma once

// HTTP GET and verified streaming download. Every request carries the two
// no-cache headers; the work runs on the blocking pool.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "service/task.hpp"
#include "service/util/error.hpp"

namespace kivo {

// Bounds on the waits of one transfer, so that a dead or stalled peer ends it.
struct HttpTimeouts {
  std::chrono::seconds connect{30};
  // Abort when fewer than `low_speed_bytes` per second arrive during a whole `low_speed_window`.
  std::chrono::seconds low_speed_window{60};
  long low_speed_bytes = 1;
};

// Return the whole body of `url`; "HTTP GET failed for {url}" over the client's error.
boost::asio::awaitable<Result<std::string>> fetch_url_bytes(std::string url, HttpTimeouts timeouts = {});

// Stream `url` into `destination` with progress events on `ctx`, checking the
// SHA-256 against `expected_sha256` (compared unchanged) when given. A failure
// leaves no partial file and an existing destination untouched.
boost::asio::awaitable<Status> download_url_to_file(std::string url, std::filesystem::path destination,
                                                    std::optional<std::string> expected_sha256, TaskContext ctx,
                                                    HttpTimeouts timeouts = {});

// As download_url_to_file with a required digest, lower-cased first.
boost::asio::awaitable<Status> download_url_to_file_verified(std::string url, std::filesystem::path destination,
                                                             std::string expected_sha256, TaskContext ctx,
                                                             HttpTimeouts timeouts = {});

// As download_url_to_file_verified, also handing every chunk to `tap` as it is
// written, so that it can be used (unpacked) while the transfer goes on. The
// bytes `tap` sees are verified only when the call succeeds.
boost::asio::awaitable<Status> download_url_to_file_tapped(std::string url, std::filesystem::path destination,
                                                          std::string expected_sha256, TaskContext ctx,
                                                          std::function<void(std::string_view)> tap,
                                                          HttpTimeouts timeouts = {});

// The total size announced by a "content-length" value: visible ASCII or tabs,
// an unsigned 64-bit decimal number with at most one leading "+"; else absent.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The proxy address the environment names for every request: the first valid
// one of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy.
std::optional<std::string> proxy_from_environment();

}  // namespace kivo
