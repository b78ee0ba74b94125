#pragma once

// The frame the line operations and the prompts draw on the left edge, and the
// live area a prompt redraws in place.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::cli::ui {

inline constexpr std::string_view k_frame_start = "┌";
inline constexpr std::string_view k_frame_bar = "│";
inline constexpr std::string_view k_frame_end = "└";

inline constexpr std::string_view k_symbol_info = "●";
inline constexpr std::string_view k_symbol_success = "◆";
inline constexpr std::string_view k_symbol_warn = "▲";
inline constexpr std::string_view k_symbol_error = "■";

inline constexpr std::string_view k_step_active = "◆";
inline constexpr std::string_view k_step_submitted = "◇";
inline constexpr std::string_view k_step_cancelled = "■";
inline constexpr std::string_view k_step_invalid = "▲";

inline constexpr std::string_view k_radio_on = "●";
inline constexpr std::string_view k_radio_off = "○";
inline constexpr std::string_view k_check_on = "◼";
inline constexpr std::string_view k_check_off = "◻";
inline constexpr std::string_view k_pointer = "›";
inline constexpr std::string_view k_mask = "•";

// Lines drawn in place: each draw replaces the previous one, which may have
// wrapped over several rows.
class LiveArea {
 public:
  // Replace what was drawn with `lines`; the cursor stays at the end of the last one.
  void draw(const std::vector<std::string>& lines);
  // Replace it for good; the cursor moves below the lines.
  void commit(const std::vector<std::string>& lines);

 private:
  std::string replace(const std::vector<std::string>& lines);
  std::size_t m_rows = 0;
};

}  // namespace kivo::cli::ui
