#pragma once

// The running dev server and debug session as the window holds them: shared
// with the background work that uses them, and stopped at quit.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/util/error.hpp"
#include "service/util/json.hpp"

namespace kivo::gui {

// A running service the window can stop; stop() takes the service's own lock
// first, so it never overlaps another operation on it.
class StoppableService {
 public:
  virtual ~StoppableService() = default;
  // Stop the service and return when it has ended; a second call does nothing.
  virtual boost::asio::awaitable<void> stop() = 0;
};

// The dev server behind its lock.
class DevServerSlot : public StoppableService {
 public:
  // The port once the server answers, holding the server's lock for the whole
  // wait, at most `limit_ms`; the service's error otherwise.
  virtual boost::asio::awaitable<Result<std::uint16_t>> wait_until_ready(std::uint64_t limit_ms);
};

// The debug session behind its lock.
class DebugSessionSlot : public StoppableService {
 public:
  // The page that starts the engine of a web session.
  virtual std::optional<std::string> page_url() const { return std::nullopt; }
  // True once the session has ended by itself (its host is shut down).
  virtual bool has_ended() const { return false; }
  // One engine request through the session's debug host; the lock is held
  // only to reach the host, never across the request.
  virtual boost::asio::awaitable<Result<json::Value>> request(std::string type, json::Value params);
};

}  // namespace kivo::gui
