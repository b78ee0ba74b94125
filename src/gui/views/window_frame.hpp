#pragma once

// The parts of the main window between the tab bar and the dialogs: the
// active-task panel, the page area with its four pages, the "Tasks & Output"
// drawer and the status bar.

#include <array>

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "gui/app/enums.hpp"
#include "gui/ui/box.hpp"

class QStackedWidget;

namespace kivo::gui {

class DevtoolApp;
class OverlayLayer;
class ProgressBar;
class PulsingDot;
class StatusDot;
class LogListWidget;

// Shown while a task runs: its label, progress text, Cancel Task and the bar.
class TaskPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TaskPanel(DevtoolApp& app, QWidget* parent = nullptr);
  void sync();
  const TextLabel* progress_label() const { return m_progress; }
  const ProgressBar* bar() const { return m_bar; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DevtoolApp& m_app;
  TextLabel* m_label;
  TextLabel* m_progress;
  Box* m_cancel;
  ProgressBar* m_bar;
};

// The page of `active_page`, 12 px inside the area; until the pages are built
// each page is a placeholder carrying its id.
class PageArea : public QWidget {
  Q_OBJECT

 public:
  PageArea(DevtoolApp& app, OverlayLayer* popup_layer, QWidget* parent = nullptr);
  void sync();
  // The page shown now.
  QWidget* current_page() const;
  static constexpr int k_padding = 12;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place_page();
  QWidget* build_page(ActivePage page);
  DevtoolApp& m_app;
  OverlayLayer* m_popup_layer = nullptr;
  QStackedWidget* m_stack;
  std::array<QWidget*, 4> m_pages{};  // by ActivePage number; null until first shown
};

// The 150 px drawer with the task output; it grows in over 140 ms when opened.
class OutputDrawer : public QWidget {
  Q_OBJECT

 public:
  static constexpr int k_height = 150;
  static constexpr int k_open_ms = 140;
  explicit OutputDrawer(DevtoolApp& app, QWidget* parent = nullptr);
  void sync();
  QVariantAnimation* animation() const { return m_animation; }
  // Show the drawer at eased progress t: height 150 × t, opacity t.
  void apply_progress(float t);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DevtoolApp& m_app;
  TextLabel* m_title;
  Box* m_clear;
  LogListWidget* m_list;
  // Cleared by Qt when the animation ends and deletes itself, or when the drawer's children go.
  QPointer<QVariantAnimation> m_animation;
};

// The status bar: the dot, the status text and the drawer toggle.
class StatusBar : public QWidget {
  Q_OBJECT

 public:
  explicit StatusBar(DevtoolApp& app, QWidget* parent = nullptr);
  void sync();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DevtoolApp& m_app;
  QWidget* m_dot_slot;
  QWidget* m_dot = nullptr;
  bool m_dot_pulsing = false;
  TextLabel* m_text;
  Box* m_toggle;
  TextLabel* m_toggle_label;
  QWidget* m_chevron = nullptr;
  bool m_chevron_down = false;
};

}  // namespace kivo::gui
