#include "service/mcp/line_input.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "service/util/runtime.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace asio = boost::asio;

// The end is handed to a waiter on another runtime thread, which lets the input go at once;
// the hand-off must not touch the input's state after that. Each round's input ends before or
// while its waiter starts waiting, so both the reader's and the waiter's own hand-off are taken.
TEST(McpLineInput, AWaiterThatLetsTheInputGoOnAnotherThreadLeavesNothingInUse) {
  constexpr int rounds = 200;
  Runtime runtime(4);
  auto& io = runtime.context();
  std::atomic<int> ended{0};
  std::atomic<int> whole{0};
  for (int i = 0; i < rounds; ++i) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(::write(fds[1], "one\ntwo", 7), 7);
    ::close(fds[1]);
    auto lines = std::make_shared<std::vector<std::string>>();
    auto input = std::make_unique<McpLineInput>(io.get_executor(), fds[0],
                                                [lines](std::string line) { lines->push_back(std::move(line)); });
    asio::co_spawn(
        io,
        [](std::unique_ptr<McpLineInput> input, std::shared_ptr<std::vector<std::string>> lines, int fd,
           std::atomic<int>& ended, std::atomic<int>& whole) -> asio::awaitable<void> {
          McpInputEnd how = co_await input->ended();
          input.reset();
          ::close(fd);
          if (how == McpInputEnd::end_of_input && *lines == std::vector<std::string>{"one", "two"}) whole.fetch_add(1);
          ended.fetch_add(1);
        }(std::move(input), lines, fds[0], ended, whole),
        asio::detached);
  }
  test::wait_for([&] { return ended.load() == rounds; }, std::chrono::seconds(60));
  EXPECT_EQ(ended.load(), rounds);
  EXPECT_EQ(whole.load(), rounds) << "each input gives both its lines and ends at its end";
}

}  // namespace
}  // namespace kivo
