#pragma once

// Waiting for a condition instead of a fixed time: a fixed sleep that is long
// enough on an idle machine is too short on one whose every core is busy, and
// a budget of its own in every loop is a guess made forty times.

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

namespace kivo::test {

// Long enough for a loaded or sanitized build; a condition that holds comes
// back at the first poll that sees it, so only a failing test waits it out.
inline constexpr std::chrono::milliseconds k_wait_deadline = std::chrono::seconds(30);

// Poll `done` until it holds or `deadline` has passed; whether it held. The
// polls start a millisecond apart and back off to 20 ms. `between` runs
// between two polls (the window's tests pump their event loop there).
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds deadline = k_wait_deadline,
              const std::function<void()>& between = {});

// The same inside a coroutine: waits on a timer of the running executor, so
// that the loop it shares with the code under test goes on meanwhile.
boost::asio::awaitable<bool> co_wait_for(std::function<bool()> done,
                                         std::chrono::milliseconds deadline = k_wait_deadline);

}  // namespace kivo::test
