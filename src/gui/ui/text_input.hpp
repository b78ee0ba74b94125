#pragma once

// The single-line text field's state and editing rules, without widgets: UTF-8 content with a
// byte selection, input-method composition, the twelve key actions, mouse selection and the
// UTF-16 offsets of the platform's text input. TextInputView (text_input_view.hpp) draws it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/base/platform.hpp"
#include "service/settings.hpp"

namespace kivo::gui {

// A range of byte (or, for Utf16Range, UTF-16) offsets; start <= end, empty = a caret.
struct ByteRange {
  std::size_t start = 0, end = 0;
  bool empty() const { return start == end; }
  bool operator==(const ByteRange&) const = default;
};
using Utf16Range = ByteRange;

// A rectangle in the input's coordinates.
struct RectF {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const RectF&) const = default;
};

// The line as last shaped and painted: the x of each glyph by its byte index in the displayed text.
struct ShapedLine {
  struct Glyph {
    std::size_t index;  // byte offset of the glyph's first character in the displayed text
    float x;            // its left edge
  };
  std::vector<Glyph> glyphs;  // in order of index
  std::size_t len = 0;        // bytes of the displayed text
  float width = 0;

  // The x of `offset`: the first glyph at or after it, else the line's width.
  float x_for_index(std::size_t offset) const;
  // The glyph boundary nearest to x (the length past the end).
  std::size_t closest_index_for_x(float x) const;
  // The index of the glyph under x; absent past the end.
  std::optional<std::size_t> index_for_x(float x) const;
};

// The twelve key actions, in the order of their registration.
enum class TextAction : std::uint8_t {
  end, paste, cut, copy, backspace, select_left, select_right, select_all, home, delete_forward, left, right,
};
// The registered name ("devtool_text_input::End").
std::string_view text_action_name(TextAction action);

// One key binding: keys as the bindings spell them ("shift-left", "cmd-a"), action, key context.
struct KeyBinding {
  std::string_view keys;
  TextAction action;
  std::string_view context;
};
// The key context every text input declares.
inline constexpr std::string_view k_text_input_context = "DevtoolTextInput";
// The twelve bindings in installation order.
const std::vector<KeyBinding>& text_input_key_bindings();

class TextInput {
 public:
  // A field holding `content` with the caret at its end.
  TextInput(std::string content, std::string placeholder, bool masked = false);

  const std::string& content() const { return m_content; }
  const std::string& placeholder() const { return m_placeholder; }
  ByteRange selected_range() const { return m_selected; }
  bool selection_reversed() const { return m_reversed; }
  std::optional<ByteRange> marked_range() const { return m_marked; }
  bool is_selecting() const { return m_selecting; }
  bool masked() const { return m_masked; }
  const std::optional<ShapedLine>& last_layout() const { return m_last_layout; }
  const std::optional<RectF>& last_bounds() const { return m_last_bounds; }

  // Called for every change that must be redrawn (the view's update).
  void set_redraw(std::function<void()> redraw) { m_redraw = std::move(redraw); }
  // How many redraws were asked for.
  std::uint64_t redraw_count() const { return m_redraws; }

  // The caret: the selection's start when reversed, else its end.
  std::size_t cursor_offset() const { return m_reversed ? m_selected.start : m_selected.end; }
  // The displayed line: the content, one "•" per character when masked, or the placeholder.
  std::string display_text() const;
  // A content offset on the displayed line (masked: 3 bytes per character).
  std::size_t display_offset(std::size_t offset) const;
  // A displayed-line offset back in the content.
  std::size_t content_offset(std::size_t display) const;

  // The grapheme-cluster boundary before / after `offset` (0 / len when none).
  std::size_t previous_boundary(std::size_t offset) const;
  std::size_t next_boundary(std::size_t offset) const;
  // Byte offset to UTF-16 offset (inside a character counts it whole).
  std::size_t offset_to_utf16(std::size_t offset) const;
  // UTF-16 offset to byte offset (inside a surrogate pair rounds up; past the end gives len).
  std::size_t offset_from_utf16(std::size_t utf16) const;
  ByteRange range_from_utf16(Utf16Range range) const;

  // Place the caret.
  void move_to(std::size_t offset);
  // Move the selection's active end; a selection dragged across its anchor turns around.
  void select_to(std::size_t offset);

  // Run one key action.
  void perform(TextAction action, Clipboard& clipboard);
  void backspace();
  void delete_forward();
  void left();
  void right();
  void select_left();
  void select_right();
  void select_all();
  void home();
  void end();
  void paste(Clipboard& clipboard);
  void cut(Clipboard& clipboard);
  void copy(Clipboard& clipboard);

  // The content offset under a point (in the coordinates of last_bounds).
  std::size_t index_for_mouse_position(float x, float y) const;
  void on_mouse_down(float x, float y, bool shift);
  void on_mouse_move(float x, float y);
  void on_mouse_up();

  // Typed or committed text replaces `range`, else the marked text, else the selection.
  void replace_range(std::optional<Utf16Range> range, std::string_view text);
  // Composed (marked) text, with its selection in UTF-16 units from the text's start.
  void replace_range_and_mark(std::optional<Utf16Range> range, std::string_view text,
                              std::optional<Utf16Range> selection);
  // End the composition, keeping its text.
  void clear_marked_range();
  // Insert a clipboard item's text unchanged.
  void insert_clipboard_item(const ClipboardItem& item);

  // The platform's queries, in UTF-16 units.
  std::pair<Utf16Range, bool> selection_utf16() const;
  std::optional<Utf16Range> marked_range_utf16() const;
  // The text of `range`; `adjusted` gets the range actually covered.
  std::string substring_utf16(Utf16Range range, Utf16Range* adjusted) const;
  // Where `range` lies on the last painted line; absent before the first paint.
  std::optional<RectF> range_rect(Utf16Range range, const RectF& bounds) const;
  // The UTF-16 offset of the character under a point; absent outside the painted line.
  std::optional<std::size_t> utf16_index_at_point(float x, float y) const;

  // Setters for other code; each puts the caret at the end and ends a composition.
  void set_text_from_string(std::string_view text);
  void set_text_from_display(const std::filesystem::path& path);
  void set_text_from_u32(std::uint32_t value);
  void set_text_from_f64(double value);
  void clear_text();
  // Placeholders by locale (the placeholder only changes).
  void set_placeholder(std::string_view text);
  void set_project_name_placeholder(Locale locale);
  void set_parent_directory_placeholder(Locale locale);
  void set_signing_password_placeholder(Locale locale);
  void set_js_eval_placeholder(Locale locale);
  // Keep what the last paint drew, for hit tests; no redraw.
  void store_last_layout(ShapedLine line, RectF bounds);

 private:
  void redraw();
  void set_content(std::string text);
  std::string selected_text() const;
  void delete_selection_or_marked() { replace_range(std::nullopt, {}); }

  std::string m_content;
  std::string m_placeholder;
  ByteRange m_selected;
  bool m_reversed = false;
  std::optional<ByteRange> m_marked;
  bool m_selecting = false;
  bool m_masked = false;
  std::optional<ShapedLine> m_last_layout;
  std::optional<RectF> m_last_bounds;
  std::function<void()> m_redraw;
  std::uint64_t m_redraws = 0;
};

}  // namespace kivo::gui
