#pragma once

// The Debug page: the session header, mode select, headless toggle and status, the endpoint
// row, the node tree, the properties and evaluation panes, the screenshot and the engine logs.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QStringList>
#include <QWidget>

#include "gui/views/pages/page_models.hpp"

class QLabel;
class QScrollArea;

namespace kivo::gui {

class Box;
class DevtoolApp;
class OverlayLayer;
class Select;
class TextLabel;

namespace pages {

class PlainText;
class StatusIndicator;

class DebugPage : public QWidget {
  Q_OBJECT

 public:
  DebugPage(DevtoolApp& app, OverlayLayer* popup_layer, QWidget* parent = nullptr);
  ~DebugPage() override;
  void sync();
  Select* mode_select() const { return m_mode; }
  // The shown screenshot (null pixmap while none).
  QLabel* screenshot_view() const { return m_shot_view; }

 private:
  QWidget* build_header();
  QWidget* build_controls();
  QWidget* build_endpoint();
  QWidget* build_tree_card();
  QWidget* build_props_card();
  QWidget* build_shot_card();
  QWidget* build_logs_card();
  void sync_tree();
  void sync_logs();
  void sync_screenshot();

  DevtoolApp& m_app;
  OverlayLayer* m_popup_layer;
  std::size_t m_sync_id = 0;
  TextLabel* m_title;
  Box* m_start;
  Box* m_stop;
  TextLabel* m_session_label;
  Select* m_mode;
  Box* m_headless;
  StatusIndicator* m_status_dot;
  TextLabel* m_status_text;
  QWidget* m_requests;
  Box* m_refresh;
  Box* m_shot;
  Box* m_logs_button;
  Box* m_endpoint;
  TextLabel* m_endpoint_text;
  Box* m_copy;
  TextLabel* m_tree_title;
  QScrollArea* m_tree_scroll;
  Box* m_tree_rows;
  TextLabel* m_tree_hint;
  std::vector<NodeTreeRow> m_shown_rows;
  std::vector<Box*> m_row_widgets;
  QWidget* m_props_card;
  TextLabel* m_props_title;
  Box* m_eval_button;
  PlainText* m_eval_text;
  PlainText* m_props_text;
  Box* m_shot_card;
  TextLabel* m_shot_title;
  Box* m_save_shot;
  QLabel* m_shot_view;
  const void* m_shown_shot = nullptr;
  TextLabel* m_logs_title;
  std::array<Box*, 5> m_levels{};
  Box* m_log_rows;
  std::vector<TextLabel*> m_log_labels;  // the rows of m_log_rows, shown or spare
  std::vector<std::string> m_shown_lines;
  Locale m_placeholder_locale = Locale::en_us;
  bool m_placeholder_set = false;
};

// Lines of text in a Theme colour, each on its own line, not wrapped (it scrolls instead). An
// evaluation result can run to tens of thousands of lines: they are split and measured once per
// text, and a paint draws only the lines in the area it repaints.
class PlainText : public QWidget {
  Q_OBJECT

 public:
  PlainText(int pixel_size, Slot colour, QWidget* parent = nullptr);
  void set_text(std::string text);
  const std::string& text() const { return m_text; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // The lines the last paint drew, [first, last), and how many pieces of long lines it drew.
  std::pair<qsizetype, qsizetype> painted_lines() const { return m_painted; }
  int painted_pieces() const { return m_painted_pieces; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Where a piece of a long line starts: its first character and its left edge.
  struct Piece {
    qsizetype start;
    int x;
  };

  std::string m_text;
  QStringList m_lines{QString()};
  // Per line: empty for a line drawn whole, else its pieces and a last entry at its end.
  std::vector<std::vector<Piece>> m_pieces{1};
  int m_width = 0;  // of the widest line
  std::pair<qsizetype, qsizetype> m_painted{0, 0};
  int m_painted_pieces = 0;
  int m_pixel_size;
  Slot m_colour;
};

}  // namespace pages
}  // namespace kivo::gui
