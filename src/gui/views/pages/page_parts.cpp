/*
 * Paints, updates and places the small widgets that the workspace pages share. The setters compare
 * the wanted state with the current one and touch a widget only when they differ, so a page can
 * call them on every refresh. Still and pulsing dots take turns inside one fixed-size holder. A
 * popover lives in the layer or the window rather than in its anchor, so its owner must call
 * place() again whenever the anchor moves or resizes.
 */
#include "gui/views/pages/page_parts.hpp"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "gui/ui/element.hpp"
#include "gui/ui/overlay.hpp"
#include "gui/ui/popup_host.hpp"
#include "gui/ui/window_widgets.hpp"

namespace kivo::gui::pages {

SplitPart::SplitPart(Side side, QWidget* parent) : Box(Direction::row, BoxStyle{}, parent), m_side(side) {}

void SplitPart::set_left_border(std::optional<Slot> colour) {
  m_left_border = colour;
  update();
}

void SplitPart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Applies to everything painted below, so the fill and the divider fade together with the
  // widgets around this half.
  p.setOpacity(inherited_opacity(this));
  const BoxStyle& s = style();
  std::optional<Slot> fill = s.fill;
  if (m_clickable && is_hovered() && s.hover_fill) fill = s.hover_fill;
  const qreal r = s.radius;
  // QRectF edges are exact: a 28 px wide half has right() == 28, where QRect would give 27.
  const QRectF b = QRectF(rect());
  QPainterPath path;
  if (m_side == Side::left) {
    path.moveTo(b.right(), b.top());
    path.lineTo(b.left() + r, b.top());
    path.quadTo(b.left(), b.top(), b.left(), b.top() + r);
    path.lineTo(b.left(), b.bottom() - r);
    path.quadTo(b.left(), b.bottom(), b.left() + r, b.bottom());
    path.lineTo(b.right(), b.bottom());
  } else {
    // With a 28x32 right half and radius 4, the outline runs to x = 24, curves to (28, 4), drops
    // to y = 28 and curves back to (24, 32). The left edge stays square to meet the other half.
    path.moveTo(b.left(), b.top());
    path.lineTo(b.right() - r, b.top());
    path.quadTo(b.right(), b.top(), b.right(), b.top() + r);
    path.lineTo(b.right(), b.bottom() - r);
    path.quadTo(b.right(), b.bottom(), b.right() - r, b.bottom());
    path.lineTo(b.left(), b.bottom());
  }
  path.closeSubpath();
  if (fill) p.fillPath(path, theme_color(*fill));
  // Painted after the fill, which would otherwise cover it.
  if (m_left_border) p.fillRect(QRectF(0, 0, 1, height()), theme_color(*m_left_border));
}

void SplitPart::set_click(std::function<void()> on_click) {
  // Read before the move below, which leaves on_click unspecified.
  m_clickable = static_cast<bool>(on_click);
  set_on_click(std::move(on_click));
  if (!m_clickable) unsetCursor();
  update();
}

void set_label_text(QWidget* owner, std::string_view text) {
  // Only direct children count, so a label nested deeper is not touched. An owner without a direct
  // label is left as it is.
  auto* label = owner->findChild<TextLabel*>(QString(), Qt::FindDirectChildrenOnly);
  if (label != nullptr && label->text() != text) label->set_text(std::string(text));
}

void set_button_variant(Box* button, ButtonVariant variant) {
  const QString name = QString::fromUtf8(variant_name(variant).data());
  // The property records the last variant applied here, so repeating it costs no restyle. Padding,
  // radius and the other style values carry over from the current style.
  if (button->property("variant").toString() == name) return;
  const ButtonColours c = button_colours(variant);
  BoxStyle style = button->style();
  style.fill = c.fill;
  style.hover_fill = c.hover;
  style.text = c.text;
  button->set_style(style);
  button->setProperty("variant", name);
}

StatusIndicator::StatusIndicator(std::string pulse_id, QWidget* parent)
    : QWidget(parent), m_pulse_id(std::move(pulse_id)), m_still(new StatusDot(Slot::secondary_text, this)) {
  // Uses the member, because the parameter has already been moved from.
  setObjectName(QString::fromStdString(m_pulse_id));
  setFixedSize(6, 6);
}

void StatusIndicator::set(Slot colour, bool pulsing) {
  if (pulsing) {
    m_still->hide();
    if (m_pulsing == nullptr) {
      // The pulse starts when its dot appears, so each pulsing phase begins at its base.
      m_pulsing = build_pulsing_status_dot(m_pulse_id, colour);
      // Qt hides a widget when its parent changes, so show() has to come after this.
      m_pulsing->setParent(this);
      m_pulsing->show();
    }
    // A dot that already pulses is recoloured in place, which keeps its animation running.
    if (m_pulsing->colour() != colour) m_pulsing->set_colour(colour);
    return;
  }
  if (m_pulsing != nullptr) {
    // Deleted at once, so a pointer taken from pulsing() does not outlive this call.
    delete m_pulsing;
    m_pulsing = nullptr;
  }
  if (m_still->colour() != colour) m_still->set_colour(colour);
  m_still->show();
}

// The caller owns the returned column, and the column takes over the header. A 32 px header with
// padding 12 and margin 16 gives 32 + 12 + 1 + 16 = 61 px.
QWidget* with_bottom_rule(QWidget* header, int padding_below, int margin_below) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, margin_below);
  layout->setSpacing(0);
  layout->addWidget(header);
  layout->addSpacing(padding_below);
  auto* rule = new Rule(Slot::border);
  rule->setFixedHeight(1);
  layout->addWidget(rule);
  column->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return column;
}

AnchoredPopover::AnchoredPopover(OverlayLayer* layer, QWidget* anchor, std::string anim_id, int offset,
                                 bool right_align)
    : m_layer(layer), m_anchor(anchor), m_anim_id(std::move(anim_id)), m_offset(offset), m_right_align(right_align) {}

AnchoredPopover::~AnchoredPopover() { close(); }

QWidget* AnchoredPopover::panel() const { return m_host != nullptr ? m_host->panel() : nullptr; }

void AnchoredPopover::open(const std::function<QWidget*()>& make) {
  // make() runs only when nothing is open; otherwise the call just places the existing panel
  // again.
  if (m_host == nullptr) {
    QWidget* parent = m_layer != nullptr ? static_cast<QWidget*>(m_layer) : m_anchor->window();
    m_host = new PopupHost(make(), m_anim_id, 110, parent);
    m_host->show();
    m_host->raise();
  }
  place();
}

void AnchoredPopover::close() {
  if (m_host == nullptr) return;
  // Nothing animates on closing.
  m_host->hide();
  // Deferred deletion lets a handler inside the panel close its own popover. Clearing m_host right
  // away makes is_open() false and lets open() build a new host.
  m_host->deleteLater();
  m_host = nullptr;
  if (m_layer != nullptr) m_layer->update_area();
}

void AnchoredPopover::place() {
  if (m_host == nullptr) return;
  QWidget* parent = m_host->parentWidget();
  const QRect anchor = rect_in(m_anchor, parent);
  QWidget* panel = m_host->panel();
  panel->adjustSize();
  const QSize size = m_size ? m_size() : panel->sizeHint().expandedTo(panel->minimumSize());
  // QRect::right() is left + width - 1, hence the + 1. An anchor at 300 that is 200 wide ends at
  // 500, so a 210 px panel starts at 290.
  const int x = m_right_align ? anchor.right() + 1 - size.width() : anchor.left();
  m_host->place(QPoint(x, anchor.top() + m_offset), size);
  if (m_layer != nullptr) m_layer->update_area();
}

}  // namespace kivo::gui::pages
