#pragma once

// The multi-resolution asset check: finds the "@{scale}x" variants under the
// project's assets directory and compares them with the two multi-resolution
// keys of index.json, so run, the packager and the desktop window can warn
// about variants the engine will never load.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service/task.hpp"
#include "service/util/error.hpp"

namespace kivo {

// How the engine picks variants: off, automatic over the declared scales, or one fixed scale.
struct MultiResMode {
  enum class Kind : std::uint8_t { off, automatic, fixed };
  Kind kind = Kind::off;
  double scale = 0;  // only for `fixed`

  static MultiResMode off() { return {Kind::off, 0}; }
  static MultiResMode automatic() { return {Kind::automatic, 0}; }
  static MultiResMode fixed(double scale) { return {Kind::fixed, scale}; }
  bool operator==(const MultiResMode&) const = default;
};

// Variant files of one scale that the engine never tries.
struct UntriedScale {
  double scale = 0;
  std::vector<std::string> files;  // never empty, in walk order
  bool operator==(const UntriedScale&) const = default;
};

// A variant whose base file is missing; both paths relative to the assets directory.
struct VariantWithoutBase {
  std::string variant;
  std::string expected_base;
  bool operator==(const VariantWithoutBase&) const = default;
};

// The findings of one scan.
struct MultiResReport {
  std::optional<MultiResMode> mode;  // absent when index.json was not read
  std::vector<UntriedScale> untried_scales;  // ascending scale
  std::vector<double> unmatched_declared_scales;  // declared order; automatic mode only
  std::vector<VariantWithoutBase> variants_without_base;  // walk order
  std::uint64_t variants_while_off = 0;

  bool has_findings() const {
    return !untried_scales.empty() || !unmatched_declared_scales.empty() || !variants_without_base.empty() ||
           variants_while_off > 0;
  }
  bool operator==(const MultiResReport&) const = default;
};

// One report line.
struct MultiResFinding {
  LogLevel level;
  std::string text;
  bool operator==(const MultiResFinding&) const = default;
};

// Scan `root`/assets against `root`/index.json. Fails only when the directory
// walk fails ("IO error for operation on {}: {}").
Result<MultiResReport> scan_multi_res_assets(const std::filesystem::path& root);

// The lines that describe `report`'s findings, in reporting order; none without findings.
std::vector<MultiResFinding> multi_res_finding_lines(const MultiResReport& report);

// Send each finding line as a task log of `task_id`; dropped silently without a sender.
void report_multi_res_findings(const MultiResReport& report, std::uint64_t task_id,
                               const std::optional<EventSender>& tx);

}  // namespace kivo
