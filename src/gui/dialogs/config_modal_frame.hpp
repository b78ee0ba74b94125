#pragma once

// The frame of the configuration dialogs: a backdrop over the whole window and
// a panel of the dialog's width with a header (title, subtitle, close), an
// optional error box, a scroll area of at most 520 px and a footer of buttons.
// Also the three building blocks of their forms.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QWidget>

#include "gui/ui/box.hpp"

class QScrollArea;
class QVariantAnimation;

namespace kivo::gui {

class DevtoolApp;

class ConfigModalFrame : public QWidget {
  Q_OBJECT

 public:
  static constexpr int k_scroll_max_height = 520;
  static constexpr int k_panel_ms = 150;
  static constexpr int k_backdrop_ms = 120;

  // The frame `instance` ("cfg-modal-backdrop-N", "cfg-modal-box-N", "cfg-modal-close-N",
  // "cfg-modal-scroll-N") of `width` px over `parent` (the dialog layer).
  ConfigModalFrame(DevtoolApp& app, std::uint64_t instance, int width, QWidget* body, QWidget* footer,
                   QWidget* parent);
  void set_title(std::string_view title, std::string_view subtitle);
  // Show the error box with `error`, or remove it.
  void set_error(const std::optional<std::string>& error);
  Box* panel() const { return m_panel; }
  QWidget* error_box() const { return m_error_box; }
  QScrollArea* scroll_area() const { return m_scroll; }
  QVariantAnimation* panel_animation() const { return m_panel_anim; }
  QVariantAnimation* backdrop_animation() const { return m_backdrop_anim; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place_panel();

  DevtoolApp& m_app;
  int m_width;
  Box* m_panel = nullptr;
  TextLabel* m_title = nullptr;
  TextLabel* m_subtitle = nullptr;
  QWidget* m_error_box = nullptr;
  TextLabel* m_error_text = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_body = nullptr;
  QVariantAnimation* m_panel_anim = nullptr;
  QVariantAnimation* m_backdrop_anim = nullptr;
  float m_panel_offset = 6;
  float m_backdrop_opacity = 0;
};

// A section caption of a configuration form.
QWidget* build_config_section_header(std::string_view text);
// A form row: the label, then `control` at the right.
// Without `top_border` for a row right under a line already drawn (the header's, a disclosure's
// box), which would otherwise show as a double hairline.
QWidget* build_config_form_row(std::string_view label, QWidget* control, bool top_border = true);
// The header row of a foldable group: its label and a chevron (down folded, up open).
Box* build_config_disclosure_row(std::string_view id, std::string_view label, bool open,
                                 std::function<void()> on_click);

}  // namespace kivo::gui
