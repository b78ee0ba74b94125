#include "gui/views/pages/debug_page.hpp"

#include <algorithm>
#include <utility>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include "gui/app/devtool_app.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/fonts.hpp"
#include "gui/ui/select.hpp"
#include "gui/ui/text_input_view.hpp"
#include "gui/ui/theme_style.hpp"
#include "gui/views/pages/page_parts.hpp"
#include "gui/views/pages/page_texts.hpp"

namespace kivo::gui::pages {

namespace t = texts::pages;

namespace {

constexpr int k_props_min_height = 180;

// Holds the right column and gives it at least its minimum height: in a short window (the
// screenshot shown, the attach row and the drawer open) the properties card keeps its 180 px
// and the cards below it are cut at the bottom of the main area instead of being squeezed.
class ClipBox : public QWidget {
 public:
  explicit ClipBox(QWidget* child) : m_child(child) {
    m_child->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  }
  QSize sizeHint() const override { return m_child->sizeHint(); }
  QSize minimumSizeHint() const override { return {m_child->minimumSizeHint().width(), 0}; }

 protected:
  bool event(QEvent* event) override {
    // The column's contents changed (the screenshot card shown or hidden): place it again.
    if (event->type() == QEvent::LayoutRequest) place();
    return QWidget::event(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place();
  }

 private:
  void place() { m_child->setGeometry(0, 0, width(), std::max(height(), m_child->minimumSizeHint().height())); }
  QWidget* m_child;
};

TextLabel* header_title(Box* header) { return header->findChild<TextLabel*>(QString(), Qt::FindDirectChildrenOnly); }

// A scroll area without a frame or a background of its own around `content`.
QScrollArea* plain_scroll(std::string_view id, QWidget* content) {
  auto* scroll = new QScrollArea;
  set_element_id(scroll, id);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  set_transparent_content(scroll, content);
  return scroll;
}

constexpr std::size_t k_tree_rows_per_group = 64;

// A column whose rows stay packed at the top; the caller fills it.
Box* list_column(int gap) {
  auto* column = new Box(Box::Direction::column, BoxStyle{});
  column->set_gap(gap);
  column->setMinimumWidth(0);
  return column;
}

}  // namespace

// ---- plain text

PlainText::PlainText(int pixel_size, Slot colour, QWidget* parent)
    : QWidget(parent), m_pixel_size(pixel_size), m_colour(colour) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

namespace {

// A line longer than this is measured and drawn in pieces of about this many characters, so
// that a paint shapes only the pieces it shows: a JSON.stringify of a game's state is one line
// of a mebibyte.
constexpr qsizetype k_piece = 256;

// Right-to-left text needs its whole line for its visual order: such a line is drawn whole.
bool has_right_to_left(const QString& line) {
  return std::any_of(line.begin(), line.end(), [](QChar c) {
    const auto d = c.direction();
    return d == QChar::DirR || d == QChar::DirAL || d == QChar::DirRLE || d == QChar::DirRLO || d == QChar::DirRLI;
  });
}

}  // namespace

void PlainText::set_text(std::string text) {
  if (text == m_text) return;
  m_text = std::move(text);
  m_lines = QString::fromStdString(m_text).split('\n');
  m_pieces.assign(static_cast<std::size_t>(m_lines.size()), {});
  const QFontMetrics m(ui_font(m_pixel_size, 400));
  m_width = 0;
  for (qsizetype i = 0; i < m_lines.size(); ++i) {
    const QString& line = m_lines[i];
    if (line.size() <= k_piece || has_right_to_left(line)) {
      m_width = std::max(m_width, m.horizontalAdvance(line));
      continue;
    }
    // Pieces end on grapheme boundaries: a character and its marks are shaped together.
    auto& pieces = m_pieces[static_cast<std::size_t>(i)];
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
    int x = 0;
    for (qsizetype start = 0; start < line.size();) {
      graphemes.setPosition(std::min(start + k_piece, line.size()));
      qsizetype end = graphemes.isAtBoundary() ? graphemes.position() : graphemes.toNextBoundary();
      if (end <= start || end > line.size()) end = line.size();
      pieces.push_back({start, x});
      x += m.horizontalAdvance(line.mid(start, end - start));
      start = end;
    }
    pieces.push_back({line.size(), x});
    m_width = std::max(m_width, x);
  }
  updateGeometry();
  update();
}

QSize PlainText::sizeHint() const {
  const QFontMetrics m(ui_font(m_pixel_size, 400));
  return {m_width, static_cast<int>(m_lines.size()) * m.lineSpacing()};
}

void PlainText::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setOpacity(inherited_opacity(this));
  const QFont font = ui_font(m_pixel_size, 400);
  p.setFont(font);
  p.setPen(theme_color(m_colour));
  const QFontMetrics m(font);
  const int spacing = std::max(1, m.lineSpacing());
  const QRect area = event->rect();
  const qsizetype first = std::clamp<qsizetype>(area.top() / spacing, 0, m_lines.size());
  const qsizetype last = std::clamp<qsizetype>(area.bottom() / spacing + 1, first, m_lines.size());
  m_painted_pieces = 0;
  for (qsizetype i = first; i < last; ++i) {
    const int baseline = m.ascent() + static_cast<int>(i) * spacing;
    const auto& pieces = m_pieces[static_cast<std::size_t>(i)];
    if (pieces.empty()) {
      p.drawText(0, baseline, m_lines[i]);
      continue;
    }
    // Each piece where it was measured, from the last one that starts left of the area to the
    // first that starts right of it.
    auto from = std::upper_bound(pieces.begin(), pieces.end(), area.left(),
                                 [](int x, const Piece& piece) { return x < piece.x; });
    if (from != pieces.begin()) --from;
    for (auto it = from; it + 1 != pieces.end() && it->x <= area.right(); ++it) {
      p.drawText(it->x, baseline, m_lines[i].mid(it->start, (it + 1)->start - it->start));
      ++m_painted_pieces;
    }
  }
  m_painted = {first, last};
}

// ---- page

DebugPage::DebugPage(DevtoolApp& app, OverlayLayer* popup_layer, QWidget* parent)
    : QWidget(parent), m_app(app), m_popup_layer(popup_layer) {
  set_element_id(this, "page-debug");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(with_bottom_rule(build_header(), 12, 10));
  column->addWidget(build_controls());
  column->addSpacing(10);
  column->addWidget(build_endpoint());
  // The main area takes what is left and clips its cards instead of growing the window.
  auto* main_area = new QWidget;
  main_area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  auto* main = new QHBoxLayout(main_area);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(10);
  main->addWidget(build_tree_card());
  auto* right_column = new QWidget;
  auto* right = new QVBoxLayout(right_column);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(10);
  m_props_card = build_props_card();
  right->addWidget(m_props_card, 1);
  right->addWidget(build_shot_card());
  right->addWidget(build_logs_card());
  auto* right_clip = new ClipBox(right_column);
  set_element_id(right_clip, "dbg-right-column");
  main->addWidget(right_clip, 1);
  column->addWidget(main_area, 1);
  m_sync_id = m_app.entity().add_sync([this] { sync(); });
  sync();
}

DebugPage::~DebugPage() { m_app.entity().remove_sync(m_sync_id); }

QWidget* DebugPage::build_header() {
  auto* header = new Box(Box::Direction::row, BoxStyle{});
  header->set_spread(true);
  header->set_centred(true);
  m_title = new TextLabel({}, 20, 600, Slot::foreground);
  header->add(m_title);
  auto* buttons = new Box(Box::Direction::row, BoxStyle{});
  m_start = build_button("dbg-start", "", ButtonVariant::primary, ButtonSize::medium);
  m_start->set_on_click([this] { m_app.on_start_debug_click(); });
  m_stop = build_button("dbg-stop", "", ButtonVariant::destructive, ButtonSize::medium);
  m_stop->set_on_click([this] { m_app.on_stop_debug_session_click(); });
  buttons->add(m_start);
  buttons->add(m_stop);
  header->add(buttons);
  return header;
}

QWidget* DebugPage::build_controls() {
  auto* row = new Box(Box::Direction::row, BoxStyle{});
  row->set_spread(true);
  row->set_gap(10);
  row->set_centred(true);
  auto* left = new Box(Box::Direction::row, BoxStyle{});
  left->set_gap(8);
  left->set_centred(true);
  m_session_label = new TextLabel({}, 12, 400, Slot::secondary_text);
  left->add(m_session_label);
  m_mode = new Select("dbg-mode-select", 150, false, m_popup_layer);
  m_mode->set_on_toggle([this] { m_app.on_debug_mode_select_toggle(); });
  left->add(m_mode);
  m_headless = build_button("dbg-toggle-headless", "", ButtonVariant::secondary, ButtonSize::small);
  m_headless->set_on_click([this] { m_app.on_debug_headless_toggle(); });
  left->add(m_headless);
  auto* status = new Box(Box::Direction::row, BoxStyle{});
  status->set_gap(6);
  status->set_centred(true);
  status->set_padding(4, 0, 0, 0);
  m_status_dot = new StatusIndicator("dbg-listening-dot");
  status->add(m_status_dot);
  m_status_text = new TextLabel({}, 12, 400, Slot::secondary_text);
  status->add(m_status_text);
  left->add(status);
  row->add(left);

  auto* requests = new Box(Box::Direction::row, BoxStyle{});
  requests->set_gap(6);
  m_refresh = build_button("dbg-refresh-tree", "", ButtonVariant::secondary, ButtonSize::small);
  m_refresh->set_on_click([this] { m_app.on_refresh_tree_click(); });
  m_shot = build_button("dbg-screenshot", "", ButtonVariant::secondary, ButtonSize::small);
  m_shot->set_on_click([this] { m_app.on_screenshot_click(); });
  m_logs_button = build_button("dbg-sub-logs", "", ButtonVariant::secondary, ButtonSize::small);
  m_logs_button->set_on_click([this] { m_app.on_fetch_logs_click(); });
  requests->add(m_refresh);
  requests->add(m_shot);
  requests->add(m_logs_button);
  m_requests = requests;
  row->add(requests);
  return row;
}

QWidget* DebugPage::build_endpoint() {
  m_endpoint = new Box(Box::Direction::row, BoxStyle{.fill = Slot::card, .border = Slot::border, .radius = 4});
  m_endpoint->set_spread(true);
  m_endpoint->set_centred(true);
  m_endpoint->set_padding(10, 5, 10, 5);
  m_endpoint_text = new TextLabel({}, 12, 400, Slot::secondary_text);
  m_endpoint_text->set_clipped(true);
  m_endpoint->add(m_endpoint_text);
  m_copy = build_button("dbg-copy-ep", "", ButtonVariant::ghost, ButtonSize::small);
  // The click carries exactly the text shown.
  m_copy->set_on_click([this] { m_app.on_copy_debug_endpoint_click(m_endpoint_text->text()); });
  m_endpoint->add(m_copy);
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addWidget(m_endpoint);
  return holder;
}

QWidget* DebugPage::build_tree_card() {
  Box* card = build_card();
  card->setFixedWidth(320);
  Box* header = build_card_header("");
  m_tree_title = header_title(header);
  card->add(header);
  auto* content = new Box(Box::Direction::column, BoxStyle{.top_border = Slot::border});
  content->set_padding(0, 4, 0, 0);
  content->set_gap(2);
  m_tree_hint = new TextLabel({}, 12, 400, Slot::secondary_text);
  m_tree_hint->setContentsMargins(0, 6, 0, 6);
  m_tree_hint->setFixedHeight(m_tree_hint->sizeHint().height());
  content->add(m_tree_hint);
  m_tree_rows = list_column(2);
  content->add(m_tree_rows);
  m_tree_scroll = plain_scroll("dbg-tree-scroll", content);
  card->add(m_tree_scroll, 1);
  return card;
}

QWidget* DebugPage::build_props_card() {
  Box* card = build_card();
  card->set_gap(8);
  card->setMinimumHeight(k_props_min_height);
  Box* header = build_card_header("");
  m_props_title = header_title(header);
  card->add(header);
  auto* eval_row = new Box(Box::Direction::row, BoxStyle{});
  eval_row->set_gap(6);
  eval_row->set_centred(true);
  auto* input = new TextInputView(m_app.eval_input);
  eval_row->add(input, 1);
  m_eval_button = build_button("dbg-run-eval", "", ButtonVariant::primary, ButtonSize::medium);
  m_eval_button->set_on_click([this] { m_app.on_run_eval_click(); });
  eval_row->add(m_eval_button);
  card->add(eval_row);

  Box* eval_box = build_inset_panel();
  eval_box->setMaximumHeight(64);
  m_eval_text = new PlainText(12, Slot::foreground);
  eval_box->add(plain_scroll("dbg-eval-scroll", m_eval_text), 1);
  card->add(eval_box);
  Box* props_box = build_inset_panel();
  props_box->setMinimumHeight(0);
  m_props_text = new PlainText(12, Slot::secondary_text);
  props_box->add(plain_scroll("dbg-props-scroll", m_props_text), 1);
  card->add(props_box, 1);
  return card;
}

QWidget* DebugPage::build_shot_card() {
  m_shot_card = build_card();
  m_shot_card->set_gap(6);
  m_save_shot = build_button("dbg-save-shot", "", ButtonVariant::secondary, ButtonSize::small);
  m_save_shot->set_on_click([this] { m_app.on_save_screenshot_click(); });
  Box* header = build_card_header("", m_save_shot);
  m_shot_title = header_title(header);
  m_shot_card->add(header);
  m_shot_view = new QLabel;
  m_shot_view->setFixedHeight(130);
  m_shot_view->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_shot_card->add(m_shot_view);
  m_shot_card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return m_shot_card;
}

QWidget* DebugPage::build_logs_card() {
  Box* card = build_card();
  card->set_gap(6);
  card->setFixedHeight(170);
  auto* filters = new Box(Box::Direction::row, BoxStyle{});
  filters->set_gap(4);
  for (std::size_t i = 0; i < m_levels.size(); ++i) {
    m_levels[i] = build_button("dbg-lvl", "", ButtonVariant::ghost, ButtonSize::small);
    set_element_id(m_levels[i], "dbg-lvl", i);
    m_levels[i]->set_on_click([this, i] { m_app.on_log_level_filter_click(std::string(k_log_levels[i])); });
    filters->add(m_levels[i]);
  }
  Box* header = build_card_header("", filters);
  m_logs_title = header_title(header);
  card->add(header);
  auto* content = new Box(Box::Direction::column, BoxStyle{.top_border = Slot::border});
  content->set_padding(0, 4, 0, 0);
  m_log_rows = list_column(3);
  content->add(m_log_rows);
  card->add(plain_scroll("dbg-logs-scroll", content), 1);
  return card;
}

void DebugPage::sync() {
  const Locale locale = m_app.settings.locale;
  const bool session = static_cast<bool>(m_app.debug.session);
  m_title->set_text(std::string(gui::tr(t::debug, locale)));
  set_label_text(m_start, gui::tr(t::start_session, locale));
  set_label_text(m_stop, gui::tr(t::stop_session, locale));
  m_start->setVisible(!session);
  m_stop->setVisible(session);

  m_session_label->set_text(std::string(gui::tr(t::session, locale)));
  std::vector<SelectOption> modes;
  for (DebugSessionMode mode : {DebugSessionMode::native, DebugSessionMode::web, DebugSessionMode::attach}) {
    modes.push_back({std::string(debug_mode_label(mode, locale)), mode == m_app.debug.mode,
                     [this, mode] { m_app.on_debug_mode_option_click(mode); }});
  }
  const bool open = m_app.open_popup == popup::debug_mode && m_app.active_page == ActivePage::debug;
  m_mode->sync(debug_mode_label(m_app.debug.mode, locale), open, "dbg-mode-opt", modes);

  m_headless->setVisible(m_app.debug.mode == DebugSessionMode::native);
  if (m_app.debug.headless) {
    set_label_text(m_headless, tr_format(Text{"✓ {}", "✓ {}"}, locale, gui::tr(t::headless, locale)));
    set_button_variant(m_headless, ButtonVariant::primary);
  } else {
    set_label_text(m_headless, gui::tr(t::windowed, locale));
    set_button_variant(m_headless, ButtonVariant::secondary);
  }
  const DebugStatusLook look = debug_status_look(m_app.debug.status, locale);
  m_status_dot->set(look.status.dot, look.pulsing);
  m_status_text->set_text(look.status.text);

  m_requests->setVisible(session);
  set_label_text(m_refresh, gui::tr(t::refresh_tree, locale));
  set_label_text(m_shot, gui::tr(t::screenshot, locale));
  set_label_text(m_logs_button, gui::tr(t::fetch_logs, locale));

  const auto endpoint = debug_endpoint_text(m_app.debug);
  m_endpoint->parentWidget()->setVisible(endpoint.has_value());
  m_endpoint_text->set_text(endpoint.value_or(""));
  set_label_text(m_copy, gui::tr(t::copy, locale));

  m_tree_title->set_text(std::string(gui::tr(t::node_tree, locale)));
  m_tree_hint->set_text(std::string(gui::tr(t::tree_hint, locale)));
  sync_tree();

  m_props_title->set_text(std::string(gui::tr(t::props_and_eval, locale)));
  set_label_text(m_eval_button, gui::tr(t::eval, locale));
  if (!m_placeholder_set || m_placeholder_locale != locale) {
    m_app.eval_input->set_js_eval_placeholder(locale);
    m_placeholder_set = true;
    m_placeholder_locale = locale;
  }
  m_eval_text->set_text(m_app.debug.eval_result.value_or(std::string(gui::tr(t::no_eval_result, locale))));
  m_props_text->set_text(m_app.debug.node_props.value_or(std::string(gui::tr(t::props_placeholder, locale))));

  sync_screenshot();
  set_label_text(m_save_shot, gui::tr(t::save_shot, locale));
  m_shot_title->set_text(m_app.debug.screenshot_caption.value_or(std::string(gui::tr(t::screenshot, locale))));

  m_logs_title->set_text(std::string(gui::tr(t::engine_logs, locale)));
  for (std::size_t i = 0; i < m_levels.size(); ++i) {
    set_label_text(m_levels[i], log_level_button_label(k_log_levels[i], locale));
    set_button_variant(m_levels[i],
                       m_app.engine_log_filter == k_log_levels[i] ? ButtonVariant::primary : ButtonVariant::ghost);
  }
  sync_logs();
}

void DebugPage::sync_tree() {
  std::vector<NodeTreeRow> rows;
  if (m_app.debug.tree) flatten_node_tree_rows(*m_app.debug.tree, 0, m_app.debug.expanded_nodes, rows);
  m_tree_hint->setVisible(rows.empty());
  // Rows keep their identity while the listed tree stays the same, so a click survives a sync.
  if (rows != m_shown_rows) {
    // The rows are built in a column of their own, out of view, which then takes the old
    // column's place: a row added to a shown column, or taken from it, costs a pass over
    // all its siblings, and a tree of thousands of nodes froze the window for seconds.
    Box* fresh = list_column(2);
    fresh->setParent(m_tree_rows->parentWidget());
    fresh->hide();
    m_row_widgets.clear();
    // In groups: Qt weighs each row that repaints against every row beside it in the same
    // parent, which grows with the square of the rows.
    Box* group = nullptr;
    for (const NodeTreeRow& row : rows) {
      if (group == nullptr || m_row_widgets.size() % k_tree_rows_per_group == 0) {
        group = list_column(2);
        fresh->add(group);
      }
      auto* widget = new Box(Box::Direction::row, BoxStyle{});
      set_element_id(widget, "tree-node", row.id);
      widget->setMinimumHeight(26);
      widget->set_padding(node_tree_row_indent(row), 3, 8, 3);
      widget->set_centred(true);
      auto* label = new TextLabel(node_tree_row_text(row), 12);
      label->set_clipped(true);
      widget->add(label, 1);
      widget->set_on_click([this, id = row.id, children = row.has_children] {
        m_app.on_tree_node_click(id, children);
      });
      group->add(widget);
      m_row_widgets.push_back(widget);
    }
    Box* old = std::exchange(m_tree_rows, fresh);
    delete old->parentWidget()->layout()->replaceWidget(old, fresh);
    // Later, as a whole: a click on one of its rows may be what brought this sync.
    old->hide();
    old->deleteLater();
    fresh->show();
    m_shown_rows = std::move(rows);
  }
  for (std::size_t i = 0; i < m_row_widgets.size(); ++i) {
    const bool selected = m_app.debug.selected_node == m_shown_rows[i].id;
    BoxStyle style{.hover_fill = Slot::accent, .text = Slot::foreground, .radius = 3};
    if (selected) {
      style.fill = Slot::accent;
      style.text = Slot::accent_foreground;
    }
    if (m_row_widgets[i]->property("selected").toBool() != selected || !m_row_widgets[i]->property("selected").isValid()) {
      m_row_widgets[i]->set_style(style);
      m_row_widgets[i]->setProperty("selected", selected);
    }
  }
}

void DebugPage::sync_logs() {
  std::vector<std::string> lines = debug_log_lines(m_app.debug.logs, m_app.engine_log_filter);
  if (lines == m_shown_lines) return;
  // The rows are kept and given their new texts; the ones not needed are hidden. An engine logs
  // many lines a second, and building the list's 200 labels anew for each one took 80 ms.
  while (m_log_labels.size() < lines.size()) {
    auto* label = new TextLabel({}, 11, 400, Slot::secondary_text);
    label->set_clipped(true);
    m_log_rows->add(label);
    m_log_labels.push_back(label);
  }
  for (std::size_t i = 0; i < m_log_labels.size(); ++i) {
    if (i < lines.size()) m_log_labels[i]->set_text(lines[i]);
    m_log_labels[i]->setVisible(i < lines.size());
  }
  m_shown_lines = std::move(lines);
}

void DebugPage::sync_screenshot() {
  const auto& bytes = m_app.debug.screenshot_image;
  m_shot_card->setVisible(bytes != nullptr);
  // At the window's 740 px the three cards of the column do not fit with a screenshot shown;
  // the properties card then gives up its minimum so the logs stay in view.
  m_props_card->setMinimumHeight(bytes != nullptr ? 0 : k_props_min_height);
  if (bytes.get() == m_shown_shot) return;
  m_shown_shot = bytes.get();
  if (!bytes) {
    m_shot_view->setPixmap(QPixmap());
    return;
  }
  QImage image;
  image.loadFromData(bytes->data(), static_cast<int>(bytes->size()));
  if (image.isNull()) {
    m_shot_view->setPixmap(QPixmap());
    return;
  }
  m_shot_view->setPixmap(QPixmap::fromImage(image.scaledToHeight(130, Qt::SmoothTransformation)));
}

}  // namespace kivo::gui::pages
