#pragma once

// Waiting for a child whose output is being forwarded, so that neither the
// child nor anything it left behind can hold the caller past its end or past a
// cancellation.

#include <functional>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "service/task.hpp"
#include "service/util/process.hpp"

namespace kivo {

// Wait for `child` (started in its own group) and then for `forwarders`, the
// tasks reading its pipes. When the child ends, what it left in its group is
// killed, so that a background job holding a pipe cannot keep the forwarders
// open. A cancellation of `cancel` meanwhile kills the whole group at once and
// reaps the child (`on_cancel` runs first); the forwarders then get a moment
// to pass on what the pipes still hold and are left to end by themselves.
// Returns the child's exit, or none when it was cancelled.
boost::asio::awaitable<std::optional<Result<process::ExitStatus>>> wait_for_forwarded_child(
    process::Child& child, std::vector<JoinHandle*> forwarders, const CancelToken& cancel,
    std::function<void()> on_cancel = {});

}  // namespace kivo
