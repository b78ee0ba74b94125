#include "gui/ui/log_list.hpp"

#include <algorithm>

#include <QPainter>
#include <QScrollBar>

#include "gui/ui/element.hpp"
#include "gui/ui/fonts.hpp"

namespace kivo::gui {

namespace {
constexpr int k_text_size = 12;
constexpr int k_pad_x = 6;
constexpr int k_pad_y = 2;
constexpr int k_gap = 8;
}  // namespace

LogListWidget::LogListWidget(std::shared_ptr<LogListView> model, QWidget* parent)
    : QAbstractScrollArea(parent), m_model(std::move(model)) {
  set_element_id(this, "devtool-log-list");
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  m_model->set_redraw([this] {
    update_scroll_range();
    viewport()->update();
  });
  update_scroll_range();
}

LogListWidget::~LogListWidget() { m_model->set_redraw(nullptr); }

int LogListWidget::row_height() const { return QFontMetrics(ui_font(k_text_size)).height() + 2 * k_pad_y; }

int LogListWidget::text_lines(const LogLine& line) {
  return 1 + static_cast<int>(std::count(line.text.begin(), line.text.end(), '\n'));
}

int LogListWidget::text_height(const LogLine& line) const {
  const QFont font = ui_font(k_text_size);
  // ASCII text is drawn by the font's own family alone: every line is that family's height.
  if (std::all_of(line.text.begin(), line.text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return text_lines(line) * text_line_height(font, QString());
  // Shaped once per text: the list is measured again at every new line.
  if (m_heights.size() > 4 * 2000) m_heights.clear();
  auto [at, fresh] = m_heights.try_emplace(line.text, 0);
  if (fresh) {
    int height = 0;
    // Measured as painted: only what a row can show decides which fonts draw it.
    for (const QString& part : QString::fromStdString(line.text).split(QLatin1Char('\n')))
      height += text_line_height(font, shown_prefix(part));
    at->second = height;
  }
  return at->second;
}

int LogListWidget::row_top(std::size_t index) const {
  if (m_tops.empty()) return 0;
  return static_cast<int>((index < m_tops.size() ? m_tops[index] : m_tops.back()) - m_tops.front());
}

void LogListWidget::measure_rows() {
  const auto& lines = m_model->lines();
  const std::uint64_t fresh = m_model->pushed_count() - m_measured_pushed;
  if (m_model->clear_count() != m_measured_cleared || m_tops.empty() || fresh > lines.size() ||
      m_tops.size() - 1 + fresh < lines.size()) {
    m_tops.assign(1, 0);
    for (const LogLine& line : lines) m_tops.push_back(m_tops.back() + text_height(line) + 2 * k_pad_y);
  } else {
    for (std::size_t i = lines.size() - fresh; i < lines.size(); ++i)
      m_tops.push_back(m_tops.back() + text_height(lines[i]) + 2 * k_pad_y);
    while (m_tops.size() > lines.size() + 1) m_tops.pop_front();
  }
  m_measured_pushed = m_model->pushed_count();
  m_measured_cleared = m_model->clear_count();
}

void LogListWidget::update_scroll_range() {
  // A message of several lines (a digest mismatch with its expected and actual values) gets a
  // row tall enough for all of them; the tops are kept so a paint finds its first row quickly.
  // Each text line is as tall as the fonts that draw it need: a path with Chinese folder names
  // is drawn partly by the CJK fallback, taller than the Latin family.
  measure_rows();
  const int total = row_top(m_tops.size() - 1);
  verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(row_height());
}

void LogListWidget::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  update_scroll_range();
}

void LogListWidget::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const Theme theme = current_theme();
  const QFont font = ui_font(k_text_size);
  p.setFont(font);
  const auto& lines = m_model->lines();
  if (lines.empty()) {
    m_painted = {0, 0};
    p.setPen(to_qcolor(theme.muted_foreground));
    p.drawText(viewport()->rect(), Qt::AlignCenter, QString::fromStdString(m_model->empty_text()));
    return;
  }
  if (m_tops.size() != lines.size() + 1) update_scroll_range();
  const int scroll = verticalScrollBar()->value();
  const int bottom = scroll + viewport()->height();
  // The first row whose bottom is below the top of the view, then every row that starts above its bottom.
  const std::size_t first = static_cast<std::size_t>(
      std::upper_bound(m_tops.begin() + 1, m_tops.end(), m_tops.front() + scroll) - (m_tops.begin() + 1));
  std::size_t last = first;
  while (last < lines.size() && row_top(last) < bottom) ++last;
  m_painted = {first, last};
  const QFontMetrics metrics(font);
  for (std::size_t i = first; i < last; ++i) {
    const LogLine& line = lines[i];
    const int y = row_top(i) - scroll;
    const QRect row(k_pad_x, y + k_pad_y, viewport()->width() - 2 * k_pad_x, row_top(i + 1) - row_top(i) - 2 * k_pad_y);
    const QString tag = QString("[%1]").arg(QString::fromUtf8(log_level_word(line.level).data()));
    const QStringList parts = QString::fromStdString(line.text).split(QLatin1Char('\n'));
    const int text_x = row.left() + metrics.horizontalAdvance(tag) + k_gap;
    // Each text line is placed on the baseline its own fonts need (the CJK fallback rises above
    // the Latin family) and takes the height they need; the tag shares the first baseline.
    int top = row.top();
    for (qsizetype k = 0; k < parts.size(); ++k) {
      const QString shown = shown_prefix(parts[k]);
      const qreal baseline = top + text_line_ascent(font, shown);
      if (k == 0) {
        p.setPen(to_qcolor(theme.get(log_level_slot(line.level))));
        p.drawText(QPointF(row.left(), baseline), tag);
        p.setPen(to_qcolor(theme.foreground));
      }
      // A line that does not fit ends with an ellipsis; the row is never widened.
      p.drawText(QPointF(text_x, baseline), metrics.elidedText(shown, Qt::ElideRight, row.right() - text_x));
      top += text_line_height(font, shown);
    }
  }
}

}  // namespace kivo::gui
