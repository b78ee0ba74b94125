/*
 * Turns the argument model into text: argument names for messages, usage lines, help pages and
 * version lines. arg_display joins an argument's name and its value suffix, and both the usage
 * lines and the column layout build on it. usage_args gathers required, named, grouped and
 * positional arguments; help_usage and smart_usage wrap it, and render_help sets the former above
 * the tables. Nothing here keeps state: a call reads the spec it is given and returns a new
 * string.
 */
#include "cli/args/help.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <tuple>

namespace kivo::cli::args {

namespace {

// Columns taken by `s` (the model's texts are UTF-8; count code points).
std::size_t width(std::string_view s) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é" (0xC3 0xA9) counts as
  // 1.
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

void trim_end(std::string& s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
}

void trim_start(std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  s.erase(0, i);
}

// Insert `value` unless present; keeps the first insertion order.
void insert_once(std::vector<std::string>& set, std::string value) {
  if (std::find(set.begin(), set.end(), value) == set.end()) set.push_back(std::move(value));
}

// Square brackets mark an optional positional. An option's value is drawn as <PORT> even when the
// option itself may be left out. The id stands in for a missing value name.
std::string value_part(const ArgSpec& arg, bool required) {
  const std::string& name = arg.value_name.empty() ? arg.id : arg.value_name;
  std::string out = (arg.is_positional() && !required) ? "[" + name + "]" : "<" + name + ">";
  if (arg.is_positional() && arg.multiple) out += "...";
  return out;
}

// What follows the option's name: " <PORT>", "[=<HEADLESS>]", or a positional's "<CODE>".
std::string suffix(const ArgSpec& arg, bool required) {
  // A flag gets an empty suffix. `required` changes positionals only, through value_part.
  std::string out;
  if (arg.takes_value() && !arg.is_positional()) out += arg.optional_value ? "[=" : " ";
  if (arg.takes_value() || arg.is_positional()) out += value_part(arg, required);
  if (arg.takes_value() && !arg.is_positional() && arg.optional_value) out += "]";
  return out;
}

// A positional has neither name and gives an empty string, so its display is the suffix alone.
std::string name_part(const ArgSpec& arg) {
  if (!arg.long_name.empty()) return "--" + arg.long_name;
  if (arg.short_name != 0) return std::string("-") + arg.short_name;
  return {};
}

// Draws the members as alternatives, such as `<--native|--web|--port <PORT>>` for `run`. `first`,
// not the loop position, decides on the bar, so an id without an argument leaves no stray one.
std::string format_group(const CommandSpec& cmd, const GroupSpec& group) {
  std::string out = "<";
  bool first = true;
  for (const auto& id : group.members) {
    const ArgSpec* a = cmd.find_arg(id);
    if (!a) continue;
    if (!first) out += "|";
    first = false;
    out += a->is_positional() ? a->value_name : arg_display(*a);
  }
  return out + ">";
}

// The arguments of a usage line, each followed by a blank: the required and `incls` options,
// the groups named in `incls`, then every positional by position.
std::string usage_args(const CommandSpec& cmd, const std::vector<std::string>& incls, bool force_optional) {
  std::vector<std::string> reqs;
  for (const auto& a : cmd.args)
    if (a.required) reqs.push_back(a.id);
  // An id that is in both lists still shows once, because insert_once and the positional map keep
  // one entry each.
  reqs.insert(reqs.end(), incls.begin(), incls.end());

  std::vector<std::string> group_members;
  std::vector<std::string> groups;
  for (const auto& id : reqs) {
    // Groups are expanded before any argument is drawn, because is_member needs the full member
    // list: an argument inside a shown group is not repeated on its own.
    if (const GroupSpec* g = cmd.find_group(id)) {
      insert_once(groups, format_group(cmd, *g));
      group_members.insert(group_members.end(), g->members.begin(), g->members.end());
    }
  }
  auto is_member = [&](const std::string& id) {
    return std::find(group_members.begin(), group_members.end(), id) != group_members.end();
  };

  std::vector<std::string> opts;
  std::map<std::size_t, std::string> positionals;
  for (const auto& id : reqs) {
    const ArgSpec* a = cmd.find_arg(id);
    if (!a || is_member(id)) continue;
    std::string styled = arg_display(*a, !force_optional);
    if (a->is_positional())
      positionals[a->index] = std::move(styled);
    else
      insert_once(opts, std::move(styled));
  }
  for (const auto& a : cmd.args) {
    if (!a.is_positional() || is_member(a.id)) continue;
    // A positional drawn above keeps its required form. For `tree` the help shows [NODE], while a
    // usage line that names `node` shows <NODE>.
    if (!positionals.contains(a.index)) positionals[a.index] = arg_display(a, false);
  }

  std::string out;
  if (!force_optional) {
    for (const auto& o : opts) out += o + " ";
    for (const auto& g : groups) out += g + " ";
  }
  for (const auto& [index, p] : positionals) out += p + " ";
  return out;
}

// True when some option is not spelled out in the usage line. Help and version alone do not earn
// the tag. The `help` command has just a positional, so its usage has no [OPTIONS].
bool needs_options_tag(const CommandSpec& cmd) {
  for (const auto& a : cmd.args) {
    if (a.is_positional() || a.long_name == "help" || a.long_name == "version") continue;
    if (a.action == Action::help || a.action == Action::version || a.required) continue;
    return true;
  }
  return false;
}

std::string spec_values(const ArgSpec& arg) {
  std::vector<std::string> parts;
  // Flags carry the default "false" too, but takes_value() keeps it off the page. `--headless`
  // gives "[default: true] [possible values: true, false]".
  if (arg.takes_value() && arg.default_value) {
    const std::string& d = *arg.default_value;
    bool spaced = std::any_of(d.begin(), d.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    parts.push_back("[default: " + (spaced ? "\"" + d + "\"" : d) + "]");
  }
  if (arg.takes_value() && arg.type == ValueType::boolean) parts.push_back("[possible values: true, false]");
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// Options sort by display position, then by short name (lower case first) or long name.
std::tuple<std::size_t, std::string> option_key(const ArgSpec& a) {
  // 'w' makes the key "w0" and 'W' makes "w1"; '{' sorts after the ASCII letters. Inherited flags
  // keep the root's positions and so mix with a command's own: `run` lists native (0, "n0"),
  // no-gui (0, "no-gui"), gui (1, "gui"), web (1, "w0"), port (2, "port"), then help at 999.
  std::string key;
  if (a.short_name != 0) {
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(a.short_name)));
    key += std::islower(static_cast<unsigned char>(a.short_name)) ? '0' : '1';
  } else if (!a.long_name.empty()) {
    key = a.long_name;
  } else {
    key = "{" + a.id;
  }
  return {a.display_order, key};
}

std::string write_args(std::vector<const ArgSpec*> list, bool positional) {
  // A short-only option without a value is not measured; this starting value covers its two
  // columns.
  std::size_t longest = 2;
  for (const ArgSpec* a : list)
    if (a->takes_value() || !a->long_name.empty() || a->short_name == 0)
      longest = std::max(longest, width(arg_display(*a)));
  if (positional)
    std::stable_sort(list.begin(), list.end(), [](const ArgSpec* x, const ArgSpec* y) { return x->index < y->index; });
  else
    std::stable_sort(list.begin(), list.end(),
                     [](const ArgSpec* x, const ArgSpec* y) { return option_key(*x) < option_key(*y); });

  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ArgSpec& a = *list[i];
    if (i != 0) out += "\n";
    out += "  ";
    if (a.short_name != 0)
      out += std::string("-") + a.short_name;
    else if (!a.long_name.empty())
      out += "    ";
    if (!a.long_name.empty()) out += (a.short_name != 0 ? ", --" : "--") + a.long_name;
    out += suffix(a, a.required);
    std::size_t self = width(arg_display(a));
    // A long name has four columns before it, "-h, " or blanks, that `self` does not count. A
    // short-only option lacks them and gets 4 more columns of pad: with longest 10, 18 columns
    // precede the help text either way.
    std::size_t column = positional || !a.long_name.empty() ? longest + 2 : longest + 6;
    // The column pad is written even for an entry without help text, as the layout has always done.
    out.append(column > self ? column - self : 0, ' ');
    std::string spec = spec_values(a);
    out += a.help;
    if (!a.help.empty() && !spec.empty()) out += " ";
    out += spec;
  }
  return out;
}

std::string write_subcommands(const CommandSpec& cmd) {
  std::size_t longest = 2;
  for (const auto& s : cmd.subcommands) longest = std::max(longest, width(s.name));
  std::string out;
  for (std::size_t i = 0; i < cmd.subcommands.size(); ++i) {
    const auto& s = cmd.subcommands[i];
    if (i != 0) out += "\n";
    out += "  " + s.name;
    // In the root's list `ui-schema` is the longest at 9, so `run` gets 9 + 2 - 3 = 8 blanks.
    out.append(longest + 2 - width(s.name), ' ');
    out += s.about;
  }
  return out;
}

}  // namespace

std::string arg_display(const ArgSpec& arg, bool required) { return name_part(arg) + suffix(arg, required); }

std::string arg_display(const ArgSpec& arg) { return arg_display(arg, arg.required); }

std::string help_usage(const CommandSpec& cmd, std::string_view usage_name) {
  std::string out = std::string(usage_name) + " ";
  if (needs_options_tag(cmd)) out += "[OPTIONS] ";
  out += usage_args(cmd, {}, false);
  if (!cmd.subcommands.empty()) out += cmd.subcommand_required ? "<COMMAND>" : "[COMMAND]";
  trim_end(out);
  return out;
}

std::string smart_usage(const CommandSpec& cmd, std::string_view usage_name, const std::vector<std::string>& used) {
  // Unlike help_usage, this writes no [OPTIONS] tag and leaves out an optional subcommand.
  std::string out = std::string(usage_name) + " " + usage_args(cmd, used, false);
  if (cmd.subcommand_required) out += "<COMMAND>";
  trim_end(out);
  return out;
}

std::string render_help(const CommandSpec& cmd, std::string_view usage_name) {
  std::vector<const ArgSpec*> positionals;
  std::vector<const ArgSpec*> options;
  for (const auto& a : cmd.args) (a.is_positional() ? positionals : options).push_back(&a);

  std::string out;
  if (!cmd.about.empty()) out += cmd.about + "\n";
  out += "\nUsage: " + help_usage(cmd, usage_name);
  if (!positionals.empty() || !options.empty() || !cmd.subcommands.empty()) {
    out += "\n\n";
    bool first = true;
    if (!cmd.subcommands.empty()) {
      out += "Commands:\n" + write_subcommands(cmd);
      first = false;
    }
    if (!positionals.empty()) {
      if (!first) out += "\n\n";
      out += "Arguments:\n" + write_args(positionals, true);
      first = false;
    }
    if (!options.empty()) {
      if (!first) out += "\n\n";
      out += "Options:\n" + write_args(options, false);
    }
  }
  // Without an `about` the page would start with an empty line, and the last entry may end in pad;
  // both are cut before the single line end is added.
  trim_start(out);
  trim_end(out);
  return out + "\n";
}

std::string render_version(const CommandSpec& root) { return root.name + " " + root.version + "\n"; }

std::string version_line() { return std::string(k_root_name) + " " + std::string(k_version) + "\n"; }

}  // namespace kivo::cli::args
