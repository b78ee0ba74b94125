/*
 * Sets up engines for tests and polls for their effects. A project gets a shell script that
 * exports its settings and then execs the fake engine, while a direct start passes settings as
 * arguments, which the fake prefers over variables. The waiting helpers retry a bind or look for a
 * file, and the socket check compares listeners with this process's own descriptors.
 */
#include "support/engine_project.hpp"

#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/platform.hpp"
#include "support/process_state.hpp"
#include "support/wait.hpp"

namespace kivo::test {

fs::path fake_engine_program() { return KIVO_FAKE_ENGINE_BIN; }

fs::path write_engine_project(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& env,
                              std::string_view version) {
  fs::create_directories(root);
  std::ofstream(root / "index.json") << "{}\n";
  fs::create_directories(root / ".kivo/engine");
  std::ofstream(root / ".kivo/engine/meta.json")
      << R"({"active":{"version":")" << version << R"(","channel":"stable"},"downloads":{}})";
  auto dir = root / ".kivo/engine" / std::string(version) / std::string(k_host_platform);
  fs::create_directories(dir);
  auto exe = dir / "kivo";
  {
    std::ofstream script(exe);
    script << "#!/bin/sh\n";
    for (const auto& [name, value] : env) {
      script << "export " << name << "='";
      for (char c : value) {
        // Only the quote itself is special inside single quotes in sh, so it closes the string,
        // adds an escaped quote and reopens: a'b is written as 'a'\''b'.
        if (c == '\'') script << "'\\''";
        else script << c;
      }
      script << "'\n";
    }
    script << "exec '" << fake_engine_program().string() << "' \"$@\"\n";
  }
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return exe;
}

EngineNumbers engine_numbers() {
  struct Case {
    const char* sent;
    const char* shown;
  };
  const Case cases[] = {
      {"18446744073709552000", "18446744073709552000"},  // 2^64 as a JavaScript engine writes it
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-0", "-0"},
      {"1E2", "100.0"},
      {"1.50", "1.5"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775809", "-9223372036854775809"},
  };
  std::string sent, shown;
  for (const auto& c : cases) {
    sent += std::string(sent.empty() ? "" : ",") + c.sent;
    shown += std::string(shown.empty() ? "" : ",\n") + "  " + c.shown;
  }
  // $requestId stands without quotes because the fake replaces it with the id as dumped JSON,
  // which brings its own quotes when the id is a string.
  return {R"({"type":"engine:eval","requestId":$requestId,"value":[)" + sent + "]}", "[\n" + shown + "\n]"};
}

process::Child start_fake_engine(const std::string& url, std::vector<std::string> args) {
  // Goes first so that a --fake-url in args wins: the fake stores options by name and a later one
  // overwrites an earlier one.
  args.insert(args.begin(), "--fake-url=" + url);
  process::Command command(fake_engine_program().string(), std::move(args));
  command.out = process::Stdio::null;
  auto child = process::Child::spawn(command);
  if (!child) throw std::runtime_error(child.error().full());
  return std::move(*child);
}

boost::asio::awaitable<Result<std::shared_ptr<DebugHost>>> bind_again(std::uint16_t port) {
  for (int attempt = 0;; ++attempt) {
    auto host = co_await DebugHost::bind("again", port, std::nullopt);
    // Attempts run from 0 to 40, so there are at most 41 binds with 40 pauses of 50 ms between
    // them, about two seconds; the last result is returned even if it is an error.
    if (host || attempt == 40) co_return host;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(50));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

bool listens_here(std::uint16_t port) {
  std::set<std::string> inodes;
  for (const auto& listener : listeners_on(port)) inodes.insert(listener.inode);
  if (inodes.empty()) return false;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    // A descriptor can vanish between the listing and this read, so a failed link is skipped. The
    // whole link text is compared, so listener.inode must have that same form.
    std::error_code link_ec;
    auto target = fs::read_symlink(fd.path(), link_ec);
    if (!link_ec && inodes.count(target.string())) return true;
  }
  return false;
}

bool wait_for_file(const fs::path& path) {
  return wait_for([&] {
    std::error_code ec;
    return fs::exists(path, ec);
  });
}

}  // namespace kivo::test
