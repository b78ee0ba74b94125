/*
 * Builds each redraw as a single string that climbs to the first row of the previous drawing,
 * erases downwards and prints the new lines, counting their rows for the next climb.
 */
#include "cli/ui/frame.hpp"

#include "cli/ui/style.hpp"

namespace kivo::cli::ui {

std::string LiveArea::replace(const std::vector<std::string>& lines) {
  std::string out;
  if (m_rows > 0) {
    out += '\r';
    if (m_rows > 1) out += "\x1b[" + std::to_string(m_rows - 1) + "A";
  }
  out += "\x1b[J";
  std::size_t columns = terminal_columns();
  m_rows = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
    std::size_t width = display_width(lines[i]);
    // Rounds up: 170 cells in 80 columns take 3 rows.
    m_rows += width == 0 ? 1 : (width + columns - 1) / columns;
  }
  return out;
}

void LiveArea::draw(const std::vector<std::string>& lines) { write_stderr(replace(lines)); }

void LiveArea::commit(const std::vector<std::string>& lines) {
  std::string out = replace(lines);
  out += '\n';
  m_rows = 0;
  write_stderr(out);
}

}  // namespace kivo::cli::ui
