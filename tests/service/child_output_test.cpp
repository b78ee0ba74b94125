#include "service/child_output.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kivo {
namespace {

namespace asio = boost::asio;

process::Command quick_child() {
  process::Command cmd("true", {});
  cmd.in = cmd.out = cmd.err = process::Stdio::null;
  return cmd;
}

// The wait races the child's exit against the token, and on a runtime of several threads
// the two waits would run on different threads: the loser's cancellation must not cross
// between them (the thread-sanitized suite sees it when it does).
TEST(ForwardedChild, ExitAndCancellationRaceOnARuntimeOfSeveralThreads) {
  test::run_async([]() -> asio::awaitable<void> {
    for (int round = 0; round < 40; ++round) {
      CancelToken cancel;
      auto child = process::Child::spawn(quick_child());
      if (!child) ADD_FAILURE() << child.error().full();
      if (!child) co_return;
      std::jthread canceller;
      if (round % 2 == 1) canceller = std::jthread([cancel] { cancel.cancel(); });
      auto exit = co_await wait_for_forwarded_child(*child, {}, cancel);
      canceller = {};
      if (exit) {
        EXPECT_TRUE(*exit && (*exit)->success());
      } else {
        EXPECT_TRUE(cancel.is_cancelled());
      }
    }
  }());
}

}  // namespace
}  // namespace kivo
