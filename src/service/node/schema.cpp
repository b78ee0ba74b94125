/*
 * Turns a Zod schema exported by a project's source file into a JSON Schema file by handing the
 * work to a Node.js child process. The coroutine checks the source first, then looks for Node.js,
 * then for jiti, and stops at the first one missing, so the generator starts only when all three
 * were found. Finding Node.js and running the child both go to the blocking pool. The child writes
 * the output file itself, and only its exit status comes back here.
 */
#include "service/node/schema.hpp"

#include "service/node/node.hpp"
#include "service/util/fs.hpp"
#include "service/util/process.hpp"
#include "service/util/runtime.hpp"

namespace kivo {

namespace asio = boost::asio;

namespace {

// Everything it needs comes through the environment, so no text of the
// caller's ever becomes part of the program or its arguments.
constexpr std::string_view k_runner_module = R"js(import { pathToFileURL } from "node:url";
import { writeFileSync } from "node:fs";
import { createRequire } from "node:module";

const jitiEntry = process.env.KIVO_JITI_ENTRY;
const inputPath = process.env.KIVO_INPUT_PATH;
const outputPath = process.env.KIVO_OUTPUT_PATH;
const exportName = process.env.KIVO_EXPORT_NAME;

const require = createRequire(import.meta.url);
const jitiModule = require(jitiEntry);
const createJiti = jitiModule.createJiti ?? jitiModule.default?.createJiti ?? jitiModule;
const jiti = createJiti(pathToFileURL(inputPath).href, { interopDefault: true });

const mod = await jiti.import(inputPath);
const schema = mod ? mod[exportName] : undefined;
if (!schema || typeof schema !== "object" || typeof schema.toJSONSchema !== "function") {
  console.error(`Export "${exportName}" not found or does not have a toJSONSchema() method.`);
  console.error(`Make sure the file exports a Zod schema named "${exportName}".`);
  // Ending by itself lets the message drain where standard error is asynchronous.
  process.exitCode = 1;
} else {
  const jsonSchema = schema.toJSONSchema({ io: "input" });
  writeFileSync(outputPath, JSON.stringify(jsonSchema, null, 2) + "\n");
}
)js";

}  // namespace

std::string_view schema_runner_module() { return k_runner_module; }

// Climbs one parent at a time: for /a/b it tries /a/b, then /a, then /. With the error code
// overloads a folder that cannot be read does not throw; it counts as no match and the climb goes
// on.
std::optional<fs::path> find_jiti_package_dir(const fs::path& dir) {
  fs::path current = dir;
  for (;;) {
    fs::path candidate = current / "node_modules" / "jiti";
    std::error_code ec;
    if (fs::is_directory(candidate, ec) && fs::is_regular_file(candidate / "package.json", ec)) return candidate;
    // The root is its own parent, so comparing the two ends the climb there; a relative path ends
    // at its first part.
    if (!current.has_parent_path() || current.parent_path() == current) return std::nullopt;
    current = current.parent_path();
  }
}

Error jiti_not_found_error(const fs::path& project_root) {
  return Error("Could not find \"jiti\" in node_modules under " + project_root.string() +
               " or its parent directories.\nPlease install project dependencies first (e.g. yarn / npm install).");
}

Status run_schema_runner_blocking(const fs::path& node, const fs::path& project_root, const fs::path& jiti_dir,
                                  const fs::path& source, const fs::path& output, const std::string& export_name) {
  // The flag has Node.js read the -e text as an ES module, which its import statements and
  // top-level await need.
  process::Command cmd(node.string(), {"--input-type=module", "-e", std::string(k_runner_module)});
  // The child resolves a relative output path against this directory, hence against the project
  // root.
  cmd.cwd = project_root;
  cmd.in = process::Stdio::null;
  cmd.out = process::Stdio::inherit;
  // The module's own error text goes straight to our standard error, so the failure returned below
  // carries just the exit code.
  cmd.err = process::Stdio::inherit;
  // Nothing stops it, so it stays in the terminal's group and sees Ctrl+C with us.
  cmd.group = process::Group::inherit;
  // These four names must match the ones the module reads from process.env.
  cmd.set_env("KIVO_JITI_ENTRY", jiti_dir.string());
  cmd.set_env("KIVO_INPUT_PATH", source.string());
  cmd.set_env("KIVO_OUTPUT_PATH", output.string());
  cmd.set_env("KIVO_EXPORT_NAME", export_name);
  auto status = process::run_and_wait(cmd);
  if (!status) return fail(std::move(status.error()).context("Failed to execute node schema runner"));
  if (!status->success())
    return fail("Schema generation failed with exit code " + std::to_string(status->code_or_one()));
  return {};
}

// The parameters are taken by value because the coroutine still reads them after it has been
// suspended, when a caller's temporaries could be gone.
asio::awaitable<Status> generate_zod_json_schema(fs::path project_root, fs::path source, fs::path output,
                                                 std::string export_name) {
  std::error_code ec;
  const auto kind = fs::status(source, ec);
  // Node would wait for good on a FIFO there: said as what it is, with its path.
  if (fs::exists(kind) && !fs::is_regular_file(kind) && !fs::is_directory(kind)) {
    auto opened = open_regular_file(source);
    if (!opened) co_return fail(std::move(opened.error()));
  }
  // Directories and missing files end here. fs::status followed links, so a link to a regular file
  // passes.
  if (!fs::is_regular_file(kind))
    co_return fail("Schema source file not found: " + source.string() + "\nMake sure the file exists at the expected path.");
  // The probe runs child processes; it goes to the blocking pool like the rest.
  auto find = []() { return find_node(); };
  auto node = co_await run_blocking(std::move(find));
  if (!node) co_return fail(std::string(k_node_not_found));
  auto jiti = find_jiti_package_dir(project_root);
  if (!jiti) co_return fail(jiti_not_found_error(project_root));
  // The child runs in project_root, so a relative source, checked above against our own working
  // directory, has to become absolute before it is handed over.
  fs::path canonical = fs::canonical(source, ec);
  if (ec) canonical = source;
  auto job = [node_path = node->path, project_root, jiti_dir = *jiti, canonical, output,
              export_name]() -> Status {
    return run_schema_runner_blocking(node_path, project_root, jiti_dir, canonical, output, export_name);
  };
  auto result = co_await run_blocking(std::move(job));
  co_return result;
}

}  // namespace kivo
