/*
 * Turns a raw argument list into the typed Cli record in two stages. The parser first matches the
 * list against a model of the commands; then a FieldReader for each command level copies matched
 * values, by identifier, into that level's record. Control goes from parse_from to read_command,
 * and for debug on to read_debug, with the root matches passed down for building error texts. A
 * missing required value does not stop the reading: it is remembered while defaults fill the
 * record, so take_error has to be checked before a record is handed back. Identifiers and value
 * types used here must agree with the model, since std::get throws on another type.
 */
#include "cli/args/cli.hpp"

#include <utility>

#include "cli/args/help.hpp"
#include "cli/args/model.hpp"
#include "cli/args/parser.hpp"

namespace kivo::cli {

namespace {

using args::Matches;

using args::Value;

// Reads the fields of one command level by identifier. The first field that a required
// read cannot find is kept as the error; later reads give default values.
class FieldReader {
 public:
  // Values are looked up in `level` alone; `root` serves only to build the error. Both are held by
  // reference and must outlive the reader.
  FieldReader(const Matches& level, const Matches& root) : m_level(level), m_root(root) {}

  // A flag or a boolean that always has a value (given or default).
  bool flag(std::string_view id) { return std::get<bool>(required(id, Value{false})); }
  std::string text(std::string_view id) { return std::get<std::string>(required(id, Value{std::string()})); }
  template <class T>
  T number(std::string_view id) {
    // The cast checks no range: 70000 read as a uint16_t would become 4464. Limits therefore have
    // to be enforced before the value gets here.
    return static_cast<T>(std::get<std::uint64_t>(required(id, Value{std::uint64_t{0}})));
  }

  std::optional<std::string> optional_text(std::string_view id) {
    const Value* v = first(id);
    return v ? std::optional(std::get<std::string>(*v)) : std::nullopt;
  }
  std::optional<std::filesystem::path> optional_path(std::string_view id) {
    const Value* v = first(id);
    return v ? std::optional(std::filesystem::path(std::get<std::string>(*v))) : std::nullopt;
  }
  // Keeps three states apart: true, false, and not given at all.
  std::optional<bool> optional_bool(std::string_view id) {
    const Value* v = first(id);
    return v ? std::optional(std::get<bool>(*v)) : std::nullopt;
  }
  template <class T>
  std::optional<T> optional_number(std::string_view id) {
    const Value* v = first(id);
    return v ? std::optional(static_cast<T>(std::get<std::uint64_t>(*v))) : std::nullopt;
  }
  // Takes every value in order, where the single-value reads take only the last. An absent
  // argument gives an empty list and no error.
  std::vector<std::string> texts(std::string_view id) {
    std::vector<std::string> out;
    if (const args::MatchedArg* m = m_level.find(id))
      for (const auto& v : m->values) out.push_back(std::get<std::string>(v));
    return out;
  }

  // Only the first message is kept, so the error names the earliest field that was missing in
  // reading order.
  void fail(std::string message) {
    if (!m_error) m_error = args::read_error(m_root, message);
  }
  // Call it once, as the last step: moving out of an optional leaves it engaged, so a second call
  // would return an emptied error.
  std::optional<ParseExit> take_error() { return std::move(m_error); }

 private:
  // Returns the last value, so when an argument holds several, the latest one wins. The pointer
  // refers into the matches and is null when there is no value.
  const Value* first(std::string_view id) const {
    const args::MatchedArg* m = m_level.find(id);
    return m && !m->values.empty() ? &m->values.back() : nullptr;
  }
  // `fallback` must hold the type the caller extracts, because the caller's std::get runs on it
  // even after the error is recorded.
  Value required(std::string_view id, Value fallback) {
    if (const Value* v = first(id)) return *v;
    fail("the following required argument was not provided: " + std::string(id));
    return fallback;
  }

  const Matches& m_level;
  const Matches& m_root;
  std::optional<ParseExit> m_error;
};

// Expects a reader on the debug subcommand's own level, where these options are looked up.
// `headless` and `no_headless` are both copied as given; nothing here settles which one prevails.
DebugSessionArgs read_session(FieldReader& r) {
  DebugSessionArgs s;
  s.web = r.flag("web");
  s.port = r.number<std::uint16_t>("port");
  s.entry = r.optional_text("entry");
  s.headless = r.flag("headless");
  s.no_headless = r.flag("no_headless");
  s.attach = r.flag("attach");
  s.listen = r.number<std::uint16_t>("listen");
  s.timeout = r.number<std::uint64_t>("timeout");
  return s;
}

std::expected<DebugCommand, ParseExit> read_debug(const Matches& debug, const Matches& root) {
  FieldReader parent(debug, root);
  // Must come before the dereference below. The fail call guarantees that take_error has something
  // to return.
  if (!debug.subcommand) {
    parent.fail("a subcommand is required but one was not provided");
    return std::unexpected(*parent.take_error());
  }
  const Matches& level = *debug.subcommand;
  const std::string& name = level.command->name;
  FieldReader r(level, root);
  // Read before the name is examined, because every debug subcommand carries the same session
  // options.
  DebugSessionArgs session = read_session(r);
  DebugCommand command;
  if (name == "state") {
    command = DebugStateArgs{session};
  } else if (name == "eval") {
    // Braced initialisers are evaluated left to right, so if both values were missing, the error
    // would name `code`.
    command = DebugEvalArgs{session, r.text("code"), r.number<std::uint64_t>("eval_timeout")};
  } else if (name == "logs") {
    command = DebugLogsArgs{session, r.optional_text("level"), r.optional_number<std::size_t>("limit"),
                            r.optional_number<std::uint64_t>("since"), r.flag("follow")};
  } else if (name == "tree") {
    command = DebugTreeArgs{session, r.optional_number<std::uint32_t>("node"), r.number<std::uint32_t>("depth")};
  } else if (name == "props") {
    command = DebugPropsArgs{session, r.number<std::uint32_t>("node")};
  } else if (name == "screenshot") {
    std::string file = r.text("file");
    command = DebugScreenshotArgs{session, std::filesystem::path(file), r.optional_number<std::uint32_t>("max_width"),
                                  r.optional_number<std::uint32_t>("max_height")};
  } else {
    // `command` still holds its default, an empty DebugStateArgs, but the recorded error makes the
    // check below return before it can be used.
    r.fail("the subcommand '" + name + "' wasn't recognized");
  }
  if (auto e = r.take_error()) return std::unexpected(std::move(*e));
  return command;
}

std::expected<Commands, ParseExit> read_command(const Matches& level, const Matches& root) {
  const std::string& name = level.command->name;
  FieldReader r(level, root);
  Commands command;
  if (name == "init") {
    command = InitArgs{r.optional_text("name")};
  } else if (name == "download") {
    command = DownloadArgs{r.optional_text("channel"), r.optional_text("version"), r.texts("platforms"),
                           r.flag("activate")};
  } else if (name == "update") {
    command = UpdateArgs{r.flag("yes")};
  } else if (name == "switch") {
    command = SwitchArgs{r.optional_text("version")};
  } else if (name == "run") {
    command = RunArgs{r.flag("native"), r.flag("web"), r.number<std::uint16_t>("port")};
  } else if (name == "debug") {
    // Debug has a further level, read by its own readers, so its error returns directly instead of
    // going through `r`.
    auto debug = read_debug(level, root);
    if (!debug) return std::unexpected(std::move(debug.error()));
    command = DebugArgs{std::move(*debug)};
  } else if (name == "mcp") {
    command = McpArgs{};
  } else if (name == "pack") {
    // The values fill PackArgs by position and must follow its field order. Swapping `framework`
    // and `compress`, both bool, would still compile.
    command = PackArgs{r.optional_text("target"),         r.flag("framework"),
                       r.flag("compress"),                r.optional_path("output"),
                       r.optional_text("android_format"), r.optional_bool("video_decoder")};
  } else if (name == "schema") {
    command = SchemaArgs{r.optional_path("input"), r.optional_path("output")};
  } else if (name == "ui-schema") {
    command = UiSchemaArgs{r.optional_path("input"), r.optional_path("output")};
  } else {
    r.fail("the subcommand '" + name + "' wasn't recognized");
  }
  if (auto e = r.take_error()) return std::unexpected(std::move(*e));
  return command;
}

}  // namespace

namespace {

// The model a command line needs: the parser looks into a command's own arguments
// only when the command is named, so a line that names none (help, a usage error
// at the root) is parsed against the outline, without building the whole table.
const args::CommandSpec& model_for(const std::vector<std::string>& argv) {
  const args::CommandSpec& outline = args::root_outline();
  // `kivo --help` stays on the outline, while `kivo run --web` matches "run" and gets the full
  // table. The scan does not tell a command from an option's value; a chance match only costs
  // building the table.
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (outline.find_subcommand(argv[i])) return args::root_command();
  return outline;
}

}  // namespace

ParseResult Cli::parse_from(const std::vector<std::string>& argv) {
  auto matches = args::parse_matches(model_for(argv), argv);
  if (!matches) return std::unexpected(std::move(matches.error()));
  Cli cli;
  cli.program_name = matches->usage_name;
  // At the top, the same matches serve as both the level to read and the root for errors.
  FieldReader root(*matches, *matches);
  cli.no_gui = root.flag("no_gui");
  cli.gui = root.flag("gui");
  if (auto e = root.take_error()) return std::unexpected(std::move(*e));
  // Without a subcommand `command` stays empty, which the callers take as a request for the root
  // help.
  if (matches->subcommand) {
    auto command = read_command(*matches->subcommand, *matches);
    if (!command) return std::unexpected(std::move(command.error()));
    cli.command = std::move(*command);
  }
  return cli;
}

const args::CommandSpec& Cli::definition() { return args::root_command(); }

std::string Cli::help_text(const std::string& program_name) {
  // The outline is enough for the root help, so the full table is not built for it.
  return args::render_help(args::root_outline(), program_name);
}

}  // namespace kivo::cli
