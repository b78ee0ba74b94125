#pragma once

// The running dev server and debug session as the window holds them: shared
// with the background work that uses them, and stopped at quit.

#include <boost/asio/awaitable.hpp>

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
class DevServerSlot : public StoppableService {};
// The debug session behind its lock.
class DebugSessionSlot : public StoppableService {};

}  // namespace kivo::gui
