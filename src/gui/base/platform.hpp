#pragma once

// What the window asks of the desktop, behind interfaces that tests replace: opening folders
// and starting programs, picking a folder, the clipboard, the clock and the window appearance.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "gui/theme.hpp"
#include "service/util/error.hpp"
#include "service/util/process.hpp"

class QWidget;

namespace kivo::gui {

// Starts programs for the user and never waits for them; every child is still reaped.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Open a folder or an address with the desktop's opener (xdg-open).
  virtual Status open(const std::string& target) = 0;
  // Start `command` (an argument list, never a shell line) with null standard streams.
  virtual Status start(const process::Command& command) = 0;
};

// Asks the user for one folder; the answer comes later, on the UI thread.
class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Ask with `title`, starting in `start` when given; `done` gets the folder, or nothing on cancel.
  virtual void pick_folder(const std::string& title, const std::optional<std::filesystem::path>& start,
                           std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

// One clipboard entry; only plain text is read.
struct ClipboardItem {
  std::optional<std::string> text;  // absent for an entry without text (an image)
};

// The system clipboard.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The current entry; absent when the clipboard is empty.
  virtual std::optional<ClipboardItem> read() = 0;
  // Replace the entry with a text.
  virtual void write_text(const std::string& text) = 0;
};

// The time of day and a monotonic clock.
class Clock {
 public:
  virtual ~Clock() = default;
  // The wall-clock time (UTC).
  virtual std::chrono::system_clock::time_point now() const = 0;
  // A monotonic time for durations.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

// The light or dark appearance of the application, or of one window.
class AppearanceProvider {
 public:
  virtual ~AppearanceProvider() = default;
  // The appearance of `window`, or of the application when it is null.
  virtual Appearance appearance(const QWidget* window) const = 0;
};

// Starts loading the desktop's font configuration (fontconfig's rules and caches, about 5 ms)
// on a thread of its own, so that it runs beside the application's own start and Qt's font
// database finds it ready; the thread is joined when the result goes (before the first font is
// used). Without a thread to spare, nothing is started and Qt loads it when it needs it.
std::jthread preload_font_configuration();

// Opens the session bus on a thread of its own, once the application exists. On a desktop
// platform Qt's accessibility bridge opens it the first time a widget is shown and waits for the
// connection (the socket, its authentication and Hello; without a bus address, the attempt to
// start one): several milliseconds before the first frame. Qt keeps one session connection per
// process, whichever thread opened it, so opened beside the window's construction it is there
// when the bridge asks. Not started on platforms without the bridge (offscreen) or without a
// thread to spare.
std::jthread connect_session_bus_early();

// xdg-open for folders and addresses; programs started directly.
std::unique_ptr<Launcher> make_system_launcher();
// A non-modal folder dialog over `parent`.
std::unique_ptr<FolderPicker> make_dialog_folder_picker(QWidget* parent);
// The application's clipboard.
std::unique_ptr<Clipboard> make_system_clipboard();
// The system clock.
std::unique_ptr<Clock> make_system_clock();
// Dark when the palette's window colour is dark (Qt 6.4 has no colour-scheme query); the
// offscreen platform is light.
std::unique_ptr<AppearanceProvider> make_palette_appearance();

}  // namespace kivo::gui
