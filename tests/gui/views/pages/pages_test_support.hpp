#pragma once

// Small helpers of the page tests: finding texts and labels, clicking by element id, a debug
// session that does nothing, and waiting for the window's background jobs.

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QTest>

#include "gui/app/devtool_app.hpp"
#include "gui/support/window_harness.hpp"
#include "gui/ui/box.hpp"
#include "gui/ui/popup_host.hpp"

#include <QVariantAnimation>
#include "support/widgets.hpp"

namespace kivo::gui::pages {

// True when the widget `id` exists and is shown.
inline bool visible(QWidget* root, std::string_view id) {
  QWidget* w = kivo::test::find_widget(root, id);
  return w != nullptr && w->isVisible();
}

// The text of the first label inside the widget `id` ("" when missing).
inline std::string label_of(QWidget* root, std::string_view id) {
  QWidget* w = kivo::test::find_widget(root, id);
  if (w == nullptr) return {};
  auto* label = w->findChild<TextLabel*>();
  return label != nullptr ? label->text() : std::string();
}

// Every label text shown inside `root`.
inline std::multiset<std::string> texts_in(QWidget* root) {
  std::multiset<std::string> out;
  for (auto* label : root->findChildren<TextLabel*>()) {
    if (label->isVisibleTo(root)) out.insert(label->text());
  }
  return out;
}

// A left press and release in the middle of the widget `id`, through the application's filters.
inline bool click(QWidget* root, std::string_view id) {
  QWidget* w = kivo::test::find_widget(root, id);
  if (w == nullptr || !w->isVisible()) return false;
  QTest::mousePress(w, Qt::LeftButton, {}, w->rect().center());
  QTest::mouseRelease(w, Qt::LeftButton, {}, w->rect().center());
  return true;
}

// A left press only (what closes an open popup elsewhere), released again far away.
inline bool press_on(QWidget* root, std::string_view id) {
  QWidget* w = kivo::test::find_widget(root, id);
  if (w == nullptr) return false;
  QTest::mousePress(w, Qt::LeftButton, {}, w->rect().center());
  QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(-100, -100));
  return true;
}

// Show the popup holding `panel` at the end of its entry animation (for pictures).
inline void finish_popup(QWidget* panel) {
  if (panel == nullptr) return;
  if (auto* host = qobject_cast<PopupHost*>(panel->parentWidget())) host->animation()->setCurrentTime(110);
}

// A flat picture encoded as WebP, as the engine sends its screenshots.
inline std::vector<std::uint8_t> webp_bytes(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 200));
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "WEBP"));
  return std::vector<std::uint8_t>(data.begin(), data.end());
}

// A debug session that only stops.
class IdleSession final : public DebugSessionSlot {
 public:
  boost::asio::awaitable<void> stop() override { co_return; }
};

// Let the background jobs of the app come back (detections after opening a project).
inline void wait_background(test::WindowHarness& h) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (h.app->pending_background() > 0 && std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  h.settle();
}

}  // namespace kivo::gui::pages
