/*
 * Runs the platform services against Qt's clipboard, a real child process and a real clock, and
 * checks how texts are picked by locale. The clipboard parts need a running QGuiApplication.
 */
#include "gui/base/platform.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include "gui/base/texts.hpp"
#include "support/temp_dir.hpp"

namespace kivo::gui {
namespace {

TEST(Platform, SystemClipboardReadsTextAndNoTextFromAnImage) {
  auto clipboard = make_system_clipboard();
  clipboard->write_text("héllo 你好");
  auto item = clipboard->read();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->text, "héllo 你好");
  auto* image = new QMimeData;
  image->setImageData(QImage(2, 2, QImage::Format_RGB32));
  // The clipboard takes ownership of the QMimeData, so the test must not delete it.
  QGuiApplication::clipboard()->setMimeData(image);
  item = clipboard->read();
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->text);
  QGuiApplication::clipboard()->clear();
  // An empty clipboard gives no item at all, unlike the image, which gives an item without text.
  EXPECT_FALSE(clipboard->read());
}

TEST(Platform, LauncherStartsAnArgumentListInItsFolderWithoutAShell) {
  kivo::test::TempDir dir;
  auto launcher = make_system_launcher();
  // The argument would be a command if anything split or interpreted it.
  process::Command command("/bin/sh", {"-c", "pwd > out.txt; printf %s \"$0\" >> out.txt", "a b;c"});
  command.cwd = dir.path();
  ASSERT_TRUE(launcher->start(command));
  const auto file = dir.path() / "out.txt";
  // The child runs on its own after start, so poll up to 200 times at 10 ms, about 2 s. Waiting
  // for the file alone is not enough: pwd's redirection creates it before printf appends the
  // argument.
  for (int i = 0; i < 200 && (!std::filesystem::exists(file) || dir.read("out.txt").find("a b;c") == std::string::npos); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(dir.read("out.txt"), std::filesystem::canonical(dir.path()).string() + "\na b;c");
  EXPECT_FALSE(launcher->start(process::Command((dir.path() / "missing").string())));
}

TEST(Platform, OffscreenAppearanceIsLightAndTheClockMoves) {
  EXPECT_EQ(make_palette_appearance()->appearance(nullptr), Appearance::light);
  auto clock = make_system_clock();
  const auto first = clock->steady_now();
  // Two quick readings may be equal, so only going backwards fails.
  EXPECT_LE(first, clock->steady_now());
}

TEST(Texts, PickedByLocaleWithPlaceholders) {
  EXPECT_EQ(tr(texts::log_empty, Locale::en_us), "No log entries yet");
  EXPECT_EQ(tr(texts::log_empty, Locale::zh_cn), "暂无日志输出");
  constexpr Text downloading{"Downloading {}...", "正在下载 {}..."};
  EXPECT_EQ(tr_format(downloading, Locale::zh_cn, "1.2"), "正在下载 1.2...");
}

}  // namespace
}  // namespace kivo::gui
