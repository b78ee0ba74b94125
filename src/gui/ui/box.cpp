#include "gui/ui/box.hpp"

#include <cmath>
#include <map>
#include <tuple>

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QVariant>

#include "gui/ui/element.hpp"
#include "gui/ui/fonts.hpp"

namespace kivo::gui {

namespace {

constexpr const char* k_opacity_property = "kivo_opacity";

// The nearest enclosing box's text colour.
std::optional<Slot> inherited_text(const QWidget* widget) {
  for (const QWidget* w = widget->parentWidget(); w != nullptr; w = w->parentWidget())
    if (auto* box = qobject_cast<const Box*>(w))
      if (auto slot = box->text_slot()) return slot;
  return std::nullopt;
}

}  // namespace

float inherited_opacity(const QWidget* widget) {
  float opacity = 1;
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    // The opacity is a dynamic property: looking among those alone spares the search of every
    // widget class's declared properties, once per ancestor at every paint of every widget.
    if (!w->dynamicPropertyNames().contains(k_opacity_property)) continue;
    opacity *= w->property(k_opacity_property).toFloat();
  }
  return opacity;
}

void set_paint_opacity(QWidget* widget, float opacity) {
  if (widget->property(k_opacity_property).toFloat() == opacity && widget->property(k_opacity_property).isValid())
    return;
  widget->setProperty(k_opacity_property, opacity);
  widget->update();  // the children inside its area repaint with it
}

// ---- Box

Box::Box(Direction direction, BoxStyle style, QWidget* parent) : QWidget(parent), m_style(style) {
  m_layout = new QBoxLayout(direction == Direction::row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(0);
  // A column packs its children at the top, as a flex column does; the space left over stays
  // below them instead of opening gaps between them.
  if (direction == Direction::column) m_layout->addStretch(1);
  m_packed = direction == Direction::column;
  setAttribute(Qt::WA_Hover);
}

bool Box::has_trailing_stretch() const {
  // Looked at, not assumed: a caller that emptied the layout took the packing stretch with the children.
  if (m_layout->direction() != QBoxLayout::TopToBottom || !m_packed || m_layout->count() == 0) return false;
  QSpacerItem* last = m_layout->itemAt(m_layout->count() - 1)->spacerItem();
  return last != nullptr && (last->expandingDirections() & Qt::Vertical);
}

void Box::add(QWidget* child, int stretch) {
  bool column = has_trailing_stretch();
  if (column && stretch > 0) {
    // A child that grows takes the free space itself.
    delete m_layout->takeAt(m_layout->count() - 1);
    m_packed = column = false;
  }
  const int end = column ? m_layout->count() - 1 : m_layout->count();  // before a column's trailing stretch
  int at = end;
  if (m_spread && end > 0) {
    bool grows = stretch > 0;
    for (int i = 0; i < m_layout->count() && !grows; ++i) grows = m_layout->itemAt(i)->widget() && m_layout->stretch(i) > 0;
    m_layout->insertStretch(at++, grows ? 0 : 1);
  }
  m_layout->insertWidget(at, child, stretch);
  if (m_centred) m_layout->setAlignment(child, cross_alignment());
  if (m_spread && stretch > 0) {
    // As in a flex row, a child that grows takes the free space and none is left between the
    // children: a spacer beside it would halve its share, cutting a text that has room.
    for (int i = 0; i < m_layout->count(); ++i)
      if (m_layout->itemAt(i)->spacerItem() != nullptr) m_layout->setStretch(i, 0);
  }
}

void Box::add_spacing(int pixels) {
  const bool column = has_trailing_stretch();
  m_layout->insertSpacing(column ? m_layout->count() - 1 : m_layout->count(), pixels);
}

Qt::Alignment Box::cross_alignment() const {
  return m_layout->direction() == QBoxLayout::LeftToRight ? Qt::AlignVCenter : Qt::AlignHCenter;
}

void Box::set_padding(int left, int top, int right, int bottom) { m_layout->setContentsMargins(left, top, right, bottom); }
void Box::set_gap(int gap) { m_layout->setSpacing(gap); }
void Box::set_centred(bool centred) {
  m_centred = centred;
  for (int i = 0; i < m_layout->count(); ++i)
    if (QWidget* w = m_layout->itemAt(i)->widget()) m_layout->setAlignment(w, centred ? cross_alignment() : Qt::Alignment());
}

void Box::set_style(const BoxStyle& style) {
  m_style = style;
  update_opacity();
  update();
}

void Box::set_on_click(std::function<void()> on_click) {
  m_on_click = std::move(on_click);
  setCursor(m_on_click ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

std::optional<Slot> Box::text_slot() const {
  if (m_on_click && m_hovered && m_style.hover_text) return m_style.hover_text;
  return m_style.text;
}

void Box::update_opacity() {
  float opacity = 1;
  if (m_on_click && m_pressed)
    opacity = m_style.pressed_opacity;
  else if (m_on_click && m_hovered)
    opacity = m_style.hover_opacity;
  set_paint_opacity(this, opacity);
}

void Box::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(inherited_opacity(this));
  const Theme theme = current_theme();
  std::optional<Slot> fill = m_style.fill;
  if (m_on_click && m_hovered && m_style.hover_fill) fill = m_style.hover_fill;
  const bool bordered = m_style.border.has_value();
  QRectF r = QRectF(rect());
  if (bordered) r = r.adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(r, m_style.radius, m_style.radius);
  if (fill) p.fillPath(path, to_qcolor(theme.get(*fill)));
  if (bordered) {
    p.setPen(QPen(to_qcolor(theme.get(*m_style.border)), 1));
    p.drawPath(path);
  }
  if (m_style.top_border) p.fillRect(QRectF(0, 0, width(), 1), to_qcolor(theme.get(*m_style.top_border)));
}

void Box::enterEvent(QEnterEvent* event) {
  m_hovered = true;
  update_opacity();
  update();
  QWidget::enterEvent(event);
}

void Box::leaveEvent(QEvent* event) {
  m_hovered = false;
  m_pressed = false;
  update_opacity();
  update();
  QWidget::leaveEvent(event);
}

void Box::mousePressEvent(QMouseEvent* event) {
  if (!m_on_click || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  m_pressed = true;
  update_opacity();
  event->accept();
}

void Box::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_on_click || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const bool was_pressed = m_pressed;
  m_pressed = false;
  update_opacity();
  // A click is a press and a release over the same box.
  if (was_pressed && rect().contains(event->position().toPoint())) {
    auto on_click = m_on_click;  // the handler may replace it
    on_click();
  }
}

// ---- TextLabel

TextLabel::TextLabel(std::string text, int pixel_size, int weight, std::optional<Slot> colour, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_pixel_size(pixel_size), m_weight(weight), m_colour(colour) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

TextLabel::~TextLabel() = default;

void TextLabel::set_text(std::string text) {
  if (text == m_text) return;
  m_text = std::move(text);
  m_text_size.reset();
  m_shaped.reset();
  updateGeometry();
  update();
}

void TextLabel::set_colour(std::optional<Slot> colour) {
  m_colour = colour;
  update();
}

Slot TextLabel::colour() const {
  if (m_colour) return *m_colour;
  return inherited_text(this).value_or(Slot::foreground);
}

void TextLabel::set_clipped(bool clipped) {
  // A clipped label still asks for the width of its text (as much as a row shows) but can be
  // given any width down to none: what it shows never sets the minimum width of the rows, cards
  // and window around it.
  m_clipped = clipped;
  m_text_size.reset();
  m_shaped.reset();
  updateGeometry();
}

QSize TextLabel::sizeHint() const {
  // The contents margins are the label's padding: part of its size and kept free when painting.
  if (!m_text_size) {
    const QFont font = ui_font(m_pixel_size, m_weight);
    const QString text = shown_text();
    if (LaidOutLine::fits(text)) m_shaped = std::make_unique<LaidOutLine>(font, text, layoutDirection());
    const LineSize size = m_shaped ? m_shaped->size() : text_line_size(font, text);
    // Rounded up: a label given exactly its hint must not find its text a fraction too wide.
    const int advance = static_cast<int>(std::ceil(size.advance));
    m_text_size = QSize(advance, size.height);
  }
  const QMargins pad = contentsMargins();
  return {m_text_size->width() + pad.left() + pad.right(), m_text_size->height() + pad.top() + pad.bottom()};
}

QString TextLabel::shown_text() const {
  // A clipped label holds texts of any length (an engine's log message): it measures and draws
  // only what a row can show. A label that is not clipped is as wide as its whole text.
  QString text = QString::fromStdString(m_text);
  return m_clipped ? shown_prefix(text) : text;
}

QSize TextLabel::minimumSizeHint() const { return m_clipped ? QSize(0, sizeHint().height()) : sizeHint(); }

void TextLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setOpacity(inherited_opacity(this));
  const QFont font = ui_font(m_pixel_size, m_weight);
  p.setFont(font);
  p.setPen(to_qcolor(current_theme().get(colour())));
  // A clipped label that is too narrow ends its text with an ellipsis rather
  // than a glyph cut in half, so the reader sees that more was there.
  const bool elided =
      m_clipped && contentsRect().width() < sizeHint().width() - contentsMargins().left() - contentsMargins().right();
  if (!elided && m_shaped) {
    m_shaped->draw(p, contentsRect());
    return;
  }
  QString text = shown_text();
  if (elided) text = QFontMetrics(font).elidedText(text, Qt::ElideRight, contentsRect().width());
  p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, text);
}

// ---- IconWidget

namespace {

QImage draw_icon(Icon icon, int size, const QColor& colour) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const auto doc = EmbeddedAssets::load(icon_path(icon));
  if (!doc) return image;
  QByteArray svg = QByteArray(doc->data(), static_cast<qsizetype>(doc->size()));
  svg.replace("currentColor", colour.name(QColor::HexRgb).toUtf8());
  QSvgRenderer renderer(svg);
  QPainter p(&image);
  p.setOpacity(colour.alphaF());
  renderer.render(&p, QRectF(0, 0, size, size));
  return image;
}

}  // namespace

QImage render_icon(Icon icon, int size, const QColor& colour) {
  // Every paint of an icon asks again, and parsing and drawing its SVG is most of a paint: the
  // images are kept per icon, size and colour (a few dozen in all), on the window's thread only.
  struct Key {
    Icon icon;
    int size;
    quint64 colour;
    bool operator<(const Key& o) const { return std::tie(icon, size, colour) < std::tie(o.icon, o.size, o.colour); }
  };
  static std::map<Key, QImage> drawn;
  const Key key{icon, size, colour.rgba64()};
  auto it = drawn.find(key);
  if (it == drawn.end()) it = drawn.emplace(key, draw_icon(icon, size, colour)).first;
  return it->second;
}

IconWidget::IconWidget(Icon icon, int size, std::optional<Slot> colour, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_colour(colour) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

Slot IconWidget::colour() const {
  if (m_colour) return *m_colour;
  return inherited_text(this).value_or(Slot::foreground);
}

void IconWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setOpacity(inherited_opacity(this));
  const qreal dpr = devicePixelRatioF();
  QImage image = render_icon(m_icon, static_cast<int>(width() * dpr), theme_color(colour()));
  image.setDevicePixelRatio(dpr);
  p.drawImage(QPointF(0, 0), image);
}

}  // namespace kivo::gui
