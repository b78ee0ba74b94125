/*
 * Implements the desktop interfaces with Qt, fontconfig and xdg-open; the make_ functions at the
 * end hand them out, so callers see only the interfaces. The classes keep no state except the
 * folder picker's parent widget, and the clipboard and palette are asked afresh on each call,
 * which needs a living QGuiApplication. The two thread functions each make one early call whose
 * result is dropped; what matters is what the library keeps from it.
 */
#include "gui/base/platform.hpp"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <fontconfig/fontconfig.h>

#include <QClipboard>
#include <QDBusConnection>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QPalette>
#include <QWidget>

namespace kivo::gui {

namespace {

class SystemLauncher final : public Launcher {
 public:
  Status open(const std::string& target) override {
    // The target travels as one argument, so spaces or shell characters in it are not split or
    // interpreted.
    process::Command command("xdg-open", {target});
    return start(command);
  }
  Status start(const process::Command& command) override {
    // The caller's command is const, so the streams are changed on a copy; any stream settings it
    // carried are replaced.
    process::Command detached = command;
    detached.in = process::Stdio::null;
    detached.out = process::Stdio::null;
    detached.err = process::Stdio::null;
    return process::spawn_detached(detached);
  }
};

class DialogFolderPicker final : public FolderPicker {
 public:
  explicit DialogFolderPicker(QWidget* parent) : m_parent(parent) {}
  void pick_folder(const std::string& title, const std::optional<std::filesystem::path>& start,
                   std::function<void(std::optional<std::filesystem::path>)> done) override {
    // Made on the heap because it outlives this call. Without `start` the null string lets Qt
    // begin in the current directory.
    auto* dialog = new QFileDialog(m_parent, QString::fromStdString(title),
                                   start ? QString::fromStdString(start->string()) : QString());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    // Nothing here keeps the pointer after this call, so the dialog has to delete itself once
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // finished() comes once for both outcomes, so `done` runs exactly once.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
      std::optional<std::filesystem::path> picked;
      const QStringList files = dialog->selectedFiles();
      // On cancel `picked` stays empty, even if a folder was highlighted in the dialog.
      if (result == QDialog::Accepted && !files.isEmpty()) picked = std::filesystem::path(files.front().toStdString());
      done(std::move(picked));
    });
    // Modal to the window, so the dialog it serves cannot be closed or covered by a press behind
    // it; shown, not exec()'d: the window keeps running its event loop and its state.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
  }

 private:
  QWidget* m_parent;
};

class SystemClipboard final : public Clipboard {
 public:
  std::optional<ClipboardItem> read() override {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // An empty clipboard gives no item at all, whereas an image gives an item whose text is
    // absent, so callers can tell the two apart.
    if (data == nullptr || data->formats().isEmpty()) return std::nullopt;
    ClipboardItem item;
    if (data->hasText()) item.text = data->text().toStdString();
    return item;
  }
  void write_text(const std::string& text) override {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  }
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};

class PaletteAppearance final : public AppearanceProvider {
 public:
  Appearance appearance(const QWidget* window) const override {
    const QPalette palette = window != nullptr ? window->palette() : QGuiApplication::palette();
    // Lightness runs from 0 to 1: a white window colour gives 1.0 and is light, a grey of 48 out
    // of 255 gives about 0.19 and is dark, and exactly 0.5 counts as light.
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
  }
};

}  // namespace

std::jthread preload_font_configuration() {
  // Qt's font database asks fontconfig for its current configuration with FcInit, which loads it
  // only when nobody has; it is safe from any thread.
  try {
    return std::jthread([] { (void)FcInit(); });
  } catch (const std::system_error&) {
    // The jthread constructor throws system_error when no thread can be started; the empty jthread
    // returned instead has nothing to join.
    return {};
  }
}

std::jthread connect_session_bus_early() {
  const QString platform = QGuiApplication::platformName();
  // The prefix test also accepts longer platform names such as wayland-egl. The name is known only
  // once the application exists, so the call must come after that.
  if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland"))) return {};
  try {
    // The returned object is only a handle; dropping it leaves the connection open under Qt's
    // care.
    return std::jthread([] { (void)QDBusConnection::sessionBus(); });
  } catch (const std::system_error&) {
    return {};
  }
}

std::unique_ptr<Launcher> make_system_launcher() { return std::make_unique<SystemLauncher>(); }
std::unique_ptr<FolderPicker> make_dialog_folder_picker(QWidget* parent) {
  return std::make_unique<DialogFolderPicker>(parent);
}
std::unique_ptr<Clipboard> make_system_clipboard() { return std::make_unique<SystemClipboard>(); }
std::unique_ptr<Clock> make_system_clock() { return std::make_unique<SystemClock>(); }
std::unique_ptr<AppearanceProvider> make_palette_appearance() { return std::make_unique<PaletteAppearance>(); }

}  // namespace kivo::gui
