/*
 * Matches the words of a command line against a CommandSpec and returns the values of each command
 * level, or a finished text with its stream and exit code. One LevelParser serves each level:
 * parse() walks the words, hands options to parse_long and parse_short, and starts a child parser
 * at a subcommand's name. Words wait in m_pending until the next argument or the end, when react()
 * checks, records and converts them. Defaults and then validation follow the last word.
 * parse_matches runs the root level and copies global flags up to it.
 */
#include "cli/args/parser.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "cli/args/help.hpp"
#include "cli/args/text.hpp"
#include "service/util/text.hpp"

namespace kivo::cli::args {

// Searches this level alone; null means that the id was neither given nor filled by a default.
// Groups have entries too, under their own ids.
const MatchedArg* Matches::find(std::string_view id) const {
  for (const auto& a : args)
    if (a.id == id) return &a;
  return nullptr;
}

namespace {

// The parts of a usage error, in the order they are printed.
struct UsageError {
  std::string message;
  std::vector<std::string> similar_subcommands;
  std::optional<std::string> similar_argument;
  std::optional<std::string> similar_value;
  std::vector<std::string> tips;
  std::optional<std::string> usage;
};

std::string try_help(const CommandSpec& cmd) {
  // The hint names a way to get help that the command accepts; with neither a flag nor subcommands
  // only the line end is left.
  if (cmd.has_help_flag) return "\n\nFor more information, try '--help'.\n";
  if (!cmd.subcommands.empty()) return "\n\nFor more information, try 'help'.\n";
  return "\n";
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", '" : "'") + items[i] + "'";
  return out;
}

ParseExit usage_exit(const CommandSpec& cmd, const UsageError& e) {
  std::string text = "error: " + e.message;
  bool suggested = false;
  // Each suggestion starts on a new line, and the first also gets an empty line before it: the
  // first call adds two line breaks, later calls one.
  auto tip_block = [&] {
    text += "\n";
    if (!suggested) text += "\n";
    suggested = true;
  };
  if (!e.similar_subcommands.empty()) {
    tip_block();
    text += e.similar_subcommands.size() == 1 ? "  tip: a similar subcommand exists: "
                                              : "  tip: some similar subcommands exist: ";
    text += quoted_list(e.similar_subcommands);
  }
  if (e.similar_argument) {
    tip_block();
    text += "  tip: a similar argument exists: '" + *e.similar_argument + "'";
  }
  if (e.similar_value) {
    tip_block();
    text += "  tip: a similar value exists: '" + *e.similar_value + "'";
  }
  // These tips bring their own line break, so only the empty line is added, and only when no
  // suggestion above has made it.
  if (!e.tips.empty()) {
    if (!suggested) text += "\n";
    for (const auto& t : e.tips) text += "\n  tip: " + t;
  }
  if (e.usage) text += "\n\nUsage: " + *e.usage;
  text += try_help(cmd);
  return ParseExit{std::move(text), OutputStream::standard_error, 2};
}

// An empty list gives an empty text, so callers can append the result without a test.
std::string possible_values_line(const std::vector<std::string>& values) {
  if (values.empty()) return {};
  std::string out = "\n  [possible values: ";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i];
  return out + "]";
}

const std::vector<std::string>& possible_values(const ArgSpec& arg) {
  // Static because the function returns a reference.
  static const std::vector<std::string> booleans{"true", "false"};
  static const std::vector<std::string> none;
  return arg.takes_value() && arg.type == ValueType::boolean ? booleans : none;
}

// A whole number: an optional '+' (or '-' for a signed type) and decimal digits, nothing
// else; no blanks, no other base. The error texts name which of these rules failed, or
// that the value does not fit the type.
template <class T>
std::expected<T, std::string> parse_integer(std::string_view s) {
  if (s.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  bool negative = false;
  std::string_view digits = s;
  // A lone sign must be caught here: once it is stripped the digits are empty, and all_of accepts
  // an empty range.
  if (s.size() == 1 && (s[0] == '+' || s[0] == '-')) return std::unexpected(std::string("invalid digit found in string"));
  // One sign at most is taken: "+-5" leaves "-5", which fails the digit test. For an unsigned type
  // '-' is not stripped and fails there too.
  if (s[0] == '+') {
    digits = s.substr(1);
  } else if (s[0] == '-' && std::numeric_limits<T>::is_signed) {
    negative = true;
    digits = s.substr(1);
  }
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::unexpected(std::string("invalid digit found in string"));
  T value{};
  // from_chars takes a '-' but no '+', so only the minus is put back. Converting the signed text,
  // rather than negating afterwards, lets the smallest value fit. After the digit test only the
  // range can fail.
  std::string text = negative ? "-" + std::string(digits) : std::string(digits);
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range)
    return std::unexpected(std::string(negative ? "number too small to fit in target type"
                                                : "number too large to fit in target type"));
  return value;
}

// Parses the words of one command into one Matches. Both are held by reference and must outlive
// the parser.
class LevelParser {
 public:
  LevelParser(const CommandSpec& cmd, Matches& out) : m_cmd(cmd), m_out(out) {}

  std::optional<ParseExit> parse(const std::vector<std::string>& argv, std::size_t i);

 private:
  // The outcome of one option word: stop with `exit`, wait for a value of `waiting`, or go on.
  struct Step {
    std::optional<ParseExit> exit;
    const ArgSpec* waiting = nullptr;
    bool attached_left = false;  // an optional-value short option left the rest of its cluster
  };
  // An argument whose words are still being collected. If `raw` is empty when it is resolved, the
  // value never came.
  struct Pending {
    const ArgSpec* arg;
    std::vector<std::string> raw;
  };

  Step parse_long(const std::string& word, const std::vector<std::string>& argv, std::size_t next, bool trailing);
  Step parse_short(const std::string& word, bool trailing);
  Step parse_option_value(const ArgSpec& arg, std::optional<std::string> attached, bool has_eq);
  Step unknown_long(const std::string& name, const std::vector<std::string>& argv, std::size_t next, bool trailing);
  ParseExit unknown_word(const std::string& word, bool trailing);
  ParseExit help_for(const std::vector<std::string>& argv, std::size_t i) const;

  std::optional<ParseExit> react(const ArgSpec& arg, ValueSource source, std::vector<std::string> raw);
  std::optional<ParseExit> resolve_pending();
  std::optional<ParseExit> push_values(const ArgSpec& arg, const std::vector<std::string>& raw);
  std::expected<Value, ParseExit> parse_value(const ArgSpec& arg, const std::string& raw) const;
  std::optional<ParseExit> add_defaults();
  std::optional<ParseExit> validate() const;

  void start_arg(const ArgSpec& arg, ValueSource source);
  MatchedArg* entry(std::string_view id);
  bool remove(std::string_view id);
  std::vector<std::string> explicit_args() const;

  ParseExit error(UsageError e) const { return usage_exit(m_cmd, e); }
  std::string usage() const { return help_usage(m_cmd, m_out.usage_name); }

  const CommandSpec& m_cmd;
  Matches& m_out;
  // At most one argument waits. It has to be resolved before another takes its place, or its words
  // would be lost.
  std::optional<Pending> m_pending;
};

std::optional<ParseExit> LevelParser::parse(const std::vector<std::string>& argv, std::size_t i) {
  const ArgSpec* waiting = nullptr;  // an option whose value is the next word
  std::size_t position = 1;
  bool trailing = false;  // after a lone "--" every word is a positional
  const CommandSpec* sub = nullptr;
  std::size_t sub_next = 0;

  while (i < argv.size()) {
    const std::string& word = argv[i++];
    if (!trailing) {
      // A word that an option waits for is not tried as a subcommand; otherwise a subcommand's
      // name wins over a positional.
      if (!waiting) {
        if (const CommandSpec* sc = m_cmd.find_subcommand(word)) {
          if (sc->is_help_command) return help_for(argv, i);
          sub = sc;
          sub_next = i;
          break;
        }
      }
      // Dashes are tested before a waiting option gets its value, so `--entry --attach` fails with
      // "a value is required". A value that starts with a dash must be attached, as in
      // `--entry=-x`.
      if (word == "--") {
        trailing = true;
        continue;
      }
      // A single "-" is no option; it goes on as a value or a positional.
      if (word.starts_with("--") || (word.size() > 1 && word[0] == '-')) {
        Step step = word.starts_with("--") ? parse_long(word, argv, i, trailing) : parse_short(word, trailing);
        if (step.exit) return step.exit;
        waiting = step.waiting;
        continue;
      }
      if (waiting) {
        // parse_option_value made this pending entry when it returned `waiting`. The word is
        // converted only when the next argument or the end resolves it.
        m_pending->raw.push_back(word);
        waiting = nullptr;
        continue;
      }
    }
    const ArgSpec* pos = m_cmd.positional_at(position);
    // The waiting argument is resolved but its own error is dropped, so the unknown word is what
    // gets reported.
    if (!pos) {
      (void)resolve_pending();
      return unknown_word(word, trailing);
    }
    // Words of a `multiple` positional gather in one pending entry and the position stays put;
    // another positional first resolves what came before it.
    bool more_of_same = m_pending && m_pending->arg == pos && pos->multiple;
    if (!more_of_same) {
      if (auto e = resolve_pending()) return e;
      m_pending = Pending{pos, {}};
    }
    m_pending->raw.push_back(word);
    if (!pos->multiple) ++position;
    waiting = nullptr;
  }

  if (sub) {
    // The child is parsed before this level's pending argument, defaults and checks, so its error
    // or help page is returned first. The usage name grows with the level, from `kivo debug` to
    // `kivo debug eval`.
    auto child = std::make_unique<Matches>();
    child->command = sub;
    child->usage_name = m_out.usage_name + " " + sub->name;
    LevelParser child_parser(*sub, *child);
    if (auto e = child_parser.parse(argv, sub_next)) return e;
    m_out.subcommand = std::move(child);
  }
  // The order matters: the last words must be recorded before defaults fill the gaps, and
  // validate() also needs m_out.subcommand to be set.
  if (auto e = resolve_pending()) return e;
  if (auto e = add_defaults()) return e;
  return validate();
}

LevelParser::Step LevelParser::parse_long(const std::string& word, const std::vector<std::string>& argv,
                                          std::size_t next, bool trailing) {
  std::string_view body = std::string_view(word).substr(2);
  std::optional<std::string> value;
  std::string name(body);
  // The first "=" splits, so `--output=a=b` has the value "a=b". `--port=` has an empty value,
  // which is not the same as none.
  if (auto eq = body.find('='); eq != std::string_view::npos) {
    name = std::string(body.substr(0, eq));
    value = std::string(body.substr(eq + 1));
  }
  if (!is_valid_utf8(name)) return unknown_long(utf8_lossy(name), argv, next, trailing);
  const ArgSpec* arg = m_cmd.find_long(name);
  if (!arg) return unknown_long(name, argv, next, trailing);
  // Moving from an optional leaves has_value() as it was, so the order in which these arguments
  // are evaluated does not matter.
  if (arg->takes_value()) return parse_option_value(*arg, std::move(value), value.has_value());
  if (value) {
    // The usage line names what was given so far (pending words not yet) and this flag.
    std::vector<std::string> used;
    // Required arguments are left out because usage_args adds them itself; groups go in by id.
    // After `run --native`, the word `--web=1` gives native, Run and web, drawn as
    // `<--native|--web|--port <PORT>>`.
    for (const auto& m : m_out.args) {
      if (m.source != ValueSource::command_line) continue;
      const ArgSpec* a = m_cmd.find_arg(m.id);
      if (m.is_group || (a && !a->required)) used.push_back(m.id);
    }
    used.push_back(arg->id);
    (void)resolve_pending();
    return {error({.message = "unexpected value '" + utf8_lossy(*value) + "' for '" + arg_display(*arg) +
                              "' found; no more were expected",
                   .usage = smart_usage(m_cmd, m_out.usage_name, used)})};
  }
  return {react(*arg, ValueSource::command_line, {})};
}

LevelParser::Step LevelParser::parse_short(const std::string& word, bool trailing) {
  std::string_view rest = std::string_view(word).substr(1);
  std::size_t pos = 0;
  // Letters are handled one by one, so `-nw` sets two flags. After a flag "=" is looked up as a
  // letter too, and `-n=1` ends in an error about '-='.
  while (pos < rest.size()) {
    // A short name is one byte, so a longer sequence cannot match. With length 0 the message shows
    // the whole rest, otherwise just this character.
    std::size_t len = utf8_sequence_length(rest.substr(pos));
    const ArgSpec* arg = len == 1 ? m_cmd.find_short(rest[pos]) : nullptr;
    if (!arg) {
      std::string flag = len == 0 ? utf8_lossy(rest.substr(pos)) : std::string(rest.substr(pos, len));
      (void)resolve_pending();
      UsageError e{.message = "unexpected argument '-" + flag + "' found", .usage = usage()};
      if (!trailing && m_cmd.has_positionals())
        e.tips.push_back("to pass '-" + flag + "' as a value, use '-- -" + flag + "'");
      return {error(std::move(e))};
    }
    pos += len;
    if (!arg->takes_value()) {
      if (auto e = react(*arg, ValueSource::command_line, {})) return {std::move(e)};
      continue;
    }
    std::string attached(rest.substr(pos));
    std::optional<std::string> value;
    bool has_eq = false;
    if (!attached.empty()) {
      // For an option x that takes a value, `-x5` and `-x=5` both give "5"; one "=" is removed.
      has_eq = attached[0] == '=';
      value = has_eq ? attached.substr(1) : attached;
    }
    Step step = parse_option_value(*arg, std::move(value), has_eq);
    // attached_left means that letters without "=" followed an optional-value option. They are not
    // its value, so the loop reads them as further options.
    if (!step.attached_left) return step;
  }
  return {};
}

LevelParser::Step LevelParser::parse_option_value(const ArgSpec& arg, std::optional<std::string> attached,
                                                  bool has_eq) {
  // An optional value counts only with "=": in `debug state --headless false` headless becomes
  // true through default_missing, and `false` is then an unexpected argument.
  if (arg.optional_value && !has_eq) {
    if (auto e = react(arg, ValueSource::command_line, {})) return {std::move(e)};
    return {.attached_left = attached.has_value()};
  }
  // An attached value is complete and is recorded at once. Even "" counts as supplied here;
  // parse_value() judges it by type.
  if (attached) return {react(arg, ValueSource::command_line, {std::move(*attached)})};
  // Resolves the earlier argument before m_pending is overwritten, and lets its error come first.
  if (auto e = resolve_pending()) return {std::move(e)};
  m_pending = Pending{&arg, {}};
  return {.waiting = &arg};
}

LevelParser::Step LevelParser::unknown_long(const std::string& name, const std::vector<std::string>& argv,
                                            std::size_t next, bool trailing) {
  (void)resolve_pending();
  // Names of this level are compared first; the subcommands are searched only if none of these is
  // similar.
  std::vector<std::string> longs;
  for (const auto& a : m_cmd.args)
    if (!a.long_name.empty()) longs.push_back(a.long_name);
  std::optional<std::string> similar;
  std::optional<std::string> in_subcommand;
  if (auto found = similar_words(name, longs); !found.empty()) {
    similar = found.back();
  } else {
    // A flag of a subcommand named further on: the right place for it.
    std::size_t best = std::numeric_limits<std::size_t>::max();
    // A subcommand counts only if its name stands among the words from `next` on, and the earliest
    // wins: of candidates at indexes 4 and 2, the one at 2 is suggested. Its own options are
    // compared, not those a level deeper.
    for (const auto& sc : m_cmd.subcommands) {
      std::vector<std::string> sub_longs;
      for (const auto& a : sc.args)
        if (!a.long_name.empty()) sub_longs.push_back(a.long_name);
      auto found_in_sub = similar_words(name, sub_longs);
      if (found_in_sub.empty()) continue;
      auto at = std::find(argv.begin() + static_cast<std::ptrdiff_t>(next), argv.end(), sc.name);
      if (at == argv.end()) continue;
      auto distance = static_cast<std::size_t>(at - argv.begin());
      if (distance < best) {
        best = distance;
        similar = found_in_sub.back();
        in_subcommand = sc.name;
      }
    }
  }
  // The suggested option is recorded as if it had been given, so that the usage line shows it. An
  // error is returned in any case, so the entry without a value is not read as a result.
  if (similar && !in_subcommand) {
    if (const ArgSpec* a = m_cmd.find_long(*similar)) start_arg(*a, ValueSource::command_line);
  }
  std::vector<std::string> used = explicit_args();
  UsageError e{.message = "unexpected argument '--" + name + "' found",
               .usage = used.empty() ? usage() : smart_usage(m_cmd, m_out.usage_name, used)};
  // The "--" tip is given only where a positional could take the word.
  if (!similar && !trailing && m_cmd.has_positionals())
    e.tips.push_back("to pass '--" + name + "' as a value, use '-- --" + name + "'");
  if (similar && in_subcommand)
    e.tips.push_back("'" + *in_subcommand + " --" + *similar + "' exists");
  else if (similar)
    e.similar_argument = "--" + *similar;
  return {error(std::move(e))};
}

ParseExit LevelParser::unknown_word(const std::string& word, bool trailing) {
  std::string shown = utf8_lossy(word);
  // After "--" words are no longer tried as subcommands, so a real subcommand's name can end up
  // here.
  if (trailing && m_cmd.find_subcommand(word)) {
    return error({.message = "unexpected argument '" + shown + "' found",
                  .tips = {"subcommand '" + shown + "' exists; to use it, remove the '--' before it"},
                  .usage = usage()});
  }
  // Where subcommands exist, the word is called an unrecognized subcommand if it resembles one or
  // if no positional could have taken it. Otherwise it is reported as one argument too many.
  if (!m_cmd.subcommands.empty()) {
    std::vector<std::string> names;
    for (const auto& sc : m_cmd.subcommands) names.push_back(sc.name);
    auto similar = similar_words(shown, names);
    if (!similar.empty())
      return error({.message = "unrecognized subcommand '" + shown + "'",
                    .similar_subcommands = std::move(similar),
                    .usage = usage()});
    if (!m_cmd.has_positionals())
      return error({.message = "unrecognized subcommand '" + shown + "'", .usage = usage()});
  }
  return error({.message = "unexpected argument '" + shown + "' found", .usage = usage()});
}

ParseExit LevelParser::help_for(const std::vector<std::string>& argv, std::size_t i) const {
  // Follows the words after `help` down the tree: `help debug eval` prints the page of `kivo debug
  // eval`. The first word that is not a subcommand ends the walk with the usage of the last
  // command found. Options are not recognised here, so `help --gui` fails as well.
  const CommandSpec* cmd = &m_cmd;
  std::string name = m_out.usage_name;
  for (; i < argv.size(); ++i) {
    const CommandSpec* sc = cmd->find_subcommand(argv[i]);
    if (!sc)
      return usage_exit(*cmd, {.message = "unrecognized subcommand '" + utf8_lossy(argv[i]) + "'",
                               .usage = help_usage(*cmd, name)});
    cmd = sc;
    name += " " + sc->name;
  }
  return ParseExit{render_help(*cmd, name), OutputStream::standard_output, 0};
}

std::optional<ParseExit> LevelParser::react(const ArgSpec& arg, ValueSource source, std::vector<std::string> raw) {
  // Arguments are recorded in the order they were typed, so the waiting one goes first.
  if (auto e = resolve_pending()) return e;
  // An option arrives here without words when another option, a "--" or the end followed it. One
  // with an optional value is exempt and takes default_missing below.
  if (source == ValueSource::command_line && arg.takes_value() && !arg.optional_value && raw.empty()) {
    return error({.message = "a value is required for '" + arg_display(arg) + "' but none was supplied" +
                             possible_values_line(possible_values(arg))});
  }
  if (raw.empty() && arg.default_missing) raw.push_back(*arg.default_missing);
  switch (arg.action) {
    // Help ends the parse at once, before required arguments are checked, so it works on an
    // incomplete command line. An error in an earlier argument still comes first.
    case Action::help:
      return ParseExit{render_help(m_cmd, m_out.usage_name), OutputStream::standard_output, 0};
    case Action::version:
      return ParseExit{render_version(m_cmd), OutputStream::standard_output, 0};
    case Action::set_true:
      // A typed flag has no words and becomes "true"; a default brings its own text, "false".
      if (raw.empty()) raw.push_back("true");
      [[fallthrough]];
    case Action::set:
      // An entry found here means a repeated argument, since defaults are added only after the
      // last word. One dropped by an override does not count: `--headless --no-headless
      // --headless` passes.
      if (remove(arg.id)) {
        return error({.message = "the argument '" + arg_display(arg) + "' cannot be used multiple times",
                      .usage = usage()});
      }
      break;
    case Action::append:
      break;
  }
  // The entry must exist before push_values(), which dereferences what entry() returns. For append
  // an existing entry is kept and its values grow.
  start_arg(arg, source);
  return push_values(arg, raw);
}

std::optional<ParseExit> LevelParser::resolve_pending() {
  if (!m_pending) return std::nullopt;
  // Moved out and cleared before react(), which calls resolve_pending() itself: with m_pending
  // still set the two would call each other without end.
  Pending p = std::move(*m_pending);
  m_pending.reset();
  return react(*p.arg, ValueSource::command_line, std::move(p.raw));
}

std::optional<ParseExit> LevelParser::push_values(const ArgSpec& arg, const std::vector<std::string>& raw) {
  for (const auto& r : raw) {
    // Stops at the first bad word; its error ends the whole parse.
    auto v = parse_value(arg, r);
    if (!v) return v.error();
    entry(arg.id)->values.push_back(std::move(*v));
  }
  return std::nullopt;
}

// Converts one word by the argument's type. Whole numbers of every width are stored as
// std::uint64_t, text and paths as strings, flags and booleans as bool.
std::expected<Value, ParseExit> LevelParser::parse_value(const ArgSpec& arg, const std::string& raw) const {
  auto invalid_utf8 = [&] {
    return std::unexpected(
        error({.message = "invalid UTF-8 was detected in one or more arguments", .usage = usage()}));
  };
  auto invalid = [&](const std::string& shown, const std::string& reason) {
    return std::unexpected(
        error({.message = "invalid value '" + shown + "' for '" + arg_display(arg) + "': " + reason}));
  };
  switch (arg.type) {
    case ValueType::none:
      return Value{raw == "true"};
    case ValueType::text:
      if (!is_valid_utf8(raw)) return invalid_utf8();
      return Value{raw};
    case ValueType::path:
      // A path is not checked for UTF-8, but unlike text it must not be empty.
      if (raw.empty())
        return std::unexpected(error({.message = "a value is required for '" + arg_display(arg) +
                                                 "' but none was supplied"}));
      return Value{raw};
    case ValueType::boolean:
      if (raw == "true" || raw == "false") return Value{raw == "true"};
      {
        // An empty word, as from `--headless=`, is reported as a missing value and another as
        // invalid; both messages list the allowed values.
        std::string shown = utf8_lossy(raw);
        UsageError e{.message = shown.empty()
                                    ? "a value is required for '" + arg_display(arg) + "' but none was supplied"
                                    : "invalid value '" + shown + "' for '" + arg_display(arg) + "'"};
        e.message += possible_values_line(possible_values(arg));
        if (auto similar = similar_words(shown, possible_values(arg)); !similar.empty())
          e.similar_value = similar.back();
        return std::unexpected(error(std::move(e)));
      }
    case ValueType::u16:
    case ValueType::u32: {
      if (!is_valid_utf8(raw)) return invalid_utf8();
      // Read in a wider signed type so that a number out of range gets a message with the limits:
      // 70000 for a port gives "70000 is not in 0..=65535", and -1 is treated the same way.
      auto n = parse_integer<std::int64_t>(raw);
      if (!n) return invalid(raw, n.error());
      std::int64_t max = arg.type == ValueType::u16 ? 65535 : 4294967295LL;
      if (*n < 0 || *n > max)
        return invalid(std::to_string(*n), std::to_string(*n) + " is not in 0..=" + std::to_string(max));
      return Value{static_cast<std::uint64_t>(*n)};
    }
    case ValueType::u64:
    case ValueType::usize: {
      if (!is_valid_utf8(raw)) return invalid_utf8();
      // Read as unsigned to cover the full range, so "-1" fails as an invalid digit instead of a
      // range error.
      auto n = parse_integer<std::uint64_t>(raw);
      if (!n) return invalid(raw, n.error());
      // Can be true only where std::size_t is narrower than 64 bits.
      if (arg.type == ValueType::usize && *n > std::numeric_limits<std::size_t>::max())
        return invalid(raw, "number too large to fit in target type");
      return Value{*n};
    }
  }
  return Value{raw};
}

std::optional<ParseExit> LevelParser::add_defaults() {
  for (const auto& a : m_cmd.args) {
    // An entry means that the argument was given. An overridden one has none and gets its default
    // back: after `--no-headless`, headless is true again, marked as default_value. Defaults pass
    // through react() and parse_value() like typed words.
    if (!a.default_value || entry(a.id)) continue;
    if (auto e = react(a, ValueSource::default_value, {*a.default_value})) return e;
  }
  return std::nullopt;
}

std::optional<ParseExit> LevelParser::validate() const {
  bool has_sub = m_out.subcommand != nullptr;
  std::vector<std::string> given = explicit_args();
  // `kivo debug` alone prints its help page, while `kivo debug --gui` gets the error below.
  // Defaults do not count as given, because explicit_args() leaves them out.
  if (!has_sub && m_cmd.help_when_empty && given.empty())
    return ParseExit{render_help(m_cmd, m_out.usage_name), OutputStream::standard_error, 2};
  if (!has_sub && m_cmd.subcommand_required) {
    std::string names;
    for (const auto& sc : m_cmd.subcommands) names += (names.empty() ? "" : ", ") + sc.name;
    return error({.message = "'" + m_out.usage_name + "' requires a subcommand but one was not provided" +
                             "\n  [subcommands: " + names + "]",
                  .usage = usage()});
  }
  std::vector<const ArgSpec*> missing;
  for (const auto& a : m_cmd.args) {
    const MatchedArg* m = m_out.find(a.id);
    // A default does not satisfy a required argument; it has to come from the command line.
    if (a.required && !(m && m->source == ValueSource::command_line)) missing.push_back(&a);
  }
  if (!missing.empty()) {
    std::string message = "the following required arguments were not provided:";
    // All missing arguments are listed together and added to `given` for the usage line: `kivo
    // debug eval` reports <CODE> and shows `kivo debug eval <CODE>`.
    for (const ArgSpec* a : missing) {
      message += "\n  " + arg_display(*a, true);
      given.push_back(a->id);
    }
    return error({.message = std::move(message), .usage = smart_usage(m_cmd, m_out.usage_name, given)});
  }
  return std::nullopt;
}

void LevelParser::start_arg(const ArgSpec& arg, ValueSource source) {
  // Defaults skip this block, so filling a gap cannot push out a typed argument.
  if (source == ValueSource::command_line) {
    // A later occurrence drops the arguments it overrides and those that override it.
    for (const auto& o : arg.overrides) remove(o);
    // Collected first, because remove() erases from the list that the loop walks.
    std::vector<std::string> overriders;
    for (const auto& m : m_out.args) {
      const ArgSpec* other = m_cmd.find_arg(m.id);
      if (other && std::find(other->overrides.begin(), other->overrides.end(), arg.id) != other->overrides.end())
        overriders.push_back(m.id);
    }
    for (const auto& id : overriders) remove(id);
  }
  // The source can only rise, by the order of ValueSource: a typed argument does not turn back
  // into a default.
  if (MatchedArg* m = entry(arg.id))
    m->source = std::max(m->source, source);
  else
    m_out.args.push_back(MatchedArg{arg.id, source, false, {}});
  if (source != ValueSource::command_line) return;
  // A group gets one entry without values, marked so that explicit_args() skips it. It stays even
  // if its member is overridden later.
  for (const auto& g : m_cmd.groups) {
    if (!m_cmd.is_group_member(arg.id, g.id)) continue;
    if (MatchedArg* m = entry(g.id))
      m->source = ValueSource::command_line;
    else
      m_out.args.push_back(MatchedArg{g.id, ValueSource::command_line, true, {}});
  }
}

// The pointer holds only until the list next grows or shrinks.
MatchedArg* LevelParser::entry(std::string_view id) {
  for (auto& a : m_out.args)
    if (a.id == id) return &a;
  return nullptr;
}

bool LevelParser::remove(std::string_view id) {
  // start_arg keeps one entry per id, so erasing the first match is enough. The result tells
  // react() whether the argument was there before.
  auto it = std::find_if(m_out.args.begin(), m_out.args.end(), [&](const MatchedArg& a) { return a.id == id; });
  if (it == m_out.args.end()) return false;
  m_out.args.erase(it);
  return true;
}

std::vector<std::string> LevelParser::explicit_args() const {
  std::vector<std::string> out;
  for (const auto& m : m_out.args)
    if (m.source == ValueSource::command_line && !m.is_group) out.push_back(m.id);
  return out;
}

// The name usage lines begin with: the program path's file name when it is UTF-8.
std::string usage_name_of(const CommandSpec& root, const std::vector<std::string>& argv) {
  if (argv.empty()) return root.name;
  std::string_view path = argv.front();
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // `/opt/bin/kivo` gives "kivo". A path of just "/" leaves an empty file name and falls back on
  // the root's name.
  auto slash = path.rfind('/');
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (file.empty() || file == "." || file == ".." || !is_valid_utf8(file)) return root.name;
  return std::string(file);
}

// Global flags land at the root wherever they stood; an explicit value beats a default,
// and the deepest one wins among equals.
void propagate_globals(const CommandSpec& root, Matches& matches) {
  for (const auto& a : root.args) {
    if (!a.global) continue;
    std::optional<MatchedArg> best;
    for (const Matches* level = &matches; level; level = level->subcommand.get()) {
      // Each parsed level has its own entry, if only a default, because the model copies global
      // flags downwards. In `kivo --gui run` the root holds a typed true and `run` the default
      // false, so the root's stays. `best` is a copy, since the root's list is written below.
      const MatchedArg* m = level->find(a.id);
      if (m && !(best && best->source > m->source)) best = *m;
    }
    if (!best) continue;
    auto it = std::find_if(matches.args.begin(), matches.args.end(), [&](const MatchedArg& m) { return m.id == a.id; });
    if (it != matches.args.end())
      *it = std::move(*best);
    else
      matches.args.push_back(std::move(*best));
  }
}

}  // namespace

std::expected<Matches, ParseExit> parse_matches(const CommandSpec& root, const std::vector<std::string>& argv) {
  Matches matches;
  // The result points into `root`, so the model must outlive it.
  matches.command = &root;
  matches.usage_name = usage_name_of(root, argv);
  LevelParser parser(root, matches);
  // Word 0 is the program path. With an empty argv the loop does not run and the result holds only
  // defaults.
  if (auto e = parser.parse(argv, 1)) return std::unexpected(std::move(*e));
  // Comes after validation, so each level was checked against what was typed at that level.
  propagate_globals(root, matches);
  return matches;
}

ParseExit read_error(const Matches& root, std::string_view message) {
  // Gives a message about parsed values the same layout, stream and exit code as a usage error,
  // with the root's usage line even if a subcommand was named.
  return usage_exit(*root.command, {.message = std::string(message), .usage = help_usage(*root.command, root.usage_name)});
}

}  // namespace kivo::cli::args
