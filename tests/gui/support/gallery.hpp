#pragma once

// A window holding every toolkit builder over a small state, synced like the real window:
// sync() re-reads every visible property from the state. Used for pictures and benchmarks.

#include <memory>
#include <vector>

#include <QWidget>

#include "gui/theme.hpp"
#include "service/settings.hpp"

namespace kivo::gui {
class Box;
class LogListView;
class LogListWidget;
class OverlayLayers;
class ProgressBar;
class Select;
class Switch;
class TextInput;
class TextLabel;
}  // namespace kivo::gui

namespace kivo::test {

struct GalleryState {
  Locale locale = Locale::zh_cn;
  bool compress = true;
  bool video = false;
  bool select_open = true;
  int selected_platform = 1;
  float progress = 0.4f;
};

class Gallery {
 public:
  explicit Gallery(GalleryState state = {});
  ~Gallery();
  QWidget* window() const { return m_window.get(); }
  GalleryState& state() { return m_state; }
  // Re-read every visible property from the state.
  void sync();
  gui::LogListView& log() const { return *m_log; }
  gui::LogListWidget* log_widget() const { return m_log_widget; }

 private:
  struct Labels;
  GalleryState m_state;
  std::unique_ptr<QWidget> m_window;
  std::unique_ptr<gui::OverlayLayers> m_layers;
  std::shared_ptr<gui::LogListView> m_log;
  std::shared_ptr<gui::LogListView> m_empty_log;
  std::vector<std::shared_ptr<gui::TextInput>> m_inputs;
  std::vector<std::pair<gui::TextLabel*, int>> m_texts;  // label and its text's index
  gui::Switch* m_compress = nullptr;
  gui::Switch* m_video = nullptr;
  gui::Select* m_select = nullptr;
  std::vector<gui::ProgressBar*> m_bars;
  gui::LogListWidget* m_log_widget = nullptr;
};

}  // namespace kivo::test
