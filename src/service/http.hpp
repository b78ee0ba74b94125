#pragma once

// HTTP GET and verified streaming download. Every request carries the two
// no-cache headers; the work runs on the blocking pool.

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/task.hpp"
#include "service/util/error.hpp"

namespace kivo {

// Return the whole body of `url`; "HTTP GET failed for {url}" over the client's error.
boost::asio::awaitable<Result<std::string>> fetch_url_bytes(std::string url);

// Stream `url` into `destination` with progress events on `ctx`, checking the
// SHA-256 against `expected_sha256` (compared unchanged) when given. A failure
// leaves no partial file and an existing destination untouched.
boost::asio::awaitable<Status> download_url_to_file(std::string url, std::filesystem::path destination,
                                                    std::optional<std::string> expected_sha256, TaskContext ctx);

// As download_url_to_file with a required digest, lower-cased first.
boost::asio::awaitable<Status> download_url_to_file_verified(std::string url, std::filesystem::path destination,
                                                             std::string expected_sha256, TaskContext ctx);

}  // namespace kivo
