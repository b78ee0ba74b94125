/*
 * Exercises the text input's model without a window: editing actions, clipboard, composition,
 * UTF-16 conversion, hit tests, masking and setters. Content, selection and marked ranges are byte
 * offsets into UTF-8, while input method ranges count UTF-16 units, so many expected numbers
 * differ between the two. A selection is stored with its smaller offset first, and a separate flag
 * tells whether the caret is at that end. Hit tests need a stored line layout, which a helper
 * builds from glyphs of fixed width so that no font is involved.
 */
#include "gui/ui/text_input.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace kivo::gui {
namespace {

using A = TextAction;

// `selection` is given in ascending order; `reversed` puts the caret at its start instead of its
// end.
struct Start {
  std::string content;
  ByteRange selection;
  bool reversed = false;
  std::optional<ByteRange> marked;
};

// Builds the model through its public operations. The mark comes first because composing moves the
// selection; the wanted selection is set last and leaves the mark in place. For "abXY" marked at
// {2, 4}, bytes 2 to 4 are selected and replaced by the same "XY", so the content is unchanged but
// now marked.
TextInput make(const Start& s, bool masked = false) {
  TextInput in(s.content, "hint", masked);
  if (s.marked) {
    // Reach a marked state through the composition operation itself.
    in.move_to(s.marked->start);
    in.select_to(s.marked->end);
    std::string text = s.content.substr(s.marked->start, s.marked->end - s.marked->start);
    in.replace_range_and_mark(std::nullopt, text, std::nullopt);
  }
  // `move_to` sets the anchor and `select_to` moves the caret away from it, so a reversed
  // selection starts from its larger offset.
  in.move_to(s.reversed ? s.selection.end : s.selection.start);
  in.select_to(s.reversed ? s.selection.start : s.selection.end);
  return in;
}

// `start` and `actions` are the input; the last four fields are the state expected after the
// actions have run in order.
struct ActionCase {
  const char* name;
  Start start;
  std::vector<A> actions;
  std::string content;
  ByteRange selection;
  bool reversed;
  std::optional<ByteRange> marked;
};

// g++ 12 at -O3 takes the clean-up of the table's strings, should a row throw, for a use of
// uninitialised ones (one warning per row and member).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(TextInputModel, ActionsTable) {
  const std::string e_acute = "e\xCC\x81";          // e + combining acute (3 bytes)
  const std::string emoji = "\xF0\x9F\x98\x80";      // U+1F600 (4 bytes)
  // 4 + 3 + 4 = 11 bytes, which is why the caret in its case starts at 11 and one step left must
  // reach 0.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // man ZWJ woman
  // The two shift cases belong together. From 5, two steps left give {3, 5} with the caret at 3;
  // of the three steps right, two shrink this to an empty selection at 5 and the third extends it
  // to {5, 6}, which is no longer reversed.
  const std::vector<ActionCase> cases = {
      {"left moves one char", {"abc", {3, 3}}, {A::left}, "abc", {2, 2}, false, {}},
      {"right at end stays", {"abc", {3, 3}}, {A::right}, "abc", {3, 3}, false, {}},
      {"left over emoji is 4 bytes", {"a" + emoji, {5, 5}}, {A::left}, "a" + emoji, {1, 1}, false, {}},
      {"left over zwj sequence is one unit", {family, {11, 11}}, {A::left}, family, {0, 0}, false, {}},
      // The extension to the left turned the (then empty) selection around; deleting keeps the flag.
      {"backspace removes base and mark", {"x" + e_acute, {4, 4}}, {A::backspace}, "x", {1, 1}, true, {}},
      {"delete removes base and mark", {e_acute + "x", {0, 0}}, {A::delete_forward}, "x", {0, 0}, false, {}},
      {"backspace at 0 does nothing", {"abc", {0, 0}}, {A::backspace}, "abc", {0, 0}, false, {}},
      {"delete at len does nothing", {"abc", {3, 3}}, {A::delete_forward}, "abc", {3, 3}, false, {}},
      {"crlf moves as one", {"a\r\nb", {3, 3}}, {A::left}, "a\r\nb", {1, 1}, false, {}},
      {"left collapses to start", {"abcdef", {1, 4}}, {A::left}, "abcdef", {1, 1}, false, {}},
      {"right collapses to end", {"abcdef", {1, 4}}, {A::right}, "abcdef", {4, 4}, false, {}},
      {"shift-left twice reverses", {"abcdefg", {5, 5}}, {A::select_left, A::select_left}, "abcdefg", {3, 5}, true, {}},
      {"then shift-right three times",
       {"abcdefg", {5, 5}},
       {A::select_left, A::select_left, A::select_right, A::select_right, A::select_right},
       "abcdefg",
       {5, 6},
       false,
       {}},
      {"select all", {"abc", {1, 1}}, {A::select_all}, "abc", {0, 3}, false, {}},
      {"select all on empty", {"", {0, 0}}, {A::select_all}, "", {0, 0}, false, {}},
      {"home and end", {"abc", {1, 1}}, {A::home}, "abc", {0, 0}, false, {}},
      {"end", {"abc", {1, 1}}, {A::end}, "abc", {3, 3}, false, {}},
      {"backspace deletes selection", {"abcdef", {1, 4}}, {A::backspace}, "aef", {1, 1}, false, {}},
      {"backspace removes marked text, not selection", {"abXY", {0, 1}, false, ByteRange{2, 4}}, {A::backspace}, "ab", {2, 2}, false, {}},
      {"delete removes marked text", {"abXY", {0, 1}, false, ByteRange{2, 4}}, {A::delete_forward}, "ab", {2, 2}, false, {}},
      {"backspace at 0 keeps a composition", {"XY", {0, 0}, false, ByteRange{0, 2}}, {A::backspace}, "XY", {0, 0}, false, ByteRange{0, 2}},
  };
  // `perform` takes a clipboard for any action, though no row in this table copies, cuts or
  // pastes, so sharing one between the rows carries nothing over.
  kivo::test::MemoryClipboard clipboard;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextInput in = make(c.start);
    for (A a : c.actions) in.perform(a, clipboard);
    EXPECT_EQ(in.content(), c.content);
    EXPECT_EQ(in.selected_range(), c.selection);
    EXPECT_EQ(in.selection_reversed(), c.reversed);
    EXPECT_EQ(in.marked_range(), c.marked);
  }
}

#pragma GCC diagnostic pop

TEST(TextInputModel, NoOpActionsAskForNoRedraw) {
  kivo::test::MemoryClipboard clipboard;
  TextInput in("abc", "");
  in.move_to(0);
  auto before = in.redraw_count();
  in.backspace();
  in.end();
  before = in.redraw_count();
  // The caret is at 3, the end of "abc", so there is nothing ahead to delete and the counter must
  // stand still.
  in.delete_forward();
  in.copy(clipboard);  // empty selection
  EXPECT_EQ(in.redraw_count(), before);
  in.select_all();
  EXPECT_EQ(in.redraw_count(), before + 2);  // caret to 0, then extend
  in.copy(clipboard);
  EXPECT_EQ(in.redraw_count(), before + 2);
}

// The clipboard has two kinds of empty: no item at all, and an item without text. Pasting must
// leave the content alone in both cases.
TEST(TextInputModel, ClipboardRules) {
  kivo::test::MemoryClipboard clipboard;
  TextInput in("hello", "");
  in.cut(clipboard);
  in.copy(clipboard);
  EXPECT_FALSE(clipboard.item);  // empty selection leaves the clipboard alone

  // Both characters of "\r\n" turn into a space of their own, hence the two spaces after "one".
  // The pasted text keeps its 15 bytes, so the caret goes from 5 to 20.
  clipboard.item = ClipboardItem{"one\r\ntwo\nthree\r"};
  in.paste(clipboard);
  EXPECT_EQ(in.content(), "helloone  two three ");
  EXPECT_EQ(in.selected_range(), (ByteRange{20, 20}));

  clipboard.item = ClipboardItem{std::nullopt};  // an image only
  in.paste(clipboard);
  clipboard.item.reset();
  in.paste(clipboard);
  EXPECT_EQ(in.content(), "helloone  two three ");

  in.move_to(0);
  in.select_to(5);
  in.copy(clipboard);
  EXPECT_EQ(clipboard.item->text, "hello");
  // Copying kept the selection {0, 5}, so the cut removes "hello" without selecting it again.
  in.cut(clipboard);
  EXPECT_EQ(in.content(), "one  two three ");

  // Masked: Copy does nothing; Cut only deletes.
  TextInput secret("pw", "", true);
  clipboard.item = ClipboardItem{"kept"};
  secret.select_all();
  secret.copy(clipboard);
  secret.cut(clipboard);
  EXPECT_EQ(secret.content(), "");
  EXPECT_EQ(clipboard.item->text, "kept");

  // Paste replaces the marked text while composing; a clipboard item goes in unchanged.
  TextInput composing("ab", "");
  // A new input has its caret at the end of the text, so "xy" is marked at {2, 4} and the paste
  // takes its place.
  composing.replace_range_and_mark(std::nullopt, "xy", std::nullopt);
  clipboard.item = ClipboardItem{"P"};
  composing.paste(clipboard);
  EXPECT_EQ(composing.content(), "abP");
  // Unlike `paste`, this call keeps the line break instead of turning it into a space.
  composing.insert_clipboard_item(ClipboardItem{"a\nb"});
  EXPECT_EQ(composing.content(), "abPa\nb");
  composing.insert_clipboard_item(ClipboardItem{std::nullopt});
  EXPECT_EQ(composing.content(), "abPa\nb");
}

TEST(TextInputModel, Composition) {
  TextInput empty("", "");
  empty.replace_range_and_mark(std::nullopt, "n", Utf16Range{1, 1});
  // Without an explicit range the marked text is replaced, so the result is "ni" and not "nni".
  empty.replace_range_and_mark(std::nullopt, "ni", Utf16Range{2, 2});
  EXPECT_EQ(empty.content(), "ni");
  EXPECT_EQ(empty.selected_range(), (ByteRange{2, 2}));
  EXPECT_EQ(empty.marked_range(), (ByteRange{0, 2}));
  // Committing replaces the marked "ni" and ends the composition. The new character is 3 bytes
  // long, which puts the caret at 3.
  empty.replace_range(std::nullopt, "你");  // committed
  EXPECT_EQ(empty.content(), "你");
  EXPECT_EQ(empty.selected_range(), (ByteRange{3, 3}));
  EXPECT_FALSE(empty.marked_range());

  TextInput two("ab", "");
  // The selection passed in counts UTF-16 units from the start of the new text, not of the
  // content. Unit 1 is the end of a 3-byte character inserted at byte 2, so the caret lands on
  // byte 5.
  two.replace_range_and_mark(std::nullopt, "中", Utf16Range{1, 1});
  EXPECT_EQ(two.selected_range(), (ByteRange{5, 5}));
  EXPECT_EQ(two.marked_range(), (ByteRange{2, 5}));
  EXPECT_EQ(two.marked_range_utf16(), (Utf16Range{2, 3}));
  // A selection past the text's end is clamped to it.
  two.replace_range_and_mark(std::nullopt, "中文", Utf16Range{0, 9});
  // The new text has 2 units, so the end 9 becomes 2 units, or 6 bytes, and the selection runs
  // from 2 to 2 + 6.
  EXPECT_EQ(two.selected_range(), (ByteRange{2, 8}));
  // Marking empty text ends the composition and removes it.
  two.replace_range_and_mark(std::nullopt, "", std::nullopt);
  EXPECT_EQ(two.content(), "ab");
  EXPECT_FALSE(two.marked_range());

  TextInput kept("x", "");
  kept.replace_range_and_mark(std::nullopt, "yz", std::nullopt);
  // This ends the composition but keeps its text, whereas marking empty text above removed it.
  kept.clear_marked_range();
  EXPECT_EQ(kept.content(), "xyz");
  EXPECT_FALSE(kept.marked_range());
  // An explicit UTF-16 range wins over the marked text.
  kept.replace_range_and_mark(std::nullopt, "q", std::nullopt);
  // The content is "xyzq" with "q" marked. The explicit range {0, 1} covers "x", so that is what
  // gets replaced and "q" stays in the text.
  kept.replace_range(Utf16Range{0, 1}, "W");
  EXPECT_EQ(kept.content(), "Wyzq");
  EXPECT_EQ(kept.selected_range(), (ByteRange{1, 1}));

  // A setter in the middle of a composition ends it.
  TextInput set("", "");
  set.replace_range_and_mark(std::nullopt, "ni", std::nullopt);
  set.set_text_from_string("hello");
  EXPECT_FALSE(set.marked_range());
  EXPECT_EQ(set.selected_range(), (ByteRange{5, 5}));
}

TEST(TextInputModel, Utf16Conversions) {
  // The characters start at bytes 0, 1, 4 and 8, and at units 0, 1, 2 and 4.
  const std::string text = "a中\xF0\x9F\x98\x80" "b";  // 1 + 3 + 4 + 1 bytes; 1 + 1 + 2 + 1 units
  TextInput in(text, "");
  EXPECT_EQ(in.offset_to_utf16(0), 0u);
  EXPECT_EQ(in.offset_to_utf16(1), 1u);
  EXPECT_EQ(in.offset_to_utf16(2), 2u);  // inside 中: counts it whole
  EXPECT_EQ(in.offset_to_utf16(4), 2u);
  EXPECT_EQ(in.offset_to_utf16(8), 4u);
  // Offsets past the end are clamped: 5 is the length in units here, and 9 bytes is the length in
  // the reverse direction below.
  EXPECT_EQ(in.offset_to_utf16(100), 5u);
  EXPECT_EQ(in.offset_from_utf16(2), 4u);
  EXPECT_EQ(in.offset_from_utf16(3), 8u);  // inside the surrogate pair: rounds up
  EXPECT_EQ(in.offset_from_utf16(99), text.size());
  Utf16Range adjusted;
  // Unit 3 falls between the two halves of the emoji's surrogate pair. The end moves up to 4 so
  // that the character is returned whole, and `adjusted` reports the range really used.
  EXPECT_EQ(in.substring_utf16({1, 3}, &adjusted), "中\xF0\x9F\x98\x80");
  EXPECT_EQ(adjusted, (Utf16Range{1, 4}));
  in.move_to(4);
  // The anchor is at byte 4 and the caret at byte 1, so the byte range {1, 4} covers the one-unit
  // character and is reversed.
  in.select_to(1);
  auto [sel, reversed] = in.selection_utf16();
  EXPECT_EQ(sel, (Utf16Range{1, 2}));
  EXPECT_TRUE(reversed);
  EXPECT_FALSE(in.marked_range_utf16());
}

// A line of fixed 10 px glyphs for hit tests without fonts.
ShapedLine fixed_line(const TextInput& in) {
  ShapedLine line;
  const std::string display = in.display_text();
  float x = 0;
  for (std::size_t i = 0; i < display.size();) {
    // A glyph's index is its byte offset in the displayed text, which differs from the content
    // offset in a masked field.
    line.glyphs.push_back({i, x});
    // Where `char` is signed, a byte from 0x80 up would be negative and pass the first comparison
    // below; the cast prevents that.
    const auto lead = static_cast<unsigned char>(display[i]);
    // The lead byte gives the length of a UTF-8 sequence. For the "•" of a masked field it is
    // 0xE2, so the step is 3 bytes.
    i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    x += 10;
  }
  line.len = display.size();
  line.width = x;
  return line;
}

TEST(TextInputModel, MouseSelectionAndHitTests) {
  TextInput in("abcdef", "");
  // With no stored layout there is nothing to measure against: the mouse index falls back to 0 and
  // the other two queries return no value.
  EXPECT_EQ(in.index_for_mouse_position(25, 5), 0u);  // before the first paint
  EXPECT_FALSE(in.utf16_index_at_point(25, 5));
  EXPECT_FALSE(in.range_rect({0, 0}, {}));
  // The text starts at x 100 and has six glyphs of 10 px, so it ends at 160 although the bounds
  // reach 300. Vertically the bounds run from 50 to 68.
  const RectF bounds{100, 50, 200, 18};
  in.store_last_layout(fixed_line(in), bounds);
  // 124 is 24 px into the text, closer to the boundary at 20 than to the one at 30; 126 on the
  // next line is closer to 30.
  EXPECT_EQ(in.index_for_mouse_position(124, 55), 2u);  // nearest boundary
  EXPECT_EQ(in.index_for_mouse_position(126, 55), 3u);
  EXPECT_EQ(in.index_for_mouse_position(126, 10), 0u);  // above
  EXPECT_EQ(in.index_for_mouse_position(126, 90), 6u);  // below
  EXPECT_EQ(in.index_for_mouse_position(126, 68), 3u);  // on the bottom edge: inside
  EXPECT_EQ(in.index_for_mouse_position(999, 55), 6u);
  // This query finds the character under the point, not the nearest boundary: 25 px in lies within
  // the third glyph, from 20 to 30, whose index is 2.
  EXPECT_EQ(in.utf16_index_at_point(125, 55), 2u);  // over the third character
  EXPECT_FALSE(in.utf16_index_at_point(99, 55));
  EXPECT_FALSE(in.utf16_index_at_point(165, 55));  // past the line's end
  // An empty range still yields a rectangle, of zero width, at its boundary.
  EXPECT_EQ(in.range_rect({2, 2}, bounds), (RectF{120, 50, 0, 18}));
  EXPECT_EQ(in.range_rect({1, 3}, bounds), (RectF{110, 50, 20, 18}));

  // Click, shift-click to the left (reversed), drag across the anchor.
  in.on_mouse_down(140, 55, false);
  EXPECT_EQ(in.selected_range(), (ByteRange{4, 4}));
  in.on_mouse_up();
  // Shift keeps the anchor at 4 from the first click and moves just the caret, to 1.
  in.on_mouse_down(110, 55, true);
  EXPECT_EQ(in.selected_range(), (ByteRange{1, 4}));
  EXPECT_TRUE(in.selection_reversed());
  // The drag still turns around the anchor 4. The pointer is now at the end of the text, so the
  // selection flips to {4, 6} and is no longer reversed.
  in.on_mouse_move(160, 55);
  EXPECT_EQ(in.selected_range(), (ByteRange{4, 6}));
  EXPECT_FALSE(in.selection_reversed());
  in.on_mouse_up();
  in.on_mouse_move(100, 55);  // not selecting: nothing
  EXPECT_EQ(in.selected_range(), (ByteRange{4, 6}));

  TextInput empty("", "placeholder");
  // The stored line is the placeholder's, since that is what an empty input displays. The click
  // hits its sixth glyph, yet the offset must stay within the empty content.
  empty.store_last_layout(fixed_line(empty), bounds);
  empty.on_mouse_down(150, 55, false);
  EXPECT_EQ(empty.selected_range(), (ByteRange{0, 0}));
}

TEST(TextInputModel, MaskedDisplayAndOffsets) {
  // The characters take 1, 3 and 1 bytes, but each is shown as a 3-byte "•". Content offset 4 has
  // two characters before it, so it maps to display offset 6.
  TextInput in("a中b", "hint", true);
  EXPECT_EQ(in.display_text(), "•••");
  EXPECT_EQ(in.display_offset(4), 6u);
  EXPECT_EQ(in.content_offset(6), 4u);
  EXPECT_EQ(in.content_offset(9), 5u);
  const RectF bounds{0, 0, 100, 18};
  in.store_last_layout(fixed_line(in), bounds);
  // x 20 is display byte 6, which maps back to content byte 4.
  in.on_mouse_down(20, 5, false);  // on the boundary after the second "•"
  EXPECT_EQ(in.selected_range(), (ByteRange{4, 4}));
  TextInput ascii("xyz", "", true);
  ascii.store_last_layout(fixed_line(ascii), bounds);
  ascii.on_mouse_down(20, 5, false);
  EXPECT_EQ(ascii.selected_range(), (ByteRange{2, 2}));
  TextInput none("", "hint", true);
  // The placeholder is shown in clear even in a masked field, and any offset into it maps to 0.
  EXPECT_EQ(none.display_text(), "hint");
  EXPECT_EQ(none.content_offset(3), 0u);
}

TEST(TextInputModel, SettersAndPlaceholders) {
  struct F64 {
    double value;
    const char* text;
  };
  // Numbers are written without an exponent, however large or small, and without a trailing ".0".
  const F64 numbers[] = {{1.0, "1"},     {0.1, "0.1"},   {-2.5, "-2.5"}, {1e16, "10000000000000000"},
                         {1e-7, "0.0000001"}, {123.456, "123.456"}, {0.0, "0"}};
  TextInput in("old", "");
  for (const auto& n : numbers) {
    in.set_text_from_f64(n.value);
    EXPECT_EQ(in.content(), n.text);
  }
  in.move_to(0);
  in.select_to(1);
  // This is the largest 32-bit value. Its 10 digits put the caret at 10, and the earlier selection
  // {0, 1} must not survive.
  in.set_text_from_u32(4294967295u);
  EXPECT_EQ(in.content(), "4294967295");
  EXPECT_EQ(in.selected_range(), (ByteRange{10, 10}));
  EXPECT_FALSE(in.selection_reversed());
  in.set_text_from_display(std::filesystem::path("/home/u/我的 项目"));
  EXPECT_EQ(in.content(), "/home/u/我的 项目");
  in.clear_text();
  EXPECT_EQ(in.content(), "");
  EXPECT_EQ(in.selected_range(), (ByteRange{0, 0}));

  in.set_project_name_placeholder(Locale::en_us);
  EXPECT_EQ(in.placeholder(), "e.g. my-visual-novel");
  in.set_project_name_placeholder(Locale::zh_cn);
  EXPECT_EQ(in.placeholder(), "例如 my-visual-novel");
  in.set_parent_directory_placeholder(Locale::zh_cn);
  EXPECT_EQ(in.placeholder(), "父目录");
  in.set_signing_password_placeholder(Locale::zh_cn);
  EXPECT_EQ(in.placeholder(), "Release 签名密码（debug 留空）");
  in.set_js_eval_placeholder(Locale::en_us);
  EXPECT_EQ(in.placeholder(), "Evaluate JS (e.g. 1 + 1)");
}

TEST(TextInputModel, ActionNamesAndBindings) {
  EXPECT_EQ(text_action_name(TextAction::end), "devtool_text_input::End");
  EXPECT_EQ(text_action_name(TextAction::delete_forward), "devtool_text_input::Delete");
  const auto& b = text_input_key_bindings();
  // Stops the test on a wrong count, because the loop below indexes 12 entries; it also pins their
  // order.
  ASSERT_EQ(b.size(), 12u);
  const char* keys[] = {"backspace", "delete", "left", "right", "shift-left", "shift-right",
                        "home",      "end",    "cmd-a", "cmd-v", "cmd-c",     "cmd-x"};
  const TextAction actions[] = {A::backspace, A::delete_forward, A::left, A::right, A::select_left, A::select_right,
                                A::home,      A::end,            A::select_all, A::paste, A::copy, A::cut};
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(b[i].keys, keys[i]);
    EXPECT_EQ(b[i].action, actions[i]);
    EXPECT_EQ(b[i].context, "DevtoolTextInput");
  }
}

}  // namespace
}  // namespace kivo::gui
