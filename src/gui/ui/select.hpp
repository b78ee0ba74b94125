#pragma once

// A select: a trigger showing the current value and, while open, its popup of option rows in
// the window's popup layer, 34 px below the select's top.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

namespace kivo::gui {

class Box;
class OptionRow;
class OverlayLayer;
class PopupHost;
class TextLabel;

// One option of a select's popup.
struct SelectOption {
  std::string label;
  bool selected = false;
  std::function<void()> on_click;
};

class Select : public QWidget {
  Q_OBJECT

 public:
  // The select "id" of `width` px; its popup goes into `popup_layer` (null: the top-level window).
  Select(std::string_view id, int width, bool right_align, OverlayLayer* popup_layer, QWidget* parent = nullptr);
  // Show `value`, opened or closed, with options named "option_name-i"; rows are rebuilt only when
  // the labels change.
  void sync(std::string_view value, bool open, std::string_view option_name, const std::vector<SelectOption>& options);
  // The trigger's click (the caller opens or closes the popup).
  void set_on_toggle(std::function<void()> on_toggle);
  Box* trigger() const { return m_trigger; }
  // The panel "select-popup-menu" while open, else null.
  QWidget* popup_panel() const;
  PopupHost* popup_host() const { return m_host; }
  bool is_open() const { return m_host != nullptr; }

 private:
  void open_popup(std::string_view option_name, const std::vector<SelectOption>& options);
  void close_popup();
  void place_popup();
  bool eventFilter(QObject* watched, QEvent* event) override;

  int m_width;
  bool m_right_align;
  OverlayLayer* m_layer;
  Box* m_trigger;
  TextLabel* m_value;
  PopupHost* m_host = nullptr;
  std::vector<OptionRow*> m_rows;
  std::vector<std::string> m_labels;
};

// A select with its current value; open shows the popup.
Select* build_select(std::string_view id, int width, std::string_view value, bool open, bool right_align,
                     std::string_view option_name, const std::vector<SelectOption>& options, OverlayLayer* popup_layer);

}  // namespace kivo::gui
