#pragma once

// The Android build of a pack: keeps the project's Gradle work folder in step with
// the staged game, the engine library, the icon and the "android" settings, then
// runs Gradle for a package or exports the folder as an Android Studio project.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "service/android/config.hpp"
#include "service/android/template_cache.hpp"
#include "service/task.hpp"
#include "service/util/error.hpp"

namespace kivo {

// What the pack staging hands to the Android build.
struct AndroidBuildRequest {
  std::filesystem::path project_dir;  // holds kivo.json and .kivo/
  std::filesystem::path engine_dir;   // the engine's android-aarch64 folder with libkivo.so
  std::filesystem::path staged_dir;   // the staged game, copied to the app's assets
  std::filesystem::path output_dir;   // created when missing
  std::string android_format;         // empty when the request named none
  std::optional<std::filesystem::path> video_decoder_library;
  std::optional<std::string> signing_password;  // release formats only; never written anywhere
  TaskContext ctx;
  AndroidTemplateSource template_source = {};
};

// Build `request`'s package (or exported project) into its output folder; logs on its
// context and returns the first error unchanged.
boost::asio::awaitable<Status> build_android_package(AndroidBuildRequest request);

// Write `res_dir`/values/strings.xml naming the app `app_name` (XML-escaped).
Status write_android_app_name_resource(const std::filesystem::path& res_dir, std::string_view app_name);

// Copy the work folder to `export_dir` as an Android Studio project, without build
// outputs, IDE state and local.properties; refuses folders nested in each other.
Status copy_android_project_for_export(const std::filesystem::path& work_dir, const std::filesystem::path& export_dir);

// The text of kivo.properties for `config`.
std::string android_properties_text(const AndroidConfig& config);

// The foreground inset of `padding` (clamped to 0.0..0.5) in dp with two decimals: 0.18 gives "19.44".
std::string android_icon_inset(double padding);

}  // namespace kivo
