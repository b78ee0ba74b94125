#pragma once

// Small painted pieces of the main window that the toolkit's builders do not
// cover: hairlines, the static status dot, page tabs (rounded at the top only),
// boxes rounded on one side and the remove button of a recent project.

#include <functional>
#include <string>

#include <QWidget>

#include "gui/theme.hpp"
#include "gui/ui/box.hpp"

namespace kivo::gui {

// A 1 px line across its parent in a Theme colour.
class Rule : public QWidget {
  Q_OBJECT

 public:
  explicit Rule(Slot colour, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Slot m_colour;
};

// A 6 × 6 round dot in a Theme colour ("dotColor"), not animated.
class StatusDot : public QWidget {
  Q_OBJECT

 public:
  explicit StatusDot(Slot colour, QWidget* parent = nullptr);
  void set_colour(Slot colour);
  Slot colour() const { return m_colour; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Slot m_colour;
};

// A box whose fill is rounded only at its top or bottom corners.
class SideRoundedBox : public Box {
  Q_OBJECT

 public:
  enum class Side { top, bottom };
  SideRoundedBox(Direction direction, BoxStyle style, Side side, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Side m_side;
};

// One page tab: 31 px high, rounded at the top, joined to the page below while active.
class TopTab : public QWidget {
  Q_OBJECT

 public:
  TopTab(std::uint64_t page, std::function<void()> on_click, QWidget* parent = nullptr);
  void set_label(std::string label);
  void set_active(bool active);
  bool is_active() const { return m_active; }
  const std::string& label() const { return m_label; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> m_on_click;
  std::string m_label;
  bool m_active = false;
  bool m_hovered = false;
  bool m_pressed = false;
};

// The 22 × 22 remove button of a recent project: the x icon in `destructive`,
// its fill `destructive` at 16 % of its alpha under the pointer.
class RemoveButton : public QWidget {
  Q_OBJECT

 public:
  RemoveButton(std::function<void()> on_click, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> m_on_click;
  bool m_hovered = false;
  bool m_pressed = false;
};

// The Qt text of a UTF-8 string.
QString qstr(std::string_view text);

}  // namespace kivo::gui
