/*
 * Paints the small widgets of the main window by hand and turns mouse input on two of them into
 * callbacks. Setters and mouse handlers change a widget's members and ask for a repaint; the paint
 * handlers then look the theme colours up anew, so no widget holds a resolved colour. The tab and
 * the remove button share one click scheme: a left press is remembered, leaving forgets it, and a
 * release inside the widget runs the callback.
 */
#include "gui/ui/window_widgets.hpp"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "gui/ui/element.hpp"
#include "gui/ui/fonts.hpp"

namespace kivo::gui {

// The length goes along with the pointer because a string_view need not end in a null byte.
QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

Rule::Rule(Slot colour, QWidget* parent) : QWidget(parent), m_colour(colour) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Clicks and moves over the line go to whatever lies beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Rule::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), theme_color(m_colour));
}

StatusDot::StatusDot(Slot colour, QWidget* parent) : QWidget(parent) {
  setFixedSize(6, 6);
  setProperty("pulsing", false);
  m_colour = colour;
  set_colour(colour);
}

// The member drives the painting; the property only exposes the slot's name on the widget.
void StatusDot::set_colour(Slot colour) {
  m_colour = colour;
  setProperty("dotColor", qstr(slot_name(colour)));
  update();
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(theme_color(m_colour));
  p.drawEllipse(QRectF(rect()));
}

SideRoundedBox::SideRoundedBox(Direction direction, BoxStyle style, Side side, QWidget* parent)
    : Box(direction, style, parent), m_side(side) {}

// Replaces the painting of Box rather than adding to it: only fill, radius and top_border are
// read, so a border or hover_fill in the style is not drawn here.
void SideRoundedBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(inherited_opacity(this));
  const BoxStyle& s = style();
  const std::optional<Slot> fill = s.fill;
  const qreal r = s.radius;
  const QRectF b = QRectF(rect());
  QPainterPath path;
  if (m_side == Side::top) {
    path.moveTo(b.left(), b.bottom() + 1);
    path.lineTo(b.left(), b.top() + r);
    // The control point is the corner itself, so the curve leaves one edge r before the corner and
    // meets the other r after it; a radius of 0 gives a square corner.
    path.quadTo(b.left(), b.top(), b.left() + r, b.top());
    path.lineTo(b.right() + 1 - r, b.top());
    path.quadTo(b.right() + 1, b.top(), b.right() + 1, b.top() + r);
    path.lineTo(b.right() + 1, b.bottom() + 1);
  } else {
    path.moveTo(b.left(), b.top());
    path.lineTo(b.right() + 1, b.top());
    path.lineTo(b.right() + 1, b.bottom() + 1 - r);
    path.quadTo(b.right() + 1, b.bottom() + 1, b.right() + 1 - r, b.bottom() + 1);
    path.lineTo(b.left() + r, b.bottom() + 1);
    path.quadTo(b.left(), b.bottom() + 1, b.left(), b.bottom() + 1 - r);
  }
  path.closeSubpath();
  if (fill) p.fillPath(path, theme_color(*fill));
  // Drawn after the fill, which would otherwise cover it.
  if (s.top_border) p.fillRect(QRectF(0, 0, width(), 1), theme_color(*s.top_border));
}

TopTab::TopTab(std::uint64_t page, std::function<void()> on_click, QWidget* parent)
    : QWidget(parent), m_on_click(std::move(on_click)) {
  set_element_id(this, "top-tab", page);
  setFixedHeight(31);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  // Set here because set_active(false) on a new tab returns early and would leave the property
  // missing.
  setProperty("selected", false);
}

void TopTab::set_label(std::string label) {
  if (label == m_label) return;
  m_label = std::move(label);
  updateGeometry();
  update();
}

void TopTab::set_active(bool active) {
  if (active == m_active) return;
  m_active = active;
  setProperty("selected", active);
  // The active tab's heavier font can change the text's width, so the layout has to ask for
  // sizeHint again.
  updateGeometry();
  update();
}

// Must use the same font as paintEvent, or the label would not fit its tab. The 28 is the 14 px on
// either side: a 40 px label gives a 68 px tab.
QSize TopTab::sizeHint() const {
  const QFontMetrics m(ui_font(13, m_active ? 500 : 400));
  return {m.horizontalAdvance(qstr(m_label)) + 28, 31};
}

void TopTab::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (m_pressed) p.setOpacity(0.84);
  std::optional<Slot> fill;
  Slot text = Slot::secondary_text;
  // Active wins over hovered, so the pointer does not change the selected tab; a tab that is
  // neither gets no fill and shows what is behind it.
  if (m_active) {
    fill = Slot::background;
    text = Slot::foreground;
  } else if (m_hovered) {
    fill = Slot::accent;
    text = Slot::accent_foreground;
  }
  if (fill) {
    const qreal r = 4;
    const QRectF b(0, 0, width(), height());
    QPainterPath path;
    path.moveTo(b.left(), b.bottom());
    path.lineTo(b.left(), r);
    path.quadTo(b.left(), 0, r, 0);
    path.lineTo(b.right() - r, 0);
    path.quadTo(b.right(), 0, b.right(), r);
    path.lineTo(b.right(), b.bottom());
    path.closeSubpath();
    p.fillPath(path, theme_color(*fill));
  }
  p.setFont(ui_font(13, m_active ? 500 : 400));
  p.setPen(theme_color(text));
  // Padding 14 left and right, 1 at the bottom; the 18 px line is centred.
  p.drawText(QRect(14, 0, width() - 28, height() - 1), Qt::AlignCenter, qstr(m_label));
}

void TopTab::enterEvent(QEnterEvent*) {
  m_hovered = true;
  update();
}
void TopTab::leaveEvent(QEvent*) {
  m_hovered = false;
  // A press does not survive leaving: coming back and releasing is no click.
  m_pressed = false;
  update();
}
void TopTab::mousePressEvent(QMouseEvent* event) {
  // The base handler ignores the event, which lets other buttons reach the parent.
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  m_pressed = true;
  update();
}
void TopTab::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  bool click = m_pressed && rect().contains(event->position().toPoint());
  m_pressed = false;
  update();
  if (click && m_on_click) {
    // Running the callback may destroy this tab and m_on_click with it, so a local copy is called
    // and no member is read afterwards.
    auto on_click = m_on_click;
    on_click();
  }
}

RemoveButton::RemoveButton(std::function<void()> on_click, QWidget* parent)
    : QWidget(parent), m_on_click(std::move(on_click)) {
  setFixedSize(22, 22);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

void RemoveButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(inherited_opacity(this));
  if (m_hovered) {
    QColor fill = theme_color(Slot::destructive);
    // Scales the theme's own alpha instead of replacing it: 1.0 becomes 0.16, 0.5 becomes 0.08.
    fill.setAlphaF(fill.alphaF() * 0.16f);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 3, 3);
    p.fillPath(path, fill);
  }
  const QImage icon = render_icon(Icon::x, 13, theme_color(Slot::destructive));
  // Integer division puts the 13 px icon at (22 - 13) / 2 = 4, leaving 5 px to its right and
  // below.
  p.drawImage(QPoint((width() - 13) / 2, (height() - 13) / 2), icon);
}

void RemoveButton::enterEvent(QEnterEvent*) {
  m_hovered = true;
  update();
}
void RemoveButton::leaveEvent(QEvent*) {
  m_hovered = false;
  m_pressed = false;
  update();
}
void RemoveButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // No repaint is needed, as paintEvent does not look at m_pressed.
  m_pressed = true;
  event->accept();
}
void RemoveButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  bool click = m_pressed && rect().contains(event->position().toPoint());
  m_pressed = false;
  // Only the remove runs: the row below never sees this click.
  if (click && m_on_click) {
    // Copied for the same reason as in TopTab: removing the entry may delete this button while the
    // callback still runs.
    auto on_click = m_on_click;
    on_click();
  }
}

}  // namespace kivo::gui
