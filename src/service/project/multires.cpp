/*
 * Compares the scale variants found under a project's assets with the two multi-resolution keys of
 * index.json and puts the differences into words. `scan_multi_res_assets` calls `walk`, which
 * recurses through the tree and keeps the files whose names `variant_scale` accepts; only when
 * some were found does it call `read_index_keys` and fill in the rest of the report.
 * `multi_res_finding_lines` turns a report into texts without touching the disk, and
 * `report_multi_res_findings` sends these to a task's log.
 */
#include "service/project/multires.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "service/util/fs.hpp"
#include "service/util/json.hpp"
#include "service/util/text.hpp"

namespace kivo {
namespace {

namespace stdfs = std::filesystem;

// Used only to ask whether a scale is 1; scales are otherwise compared with ==.
constexpr double k_epsilon = std::numeric_limits<double>::epsilon();

struct VariantFile {
  std::string path;       // relative to assets, "/" separators
  std::string base_path;  // where its base file must be, relative to assets
  double scale = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The scale of a name such as "btn@2x.png" or "bg@1.5X.jpg"; none for any other name.
std::optional<double> variant_scale(std::string_view name, std::string_view* base_name, std::string_view* extension) {
  std::size_t dot = name.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  *extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  if (stem.empty()) return std::nullopt;
  std::size_t at = stem.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  *base_name = stem.substr(0, at);
  std::string_view suffix = stem.substr(at + 1);
  if (suffix.size() < 2 || (suffix.back() != 'x' && suffix.back() != 'X')) return std::nullopt;
  std::string_view scale_text = suffix.substr(0, suffix.size() - 1);

  // The shape is checked by hand because from_chars alone would also take ".5" or "2.". Accepted
  // are digits, optionally followed by a dot and at least one more digit.
  std::size_t i = 0;
  while (i < scale_text.size() && is_digit(scale_text[i])) ++i;
  if (i == 0) return std::nullopt;
  if (i < scale_text.size()) {
    if (scale_text[i] != '.') return std::nullopt;
    std::size_t fraction = ++i;
    while (i < scale_text.size() && is_digit(scale_text[i])) ++i;
    if (i == fraction || i != scale_text.size()) return std::nullopt;
  }
  double scale = 0;
  auto [end, ec] = std::from_chars(scale_text.data(), scale_text.data() + scale_text.size(), scale,
                                   std::chars_format::fixed);
  // A scale too long for a double cannot name a real variant.
  if (ec != std::errc() || end != scale_text.data() + scale_text.size()) return std::nullopt;
  if (!(scale > 0)) return std::nullopt;
  return scale;
}

Error walk_error(const stdfs::path& path, std::error_code ec) {
  return Error("IO error for operation on " + path.string() + ": " + ec.message());
}

// Depth-first, each directory in the order the file system lists it; links are not followed.
Status walk(const stdfs::path& dir, const std::string& prefix, std::vector<VariantFile>& out) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  for (;;) {
    // The error must be tested before the end: a failed open or increment also leaves the iterator
    // equal to the end, and a broken listing would pass for a complete one.
    if (ec) return fail(walk_error(dir, ec));
    if (it == stdfs::directory_iterator()) break;
    const stdfs::directory_entry& entry = *it;
    // The listing's own types where it has them: no status query per entry,
    // which at many files is most of the walk.
    const bool link = entry.is_symlink(ec);
    // Each query runs only if the one before succeeded, since a later success would clear `ec` and
    // hide the first failure.
    const bool directory = !ec && !link && entry.is_directory(ec);
    const bool regular = !ec && !link && !directory && entry.is_regular_file(ec);
    if (ec) return fail(walk_error(entry.path(), ec));
    std::string name = utf8_lossy(entry.path().filename().native());
    if (directory) {
      // The first failure below ends the whole walk, so the caller never works with a partial
      // list.
      auto st = walk(entry.path(), prefix + name + "/", out);
      if (!st) return st;
    } else if (regular) {
      std::string_view base_name, extension;
      if (auto scale = variant_scale(name, &base_name, &extension)) {
        std::string path = prefix + name;
        std::replace(path.begin(), path.end(), '\\', '/');
        std::size_t slash = path.rfind('/');
        std::string dir_prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        std::string base_path = dir_prefix + std::string(base_name) + std::string(extension);
        out.push_back({std::move(path), std::move(base_path), *scale});
      }
    }
    it.increment(ec);
  }
  return {};
}

struct IndexKeys {
  MultiResMode mode = MultiResMode::off();
  std::vector<double> declared;
};

// The two keys as the engine reads them; a missing or broken file means off.
IndexKeys read_index_keys(const stdfs::path& root) {
  auto text = read_file_utf8(root / "index.json");
  if (!text) return {};
  auto doc = json::parse(*text);
  if (!doc) return {};
  IndexKeys keys;
  // These defaults hold once the file parses, even if the document is not an object or lacks the
  // scales key.
  keys.declared = {1.5, 2.0};
  if (!doc->is_object()) return keys;
  // A number forces that scale and the exact string "auto" selects automatic; every other value,
  // "off" included, leaves the mode off.
  if (auto it = doc->find("multiResAssets"); it != doc->end()) {
    if (it->is_number())
      keys.mode = MultiResMode::fixed(it->get<double>());
    else if (it->is_string() && it->get_ref<const std::string&>() == "auto")
      keys.mode = MultiResMode::automatic();
  }
  if (auto it = doc->find("multiResAssetScales"); it != doc->end() && it->is_array()) {
    // An array replaces the defaults instead of adding to them, so [] declares no scale at all.
    keys.declared.clear();
    for (const auto& element : *it) {
      if (!element.is_number()) continue;
      double v = element.get<double>();
      // Scale 1 is the base asset itself and is dropped: [1, 1.5, "2", 3] leaves 1.5 and 3. Order
      // and duplicates are kept.
      if (v > 0 && std::fabs(v - 1.0) > k_epsilon) keys.declared.push_back(v);
    }
  }
  return keys;
}

std::string plural_s(std::size_t n) { return n == 1 ? "" : "s"; }
std::string it_or_them(std::size_t n) { return n == 1 ? "it" : "them"; }

}  // namespace

Result<MultiResReport> scan_multi_res_assets(const std::filesystem::path& root) {
  MultiResReport report;
  const stdfs::path assets = root / "assets";
  std::error_code ec;
  if (!stdfs::is_directory(assets, ec)) return report;

  std::vector<VariantFile> variants;
  auto st = walk(assets, "", variants);
  if (!st) return fail(std::move(st.error()));
  // Returns before index.json is read, which leaves `mode` absent.
  if (variants.empty()) return report;

  IndexKeys keys = read_index_keys(root);
  report.mode = keys.mode;

  if (keys.mode.kind == MultiResMode::Kind::off) {
    report.variants_while_off = variants.size();
  } else {
    // Example: with 1.5 and 2 declared and only "@2x" and "@3x" files present, automatic mode
    // reports 3 as untried and 1.5 as unmatched. With a fixed scale of 2, only 3 is reported.
    std::vector<double> tried;
    if (keys.mode.kind == MultiResMode::Kind::fixed)
      tried = {keys.mode.scale};
    else
      tried = keys.declared;
    auto is_tried = [&](double s) { return std::find(tried.begin(), tried.end(), s) != tried.end(); };
    // The map's key order gives the ascending scales the report promises; within a scale the files
    // stay in walk order.
    std::map<double, std::vector<std::string>> untried;
    for (const auto& v : variants)
      if (!is_tried(v.scale)) untried[v.scale].push_back(v.path);
    for (auto& [scale, files] : untried) report.untried_scales.push_back({scale, std::move(files)});
    if (keys.mode.kind == MultiResMode::Kind::automatic) {
      for (double s : keys.declared) {
        bool used = std::any_of(variants.begin(), variants.end(), [s](const VariantFile& v) { return v.scale == s; });
        if (!used) report.unmatched_declared_scales.push_back(s);
      }
    }
  }

  // Runs in every mode, off included. A base path that cannot be queried counts as missing.
  for (const auto& v : variants) {
    std::error_code exists_ec;
    if (!stdfs::exists(assets / v.base_path, exists_ec)) report.variants_without_base.push_back({v.path, v.base_path});
  }
  return report;
}

std::vector<MultiResFinding> multi_res_finding_lines(const MultiResReport& report) {
  std::vector<MultiResFinding> lines;
  if (std::uint64_t n = report.variants_while_off; n > 0) {
    lines.push_back({LogLevel::warn, "Found " + std::to_string(n) + " variant file" + plural_s(n) +
                                         ", but multiResAssets is \"off\", so only the base assets are used.\n"
                                         "Set \"multiResAssets\": \"auto\" in index.json to use them."});
  }
  for (const auto& entry : report.untried_scales) {
    std::string reason;
    // Tested before the mode, because advice to declare scale 1 would be useless:
    // `read_index_keys` drops it from the list.
    if (std::fabs(entry.scale - 1.0) < k_epsilon)
      reason = "the base asset already covers scale 1, so it is never used";
    else if (report.mode && report.mode->kind == MultiResMode::Kind::automatic)
      reason = "add it to multiResAssetScales in index.json to use them";
    else if (report.mode && report.mode->kind == MultiResMode::Kind::fixed)
      reason = "multiResAssets forces scale " + plain_decimal(report.mode->scale);
    const std::size_t count = entry.files.size();
    lines.push_back({LogLevel::warn, "Scale " + plain_decimal(entry.scale) + " is not tried by the engine (" +
                                         std::to_string(count) + " file" + plural_s(count) + ", e.g. " +
                                         (entry.files.empty() ? std::string() : entry.files.front()) + "): " + reason});
  }
  // All unmatched scales share one line, at info level where the other findings are warnings.
  if (const auto& unmatched = report.unmatched_declared_scales; !unmatched.empty()) {
    std::string joined;
    for (double s : unmatched) {
      if (!joined.empty()) joined += ", ";
      joined += plain_decimal(s);
    }
    lines.push_back({LogLevel::info, "multiResAssetScales declares " + joined + ", but no variant file uses " +
                                         it_or_them(unmatched.size()) +
                                         ". Every asset will make one extra failed read for each."});
  }
  if (const auto& missing = report.variants_without_base; !missing.empty()) {
    std::string text = "No base asset for " + std::to_string(missing.size()) + " variant file" +
                       plural_s(missing.size()) + ", so nothing can reference " + it_or_them(missing.size()) + ":\n";
    // The newline goes between entries and not after the last, so the text ends without an empty
    // line.
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i > 0) text += "\n";
      text += "  " + missing[i].variant + " (expected " + missing[i].expected_base + ")";
    }
    lines.push_back({LogLevel::warn, std::move(text)});
  }
  return lines;
}

void report_multi_res_findings(const MultiResReport& report, std::uint64_t task_id,
                               const std::optional<EventSender>& tx) {
  for (auto& line : multi_res_finding_lines(report)) emit_task_log(task_id, tx, line.level, std::move(line.text));
}

}  // namespace kivo
