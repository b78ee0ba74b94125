/*
 * Holds the state of a single-line text field: content, selection, marked (composing) range and
 * the last drawn layout. Offsets into the content are UTF-8 bytes; the input-method calls take and
 * return UTF-16 units and are converted at the border. Key actions come in through perform, and
 * mouse positions are resolved against the layout, so store_last_layout must have run before they
 * mean anything. The layout indexes the displayed text, which for a masked field is a row of
 * bullets, so display_offset and content_offset translate between the two. Edits end in
 * replace_range or set_content, which also reset the caret and the marked range, and then ask for
 * a redraw.
 */
#include "gui/ui/text_input.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "gui/base/texts.hpp"

namespace kivo::gui {

namespace {

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t char_len(unsigned char lead) {
  // The top bits of the lead byte give the length: 0xE2 >> 4 is 0xE, so 3 bytes. The result is at
  // least 1, so loops that advance by it always end.
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// UTF-16 units of the character whose sequence starts with `lead`.
std::size_t utf16_len(unsigned char lead) { return char_len(lead) == 4 ? 2 : 1; }

// Counts code points, not visible characters: a letter followed by a combining accent counts as 2.
std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += char_len(static_cast<unsigned char>(text[i]))) ++n;
  return n;
}

// The byte offset in `text` that `utf16` UTF-16 units reach (rounding up inside a character).
std::size_t bytes_for_utf16(std::string_view text, std::size_t utf16) {
  std::size_t bytes = 0, units = 0;
  // For "a", an emoji and "b", 2 units end inside the emoji, which is then taken whole: the result
  // is 5 bytes.
  while (bytes < text.size() && units < utf16) {
    const auto lead = static_cast<unsigned char>(text[bytes]);
    units += utf16_len(lead);
    bytes += char_len(lead);
  }
  // A sequence cut off at the end of the text can push the count past it.
  return std::min(bytes, text.size());
}

// An ICU iterator over the user-visible characters of a UTF-8 string, with positions in bytes. The
// string is read in place, so it must outlive the iterator and stay unchanged.
struct BreakIterator {
  UText* text = nullptr;
  UBreakIterator* breaks = nullptr;
  explicit BreakIterator(const std::string& content) {
    UErrorCode status = U_ZERO_ERROR;
    text = utext_openUTF8(nullptr, content.data(), static_cast<int64_t>(content.size()), &status);
    breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    ubrk_setUText(breaks, text, &status);
    // ICU calls do nothing once status holds a failure, so one check at the end covers all three.
    // After a failure breaks is null, which callers have to test.
    if (U_FAILURE(status)) {
      close();
    }
  }
  ~BreakIterator() { close(); }
  void close() {
    if (breaks) ubrk_close(breaks);
    if (text) utext_close(text);
    breaks = nullptr;
    text = nullptr;
  }
};

// Three bytes in UTF-8, the factor between characters and display offsets in a masked field.
constexpr std::string_view k_bullet = "\u2022";

}  // namespace

// ---- ShapedLine

float ShapedLine::x_for_index(std::size_t offset) const {
  // Expects glyphs in ascending index order. An offset inside a glyph's text gives the x of the
  // next glyph, and one past the last glyph gives the line's width.
  for (const auto& g : glyphs)
    if (g.index >= offset) return g.x;
  return width;
}

std::size_t ShapedLine::closest_index_for_x(float x) const {
  // The line's end is the first candidate. With glyphs at 0 and 10 and a width of 20, x = 14 picks
  // the second glyph, while x = 15 is a tie and keeps the end.
  std::size_t best = len;
  float best_distance = std::abs(width - x);
  for (const auto& g : glyphs) {
    const float d = std::abs(g.x - x);
    if (d < best_distance) {
      best_distance = d;
      best = g.index;
    }
  }
  return best;
}

std::optional<std::size_t> ShapedLine::index_for_x(float x) const {
  // Unlike closest_index_for_x this finds the glyph that covers x, so a point at or beyond the
  // line's end has no answer. A point left of the first glyph still gives that glyph.
  if (x >= width || glyphs.empty()) return std::nullopt;
  std::size_t found = glyphs.front().index;
  for (const auto& g : glyphs)
    if (g.x <= x) found = g.index;
  return found;
}

// ---- actions and bindings

std::string_view text_action_name(TextAction action) {
  switch (action) {
    case TextAction::end: return "devtool_text_input::End";
    case TextAction::paste: return "devtool_text_input::Paste";
    case TextAction::cut: return "devtool_text_input::Cut";
    case TextAction::copy: return "devtool_text_input::Copy";
    case TextAction::backspace: return "devtool_text_input::Backspace";
    case TextAction::select_left: return "devtool_text_input::SelectLeft";
    case TextAction::select_right: return "devtool_text_input::SelectRight";
    case TextAction::select_all: return "devtool_text_input::SelectAll";
    case TextAction::home: return "devtool_text_input::Home";
    case TextAction::delete_forward: return "devtool_text_input::Delete";
    case TextAction::left: return "devtool_text_input::Left";
    case TextAction::right: return "devtool_text_input::Right";
  }
  return {};
}

const std::vector<KeyBinding>& text_input_key_bindings() {
  // Built at the first call and kept, so the returned reference stays valid.
  static const std::vector<KeyBinding> bindings = {
      {"backspace", TextAction::backspace, k_text_input_context},
      {"delete", TextAction::delete_forward, k_text_input_context},
      {"left", TextAction::left, k_text_input_context},
      {"right", TextAction::right, k_text_input_context},
      {"shift-left", TextAction::select_left, k_text_input_context},
      {"shift-right", TextAction::select_right, k_text_input_context},
      {"home", TextAction::home, k_text_input_context},
      {"end", TextAction::end, k_text_input_context},
      {"cmd-a", TextAction::select_all, k_text_input_context},
      {"cmd-v", TextAction::paste, k_text_input_context},
      {"cmd-c", TextAction::copy, k_text_input_context},
      {"cmd-x", TextAction::cut, k_text_input_context},
  };
  return bindings;
}

// ---- TextInput

TextInput::TextInput(std::string content, std::string placeholder, bool masked)
    : m_content(std::move(content)), m_placeholder(std::move(placeholder)), m_masked(masked) {
  // The caret starts after the last character.
  m_selected = {m_content.size(), m_content.size()};
  redraw();
}

void TextInput::redraw() {
  ++m_redraws;
  if (m_redraw) m_redraw();
}

std::string TextInput::display_text() const {
  if (m_content.empty()) return m_placeholder;
  // The placeholder is returned above, before masking, so it stays readable in a masked field.
  if (!m_masked) return m_content;
  std::string bullets;
  const std::size_t n = count_chars(m_content);
  bullets.reserve(n * k_bullet.size());
  for (std::size_t i = 0; i < n; ++i) bullets += k_bullet;
  return bullets;
}

std::size_t TextInput::display_offset(std::size_t offset) const {
  if (!m_masked) return offset;
  // In a masked field holding a 1-byte and a 2-byte character, content offset 3 is 2 characters
  // and so display offset 6.
  return k_bullet.size() * count_chars(std::string_view(m_content).substr(0, std::min(offset, m_content.size())));
}

std::size_t TextInput::content_offset(std::size_t display) const {
  // The displayed text is the placeholder here, and its offsets have no meaning in the content.
  if (m_content.empty()) return 0;
  if (!m_masked) return std::min(display, m_content.size());
  // The reverse of display_offset: display offset 3 is one bullet, so one character of the content
  // is skipped, however many bytes it takes.
  std::size_t chars = display / k_bullet.size();
  std::size_t bytes = 0;
  while (chars > 0 && bytes < m_content.size()) {
    bytes += char_len(static_cast<unsigned char>(m_content[bytes]));
    --chars;
  }
  return std::min(bytes, m_content.size());
}

std::size_t TextInput::previous_boundary(std::size_t offset) const {
  BreakIterator it(m_content);
  // Without an iterator the step goes all the way to the start, and in next_boundary all the way
  // to the end.
  if (it.breaks == nullptr) return 0;
  // Steps over whole visible characters: a letter with a combining accent is passed in one go.
  // UBRK_DONE means that nothing lies before the offset.
  const int32_t b = ubrk_preceding(it.breaks, static_cast<int32_t>(offset));
  return b == UBRK_DONE ? 0 : static_cast<std::size_t>(b);
}

std::size_t TextInput::next_boundary(std::size_t offset) const {
  BreakIterator it(m_content);
  if (it.breaks == nullptr) return m_content.size();
  const int32_t b = ubrk_following(it.breaks, static_cast<int32_t>(offset));
  return b == UBRK_DONE ? m_content.size() : static_cast<std::size_t>(b);
}

std::size_t TextInput::offset_to_utf16(std::size_t offset) const {
  std::size_t units = 0;
  // An offset inside a character counts that character in full.
  for (std::size_t i = 0; i < m_content.size() && i < offset;) {
    const auto lead = static_cast<unsigned char>(m_content[i]);
    units += utf16_len(lead);
    i += char_len(lead);
  }
  return units;
}

std::size_t TextInput::offset_from_utf16(std::size_t utf16) const { return bytes_for_utf16(m_content, utf16); }

ByteRange TextInput::range_from_utf16(Utf16Range range) const {
  return {offset_from_utf16(range.start), offset_from_utf16(range.end)};
}

void TextInput::move_to(std::size_t offset) {
  // m_reversed may stay set, since select_to puts it right on an empty selection: from {5, 5}
  // reversed, select_to(8) makes start 8, swaps to {5, 8} and clears the flag.
  m_selected = {offset, offset};
  redraw();
}

// Moves one end of the selection and keeps the other as the anchor; m_reversed says that the start
// is the moving end. From {5, 8}, select_to(2) gives {5, 2}, which is swapped to {2, 5} and marked
// reversed. A further select_to(7) moves the start and swaps back to {5, 7}. So start never
// exceeds end.
void TextInput::select_to(std::size_t offset) {
  if (m_reversed)
    m_selected.start = offset;
  else
    m_selected.end = offset;
  if (m_selected.end < m_selected.start) {
    std::swap(m_selected.start, m_selected.end);
    m_reversed = !m_reversed;
  }
  redraw();
}

void TextInput::perform(TextAction action, Clipboard& clipboard) {
  switch (action) {
    case TextAction::backspace: return backspace();
    case TextAction::delete_forward: return delete_forward();
    case TextAction::left: return left();
    case TextAction::right: return right();
    case TextAction::select_left: return select_left();
    case TextAction::select_right: return select_right();
    case TextAction::select_all: return select_all();
    case TextAction::home: return home();
    case TextAction::end: return end();
    case TextAction::paste: return paste(clipboard);
    case TextAction::cut: return cut(clipboard);
    case TextAction::copy: return copy(clipboard);
  }
}

void TextInput::backspace() {
  // With nothing selected, first select the character before the caret, so that both cases share
  // one deletion.
  if (m_selected.empty()) {
    const std::size_t c = cursor_offset();
    const std::size_t b = previous_boundary(c);
    // At the start of the text there is nothing to delete, and leaving here also avoids a redraw.
    if (b == c) return;
    select_to(b);
  }
  delete_selection_or_marked();
}

void TextInput::delete_forward() {
  if (m_selected.empty()) {
    const std::size_t c = cursor_offset();
    const std::size_t b = next_boundary(c);
    if (b == c) return;
    select_to(b);
  }
  delete_selection_or_marked();
}

void TextInput::left() {
  if (m_selected.empty())
    move_to(previous_boundary(cursor_offset()));
  else
    move_to(m_selected.start);
}

void TextInput::right() {
  if (m_selected.empty())
    move_to(next_boundary(cursor_offset()));
  else
    move_to(m_selected.end);
}

void TextInput::select_left() { select_to(previous_boundary(cursor_offset())); }
void TextInput::select_right() { select_to(next_boundary(cursor_offset())); }

void TextInput::select_all() {
  // The order matters: move_to sets the anchor at 0 and select_to then stretches the selection to
  // the end.
  move_to(0);
  select_to(m_content.size());
}

void TextInput::home() { move_to(0); }
void TextInput::end() { move_to(m_content.size()); }

void TextInput::paste(Clipboard& clipboard) {
  const std::optional<ClipboardItem> item = clipboard.read();
  if (!item || !item->text) return;
  std::string text = *item->text;
  // A single-line field: every line break becomes a space, each on its own.
  std::replace(text.begin(), text.end(), '\r', ' ');
  // A "\r\n" pair therefore becomes two spaces, and the text keeps its length.
  std::replace(text.begin(), text.end(), '\n', ' ');
  replace_range(std::nullopt, text);
}

void TextInput::cut(Clipboard& clipboard) {
  if (m_selected.empty()) return;
  // A masked field still deletes the selection but does not put its text on the clipboard; copy
  // does nothing there at all.
  if (!m_masked) clipboard.write_text(selected_text());
  delete_selection_or_marked();
}

void TextInput::copy(Clipboard& clipboard) {
  if (m_selected.empty() || m_masked) return;
  clipboard.write_text(selected_text());
}

std::string TextInput::selected_text() const {
  return m_content.substr(m_selected.start, m_selected.end - m_selected.start);
}

std::size_t TextInput::index_for_mouse_position(float x, float y) const {
  // Before the first layout, or while the placeholder shows, the only answer is the start.
  if (m_content.empty() || !m_last_bounds || !m_last_layout) return 0;
  const RectF& b = *m_last_bounds;
  // Above the field means the start and below it the end, so a drag that leaves the field
  // vertically selects up to that end.
  if (y < b.y) return 0;
  if (y > b.y + b.height) return m_content.size();
  return content_offset(m_last_layout->closest_index_for_x(x - b.x));
}

void TextInput::on_mouse_down(float x, float y, bool shift) {
  // Stays set until on_mouse_up; on_mouse_move extends the selection only in between.
  m_selecting = true;
  if (shift)
    select_to(index_for_mouse_position(x, y));
  else
    move_to(index_for_mouse_position(x, y));
}

void TextInput::on_mouse_move(float x, float y) {
  if (m_selecting) select_to(index_for_mouse_position(x, y));
}

void TextInput::on_mouse_up() { m_selecting = false; }

void TextInput::replace_range(std::optional<Utf16Range> range, std::string_view text) {
  // An explicit range wins, then the marked text, then the selection. So text committed by an
  // input method replaces what it was composing.
  const ByteRange r = range ? range_from_utf16(*range) : m_marked ? *m_marked : m_selected;
  // In "hello" with bytes 1 to 3 selected, "XY" gives "hXYlo" with the caret at 3. The range must
  // lie within the content, because substr throws when the start is past the end.
  m_content = m_content.substr(0, r.start) + std::string(text) + m_content.substr(r.end);
  m_selected = {r.start + text.size(), r.start + text.size()};
  m_marked.reset();
  redraw();
}

// The composing step of an input method: the inserted text becomes the marked range, which the
// next call without a range replaces. Empty text ends the composition.
void TextInput::replace_range_and_mark(std::optional<Utf16Range> range, std::string_view text,
                                       std::optional<Utf16Range> selection) {
  const ByteRange r = range ? range_from_utf16(*range) : m_marked ? *m_marked : m_selected;
  m_content = m_content.substr(0, r.start) + std::string(text) + m_content.substr(r.end);
  if (text.empty())
    m_marked.reset();
  else
    m_marked = ByteRange{r.start, r.start + text.size()};
  if (selection)
    m_selected = {r.start + bytes_for_utf16(text, selection->start), r.start + bytes_for_utf16(text, selection->end)};
  else
    m_selected = {r.start + text.size(), r.start + text.size()};
  redraw();
}

// Only the mark goes; the composed text stays in the content.
void TextInput::clear_marked_range() { m_marked.reset(); }

void TextInput::insert_clipboard_item(const ClipboardItem& item) {
  if (item.text) replace_range(std::nullopt, *item.text);
}

std::pair<Utf16Range, bool> TextInput::selection_utf16() const {
  return {{offset_to_utf16(m_selected.start), offset_to_utf16(m_selected.end)}, m_reversed};
}

std::optional<Utf16Range> TextInput::marked_range_utf16() const {
  if (!m_marked) return std::nullopt;
  return Utf16Range{offset_to_utf16(m_marked->start), offset_to_utf16(m_marked->end)};
}

std::string TextInput::substring_utf16(Utf16Range range, Utf16Range* adjusted) const {
  ByteRange r = range_from_utf16(range);
  // A range whose end lies before its start becomes empty instead of wrapping round in the
  // subtraction.
  r.end = std::max(r.end, r.start);
  // Reports the range really returned, which can differ from the request: units past the end are
  // cut off, and a range that ends inside an emoji is widened to include it.
  if (adjusted != nullptr) *adjusted = {offset_to_utf16(r.start), offset_to_utf16(r.end)};
  return m_content.substr(r.start, r.end - r.start);
}

std::optional<RectF> TextInput::range_rect(Utf16Range range, const RectF& bounds) const {
  if (!m_last_layout) return std::nullopt;
  const ByteRange r = range_from_utf16(range);
  // The layout knows displayed text only, so the content offsets go through display_offset first;
  // otherwise a masked field would give wrong positions.
  const float start = m_last_layout->x_for_index(display_offset(r.start));
  const float end = m_last_layout->x_for_index(display_offset(r.end));
  // Placed relative to the bounds passed in, not the stored ones; the height is that of the whole
  // line.
  return RectF{bounds.x + start, bounds.y, end - start, bounds.height};
}

std::optional<std::size_t> TextInput::utf16_index_at_point(float x, float y) const {
  if (!m_last_bounds || !m_last_layout) return std::nullopt;
  const RectF& b = *m_last_bounds;
  // The right and bottom edges are outside. Unlike a mouse press, a point outside the field is not
  // pulled to the nearest end.
  if (x < b.x || x >= b.x + b.width || y < b.y || y >= b.y + b.height) return std::nullopt;
  const std::optional<std::size_t> index = m_last_layout->index_for_x(x - b.x);
  if (!index) return std::nullopt;
  return offset_to_utf16(content_offset(*index));
}

void TextInput::set_content(std::string text) {
  m_content = std::move(text);
  m_selected = {m_content.size(), m_content.size()};
  // Old offsets may lie beyond the new text, so selection, direction and mark are all reset
  // together.
  m_reversed = false;
  m_marked.reset();
  redraw();
}

void TextInput::set_text_from_string(std::string_view text) { set_content(std::string(text)); }
void TextInput::set_text_from_display(const std::filesystem::path& path) { set_content(path.string()); }
void TextInput::set_text_from_u32(std::uint32_t value) { set_content(std::to_string(value)); }

void TextInput::set_text_from_f64(double value) {
  // The shortest text that reads back as the same number, in plain decimals without an exponent
  // ("1", "0.1", and 1e21 with all its digits), since the number fields read plain decimals only.
  // A value that is no finite number shows as "NaN", "inf" or "-inf": a text those fields refuse
  // on Save instead of taking it for some other number.
  if (std::isnan(value)) return set_content("NaN");
  if (std::isinf(value)) return set_content(value < 0 ? "-inf" : "inf");
  // Room for any double in plain decimals: the largest has 309 digits, and the smallest need about
  // 324 places after the point.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
  set_content(ec == std::errc{} ? std::string(buffer, end) : std::to_string(value));
}

void TextInput::clear_text() { set_content({}); }

void TextInput::set_placeholder(std::string_view text) {
  m_placeholder = std::string(text);
  redraw();
}
// The text is looked up once, for the locale given, so a change of language needs another call.
void TextInput::set_project_name_placeholder(Locale locale) { set_placeholder(tr(texts::project_name_placeholder, locale)); }
void TextInput::set_parent_directory_placeholder(Locale locale) {
  set_placeholder(tr(texts::parent_directory_placeholder, locale));
}
void TextInput::set_signing_password_placeholder(Locale locale) {
  set_placeholder(tr(texts::signing_password_placeholder, locale));
}
void TextInput::set_js_eval_placeholder(Locale locale) { set_placeholder(tr(texts::js_eval_placeholder, locale)); }

// Takes the line as last drawn, with indices into display_text(), and its bounds in the same
// coordinates as the mouse positions. Both are stored together, as hit tests combine them.
void TextInput::store_last_layout(ShapedLine line, RectF bounds) {
  m_last_layout = std::move(line);
  m_last_bounds = bounds;
}

}  // namespace kivo::gui
