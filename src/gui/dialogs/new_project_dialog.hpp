#pragma once

// The New Project dialog: the project name, the parent directory with Browse,
// and Cancel / Create Project, in the general modal frame (instance 2).

#include <cstdint>

class QWidget;

namespace kivo::gui {

class Box;
class DevtoolApp;
class ModalFrame;
class TextLabel;

class NewProjectDialog {
 public:
  static constexpr std::uint64_t k_instance = 2;
  // The dialog over `dialog_layer`; it shows whatever the state's two inputs hold.
  NewProjectDialog(DevtoolApp& app, QWidget* dialog_layer);
  // Removes the frame (at the next turn, so a click that closed it can finish).
  ~NewProjectDialog();
  NewProjectDialog(const NewProjectDialog&) = delete;
  NewProjectDialog& operator=(const NewProjectDialog&) = delete;
  void sync();
  ModalFrame* frame() const { return m_frame; }

 private:
  DevtoolApp& m_app;
  ModalFrame* m_frame;
  TextLabel* m_name_label;
  TextLabel* m_parent_label;
  Box* m_browse;
  Box* m_cancel;
  Box* m_create;
};

}  // namespace kivo::gui
