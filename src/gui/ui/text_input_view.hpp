#pragma once

// The widget of a TextInput: a 30 px box that paints the line with its caret, selection and
// composition underline, takes the keyboard through the twelve bindings and the platform's
// input method through inputMethodEvent / inputMethodQuery, and selects with the mouse.

#include <memory>

#include <QWidget>

#include "gui/ui/text_input.hpp"

namespace kivo::gui {

// Install the twelve text-input key bindings (once, at start-up); no input acts on keys before.
void install_text_input_key_bindings();
// True once the bindings are installed.
bool text_input_key_bindings_installed();
// The action bound to a key press, if any (bindings only fire inside a text input).
std::optional<TextAction> bound_text_action(int key, Qt::KeyboardModifiers modifiers);

class TextInputView : public QWidget {
  Q_OBJECT

 public:
  // A view of `input` (shared with the state that owns it); `clipboard` null: the system's.
  explicit TextInputView(std::shared_ptr<TextInput> input, Clipboard* clipboard = nullptr, QWidget* parent = nullptr);
  ~TextInputView() override;

  TextInput& input() const { return *m_input; }
  // The element bounds of the text line, in this widget's coordinates.
  RectF text_bounds() const;
  QSize sizeHint() const override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  std::shared_ptr<TextInput> m_input;
  Clipboard* m_clipboard;
  std::unique_ptr<Clipboard> m_own_clipboard;
};

}  // namespace kivo::gui
