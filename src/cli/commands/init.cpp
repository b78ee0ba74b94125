/*
 * Settles a project name and target folder, then has the project created there under the task
 * reporter. A name from the arguments skips the prompt, while a prompted one is checked as an
 * answer and trimmed before use. Both paths meet at the target folder, where a terminal user must
 * still confirm. Only after that does creation start, with a cancel token that lets Ctrl+C stop
 * it.
 */
#include "cli/commands/init.hpp"

#include <cstdlib>

#include "cli/commands/commands.hpp"
#include "cli/interrupt.hpp"
#include "cli/ui/terminal.hpp"
#include "service/util/fs.hpp"
#include "service/util/text.hpp"

namespace kivo::cli {

namespace asio = boost::asio;

namespace {

constexpr std::string_view k_name_title = "Project name";
constexpr std::string_view k_default_name = "my-visual-novel";

}  // namespace

// Trims just as run_init_with_sources does with the final answer, so the name checked here is the
// name used.
std::optional<std::string> validate_new_project_name(const fs::path& current_dir, std::string_view answer) {
  std::string name(trim_unicode(answer));
  if (!is_valid_project_name(name)) return std::string(k_invalid_project_name);
  std::error_code ec;
  (void)fs::status(current_dir / name, ec);
  // No error means something of that name exists, file or folder. A missing entry sets `ec`, and
  // so does any other failure to read it; both let the name through.
  if (!ec) return directory_exists_message(name);
  return std::nullopt;
}

asio::awaitable<Result<int>> run_init_with_sources(InitArgs args, ProjectSources sources) {
  cli_intro("kivo · init");
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) {
    // The system no longer has a name for a deleted folder; the shell still does.
    const char* shell_cwd = std::getenv("PWD");
    // An unset or empty PWD adds nothing to the message; otherwise the path follows after a space.
    std::string where = shell_cwd && *shell_cwd ? std::string(" ") + shell_cwd : std::string();
    co_return fail(Error::from_code(ec).context("Cannot create a project in the current folder" + where));
  }

  std::string name;
  if (args.name) {
    // Taken exactly as typed: a name with spaces around it is refused, not trimmed.
    if (!is_valid_project_name(*args.name)) co_return fail(std::string(k_invalid_project_name));
    name = *args.name;
  } else {
    if (!is_interactive_terminal())
      co_return fail("Interactive input required for \"" + std::string(k_name_title) +
                     "\". Pass the value via CLI arguments.");
    // Captures `cwd` by value, so the stored function does not depend on the local variable.
    std::function<std::optional<std::string>(std::string_view)> validate = [cwd](std::string_view answer) {
      return validate_new_project_name(cwd, answer);
    };
    auto answer = cli_text_input(k_name_title, k_default_name, k_default_name, validate);
    if (!answer) co_return fail(std::move(answer.error()));
    // The validator trimmed only its own copy, so the answer is trimmed again here.
    name = std::string(trim_unicode(*answer));
  }

  fs::path target = cwd / name;
  cli_log_info("Target directory: " + target.string());
  // Without a terminal the confirmation is skipped, so a script that passes a name goes straight
  // on to creation.
  if (is_interactive_terminal()) {
    auto confirmed = cli_confirm("Create project?", true);
    if (!confirmed) co_return fail(std::move(confirmed.error()));
    if (!*confirmed) {
      cli_outro_cancel("Setup cancelled.");
      // Declining is a normal end with exit code 0, and nothing has been created yet.
      co_return 0;
    }
  }

  auto reporter = co_await start_cli_task_reporter();
  TaskContext ctx = reporter.context().clone();
  // Copied out first, since `ctx` is moved away when the work runs.
  CancelToken cancel = ctx.cancel;
  Result<std::optional<std::string>> created = fail("not run");
  auto work = [&]() -> boost::asio::awaitable<void> {
    // `sources` and `ctx` are moved from, so this coroutine can be run only once. `name` and
    // `target` are still needed for the closing message.
    auto r = co_await create_project_from_template(name, target, std::move(ctx), std::move(sources));
    created = std::move(r);
  };
  bool interrupted = co_await run_interruptible(cancel, work());
  co_await reporter.finish();
  // An interrupt decides the exit code, whatever `created` holds by then.
  if (interrupted) co_return k_interrupted_exit;
  if (!created) co_return fail(std::move(created.error()));
  cli_outro("Project \"" + name + "\" created at " + target.string());
  co_return 0;
}

asio::awaitable<Result<int>> run_init(InitArgs args) {
  ProjectSources sources;
  auto r = co_await run_init_with_sources(std::move(args), std::move(sources));
  co_return r;
}

}  // namespace kivo::cli
