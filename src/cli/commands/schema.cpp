/*
 * Writes a Zod definition out as a JSON Schema file for two commands that differ only in a row of
 * defaults. Each entry point fills in the paths it was not given from its row, then awaits one
 * shared coroutine that finds the project root, resolves both paths and runs the generation under
 * a spinner. An error travels back in the Result; success is logged and gives exit status 0.
 */
#include "cli/commands/schema.hpp"

#include <string>

#include "cli/commands/commands.hpp"
#include "cli/ui/terminal.hpp"
#include "service/node/schema.hpp"
#include "service/project/project_files.hpp"

namespace kivo::cli {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

struct SchemaKind {
  const char* default_input;
  const char* default_output;
  const char* export_name;
  const char* spinner_message;
};

constexpr SchemaKind k_commands{"src/commands/commands.ts", "commands.schema.json", "ScenarioCommandSchema",
                                "Generating commands.schema.json..."};
constexpr SchemaKind k_ui{"src/data/ui.ts", "ui.schema.json", "GameUiSchema", "Generating ui.schema.json..."};

// The JSON Schema generation behind the spinner.
asio::awaitable<Status> generate_schema_with_spinner(std::string message, asio::awaitable<Status> work) {
  auto result = co_await with_spinner(std::move(message), std::move(work));
  co_return result;
}

// `kind` is a reference held across the co_await, so the row must outlive the coroutine; both
// callers pass a namespace-scope constant.
asio::awaitable<Result<int>> run_schema_kind(const SchemaKind& kind, fs::path input, fs::path output) {
  auto root = require_project_root();
  if (!root) co_return fail(std::move(root.error()));
  // Relative texts are taken from the project root, never from the current directory.
  fs::path source = *root / input;
  // Joining with an absolute path drops the root: with root /p, out/a.json becomes /p/out/a.json,
  // while /tmp/a.json stays as it is.
  fs::path target = *root / output;
  // The work is awaited further down; root, source and target stay in this frame until then.
  auto work = generate_zod_json_schema(*root, source, target, kind.export_name);
  std::string message = kind.spinner_message;
  auto result = co_await generate_schema_with_spinner(std::move(message), std::move(work));
  if (!result) co_return fail(std::move(result.error()));
  cli_log_success("JSON Schema written to " + target.string());
  co_return 0;
}

}  // namespace

// Only an absent option takes the default; a path that was given is kept, even an empty one.
fs::path default_commands_schema_input(const std::optional<fs::path>& input) {
  return input.value_or(k_commands.default_input);
}
fs::path default_commands_schema_output(const std::optional<fs::path>& output) {
  return output.value_or(k_commands.default_output);
}
fs::path default_ui_schema_input(const std::optional<fs::path>& input) { return input.value_or(k_ui.default_input); }
fs::path default_ui_schema_output(const std::optional<fs::path>& output) {
  return output.value_or(k_ui.default_output);
}

asio::awaitable<Result<int>> run_schema(SchemaArgs args) {
  fs::path input = default_commands_schema_input(args.input);
  fs::path output = default_commands_schema_output(args.output);
  auto r = co_await run_schema_kind(k_commands, std::move(input), std::move(output));
  co_return r;
}

asio::awaitable<Result<int>> run_ui_schema(UiSchemaArgs args) {
  fs::path input = default_ui_schema_input(args.input);
  fs::path output = default_ui_schema_output(args.output);
  auto r = co_await run_schema_kind(k_ui, std::move(input), std::move(output));
  co_return r;
}

}  // namespace kivo::cli
