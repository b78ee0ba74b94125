#pragma once

// The Package page: Start Package, the completion banner, the four export targets and the
// options of the selected target.

#include <array>
#include <map>

#include <QWidget>

#include "gui/app/enums.hpp"
#include "gui/views/pages/page_models.hpp"

namespace kivo::gui {

class Box;
class DevtoolApp;
class OverlayLayer;
class Select;
class Switch;
class TextLabel;

namespace pages {

class PackageView : public QWidget {
  Q_OBJECT

 public:
  PackageView(DevtoolApp& app, OverlayLayer* popup_layer, QWidget* parent = nullptr);
  ~PackageView() override;
  void sync();
  Select* platform_select() const { return m_platform; }
  Select* format_select() const { return m_format; }
  // The option rows in display order, as shown now.
  std::vector<PackRow> shown_rows() const;

 private:
  Box* option_row(PackRow kind, TextLabel*& label);

  DevtoolApp& m_app;
  std::size_t m_sync_id = 0;
  TextLabel* m_title;
  Box* m_start;
  QWidget* m_banner;
  TextLabel* m_banner_title;
  TextLabel* m_banner_path;
  Box* m_open_last;
  TextLabel* m_targets_title;
  struct TargetCard {
    Box* box;
    TextLabel* title;
    TextLabel* subtitle;
  };
  std::array<TargetCard, 4> m_targets{};
  TextLabel* m_options_title;
  std::map<PackRow, Box*> m_rows;
  std::map<PackRow, TextLabel*> m_row_labels;
  Box* m_rows_box;
  Select* m_platform;
  Select* m_format;
  Switch* m_compress;
  Switch* m_video;
  TextLabel* m_android_title;
  TextLabel* m_android_subtitle;
  Box* m_configure_android;
  Box* m_open_release;
  Locale m_placeholder_locale = Locale::en_us;
  bool m_placeholder_set = false;
};

}  // namespace pages
}  // namespace kivo::gui
