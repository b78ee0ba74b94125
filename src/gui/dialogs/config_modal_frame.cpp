/*
 * Covers the dialog layer with a fading backdrop and centres a panel on it, with the caller's body
 * inside a scroll area and the caller's footer below. The frame widget is itself the backdrop and
 * the panel is its child, which is why it also paints the panel's shadow. Changes of window size,
 * error, body layout or animation step all end in place_panel(), which measures the content again
 * and moves the panel. Closing is left to the app: the close button and a left press on the
 * backdrop call the same handler. The free functions at the end build the rows that go into a
 * body.
 */
#include "gui/dialogs/config_modal_frame.hpp"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "gui/app/devtool_app.hpp"
#include "gui/dialogs/modal_parts.hpp"
#include "gui/ui/animation.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/theme_style.hpp"
#include "gui/ui/window_widgets.hpp"

namespace kivo::gui {

namespace {

// A box with a 1 px bottom border.
class HeaderBar : public Box {
 public:
  HeaderBar() : Box(Direction::row, BoxStyle{}) {}

 protected:
  // Replaces the Box painting, so a fill or border given in the style would not show. The line
  // takes the last pixel row, y = 39 for a height of 40, and uses the inherited opacity to fade in
  // with the panel.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setOpacity(inherited_opacity(this));
    p.fillRect(QRect(0, height() - 1, width(), 1), theme_color(Slot::border));
  }
};

}  // namespace

// `parent` must not be null: its size is followed and read here. Body and footer become children
// of the panel's widgets and are deleted with the frame.
ConfigModalFrame::ConfigModalFrame(DevtoolApp& app, std::uint64_t instance, int width, QWidget* body,
                                   QWidget* footer, QWidget* parent)
    : QWidget(parent), m_app(app), m_width(width), m_body(body) {
  set_element_id(this, "cfg-modal-backdrop", instance);
  // No layout manages the frame inside its parent, so it watches the parent's resize events to
  // keep covering it.
  parent->installEventFilter(this);
  m_panel = new Box(Box::Direction::column,
                    BoxStyle{.fill = Slot::background, .border = Slot::border, .text = Slot::foreground, .radius = 6},
                    this);
  set_element_id(m_panel, "cfg-modal-box", instance);
  m_panel->setFixedWidth(width);
  // Lets eventFilter() stop presses on the panel before they reach the backdrop, where a left
  // press closes the dialog.
  m_panel->installEventFilter(this);
  m_body->installEventFilter(this);
  // One pixel on each side keeps the header and footer from covering the panel's border.
  m_panel->set_padding(1, 1, 1, 1);

  auto* header = new HeaderBar;
  header->set_padding(16, 14, 16, 11);
  header->set_spread(true);
  header->set_centred(true);
  auto* titles = new Box(Box::Direction::row, BoxStyle{});
  titles->set_gap(8);
  titles->set_centred(true);
  m_title = new TextLabel({}, 15, 600, Slot::foreground);
  m_subtitle = new TextLabel({}, 12, 400, Slot::secondary_text);
  m_subtitle->set_clipped(true);
  titles->add(m_title);
  titles->add(m_subtitle);
  header->add(titles);
  Box* close = build_icon_button("cfg-modal-close", Icon::x);
  set_element_id(close, "cfg-modal-close", instance);
  close->set_on_click([this] { m_app.on_close_dialog_click(); });
  header->add(close);
  m_panel->add(header);

  // The error box sits between the header and the body while there is an error.
  auto* error_margin = new QWidget;
  auto* error_layout = new QVBoxLayout(error_margin);
  error_layout->setContentsMargins(16, 10, 16, 0);
  auto* error_box = new Box(Box::Direction::row, BoxStyle{.fill = Slot::card, .border = Slot::destructive, .radius = 4});
  set_element_id(error_box, "cfg-modal-error", instance);
  error_box->set_padding(10, 6, 10, 6);
  m_error_text = new TextLabel({}, 12, 400, Slot::destructive);
  m_error_text->set_clipped(true);
  error_box->add(m_error_text, 1);
  error_layout->addWidget(error_box);
  // The outer widget with the margins is the one shown and hidden; hiding just the bordered box
  // would leave its 10 px top margin as a gap.
  m_error_box = error_margin;
  m_error_box->hide();
  m_panel->add(m_error_box);

  m_scroll = new QScrollArea;
  m_scroll->setObjectName(qstr("cfg-modal-scroll-" + std::to_string(instance)));
  m_scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the width of the scroll area, so the form rows can spread to its right
  // edge and no horizontal bar is needed.
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* padded = new QWidget;
  auto* padded_layout = new QVBoxLayout(padded);
  padded_layout->setContentsMargins(16, 12, 16, 12);
  padded_layout->addWidget(body);
  set_transparent_content(m_scroll, padded);
  m_panel->add(m_scroll);

  auto* footer_bar = new SideRoundedBox(Box::Direction::row,
                                        BoxStyle{.fill = Slot::card, .top_border = Slot::border, .radius = 6},
                                        SideRoundedBox::Side::bottom);
  footer_bar->setObjectName("cfg-modal-footer");
  footer_bar->set_padding(16, 10, 16, 10);
  footer_bar->box_layout()->addStretch(1);
  footer_bar->box_layout()->addWidget(footer);
  m_panel->add(footer_bar);

  // The panel rises into place while it fades in: at t = 0.5 it sits 3 px below the centre at half
  // opacity, at t = 1 exactly in the centre.
  m_panel_anim = modal_entry_animation(this, "cfg-modal-panel-anim", instance, k_panel_ms, [this](float t) {
    m_panel_offset = (1 - t) * 6;
    set_paint_opacity(m_panel, t);
    place_panel();
  });
  // The opacity is kept in a field as well, because paintEvent() needs it for the overlay colour
  // and the shadow.
  m_backdrop_anim = modal_entry_animation(this, "cfg-modal-backdrop-anim", instance, k_backdrop_ms, [this](float t) {
    m_backdrop_opacity = t;
    set_paint_opacity(this, t);
    update();
  });
  // Both start transparent before show(), so no fully opaque frame flashes up ahead of the first
  // animation step.
  set_paint_opacity(m_panel, 0);
  set_paint_opacity(this, 0);
  setGeometry(parent->rect());
  m_panel_anim->start();
  m_backdrop_anim->start();
  show();
  m_panel->show();
  // Puts the frame above the widgets already in the dialog layer.
  raise();
}

void ConfigModalFrame::set_title(std::string_view title, std::string_view subtitle) {
  m_title->set_text(std::string(title));
  m_subtitle->set_text(std::string(subtitle));
}

// Presence decides, not content: an error holding an empty string still shows the box. The panel
// is placed again because the box changes its height.
void ConfigModalFrame::set_error(const std::optional<std::string>& error) {
  m_error_text->set_text(error.value_or(std::string()));
  m_error_box->setVisible(error.has_value());
  place_panel();
}

// Sizes the scroll area first, then the panel around it, then centres the result; the panel's
// height hint depends on the fixed height set just before.
void ConfigModalFrame::place_panel() {
  if (m_panel == nullptr) return;
  // The body scrolls beyond 520 px; the header, error box and footer stay in place.
  const int body = m_scroll->widget()->sizeHint().height();
  // A body of 300 px gets 300 px and does not scroll; one of 700 px gets 520 px and scrolls. The
  // hint includes the 12 px margins above and below the body.
  m_scroll->setFixedHeight(std::min(k_scroll_max_height, body));
  m_panel->adjustSize();
  const QSize size(m_width, m_panel->sizeHint().height());
  const int x = (width() - size.width()) / 2;
  // In a frame 800 px high a panel of 400 px gets y = 200, plus the animation offset rounded to
  // whole pixels, so 206 at the start.
  const int y = (height() - size.height()) / 2 + static_cast<int>(std::lround(m_panel_offset));
  m_panel->setGeometry(QRect(QPoint(x, y), size));
  // The shadow lies outside the panel and is painted by the frame, so moving the panel alone would
  // leave the old shadow behind.
  update();
}

void ConfigModalFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(m_backdrop_opacity);
  p.fillRect(rect(), theme_color(Slot::overlay));
  // The panel's inherited opacity is taken relative to the backdrop's: 0.4 over 0.8 gives 0.5. The
  // floor of 0.01 avoids a division by zero while the backdrop is still fully transparent.
  if (m_panel != nullptr) paint_modal_shadow(p, QRectF(m_panel->geometry()), inherited_opacity(m_panel) / std::max(m_backdrop_opacity, 0.01f));
}

void ConfigModalFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_panel();
}

void ConfigModalFrame::mousePressEvent(QMouseEvent* event) {
  // Presses of other buttons are accepted too, so they do not pass through to what lies under the
  // dialog.
  event->accept();
  if (event->button() == Qt::LeftButton) m_app.on_close_dialog_click();
}

bool ConfigModalFrame::eventFilter(QObject* watched, QEvent* event) {
  // The new geometry triggers resizeEvent(), which centres the panel again.
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  // Rows shown just now (an opened disclosure) reach the body's size hint only in its next layout
  // pass: measure again once that pass has run, so the scroll area fits the body at once.
  if (watched == m_body && event->type() == QEvent::LayoutRequest)
    QMetaObject::invokeMethod(this, &ConfigModalFrame::place_panel, Qt::QueuedConnection);
  // True consumes the event. A press on an empty part of the panel ends here, while controls
  // inside it receive their own presses first; other events go on as usual.
  return watched == m_panel && event->type() == QEvent::MouseButtonPress;
}

// ---- form blocks

QWidget* build_config_section_header(std::string_view text) {
  auto* block = new Box(Box::Direction::column, BoxStyle{});
  block->setObjectName("cfg-section-header");
  block->set_padding(0, 8, 0, 4);
  block->add(new TextLabel(std::string(text), 12, 600, Slot::secondary_text));
  return block;
}

// The spread row pushes label and control to opposite ends, and the minimum height keeps rows with
// low controls in an even rhythm.
QWidget* build_config_form_row(std::string_view label, QWidget* control, bool top_border) {
  auto* row = new Box(Box::Direction::row, top_border ? BoxStyle{.top_border = Slot::border} : BoxStyle{});
  row->setObjectName("cfg-form-row");
  row->setMinimumHeight(36);
  row->set_padding(0, 4, 0, 4);
  row->set_gap(12);
  row->set_spread(true);
  row->set_centred(true);
  auto* text = new TextLabel(std::string(label), 13, 400, Slot::foreground);
  // A fixed size policy keeps the layout from stretching or squeezing the label; spare width goes
  // between it and the control.
  text->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  row->add(text);
  row->add(control);
  return row;
}

// The chevron and the "open" property are set at build time, so a changed state needs a new row.
// The caller gets the outer box, which adds 8 px above, while id, property and click handler sit
// on the inner row.
Box* build_config_disclosure_row(std::string_view id, std::string_view label, bool open,
                                 std::function<void()> on_click) {
  auto* outer = new Box(Box::Direction::column, BoxStyle{});
  outer->set_padding(0, 8, 0, 0);
  auto* row = new Box(Box::Direction::row, BoxStyle{.fill = Slot::card, .hover_fill = Slot::accent,
                                                     .border = Slot::border, .radius = 4});
  set_element_id(row, id);
  row->setProperty("open", open);
  row->set_padding(8, 6, 8, 6);
  row->set_spread(true);
  row->set_centred(true);
  row->add(new TextLabel(std::string(label), 12, 500, Slot::foreground));
  row->add(build_icon(open ? Icon::chevron_up : Icon::chevron_down, 14, Slot::secondary_text));
  row->set_on_click(std::move(on_click));
  outer->add(row);
  return outer;
}

}  // namespace kivo::gui
