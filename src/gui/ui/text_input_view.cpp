/*
 * Paints a TextInput and passes it keyboard, input-method and mouse events. The widget keeps no
 * text state of its own: its handlers change the shared model, the model's redraw callback calls
 * update(), and paintEvent reads the model back. Each paint shapes the displayed line anew and
 * stores the glyph positions in the model, so mouse hit tests and input-method rectangles refer to
 * what was last drawn. Key presses are looked up in one process-wide table, which stays empty
 * until the install function has run.
 */
#include "gui/ui/text_input_view.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "gui/ui/element.hpp"
#include "gui/ui/fonts.hpp"

namespace kivo::gui {

namespace {

constexpr int k_height = 30;
constexpr int k_padding = 10;
constexpr int k_line_height = 18;
constexpr int k_text_size = 13;

// A binding with its key text already parsed, so a key press needs only two comparisons. The
// binding's context is not kept, because the lookup is made from the input's own event handlers.
struct InstalledBinding {
  int key;
  Qt::KeyboardModifiers modifiers;
  TextAction action;
};

std::vector<InstalledBinding>& installed_bindings() {
  static std::vector<InstalledBinding> bindings;
  return bindings;
}
bool g_installed = false;

// "shift-left" or "cmd-a" as a Qt key and modifiers; "cmd" is the platform's command key,
// which Qt reports as Control (Command on macOS, Ctrl elsewhere).
InstalledBinding parse_keys(std::string_view keys, TextAction action) {
  // Prefixes are stripped in whatever order they come: "shift-left" loses six characters and
  // leaves "left" with ShiftModifier set.
  Qt::KeyboardModifiers modifiers;
  for (;;) {
    if (keys.starts_with("shift-")) {
      modifiers |= Qt::ShiftModifier;
      keys.remove_prefix(6);
    } else if (keys.starts_with("cmd-")) {
      modifiers |= Qt::ControlModifier;
      keys.remove_prefix(4);
    } else {
      break;
    }
  }
  // A name matched by no branch leaves 0. A single character must be a lower-case letter, since it
  // is counted from 'a': "c" gives Key_A + 2, which is Key_C.
  int key = 0;
  if (keys == "backspace") key = Qt::Key_Backspace;
  else if (keys == "delete") key = Qt::Key_Delete;
  else if (keys == "left") key = Qt::Key_Left;
  else if (keys == "right") key = Qt::Key_Right;
  else if (keys == "home") key = Qt::Key_Home;
  else if (keys == "end") key = Qt::Key_End;
  else if (keys.size() == 1) key = Qt::Key_A + (keys[0] - 'a');
  return {key, modifiers, action};
}

// The line of `text` shaped once, unwrapped, in the input's font.
struct Shaped {
  // QTextLine refers to the layout that made it, so the two are kept together and the line is
  // valid only as long as the layout lives. QTextLayout cannot be copied, so shape() fills an
  // object of the caller.
  QTextLayout layout;
  QTextLine line;
  ShapedLine glyphs;
};

void shape(Shaped& shaped, const std::string& text) {
  const QString qtext = QString::fromStdString(text);
  shaped.layout.setText(qtext);
  shaped.layout.setFont(ui_font(k_text_size));
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  shaped.layout.setTextOption(option);
  shaped.layout.beginLayout();
  shaped.line = shaped.layout.createLine();
  // With wrapping off the width only has to be generous; the real extent is read from
  // naturalTextWidth() below.
  shaped.line.setLineWidth(1e6);
  shaped.layout.endLayout();
  // One glyph per character, by its byte index in the displayed text.
  std::size_t byte = 0;
  // Qt counts in UTF-16 units and the model in UTF-8 bytes, so both positions advance side by
  // side. For "a•" followed by a character outside the 16-bit range, the glyph indices are 0, 1
  // and 4 and len is 8; the last one takes two units and four bytes.
  for (qsizetype i = 0; i < qtext.size();) {
    shaped.glyphs.glyphs.push_back({byte, static_cast<float>(shaped.line.cursorToX(static_cast<int>(i)))});
    const bool pair = qtext[i].isHighSurrogate() && i + 1 < qtext.size();
    const char32_t cp = pair ? QChar::surrogateToUcs4(qtext[i], qtext[i + 1]) : qtext[i].unicode();
    byte += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    i += pair ? 2 : 1;
  }
  shaped.glyphs.len = text.size();
  shaped.glyphs.width = static_cast<float>(shaped.line.naturalTextWidth());
}


}  // namespace

void install_text_input_key_bindings() {
  // A second call would append all the bindings again.
  if (g_installed) return;
  for (const KeyBinding& b : text_input_key_bindings()) installed_bindings().push_back(parse_keys(b.keys, b.action));
  g_installed = true;
}

bool text_input_key_bindings_installed() { return g_installed; }

// Modifiers must match exactly, so shift-left does not fire when the command key is held as well.
// The keypad flag is dropped first because Qt sets it for keypad keys and, on macOS, for the arrow
// keys, which would otherwise match no binding.
std::optional<TextAction> bound_text_action(int key, Qt::KeyboardModifiers modifiers) {
  modifiers &= ~Qt::KeypadModifier;
  for (const auto& b : installed_bindings())
    if (b.key == key && b.modifiers == modifiers) return b.action;
  return std::nullopt;
}

TextInputView::TextInputView(std::shared_ptr<TextInput> input, Clipboard* clipboard, QWidget* parent)
    : QWidget(parent), m_input(std::move(input)), m_clipboard(clipboard) {
  // m_clipboard points either at the caller's clipboard, which must outlive the view, or at the
  // one owned here.
  if (m_clipboard == nullptr) {
    m_own_clipboard = make_system_clipboard();
    m_clipboard = m_own_clipboard.get();
  }
  // Without this attribute Qt sends the widget no input-method events.
  setAttribute(Qt::WA_InputMethodEnabled);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::IBeamCursor);
  setFixedHeight(k_height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The model holds a single callback, so the view attached last is the one that gets the redraws.
  m_input->set_redraw([this] { update(); });
}

// The model is shared and may live longer than the widget; the callback captures this and must not
// stay behind.
TextInputView::~TextInputView() { m_input->set_redraw(nullptr); }

QSize TextInputView::sizeHint() const { return {200, k_height}; }

// The border takes 1 px and the padding 10 on each side, and the line is centred in the height. A
// 200 px wide view gives x 11, y 6, width 178 and height 18.
RectF TextInputView::text_bounds() const {
  return RectF{1.0f + k_padding, (k_height - k_line_height) / 2.0f, static_cast<float>(width() - 2 * (1 + k_padding)),
               static_cast<float>(k_line_height)};
}

void TextInputView::paintEvent(QPaintEvent*) {
  const Theme theme = current_theme();
  TextInput& in = *m_input;
  const bool focused = hasFocus();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);

  // The box: background fill, 1 px border in ring while focused.
  QPainterPath box;
  // The half-pixel inset puts the 1 px pen on pixel centres, which keeps the border sharp and
  // inside the widget.
  box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  p.fillPath(box, to_qcolor(theme.background));
  p.setPen(QPen(to_qcolor(focused ? theme.ring : theme.input_border), 1));
  p.drawPath(box);

  const RectF b = text_bounds();
  const std::string display = in.display_text();
  Shaped shaped;
  shape(shaped, display);
  const ShapedLine& line = shaped.glyphs;
  // Goes from content offset to displayed offset to x. The two offsets differ in a masked field,
  // where each character is shown as a 3-byte bullet; the min keeps the result within the
  // displayed text.
  auto x_of = [&](std::size_t content) { return line.x_for_index(std::min(in.display_offset(content), display.size())); };

  const ByteRange sel = in.selected_range();
  if (!sel.empty()) {
    // Filled before the text is drawn, so the glyphs stay on top of the selection.
    const float x0 = x_of(sel.start), x1 = x_of(sel.end);
    p.fillRect(QRectF(b.x + x0, b.y, x1 - x0, b.height), to_qcolor(theme.selection));
  }

  const float line_top = b.y + (b.height - static_cast<float>(shaped.line.height())) / 2.0f;
  // With empty content the displayed text is the placeholder, hence the muted colour.
  p.setPen(to_qcolor(in.content().empty() ? theme.muted_foreground : theme.foreground));
  shaped.line.draw(&p, QPointF(b.x, line_top));

  // The composition underline: only under marked text that the line shows.
  if (const auto marked = in.marked_range(); marked && !in.masked() && marked->end <= display.size()) {
    // Marked offsets need no conversion here, because an unmasked line shows the content byte for
    // byte.
    const float x0 = line.x_for_index(marked->start), x1 = line.x_for_index(marked->end);
    const float y = line_top + static_cast<float>(shaped.line.ascent()) + 1.5f;
    p.fillRect(QRectF(b.x + x0, y, x1 - x0, 1.5), to_qcolor(theme.ring));
  }

  // The layout is passed by value, so `line` is still intact for the caret below.
  in.store_last_layout(line, b);

  if (focused && sel.empty()) p.fillRect(QRectF(b.x + x_of(in.cursor_offset()), b.y, 1.5, b.height), to_qcolor(theme.ring));
}

bool TextInputView::event(QEvent* event) {
  // A bound key belongs to the input even where an application shortcut uses the same keys.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (bound_text_action(key->key(), key->modifiers())) {
      // Accepting the override makes Qt deliver the keys as a normal key press instead of firing
      // the shortcut. The action itself runs in keyPressEvent.
      event->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

void TextInputView::keyPressEvent(QKeyEvent* event) {
  if (auto action = bound_text_action(event->key(), event->modifiers())) {
    m_input->perform(*action, *m_clipboard);
    event->accept();
    return;
  }
  const QString text = event->text();
  // Text that comes with a command modifier is not typed. The isPrint test below also turns away
  // keys such as Enter and Escape, whose text is a control character.
  const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (!text.isEmpty() && !command && text.at(0).isPrint()) {
    m_input->replace_range(std::nullopt, text.toStdString());
    event->accept();
    return;
  }
  event->ignore();  // Enter, Escape, Tab and the rest belong to the window
}

// The commit is applied before the new preedit text, the order Qt prescribes, since one event can
// end a composition and begin the next.
void TextInputView::inputMethodEvent(QInputMethodEvent* event) {
  TextInput& in = *m_input;
  const QString commit = event->commitString();
  if (!commit.isEmpty() || event->replacementLength() > 0) {
    std::optional<Utf16Range> range;
    if (event->replacementLength() > 0 || event->replacementStart() != 0) {
      // Relative to the composition's start, or to the caret when nothing is composed.
      const auto marked = in.marked_range_utf16();
      // All in UTF-16 units: with the caret at 5, a replacement start of -2 and length 2 give the
      // range 3 to 5. A start before the text is held at 0.
      const long base = static_cast<long>(marked ? marked->start : in.offset_to_utf16(in.cursor_offset()));
      const long start = std::max(0L, base + event->replacementStart());
      range = Utf16Range{static_cast<std::size_t>(start), static_cast<std::size_t>(start + event->replacementLength())};
      // With nothing to replace explicitly, the commit takes the place of the composed text
      // instead of being inserted beside it.
      if (marked && event->replacementLength() == 0) range.reset();
    }
    in.replace_range(range, commit.toStdString());
  }
  const QString preedit = event->preeditString();
  if (!preedit.isEmpty()) {
    std::optional<Utf16Range> selection;
    for (const auto& a : event->attributes())
      if (a.type == QInputMethodEvent::Cursor) {
        // Cursor positions count UTF-16 units from the start of the preedit string, as the model
        // expects, so clamping is enough.
        const auto at = static_cast<std::size_t>(std::clamp(a.start, 0, static_cast<int>(preedit.size())));
        selection = Utf16Range{at, at};
      }
    in.replace_range_and_mark(std::nullopt, preedit.toStdString(), selection);
  } else if (commit.isEmpty() && in.marked_range()) {
    in.replace_range_and_mark(std::nullopt, {}, std::nullopt);  // the composition was cancelled
  }
  event->accept();
}

QVariant TextInputView::inputMethodQuery(Qt::InputMethodQuery query) const {
  const TextInput& in = *m_input;
  // A masked field hands the input method no text of its own.
  const bool hide = in.masked();
  // The cursor is the end that moves: a reversed selection from 2 to 6 has its cursor at 2 and its
  // anchor at 6.
  const auto [sel, reversed] = in.selection_utf16();
  const std::size_t cursor = reversed ? sel.start : sel.end;
  const std::size_t anchor = reversed ? sel.end : sel.start;
  switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImHints:
      return hide ? static_cast<int>(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText)
                  : static_cast<int>(Qt::ImhNone);
    case Qt::ImCursorRectangle: {
      const RectF b = text_bounds();
      // Before the first paint there is no stored line, so the whole text area is reported.
      const auto r = in.range_rect({cursor, cursor}, b).value_or(b);
      return QRectF(r.x, r.y, r.width, r.height).toRect();
    }
    // The zeros agree with the empty surrounding text a masked field reports; a real offset would
    // lie outside it and give away the length.
    case Qt::ImCursorPosition: return static_cast<int>(hide ? 0 : cursor);
    case Qt::ImAnchorPosition: return static_cast<int>(hide ? 0 : anchor);
    case Qt::ImAbsolutePosition: return static_cast<int>(hide ? 0 : cursor);
    case Qt::ImSurroundingText: return hide ? QString() : QString::fromStdString(in.content());
    case Qt::ImCurrentSelection:
      return hide ? QString() : QString::fromStdString(in.substring_utf16(sel, nullptr));
    case Qt::ImTextBeforeCursor:
      return hide ? QString() : QString::fromStdString(in.substring_utf16({0, cursor}, nullptr));
    case Qt::ImTextAfterCursor:
      return hide ? QString() : QString::fromStdString(in.substring_utf16({cursor, in.offset_to_utf16(in.content().size())}, nullptr));
    case Qt::ImFont: return ui_font(k_text_size);
    default: return QWidget::inputMethodQuery(query);
  }
}

void TextInputView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  setFocus(Qt::MouseFocusReason);
  // Points are passed in widget coordinates, the same space as the bounds stored by paintEvent.
  m_input->on_mouse_down(static_cast<float>(event->position().x()), static_cast<float>(event->position().y()),
                         event->modifiers() & Qt::ShiftModifier);
}

void TextInputView::mouseMoveEvent(QMouseEvent* event) {
  // Moves outside the box pause a drag selection; it resumes when the pointer comes back.
  if (!rect().contains(event->position().toPoint())) return;
  m_input->on_mouse_move(static_cast<float>(event->position().x()), static_cast<float>(event->position().y()));
}

// Qt keeps sending mouse events to the pressed widget until the release, so a drag that ends
// outside the box is finished here too.
void TextInputView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_input->on_mouse_up();
}

void TextInputView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // The border colour and the caret depend on hasFocus(), so a focus change needs a repaint.
  update();
}

void TextInputView::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

}  // namespace kivo::gui
