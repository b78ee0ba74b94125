#include "gui/views/window_frame.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "gui/app/app_texts.hpp"
#include "gui/app/devtool_app.hpp"
#include "gui/ui/animation.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/log_list.hpp"
#include "gui/ui/window_widgets.hpp"
#include "gui/views/pages/debug_page.hpp"
#include "gui/views/pages/development_page.hpp"
#include "gui/views/pages/engine_page.hpp"
#include "gui/views/pages/package_page.hpp"

namespace kivo::gui {

namespace {

void set_button_label(Box* button, std::string_view text) {
  if (auto* label = button->findChild<TextLabel*>()) label->set_text(std::string(text));
}

}  // namespace

// ---- task panel

TaskPanel::TaskPanel(DevtoolApp& app, QWidget* parent) : QWidget(parent), m_app(app) {
  setObjectName("active-task-panel");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 6, 12, 7);
  column->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  m_label = new TextLabel({}, 12, 400, Slot::foreground);
  m_label->set_clipped(true);
  m_progress = new TextLabel({}, 12, 400, Slot::secondary_text);
  auto* left = new QHBoxLayout;
  left->setSpacing(8);
  left->addWidget(m_label);
  left->addWidget(m_progress);
  row->addLayout(left);
  row->addStretch(1);
  m_cancel = build_button("btn-cancel-active", "", ButtonVariant::secondary, ButtonSize::small);
  m_cancel->set_on_click([this] { m_app.on_cancel_task_click(); });
  row->addWidget(m_cancel);
  column->addLayout(row);
  m_bar = build_progress_bar(0);
  column->addWidget(m_bar);
  sync();
}

void TaskPanel::sync() {
  m_label->set_text(m_app.active_task_label.value_or(std::string()));
  m_progress->set_text(progress_text(m_app.active_task_progress));
  m_bar->set_fraction(progress_fraction(m_app.active_task_progress));
  set_button_label(m_cancel, gui::tr(texts::cancel_task, m_app.settings.locale));
  // The button goes with the cancel handle; the panel stays until the task ends.
  m_cancel->setVisible(m_app.active_task_cancel.has_value());
}

void TaskPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), theme_color(Slot::card));
  p.fillRect(QRect(0, height() - 1, width(), 1), theme_color(Slot::border));
}

// ---- page area

PageArea::PageArea(DevtoolApp& app, OverlayLayer* popup_layer, QWidget* parent) : QWidget(parent), m_app(app) {
  setObjectName("page-area");
  // The page area takes the height left by the rows around it and clips what does not fit: with
  // an ignored vertical policy a page's own minimum never reaches the window's minimum size,
  // so a tall page cannot make the window grow or push the drawer and status line out of it.
  // The page is placed by hand, never shorter than it needs, so it is cut, not squeezed.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  m_stack = new QStackedWidget(this);
  m_popup_layer = popup_layer;
  sync();
}

QWidget* PageArea::build_page(ActivePage page) {
  switch (page) {
    case ActivePage::development: return new pages::DevelopmentPage(m_app, m_popup_layer);
    case ActivePage::engine: return new pages::EngineView(m_app);
    case ActivePage::package: return new pages::PackageView(m_app, m_popup_layer);
    case ActivePage::debug: return new pages::DebugPage(m_app, m_popup_layer);
  }
  return new pages::DevelopmentPage(m_app, m_popup_layer);
}

void PageArea::sync() {
  // A page is built when it is first shown, so the window's first frame builds one page, not four;
  // once built it stays, with its scroll positions and inputs.
  auto& page = m_pages[static_cast<std::size_t>(m_app.active_page)];
  bool placed_anew = false;
  if (page == nullptr) {
    page = build_page(m_app.active_page);
    m_stack->addWidget(page);
    placed_anew = true;
  }
  if (m_stack->currentWidget() != page) {
    m_stack->setCurrentWidget(page);
    placed_anew = true;
  }
  if (placed_anew) place_page();
}

QWidget* PageArea::current_page() const { return m_stack->currentWidget(); }

bool PageArea::event(QEvent* event) {
  // A page whose contents changed asks again for room (there is no layout to do it).
  if (event->type() == QEvent::LayoutRequest) place_page();
  return QWidget::event(event);
}

void PageArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_page();
}

void PageArea::place_page() {
  const QRect inner = rect().adjusted(k_padding, k_padding, -k_padding, -k_padding);
  const int needed = m_stack->currentWidget() != nullptr ? m_stack->currentWidget()->minimumSizeHint().height() : 0;
  m_stack->setGeometry(inner.x(), inner.y(), std::max(inner.width(), 0), std::max(inner.height(), needed));
}

// ---- drawer

OutputDrawer::OutputDrawer(DevtoolApp& app, QWidget* parent) : QWidget(parent), m_app(app) {
  setObjectName("output-drawer");
  setFixedHeight(0);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 9, 8, 8);
  column->setSpacing(4);
  auto* header = new QHBoxLayout;
  m_title = new TextLabel({}, 12, 600, Slot::foreground);
  header->addWidget(m_title);
  header->addStretch(1);
  auto* right = new QHBoxLayout;
  right->setSpacing(4);
  m_clear = build_button("btn-clear-logs", "", ButtonVariant::ghost, ButtonSize::small);
  m_clear->set_on_click([this] { m_app.on_clear_task_output_click(); });
  right->addWidget(m_clear);
  Box* close = build_icon_button("btn-close-output", Icon::x);
  close->set_on_click([this] { m_app.on_close_output_drawer_click(); });
  right->addWidget(close);
  header->addLayout(right);
  column->addLayout(header);
  m_list = new LogListWidget(app.log_list);
  column->addWidget(m_list, 1);
  hide();
  sync();
}

void OutputDrawer::sync() {
  const Locale locale = m_app.settings.locale;
  m_title->set_text(std::string(gui::tr(texts::task_output, locale)));
  set_button_label(m_clear, gui::tr(texts::clear, locale));
  const bool open = m_app.output_drawer_open;
  if (open && isHidden()) {
    // The drawer exists only while open, so its animation plays at every opening.
    m_animation = new QVariantAnimation(this);
    m_animation->setObjectName("output-drawer-anim");
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(k_open_ms);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { apply_progress(ease_out_cubic(v.toFloat())); });
    apply_progress(0);
    show();
    m_animation->start(QAbstractAnimation::DeleteWhenStopped);
  } else if (!open && !isHidden()) {
    if (m_animation) m_animation->stop();
    hide();
    setFixedHeight(0);
  }
}

void OutputDrawer::apply_progress(float t) {
  setFixedHeight(static_cast<int>(std::lround(k_height * t)));
  set_paint_opacity(this, t);
}

void OutputDrawer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setOpacity(inherited_opacity(this));
  p.fillRect(rect(), theme_color(Slot::card));
  p.fillRect(QRect(0, 0, width(), 1), theme_color(Slot::border));
}

// ---- status bar

namespace {

// The status line has room for one line: a message of several (a digest mismatch with its
// expected and actual values) is shown with its lines joined by spaces; the drawer keeps them apart.
std::string single_line(const std::string& text) {
  if (text.find('\n') == std::string::npos) return text;
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.empty()) {
      if (!out.empty()) out += ' ';
      out += line;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

StatusBar::StatusBar(DevtoolApp& app, QWidget* parent) : QWidget(parent), m_app(app) {
  setObjectName("status-bar");
  setFixedHeight(28);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 1, 8, 0);
  row->setSpacing(8);
  auto* left = new QHBoxLayout;
  left->setSpacing(6);
  m_dot_slot = new QWidget;
  m_dot_slot->setFixedSize(6, 6);
  new QHBoxLayout(m_dot_slot);
  m_dot_slot->layout()->setContentsMargins(0, 0, 0, 0);
  left->addWidget(m_dot_slot);
  m_text = new TextLabel({}, 12, 400, Slot::secondary_text);
  m_text->set_clipped(true);
  left->addWidget(m_text, 1);
  row->addLayout(left, 1);
  m_toggle = new Box(Box::Direction::row, BoxStyle{.hover_fill = Slot::accent, .text = Slot::secondary_text,
                                                    .hover_text = Slot::accent_foreground, .radius = 3});
  set_element_id(m_toggle, "btn-toggle-output");
  m_toggle->setFixedHeight(22);
  m_toggle->set_padding(6, 0, 6, 0);
  m_toggle->set_gap(4);
  m_toggle->set_centred(true);
  m_toggle_label = new TextLabel({}, 12);
  m_toggle->add(m_toggle_label);
  m_toggle->set_on_click([this] { m_app.on_toggle_output_drawer_click(); });
  row->addWidget(m_toggle);
  sync();
}

void StatusBar::sync() {
  const bool busy = m_app.active_task_label.has_value();
  const Slot idle = m_app.status_is_error ? Slot::destructive : Slot::success;
  if (m_dot == nullptr || busy != m_dot_pulsing) {
    delete m_dot;
    if (busy) {
      m_dot = build_pulsing_status_dot("status-busy-dot", Slot::info);
      set_element_id(m_dot, "status-busy-dot");
    } else {
      m_dot = new StatusDot(idle);
      set_element_id(m_dot, "status-dot");
    }
    m_dot_slot->layout()->addWidget(m_dot);
    m_dot->show();
    m_dot_pulsing = busy;
  } else if (!busy) {
    static_cast<StatusDot*>(m_dot)->set_colour(idle);
  }
  m_text->set_text(single_line(m_app.status_text));
  m_toggle_label->set_text(std::string(gui::tr(texts::tasks_and_output, m_app.settings.locale)));
  const bool down = m_app.output_drawer_open;
  if (m_chevron == nullptr || down != m_chevron_down) {
    delete m_chevron;
    m_chevron = build_icon(down ? Icon::chevron_down : Icon::chevron_up, 14, Slot::secondary_text);
    m_toggle->add(m_chevron);
    m_chevron->show();
    m_chevron_down = down;
  }
}

void StatusBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), theme_color(Slot::card));
  p.fillRect(QRect(0, 0, width(), 1), theme_color(Slot::border));
}

}  // namespace kivo::gui
