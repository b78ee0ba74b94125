#pragma once

// The outcome of background work as the UI thread sees it: the work's own
// value, or the description of a task that ended abnormally (it threw).

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace kivo::gui {

template <class T>
using WorkOutcome = std::expected<T, std::string>;

// The text of the exception in flight, for "Task panic: {}".
std::string describe_current_exception();

// Await `work`, turning an escaping exception into the abnormal outcome.
template <class T>
boost::asio::awaitable<WorkOutcome<T>> capture_outcome(boost::asio::awaitable<T> work) {
  std::optional<T> value;
  std::string failure;
  try {
    value.emplace(co_await std::move(work));
  } catch (...) {
    failure = describe_current_exception();
  }
  if (!value) co_return std::unexpected(std::move(failure));
  co_return std::move(*value);
}

}  // namespace kivo::gui
