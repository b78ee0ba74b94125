#include "service/mcp/output.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kivo {
namespace {

// Everything readable from `fd` until every writer has closed it.
std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  EXPECT_EQ(start, text.size()) << "a line without its end";
  return lines;
}

// Join `writer`, whose pipe is `fds`, while a thread reads the pipe to its end: what was read.
std::string joined_output(McpStdoutWriter& writer, int fds[2]) {
  std::string received;
  std::thread reader([&] { received = read_all(fds[0]); });
  writer.join();
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  return received;
}

TEST(McpStdoutWriter, LinesFromManySendersArriveWholeAndInEachSendersOrder) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::string received;
  std::thread reader([&] { received = read_all(fds[0]); });
  {
    McpStdoutWriter writer(fds[1]);
    std::vector<std::thread> senders;
    for (int t = 0; t < 6; ++t) {
      senders.emplace_back([t, out = writer.sender()] {
        for (int i = 0; i < 300; ++i) {
          // Small lines and lines longer than a pipe takes at once, mixed.
          std::string pad(i % 7 == 0 ? 9000 : i % 5, 'a' + t);
          out.send(std::to_string(t) + ":" + std::to_string(i) + ":" + pad);
        }
      });
    }
    for (auto& s : senders) s.join();
    writer.join();
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  std::map<int, int> next;
  auto lines = split_lines(received);
  EXPECT_EQ(lines.size(), 6u * 300u);
  for (const auto& line : lines) {
    int t = std::stoi(line.substr(0, line.find(':')));
    int i = std::stoi(line.substr(line.find(':') + 1));
    EXPECT_EQ(i, next[t]++) << "out of order for sender " << t;
    std::size_t pad = line.size() - line.rfind(':') - 1;
    EXPECT_EQ(pad, static_cast<std::size_t>(i % 7 == 0 ? 9000 : i % 5));
  }
}

TEST(McpStdoutWriter, AReaderThatDoesNotReadHoldsUpOnlyTheWriter) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  McpStdoutWriter writer(fds[1]);
  {
    McpOutput out = writer.sender();
    // Far more than the pipe holds: the sends return all the same.
    for (int i = 0; i < 200; ++i) out.send(std::to_string(i) + std::string(4000, 'x'));
  }
  const std::string received = joined_output(writer, fds);
  auto lines = split_lines(received);
  ASSERT_EQ(lines.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)], std::to_string(i) + std::string(4000, 'x'));
}

// Held lines leave at the flush, whole and in order, however many there are:
// those that fit go at once in runs the pipe takes without waiting, the rest
// (a line longer than the pipe takes at once, or whatever a full pipe cannot
// take) through the thread, behind what is ahead of them. Lines sent after
// join() began are not held.
TEST(McpStdoutWriter, HeldLinesLeaveAtTheFlushWholeAndInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::vector<std::string> sent;
  McpStdoutWriter writer(fds[1]);
  writer.hold_until_flush();
  {
    McpOutput out = writer.sender();
    auto send = [&](std::string line) {
      sent.push_back(line);
      out.send(std::move(line));
    };
    for (int i = 0; i < 3; ++i) send("small " + std::to_string(i));
    // Nothing is written before the flush.
    pollfd p{fds[0], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    writer.flush();
    // Written at once, from the flush: the pipe had room.
    std::string first(64, '\0');
    ssize_t n = ::read(fds[0], first.data(), first.size());
    ASSERT_GT(n, 0);
    EXPECT_EQ(first.substr(0, static_cast<std::size_t>(n)), "small 0\nsmall 1\nsmall 2\n");
    sent.clear();
    // Far more than the pipe holds, nobody reading, one line longer than the pipe
    // takes at once among them: the flush returns all the same.
    for (int i = 0; i < 300; ++i) send(std::to_string(i) + std::string(i == 7 ? 9000 : 700, 'x'));
    writer.flush();
    send("after the flush");
    writer.flush();
    send("last");
  }
  const std::string received = joined_output(writer, fds);
  EXPECT_EQ(split_lines(received), sent);
}

}  // namespace
}  // namespace kivo
