// Runs one terminal-UI scenario chosen by argv, so tests can drive it under a
// pseudo-terminal. The outcome goes to standard output:
//   "ok <value>" or "err <cancelled|other> <message>".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/ui/terminal.hpp"
#include "service/util/runtime.hpp"

namespace {

using namespace kivo;
using namespace kivo::cli;
namespace asio = boost::asio;

// Prints the outcome and returns 0 for errors too, so a test has to read the printed line; the
// exit status tells nothing about the answer. `show` is called only on success.
template <class T>
int report(const Result<T>& r, std::string (*show)(const T&)) {
  if (r) {
    std::printf("ok %s\n", show(*r).c_str());
  } else {
    std::printf("err %s %s\n", r.error().is(ErrorKind::user_cancelled) ? "cancelled" : "other",
                r.error().full().c_str());
  }
  std::fflush(stdout);
  return 0;
}

// These take their argument by const reference, even the small types, because `report` expects a
// pointer to a function of `const T&`.
std::string show_index(const std::size_t& i) { return std::to_string(i); }
std::string show_bool(const bool& b) { return b ? "true" : "false"; }
// The prefix keeps an empty answer visible: it prints "ok text:" and not a bare "ok ".
std::string show_text(const std::string& s) { return "text:" + s; }
// {0, 2} becomes "[0,2]" and an empty selection "[]".
std::string show_list(const std::vector<std::size_t>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
  return out + "]";
}

// Splits each argument at its first colon: "A:b:c" gives "A" and "b:c", and "A" alone gets an
// empty second field. With `first` at or past `argc` the list is empty.
std::vector<SelectOption> options_from(int argc, char** argv, int first) {
  std::vector<SelectOption> options;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    auto colon = arg.find(':');
    if (colon == std::string::npos)
      options.push_back({arg, ""});
    else
      options.push_back({arg.substr(0, colon), arg.substr(colon + 1)});
  }
  return options;
}

// Suspends the coroutine and not the thread, so other work on the same runtime goes on during the
// wait.
asio::awaitable<void> pause(int ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<int> slow_answer(int ms) {
  co_await pause(ms);
  co_return 42;
}

// Each of `texts` as a peer value would reach the terminal: quoted in a status,
// a log line and the line operations, beside a child's line that holds it too.
asio::awaitable<void> peer_texts_scenario(std::vector<std::string> texts) {
  CliTaskReporter reporter = co_await start_cli_task_reporter();
  // The context belongs to `reporter`, which therefore has to stay alive for as long as `ctx` is
  // used.
  TaskContext& ctx = reporter.context();
  for (const std::string& text : texts) {
    ctx.status(text);
    co_await pause(150);
    ctx.log(LogLevel::warn, "Version " + text);
    ctx.child_line(LogLevel::info, "child " + text);
  }
  // The direct lines below are written only once the reporter has finished, so both ways to the
  // terminal are exercised separately.
  co_await reporter.finish();
  for (const std::string& text : texts) {
    cli_log_warn(text);
    cli_error_line(text);
  }
  std::printf("ok finished\n");
  std::fflush(stdout);
}

// A command's sequence of task events, with pauses so that the tick draws each state.
asio::awaitable<void> render_scenario(std::string name) {
  // A name that matches no branch sends no events, yet the reporter is still started and finished.
  CliTaskReporter reporter = co_await start_cli_task_reporter();
  TaskContext& ctx = reporter.context();
  if (name == "logs") {
    ctx.log(LogLevel::info, "one");
    ctx.log(LogLevel::success, "two");
    ctx.log(LogLevel::warn, "three");
    ctx.log(LogLevel::error, "four");
    co_await pause(200);
  } else if (name == "progress") {
    ctx.started(TaskKind::engine_download, "Download");
    ctx.status("Preparing");
    co_await pause(250);
    // The next five calls cover the shapes of progress: no total, a total of zero (where a
    // percentage would divide by zero), one half, a drop to about 5% under a larger total, and
    // 75%.
    ctx.progress(10, std::nullopt);
    co_await pause(250);
    ctx.progress(20, std::uint64_t{0});
    co_await pause(250);
    ctx.progress(512, std::uint64_t{1024});
    co_await pause(250);
    ctx.progress(100, std::uint64_t{2048});
    co_await pause(250);
    ctx.progress(768, std::uint64_t{1024});
    co_await pause(250);
    // Logged while the task is still running, between a progress event and the next status.
    ctx.log(LogLevel::info, "above");
    co_await pause(250);
    ctx.status("Finishing");
    co_await pause(250);
    ctx.finished(TaskOutcome::succeeded());
  }
  co_await reporter.finish();
  std::printf("ok finished\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Status 2 means that no scenario ran: here for a missing name, at the end for an unknown name
  // or too few arguments.
  if (argc < 2) return 2;
  std::string scenario = argv[1];
  // A returned text refuses the answer, nullopt accepts it. Only the "text" scenario uses this.
  auto validate = [](std::string_view answer) -> std::optional<std::string> {
    if (answer == "taken") return std::string("Name \"taken\" is in use.");
    return std::nullopt;
  };

  // The options start at argv[3]; argv[2] is an index, and strtoul turns text that is no number
  // into 0.
  if (scenario == "select" && argc >= 3)
    return report(cli_select("Pick one", options_from(argc, argv, 3), std::strtoul(argv[2], nullptr, 10)), show_index);
  if (scenario == "select-then-exit") {
    // Another thread ends the process while the prompt holds the terminal in raw mode.
    std::thread([] {
      // The delay gives the prompt time to start. An answer within 300 ms lets main return 0
      // first, so status 7 shows that this thread ended the process.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::exit(7);
    }).detach();
    return report(cli_select("Pick one", {{"A", ""}, {"B", ""}}, 0), show_index);
  }
  if (scenario == "confirm" && argc >= 3)
    return report(cli_confirm("Go ahead?", std::string(argv[2]) == "1"), show_bool);
  if (scenario == "multi" && argc >= 3) {
    std::vector<std::size_t> selected;
    std::string list = argv[2];
    // Reads indexes separated by commas and skips empty parts: "0,,2" gives {0, 2}, and "" or ","
    // gives no selection. A part that is not a number makes stoul throw.
    for (std::size_t start = 0; start < list.size();) {
      std::size_t comma = list.find(',', start);
      std::string part = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!part.empty()) selected.push_back(std::stoul(part));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return report(cli_select_download_platforms(options_from(argc, argv, 3), selected), show_list);
  }
  if (scenario == "text")
    return report(cli_text_input("Project name", "my-visual-novel", "my-visual-novel", validate), show_text);
  if (scenario == "password") return report(cli_password_input("Android signing password"), show_text);
  // Needs no runtime and prints no "ok" line: the written lines are themselves the result.
  if (scenario == "lines") {
    cli_intro("kivo · init");
    cli_log_info("Target directory: /tmp/x");
    cli_log_success("Done");
    cli_log_warn("Careful");
    cli_error_line("Broken: cause");
    cli_outro_cancel("Cancelled.");
    cli_outro("Project created");
    return 0;
  }
  if (scenario == "spinner" && argc >= 3) {
    Runtime runtime(2);
    // The answer takes 400 ms, which leaves the spinner time to be drawn; the line afterwards is
    // "ok 42".
    int value = runtime.block_on(with_spinner<int>(argv[2], slow_answer(400)));
    std::printf("ok %d\n", value);
    return 0;
  }
  if (scenario == "peer-texts") {
    Runtime runtime(2);
    // With no further arguments both pointers are equal and the scenario runs with an empty list.
    runtime.block_on(peer_texts_scenario(std::vector<std::string>(argv + 2, argv + argc)));
    return 0;
  }
  if (scenario == "render" && argc >= 3) {
    Runtime runtime(2);
    runtime.block_on(render_scenario(argv[2]));
    return 0;
  }
  return 2;
}
