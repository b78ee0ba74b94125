#include "cli/app.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "cli/args/help.hpp"
#include "cli/commands/commands.hpp"
#include "cli/entry.hpp"
#include "cli/gui_loader.hpp"
#include "cli/ui/terminal.hpp"
#include "service/util/runtime.hpp"

namespace {

// Set once the process is known to run a command line, never the window.
bool g_command_line = false;

}  // namespace

// libcurl's dependency tree brings GnuTLS along (through librtmp), whose load-time
// constructor initialises the library: it reads the system's priority settings and
// loads p11-kit, some 0.7 MB of memory that a command-line run never uses, since its
// transfers are HTTP and HTTPS through OpenSSL alone. GnuTLS asks this weak hook
// whether to skip that; the executable exports it (cli/library_hooks.list). Only a
// command-line run skips: the window may load libraries (printing, say) that use
// GnuTLS and rely on the implicit initialisation. A caller of gnutls_global_init
// still gets a working library.
extern "C" int _gnutls_global_init_skip() { return g_command_line ? 1 : 0; }

namespace kivo::cli {

namespace {

void write_all(std::FILE* stream, const std::string& text) {
  (void)std::fwrite(text.data(), 1, text.size(), stream);
  (void)std::fflush(stream);
}

// End the process at once: work still running on the runtime is abandoned, and no
// destructor may wait for it.
[[noreturn]] void end_process(int status) {
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
  // _Exit skips the leak checker's exit hook; a sanitized build checks here. What the
  // abandoned work still holds is reachable from the runtime and is not reported.
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

}  // namespace

int report_command_result(const Result<int>& result) {
  if (result) return *result;
  if (result.error().is(ErrorKind::user_cancelled)) {
    cli_outro_cancel("Cancelled.");
    return 0;
  }
  cli_error_line(result.error().full());
  return 1;
}

boost::asio::awaitable<int> run_and_report(boost::asio::awaitable<Result<int>> command) {
  Result<int> result = 0;
  try {
    auto r = co_await std::move(command);
    result = std::move(r);
  } catch (...) {
    // A bug or an unexpected failure inside a command is still reported as its error.
    result = fail(error_from_exception(std::current_exception()));
  }
  co_return report_command_result(result);
}

namespace {

using Runner = boost::asio::awaitable<Result<int>>;

// The function that runs each command; a command without one fails to compile.
constexpr std::tuple k_runners{&run_init, &run_download, &run_update, &run_switch, &run_run,
                               &run_debug,  &run_mcp,      &run_pack,   &run_schema, &run_ui_schema};

}  // namespace

Runner dispatch_command(Commands command) {
  return std::visit(
      [](auto&& args) -> Runner {
        using Args = std::decay_t<decltype(args)>;
        return std::get<Runner (*)(Args)>(k_runners)(std::move(args));
      },
      std::move(command));
}

boost::asio::awaitable<int> run_cli(Cli cli) {
  if (!cli.command) {
    write_all(stdout, Cli::help_text(cli.program_name) + "\n");
    co_return 0;
  }
  auto command = dispatch_command(std::move(*cli.command));
  int status = co_await run_and_report(std::move(command));
  co_return status;
}

int program_main(int argc, char** argv) {
  if (argc <= 1 || (argc == 2 && std::strcmp(argv[1], "--gui") == 0)) end_process(start_gui(argc, argv));
  g_command_line = true;

  // A closed standard output (say, piped into `head`) must fail a write, not kill the
  // process: help and replies whose write fails are simply dropped.
  (void)std::signal(SIGPIPE, SIG_IGN);

  // The version alone needs no argument table: building the table is most of the
  // work such a start does after the dynamic loader.
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    write_all(stdout, args::version_line());
    end_process(0);
  }

  auto parsed = Cli::parse_from(std::vector<std::string>(argv, argv + argc));
  if (!parsed) {
    const ParseExit& exit = parsed.error();
    write_all(exit.stream == OutputStream::standard_output ? stdout : stderr, exit.text);
    end_process(exit.code);
  }

  // Help without a command needs no runtime: no threads are started for it,
  // as for --help, --version and usage errors above.
  if (!parsed->command) {
    write_all(stdout, Cli::help_text(parsed->program_name) + "\n");
    end_process(0);
  }

  std::optional<Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    write_all(stderr, std::string("fatal: The async runtime failed to initialise: ") + e.what() + "\n");
    end_process(1);
  }
  int status = runtime->block_on(run_cli(std::move(*parsed)));
  end_process(status);
}

}  // namespace kivo::cli

