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

void LogListWidget::update_scroll_range() {
  const int total = static_cast<int>(m_model->lines().size()) * row_height();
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
  const int h = row_height();
  const int scroll = verticalScrollBar()->value();
  const std::size_t first = static_cast<std::size_t>(scroll / h);
  const std::size_t last = std::min(lines.size(), static_cast<std::size_t>((scroll + viewport()->height()) / h + 1));
  m_painted = {first, last};
  const QFontMetrics metrics(font);
  for (std::size_t i = first; i < last; ++i) {
    const LogLine& line = lines[i];
    const int y = static_cast<int>(i) * h - scroll;
    const QRect row(k_pad_x, y + k_pad_y, viewport()->width() - 2 * k_pad_x, h - 2 * k_pad_y);
    const QString tag = QString("[%1]").arg(QString::fromUtf8(log_level_word(line.level).data()));
    p.setPen(to_qcolor(theme.get(log_level_slot(line.level))));
    p.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, tag);
    p.setPen(to_qcolor(theme.foreground));
    p.drawText(row.adjusted(metrics.horizontalAdvance(tag) + k_gap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(line.text));
  }
}

}  // namespace kivo::gui
