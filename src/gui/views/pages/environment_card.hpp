#pragma once

// The Environment card of the Development page: Node.js, the package manager, jiti, the dev
// server and the install actions, following the last probe and the dev server's status.

#include <QWidget>

namespace kivo::gui {

class Box;
class DevtoolApp;
class TextLabel;

namespace pages {

class StatusIndicator;

class EnvironmentCard : public QWidget {
  Q_OBJECT

 public:
  explicit EnvironmentCard(DevtoolApp& app, QWidget* parent = nullptr);
  void sync();

 private:
  DevtoolApp& m_app;
  TextLabel* m_title;
  Box* m_redetect;
  TextLabel* m_node_path;
  StatusIndicator* m_node_dot;
  TextLabel* m_node_status;
  TextLabel* m_pm_label;
  TextLabel* m_pm_value;
  StatusIndicator* m_jiti_dot;
  TextLabel* m_jiti_status;
  StatusIndicator* m_dev_dot;
  TextLabel* m_dev_status;
  Box* m_start;
  Box* m_stop;
  Box* m_install_deps;
  Box* m_install_node;
  Box* m_uninstall_node;
};

}  // namespace pages
}  // namespace kivo::gui
