#pragma once

// The per-mode halves of DebugSession::start, after the host is bound. Each
// returns the session or an error; on an error the caller shuts the host down.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "service/debug/session.hpp"

namespace kivo {

// What native and web modes share once the project and host are known.
struct SessionSetup {
  std::filesystem::path project_root;
  std::string engine_version;  // the active engine version
  std::string endpoint_url;
  std::uint16_t dev_port = k_default_dev_port;
};

// Native mode (session_native.cpp).
boost::asio::awaitable<Result<DebugSession>> start_native_session(DebugSessionOptions& options,
                                                                  const SessionSetup& setup,
                                                                  std::shared_ptr<DebugHost> host);
// Web mode (session_web.cpp): serve the browser build and print its page.
boost::asio::awaitable<Result<DebugSession>> start_web_session(DebugSessionOptions& options, const SessionSetup& setup,
                                                               std::shared_ptr<DebugHost> host);

// `text` with every byte other than an ASCII letter or digit as "%" and two upper-case hex digits.
std::string percent_encode_all(std::string_view text);
// "{server}/?entry=...&engineDebugWsUrl=...&engineDebugSessionId=..." with each value so encoded.
std::string web_debug_page_url(std::string_view server_url, std::string_view endpoint_url,
                               std::string_view session_id);

// Write `text` to standard error at once.
void write_session_status(const std::string& text);

}  // namespace kivo
