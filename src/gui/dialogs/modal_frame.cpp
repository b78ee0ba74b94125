/*
 * Draws a modal dialog as one widget that covers its parent and paints the backdrop and the
 * panel's shadow, with the panel as a child on top. The constructor assembles the panel around the
 * caller's body and footer, then starts two animations that feed the apply functions. Panel
 * progress moves and fades the panel, while backdrop progress fades the whole frame. Size changes
 * of the parent arrive through the event filter, resize the frame and so lead back to
 * place_panel(). Closing is left to the app: both the close button and a backdrop press only call
 * on_close_dialog_click().
 */
#include "gui/dialogs/modal_frame.hpp"

#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "gui/app/devtool_app.hpp"
#include "gui/dialogs/modal_parts.hpp"
#include "gui/ui/animation.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/window_widgets.hpp"

namespace kivo::gui {


ModalFrame::ModalFrame(DevtoolApp& app, std::uint64_t instance, QWidget* body, QWidget* footer, QWidget* parent)
    : QWidget(parent), m_app(app) {
  set_element_id(this, "modal-backdrop", instance);
  setGeometry(parent->rect());
  // No layout manages the frame inside its parent, so it watches the parent's resize events to
  // keep covering it.
  parent->installEventFilter(this);

  m_panel = new Box(Box::Direction::column,
                    BoxStyle{.fill = Slot::background, .border = Slot::border, .text = Slot::foreground, .radius = 6},
                    this);
  set_element_id(m_panel, "modal-box", instance);
  m_panel->setFixedWidth(k_width);
  // A press on the panel stays there: it closes an open popup (the window's filter) but never the dialog.
  m_panel->installEventFilter(this);

  auto* content = new Box(Box::Direction::column, BoxStyle{});
  content->set_padding(16, 16, 16, 16);
  content->set_gap(12);
  auto* title_row = new Box(Box::Direction::row, BoxStyle{});
  title_row->set_spread(true);
  title_row->set_centred(true);
  m_title = new TextLabel({}, 15, 500, Slot::foreground);
  title_row->add(m_title);
  Box* close = build_icon_button("modal-close", Icon::x);
  set_element_id(close, "modal-close", instance);
  close->set_on_click([this] { m_app.on_close_dialog_click(); });
  title_row->add(close);
  content->add(title_row);
  content->add(body);
  m_panel->add(content);

  auto* footer_bar = new SideRoundedBox(Box::Direction::row, BoxStyle{.fill = Slot::card, .top_border = Slot::border, .radius = 6},
                                        SideRoundedBox::Side::bottom);
  footer_bar->setObjectName("modal-footer");
  footer_bar->set_padding(16, 12, 16, 12);
  footer_bar->set_gap(8);
  footer_bar->box_layout()->addStretch(1);
  footer_bar->box_layout()->addWidget(footer);
  // Inset by the panel's 1 px border so the border stays visible around the footer.
  auto* footer_holder = new QWidget;
  auto* holder_layout = new QVBoxLayout(footer_holder);
  holder_layout->setContentsMargins(1, 0, 1, 1);
  holder_layout->addWidget(footer_bar);
  m_panel->add(footer_holder);
  m_panel_holder = m_panel;

  m_panel_anim = modal_entry_animation(this, "modal-panel-anim", instance, k_panel_ms,
                                 [this](float t) { apply_panel_progress(t); });
  m_backdrop_anim = modal_entry_animation(this, "modal-backdrop-anim", instance, k_backdrop_ms,
                                    [this](float t) { apply_backdrop_progress(t); });
  // Both start states are applied before show(), so the dialog cannot flash up at full opacity
  // before the first animation step.
  apply_panel_progress(0);
  apply_backdrop_progress(0);
  m_panel_anim->start();
  m_backdrop_anim->start();
  show();
  m_panel->show();
  raise();
}

void ModalFrame::set_title(std::string_view title) { m_title->set_text(std::string(title)); }

void ModalFrame::apply_panel_progress(float t) {
  // The slide shrinks with progress: 6 px below the centre at t = 0, 3 px at 0.5 and none at 1.
  m_panel_offset = (1 - t) * 6;
  set_paint_opacity(m_panel, t);
  place_panel();
  update();
}

void ModalFrame::apply_backdrop_progress(float t) {
  m_backdrop_opacity = t;
  set_paint_opacity(this, t);
  update();
}

// Centres the panel and adds the current slide offset. In a 1000 by 700 frame, a 300 px high panel
// lands at x = (1000 - 420) / 2 = 290 and y = 200, or y = 206 at the start of the entry. Without a
// panel yet there is nothing to place.
void ModalFrame::place_panel() {
  if (m_panel == nullptr) return;
  m_panel->adjustSize();
  // A body whose height follows its width (a wrapping row of toggles) is measured at the panel's width.
  const int wanted = m_panel->hasHeightForWidth() ? m_panel->heightForWidth(k_width) : -1;
  const QSize size(k_width, wanted > 0 ? wanted : m_panel->sizeHint().height());
  const int x = (width() - size.width()) / 2;
  const int y = (height() - size.height()) / 2 + static_cast<int>(std::lround(m_panel_offset));
  m_panel->setGeometry(QRect(QPoint(x, y), size));
}

void ModalFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(m_backdrop_opacity);
  p.fillRect(rect(), theme_color(Slot::overlay));
  if (m_panel == nullptr) return;
  // The painter already applies the backdrop's opacity, so it is divided out of the panel's
  // inherited value to avoid counting it twice. The 0.01 floor prevents a division by zero at the
  // start of the fade.
  paint_modal_shadow(p, QRectF(m_panel->geometry()), inherited_opacity(m_panel) / std::max(m_backdrop_opacity, 0.01f));
}

void ModalFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_panel();
}

void ModalFrame::mousePressEvent(QMouseEvent* event) {
  // Only a left press on the backdrop itself closes the dialog (and any popup).
  if (event->button() == Qt::LeftButton) {
    event->accept();
    m_app.on_close_dialog_click();
    return;
  }
  // Other buttons are accepted as well, so the press does not travel on to the parent widget.
  event->accept();
}

bool ModalFrame::eventFilter(QObject* watched, QEvent* event) {
  // The new geometry triggers resizeEvent(), which centres the panel again. The event itself is
  // not consumed, so the parent still handles its own resize.
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  if (watched == m_panel && event->type() == QEvent::MouseButtonPress) {
    // Presses that no control inside took end at the panel.
    return true;
  }
  return false;
}

}  // namespace kivo::gui
