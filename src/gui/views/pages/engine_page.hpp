#pragma once

// The Engine page: the active version with its channel and platforms, the configured channel
// and manifest address, and the downloaded versions with Switch; Update and Download above.

#include <vector>

#include <QWidget>

#include "gui/views/pages/page_models.hpp"

namespace kivo::gui {

class Box;
class DevtoolApp;
class TextLabel;

namespace pages {

class StatusIndicator;

class EngineView : public QWidget {
  Q_OBJECT

 public:
  explicit EngineView(DevtoolApp& app, QWidget* parent = nullptr);
  ~EngineView() override;
  void sync();

 private:
  void sync_badges(const std::vector<std::string>& badges);
  void sync_versions(Locale locale);

  DevtoolApp& m_app;
  std::size_t m_sync_id = 0;
  TextLabel* m_title;
  Box* m_update;
  Box* m_download;
  TextLabel* m_active_title;
  StatusIndicator* m_active_dot;
  TextLabel* m_active_label;
  TextLabel* m_version;
  QWidget* m_badges;  // the badge row, wrapping
  std::vector<std::string> m_shown_badges;
  TextLabel* m_channel;
  Box* m_configure;
  TextLabel* m_local_title;
  Box* m_rows;
  std::vector<EngineVersionRow> m_shown_rows;
  Locale m_rows_locale = Locale::zh_cn;
  bool m_rows_filled = false;
};

}  // namespace pages
}  // namespace kivo::gui
