#pragma once

// The painted building blocks of every builder: a styled box with a flex-like layout, a text
// label and an SVG icon. Colours are Theme slots resolved at paint time, so a theme change only
// needs a repaint. Opacity set on a box (pressed, animated) also dims everything inside it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QBoxLayout>
#include <QWidget>

#include "gui/theme.hpp"
#include "gui/ui/assets.hpp"

namespace kivo::gui {

class LaidOutLine;

// The look of a box; absent colours are transparent.
struct BoxStyle {
  std::optional<Slot> fill;
  std::optional<Slot> hover_fill;
  std::optional<Slot> border;      // 1 px on all four sides
  std::optional<Slot> top_border;  // 1 px at the top only
  std::optional<Slot> text;        // the colour texts and icons inside inherit
  std::optional<Slot> hover_text;
  float radius = 0;
  float pressed_opacity = 1;
  float hover_opacity = 1;
};

// The opacity a widget paints with: its own and every ancestor's "kivo_opacity".
float inherited_opacity(const QWidget* widget);
// Set the opacity `widget` and its descendants paint with.
void set_paint_opacity(QWidget* widget, float opacity);

// A styled box laid out as a row or a column.
class Box : public QWidget {
  Q_OBJECT

 public:
  enum class Direction { row, column };
  Box(Direction direction, BoxStyle style, QWidget* parent = nullptr);

  // Add a child; in a spread box the free space goes between the children.
  void add(QWidget* child, int stretch = 0);
  // Add fixed space after the last child.
  void add_spacing(int pixels);
  // Put free space between children (justify: space-between).
  void set_spread(bool spread) { m_spread = spread; }
  // Padding (left, top, right, bottom), gap and cross-axis centring.
  void set_padding(int left, int top, int right, int bottom);
  void set_gap(int gap);
  void set_centred(bool centred);
  QBoxLayout* box_layout() const { return m_layout; }

  const BoxStyle& style() const { return m_style; }
  void set_style(const BoxStyle& style);
  // Make the box clickable (pointer cursor, hover and pressed looks); null: inert.
  void set_on_click(std::function<void()> on_click);
  bool is_hovered() const { return m_hovered; }
  bool is_pressed() const { return m_pressed; }
  // The text colour children inherit now (hover_text under the pointer).
  std::optional<Slot> text_slot() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void update_opacity();
  Qt::Alignment cross_alignment() const;
  // A packed column whose packing stretch is still its last item.
  bool has_trailing_stretch() const;
  QBoxLayout* m_layout;
  BoxStyle m_style;
  std::function<void()> m_on_click;
  bool m_spread = false;
  bool m_centred = false;
  bool m_packed = false;  // a column with its trailing stretch
  bool m_hovered = false;
  bool m_pressed = false;
};

// One line of text at a pixel size and weight, in its own colour or the enclosing box's.
class TextLabel : public QWidget {
  Q_OBJECT

 public:
  TextLabel(std::string text, int pixel_size, int weight = 400, std::optional<Slot> colour = std::nullopt,
            QWidget* parent = nullptr);
  ~TextLabel() override;
  const std::string& text() const { return m_text; }
  void set_text(std::string text);
  void set_colour(std::optional<Slot> colour);
  // The slot the text is painted in now.
  Slot colour() const;
  // Data rather than a fixed text: shrink to any width and end the text with "…" where it is cut.
  void set_clipped(bool clipped);
  bool is_clipped() const { return m_clipped; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString shown_text() const;

  std::string m_text;
  int m_pixel_size;
  int m_weight;
  std::optional<Slot> m_colour;
  bool m_clipped = false;
  // The text's advance and line height, measured once per text: a layout asks for the size
  // hint several times while it settles, and each measure shapes the whole text.
  mutable std::optional<QSize> m_text_size;
  // The text as measured, kept for painting when it is one plain line (LaidOutLine::fits).
  mutable std::unique_ptr<LaidOutLine> m_shaped;
};

// An embedded SVG icon drawn in a Theme colour (its currentColor).
class IconWidget : public QWidget {
  Q_OBJECT

 public:
  IconWidget(Icon icon, int size, std::optional<Slot> colour, QWidget* parent = nullptr);
  Icon icon() const { return m_icon; }
  Slot colour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Icon m_icon;
  std::optional<Slot> m_colour;
};

// Render `icon` at `size` px in `colour` (for tests and pictures).
QImage render_icon(Icon icon, int size, const QColor& colour);

}  // namespace kivo::gui
