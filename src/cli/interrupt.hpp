#pragma once

// Ctrl+C, SIGTERM and SIGHUP while a command's tasks run: the tasks are cancelled and
// given a few seconds to remove what they made (partial downloads, unpacked
// folders), then the command ends with exit status 130.

#include <boost/asio/awaitable.hpp>

#include "service/task.hpp"

namespace kivo::cli {

// The exit status of a command ended by Ctrl+C, SIGTERM or SIGHUP.
inline constexpr int k_interrupted_exit = 130;

// Run `work` while watching for the stop signals; true when one came.
// On a signal, ask every blocking job to stop (request_shutdown), cancel
// `cancel` and wait for `work` to end; when it has not ended after a few
// seconds the process exits with 130 at once. An exception escaping `work` is rethrown.
boost::asio::awaitable<bool> run_interruptible(CancelToken cancel, boost::asio::awaitable<void> work);

}  // namespace kivo::cli
