// The Package page: the options, the build as the active task, the banner and the output folders.

#include <fmt/format.h>

#include "gui/app/devtool_app.hpp"

namespace kivo::gui {

namespace fs = std::filesystem;

PackOptions DevtoolApp::pack_options() const {
  PackOptions options;
  // Each target fills only the options it uses and leaves the rest at the PackOptions defaults.
  // With web chosen and pack_video_decoder on, for example, options.video_decoder stays untouched,
  // while the page keeps the toggle for the next desktop or android build.
  switch (pack_target) {
    case PackTarget::desktop:
      options.target = pack_desktop_platform;
      options.compress = pack_compress;
      options.video_decoder = pack_video_decoder;
      break;
    case PackTarget::web:
      options.target = "web-universal";
      options.compress = pack_compress;
      break;
    case PackTarget::android:
      options.target = "android-aarch64";
      options.android_format = pack_android_format;
      options.video_decoder = pack_video_decoder;
      break;
    case PackTarget::framework:
      options.framework = true;
      break;
  }
  // An empty field means no password; the text is otherwise used as typed.
  const std::string& password = signing_password_input->content();
  // The password is set after the switch, so it applies to whichever target was chosen.
  if (!password.empty()) options.signing_password = password;
  return options;
}

void DevtoolApp::on_pack_target_card_click(PackTarget target) {
  pack_target = target;
  open_popup = popup::none;
  notify();
}

void DevtoolApp::on_pack_desktop_platform_option_click(const std::string& platform) {
  pack_desktop_platform = platform;
  open_popup = popup::none;
  notify();
}

void DevtoolApp::on_pack_android_format_option_click(const std::string& format) {
  pack_android_format = format;
  open_popup = popup::none;
  notify();
}

void DevtoolApp::on_pack_compress_toggle() {
  pack_compress = !pack_compress;
  notify();
}

void DevtoolApp::on_pack_video_decoder_toggle() {
  pack_video_decoder = !pack_video_decoder;
  notify();
}

void DevtoolApp::on_dismiss_pack_banner_click() {
  last_pack_output.reset();
  notify();
}

void DevtoolApp::on_start_pack_click() {
  const fs::path* dir = project_dir();
  if (!dir) {
    log_line(LogLevel::warn, "Open a project first.");
    return;
  }
  // pack_options() returns its own copy of the choices, so toggles flipped on the page while the
  // build runs do not reach it.
  PackOptions options = pack_options();
  // The previous result goes before the build starts, so a build that fails or is cancelled leaves
  // no banner naming an older package.
  last_pack_output.reset();
  TaskContext ctx = begin_active_task("Packaging project...");
  // The id is copied out first because ctx is moved into the backend call, while spawn_task_work
  // and the callback still need it.
  const std::uint64_t id = ctx.task_id;
  spawn_task_work<Result<fs::path>>(id, backend().pack_project(std::move(options), *dir, std::move(ctx)),
                               [id](DevtoolApp& app, WorkOutcome<Result<fs::path>> out) {
                                 // Only a result that finish_task accepts sets the banner. The
                                 // notify below runs either way, so the page is redrawn after a
                                 // failure too.
                                 if (app.finish_task(id, out)) {
                                   app.last_pack_output = (*out)->string();
                                   app.log_line(LogLevel::success,
                                                fmt::format("Packaging complete: {}", (*out)->string()));
                                 }
                                 app.notify();
                               });
}

void DevtoolApp::open_output_directory(const fs::path& path) {
  std::error_code ec;
  // With the error code overload a path that cannot be examined counts as absent and gives the
  // warning instead of throwing.
  if (!fs::exists(path, ec)) {
    log_line(LogLevel::warn, fmt::format("Output directory does not exist yet: {}", path.string()));
    return;
  }
  auto opened = m_services.launcher.open(path.string());
  if (!opened) {
    log_line(LogLevel::error,
             std::move(opened.error()).context(fmt::format("Failed to open Finder for {}", path.string())).full());
    return;
  }
  log_line(LogLevel::info, fmt::format("Opened output directory: {}", path.string()));
}

}  // namespace kivo::gui
