/*
 * Builds the table of commands and arguments that parsing and help work from, and looks things up
 * in it. k_commands pairs each command with a function that adds its arguments through
 * CommandBuilder; declared_model runs these functions under the root, or skips them for the
 * outline. complete then walks the tree and adds inherited global flags, help and version.
 * root_command and root_outline keep the two finished models as constants, so pointers returned by
 * the lookup methods stay valid.
 */
#include "cli/args/model.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "cli/args/defaults.hpp"

namespace kivo::cli::args {

// Returns the first match in list order, or null for an unknown id. Group ids live in a separate
// list and are not searched here.
const ArgSpec* CommandSpec::find_arg(std::string_view id) const {
  for (const auto& a : args)
    if (a.id == id) return &a;
  return nullptr;
}

// The test for an empty name matters for a word such as `--=x`, whose name part is empty: without
// it a positional, which has no long name, would match.
const ArgSpec* CommandSpec::find_long(std::string_view long_name) const {
  for (const auto& a : args)
    if (!a.long_name.empty() && a.long_name == long_name) return &a;
  return nullptr;
}

// 0 marks an argument without a short name, so a zero character matches nothing.
const ArgSpec* CommandSpec::find_short(char short_name) const {
  for (const auto& a : args)
    if (a.short_name != 0 && a.short_name == short_name) return &a;
  return nullptr;
}

// Options carry index 0, so a request for position 0 must give null rather than the first option.
const ArgSpec* CommandSpec::positional_at(std::size_t index) const {
  for (const auto& a : args)
    if (a.index == index && index != 0) return &a;
  return nullptr;
}

const CommandSpec* CommandSpec::find_subcommand(std::string_view name) const {
  for (const auto& c : subcommands)
    if (c.name == name) return &c;
  return nullptr;
}

const GroupSpec* CommandSpec::find_group(std::string_view id) const {
  for (const auto& g : groups)
    if (g.id == id) return &g;
  return nullptr;
}

bool CommandSpec::has_positionals() const {
  return std::any_of(args.begin(), args.end(), [](const ArgSpec& a) { return a.is_positional(); });
}

// An unknown group has no members, so the answer is false.
bool CommandSpec::is_group_member(std::string_view arg_id, std::string_view group_id) const {
  const GroupSpec* g = find_group(group_id);
  return g && std::find(g->members.begin(), g->members.end(), arg_id) != g->members.end();
}

namespace {

// Adds arguments in table order; options take the next display position, as the help lists them.
class CommandBuilder {
 public:
  CommandBuilder(std::string name, std::string about) {
    m_cmd.name = std::move(name);
    m_cmd.about = std::move(about);
  }

  // Type none and action set_true come from ArgSpec itself. The default "false" gives an absent
  // flag an entry after parsing, so a reader finds a value either way.
  CommandBuilder& flag(std::string id, char short_name, std::string long_name, std::string help = {}) {
    ArgSpec a;
    a.id = std::move(id);
    a.short_name = short_name;
    a.long_name = std::move(long_name);
    a.help = std::move(help);
    a.default_value = "false";
    return add(std::move(a));
  }

  // Without a default_value an absent option leaves no entry in the parse result, which keeps "not
  // given" apart from any value.
  CommandBuilder& option(std::string id, std::string long_name, std::string value_name, ValueType type,
                         std::string help = {}, std::optional<std::string> default_value = {}) {
    ArgSpec a;
    a.id = std::move(id);
    a.long_name = std::move(long_name);
    a.value_name = std::move(value_name);
    a.type = type;
    a.action = Action::set;
    a.help = std::move(help);
    a.default_value = std::move(default_value);
    return add(std::move(a));
  }

  // An option whose value is optional and must be attached with "="; bare it means true.
  CommandBuilder& optional_bool(std::string id, std::string long_name, std::string value_name, std::string help = {},
                                std::optional<std::string> default_value = {}) {
    option(std::move(id), std::move(long_name), std::move(value_name), ValueType::boolean, std::move(help),
           std::move(default_value));
    m_cmd.args.back().optional_value = true;
    m_cmd.args.back().default_missing = "true";
    return *this;
  }

  // Values add up in order, as in `--platform a --platform b`; with Action::set the second one
  // would be an error.
  CommandBuilder& repeated(std::string id, std::string long_name, std::string value_name, ValueType type) {
    option(std::move(id), std::move(long_name), std::move(value_name), type);
    m_cmd.args.back().action = Action::append;
    return *this;
  }

  // The position comes from the order of the calls, so positionals must be added in the order they
  // are typed. Options in between do not count.
  CommandBuilder& positional(std::string id, std::string value_name, ValueType type, bool required) {
    ArgSpec a;
    a.id = std::move(id);
    a.value_name = std::move(value_name);
    a.type = type;
    a.action = Action::set;
    a.required = required;
    a.index = ++m_positionals;
    return add(std::move(a));
  }

  // Let the last two arguments drop each other: a later one wins over an earlier one.
  CommandBuilder& override_each_other() {
    // Needs at least two arguments, since size() - 2 would wrap around below that, and must
    // directly follow the pair it is meant for.
    auto& args = m_cmd.args;
    auto& first = args[args.size() - 2];
    auto& second = args[args.size() - 1];
    first.overrides.push_back(second.id);
    second.overrides.push_back(first.id);
    return *this;
  }

  // Register a group that holds the arguments added since `first` (or none).
  CommandBuilder& group(std::string id, std::size_t first = SIZE_MAX) {
    // The ids are copied now, so arguments added later are not members. With the default `first`
    // the loop does not run and the group is empty; 0 takes in all arguments so far.
    GroupSpec g;
    g.id = std::move(id);
    for (std::size_t i = first; i < m_cmd.args.size(); ++i) g.members.push_back(m_cmd.args[i].id);
    m_cmd.groups.push_back(std::move(g));
    return *this;
  }

  CommandBuilder& subcommand(CommandSpec sub) {
    m_cmd.subcommands.push_back(std::move(sub));
    return *this;
  }

  // Make every argument so far global: accepted, and listed, in every command below.
  CommandBuilder& mark_global() {
    // Arguments added after this call stay local to their command.
    for (auto& a : m_cmd.args) a.global = true;
    return *this;
  }

  CommandBuilder& subcommand_required() {
    // The two work together: with nothing given the parser prints the help page, and with only
    // other arguments given it reports the missing subcommand.
    m_cmd.subcommand_required = true;
    m_cmd.help_when_empty = true;
    return *this;
  }

  // Hands out the builder's own spec to be moved from, so this is the last use of a builder, and
  // the result must be taken while the builder exists.
  CommandSpec&& build() { return std::move(m_cmd); }

 private:
  CommandBuilder& add(ArgSpec a) {
    // Positionals sort by index and use up no display position. The counter goes on when a builder
    // is returned: in `eval` the session options take 0 to 7 and eval-timeout gets 8.
    if (!a.is_positional()) a.display_order = m_next_order++;
    m_cmd.args.push_back(std::move(a));
    return *this;
  }

  CommandSpec m_cmd;
  std::size_t m_next_order = 0;
  std::size_t m_positionals = 0;
};

// Defaults are the decimal text of typed constants, made when the model is built.
template <class T>
std::string default_text(T value) {
  // std::to_string(true) would give "1", which the boolean type rejects when the default is
  // parsed.
  if constexpr (std::is_same_v<T, bool>)
    return value ? "true" : "false";
  else
    return std::to_string(value);
}

// The eight session arguments that open every debug subcommand.
CommandBuilder debug_subcommand(std::string name, std::string about) {
  CommandBuilder b(std::move(name), std::move(about));
  // headless and no_headless must stay neighbours, right before override_each_other(). The group
  // is closed here, so arguments that a subcommand adds afterwards are not in it.
  b.flag("web", 'w', "web", "Debug an engine running in a browser page")
      .option("port", "port", "PORT", ValueType::u16, "Port for the web engine server",
              default_text(k_default_web_port))
      .option("entry", "entry", "ENTRY", ValueType::text, "Entry file passed to a native engine")
      .optional_bool("headless", "headless", "HEADLESS", "Run the native engine without a window",
                     default_text(k_default_headless))
      .flag("no_headless", 0, "no-headless", "Show the engine window")
      .override_each_other()
      .flag("attach", 0, "attach", "Attach to an engine started by hand instead of starting one")
      .option("listen", "listen", "LISTEN", ValueType::u16, "Port to listen on in attach mode",
              default_text(k_default_listen_port))
      .option("timeout", "timeout", "TIMEOUT", ValueType::u64, "Milliseconds to wait for the engine to connect",
              default_text(k_default_connect_timeout_ms))
      .group("DebugSessionArgs", 0);
  return b;
}

// With `names` the argument functions are not run, so `debug` has no subcommands either.
enum class Detail { names, full };

void debug_arguments(CommandBuilder& b) {
  b.group("Debug").subcommand_required();

  auto state = debug_subcommand("state", "Print the state snapshot of an engine");
  // Without a start, group() registers an empty set. A subcommand's own arguments, such as `code`
  // of `eval`, therefore belong to no group and appear singly in usage lines.
  state.group("State");
  auto eval = debug_subcommand("eval", "Evaluate JavaScript in the engine and print the result");
  eval.positional("code", "CODE", ValueType::text, true)
      .option("eval_timeout", "eval-timeout", "EVAL_TIMEOUT", ValueType::u64, {},
              default_text(k_default_eval_timeout_ms))
      .group("Eval");
  auto logs = debug_subcommand("logs", "Read engine logs, optionally following new entries");
  logs.option("level", "level", "LEVEL", ValueType::text)
      .option("limit", "limit", "LIMIT", ValueType::usize)
      .option("since", "since", "SINCE", ValueType::u64)
      .flag("follow", 'f', "follow")
      .group("Logs");
  auto tree = debug_subcommand("tree", "Print the node tree");
  tree.positional("node", "NODE", ValueType::u32, false)
      .option("depth", "depth", "DEPTH", ValueType::u32, {}, default_text(k_default_tree_depth))
      .group("Tree");
  auto props = debug_subcommand("props", "Print one node properties and derived state");
  props.positional("node", "NODE", ValueType::u32, true).group("Props");
  auto screenshot = debug_subcommand("screenshot", "Capture the stage and write it to a file");
  screenshot.positional("file", "FILE", ValueType::path, true)
      .option("max_width", "max-width", "MAX_WIDTH", ValueType::u32)
      .option("max_height", "max-height", "MAX_HEIGHT", ValueType::u32)
      .group("Screenshot");

  // The list order is the help order. The builders are locals that outlive the loop, and each one
  // is moved from here.
  for (auto* sub : {&state, &eval, &logs, &tree, &props, &screenshot}) b.subcommand(sub->build());
}

// The commands in help order: name, what it does, and its arguments.
struct DeclaredCommand {
  const char* name;
  const char* about;
  // The lambdas in the table capture nothing and so convert to a plain function pointer; none runs
  // before declared_model calls it.
  void (*arguments)(CommandBuilder&);
};

// The row order is the order in the help page. A start of 0 in group() takes in all arguments of
// the row.
const DeclaredCommand k_commands[] = {
    {"init", "Create a new Kivo project from the latest framework template",
     [](CommandBuilder& b) { b.positional("name", "NAME", ValueType::text, false).group("Init", 0); }},
    {"download", "Download a specific engine version for selected platforms",
     [](CommandBuilder& b) {
       // An id may differ from the long name: `--platform` fills `platforms`, and results are
       // looked up by id.
       b.option("channel", "channel", "CHANNEL", ValueType::text)
           .option("version", "version", "VERSION", ValueType::text)
           .repeated("platforms", "platform", "PLATFORMS", ValueType::text)
           .flag("activate", 0, "activate")
           .group("Download", 0);
     }},
    {"update", "Update the engine to the latest version in the current channel",
     [](CommandBuilder& b) { b.flag("yes", 'y', "yes").group("Update", 0); }},
    {"switch", "Switch the active engine version",
     [](CommandBuilder& b) { b.positional("version", "VERSION", ValueType::text, false).group("Switch", 0); }},
    {"run", "Run the engine in native or web mode",
     [](CommandBuilder& b) {
       b.flag("native", 'n', "native")
           .flag("web", 'w', "web")
           .option("port", "port", "PORT", ValueType::u16, {}, default_text(k_default_web_port))
           .group("Run", 0);
     }},
    {"debug", "Inspect a running engine through the debug bridge", debug_arguments},
    {"mcp", "Serve the engine debug bridge as MCP tools on stdio", [](CommandBuilder&) {}},
    {"pack", "Package game for distribution",
     [](CommandBuilder& b) {
       // video_decoder has no default, so three states can be told apart: absent, true (bare or
       // "=true") and "=false".
       b.option("target", "target", "TARGET", ValueType::text)
           .flag("framework", 0, "framework")
           .flag("compress", 0, "compress")
           .option("output", "output", "OUTPUT", ValueType::path)
           .option("android_format", "android-format", "ANDROID_FORMAT", ValueType::text)
           .optional_bool("video_decoder", "video-decoder", "VIDEO_DECODER")
           .group("Pack", 0);
     }},
    {"schema", "Generate JSON Schema from Zod command definitions",
     [](CommandBuilder& b) {
       b.option("input", "input", "INPUT", ValueType::path)
           .option("output", "output", "OUTPUT", ValueType::path)
           .group("Schema", 0);
     }},
    {"ui-schema", "Generate JSON Schema from Zod UI definitions",
     [](CommandBuilder& b) {
       b.option("input", "input", "INPUT", ValueType::path)
           .option("output", "output", "OUTPUT", ValueType::path)
           .group("UiSchema", 0);
     }},
};

// The root and its commands; with `Detail::names` the commands carry only their
// name and what they do.
CommandSpec declared_model(Detail detail) {
  CommandBuilder root(std::string(k_root_name), "CLI & GUI toolchain for the Kivo Visual Novel Engine");
  // The group and the global mark are set before anything else is added, so they cover just these
  // two flags; help and version come later and are not inherited.
  root.flag("no_gui", 0, "no-gui", "Run in CLI mode even without a subcommand")
      .flag("gui", 0, "gui", "Launch GUI mode explicitly")
      .group("Cli", 0)
      .mark_global();
  for (const auto& c : k_commands) {
    CommandBuilder command(c.name, c.about);
    if (detail == Detail::full) c.arguments(command);
    root.subcommand(command.build());
  }
  CommandSpec model = root.build();
  model.version = std::string(k_version);
  return model;
}

ArgSpec help_flag() {
  // display_order stays at 999, which puts this flag after the declared options. With no default,
  // an absent help flag leaves no entry.
  ArgSpec a;
  a.id = "help";
  a.short_name = 'h';
  a.long_name = "help";
  a.action = Action::help;
  a.help = "Print help";
  return a;
}

ArgSpec version_flag() {
  ArgSpec a;
  a.id = "version";
  a.short_name = 'V';
  a.long_name = "version";
  a.action = Action::version;
  a.help = "Print version";
  return a;
}

constexpr const char* k_help_about = "Print this message or the help of the given subcommand(s)";

CommandSpec help_command() {
  // The parser answers at the word `help` and never descends into this spec, so its one argument
  // serves the help page alone.
  CommandSpec help;
  help.name = "help";
  help.about = k_help_about;
  help.is_help_command = true;
  help.has_help_flag = false;
  ArgSpec names;
  names.id = "subcommand";
  names.value_name = "COMMAND";
  names.type = ValueType::text;
  names.action = Action::append;
  names.index = 1;
  names.multiple = true;
  names.help = "Print help for the subcommand(s)";
  help.args.push_back(std::move(names));
  return help;
}

// What the parser adds by itself: inherited global flags, -h/--help, -V/--version on the
// root, and the `help` subcommand wherever there are subcommands.
void complete(CommandSpec& cmd, const std::vector<ArgSpec>& inherited, bool is_root) {
  // The globals are gathered below from the finished list, inherited ones included: that is how a
  // root flag reaches `debug` and then `eval`.
  for (const auto& g : inherited) cmd.args.push_back(g);
  cmd.args.push_back(help_flag());
  if (is_root) cmd.args.push_back(version_flag());

  std::vector<ArgSpec> globals;
  for (const auto& a : cmd.args)
    if (a.global) globals.push_back(a);
  for (auto& sub : cmd.subcommands) complete(sub, globals, false);
  // Added after the loop, so `help` itself gets no flags and no nested `help`, and the list does
  // not grow while it is walked.
  if (!cmd.subcommands.empty()) cmd.subcommands.push_back(help_command());
}

}  // namespace

const CommandSpec& root_command() {
  // Built on the first call, once even if several threads arrive together, and constant from then
  // on, so parse results may keep pointers into it.
  static const CommandSpec model = [] {
    CommandSpec m = declared_model(Detail::full);
    complete(m, {}, true);
    return m;
  }();
  return model;
}

const CommandSpec& root_outline() {
  // A separate object, so its pointers are not those of root_command(). The commands still get
  // inherited flags and help from complete(), but `debug` neither has nor requires a subcommand
  // here.
  static const CommandSpec model = [] {
    CommandSpec m = declared_model(Detail::names);
    complete(m, {}, true);
    return m;
  }();
  return model;
}

}  // namespace kivo::cli::args
