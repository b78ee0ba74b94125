/*
 * Turns a staged game into an Android package or an exported Gradle project, working in a folder
 * that is kept between builds. The build coroutine checks the format and the settings, obtains the
 * template, syncs the work folder and then either exports that folder or runs Gradle in it and
 * copies the result out. The sync step creates the folder from the template once and afterwards
 * replaces only the parts that depend on the game or its settings. New folders are filled under a
 * hidden temporary name and renamed into place, so an interrupted run leaves no half-filled folder
 * under the final name. Errors travel back as Status values, and the first one ends the build.
 */
#include "service/android/build.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "service/android/gradle.hpp"
#include "service/android/work_tree.hpp"
#include "service/copy.hpp"
#include "service/util/fs.hpp"
#include "service/util/leftovers.hpp"
#include "service/util/text.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Names the work folder below .kivo/android-build. With another value the next build finds no
// folder there and starts a new one from the template.
constexpr std::string_view k_platform = "android-aarch64";
// The same names are listed in config.cpp for is_android_format. A format added to only one of the
// two lists is accepted by one check and refused by the other.
constexpr std::array<std::string_view, 4> k_formats = {"debug-apk", "release-apk", "release-aab", "android-project"};
constexpr std::array<std::string_view, 5> k_icon_densities = {"mdpi", "hdpi", "xhdpi", "xxhdpi", "xxxhdpi"};
// Paths relative to the work folder, written with forward slashes. Each entry covers the path
// itself and everything below it, see is_excluded.
constexpr std::array<std::string_view, 6> k_export_exclusions = {".git",  ".gradle",   ".idea",
                                                                 "build", "app/build", "local.properties"};

constexpr std::string_view k_adaptive_icon_xml =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<adaptive-icon xmlns:android=\"http://schemas.android.com/apk/res/android\">\n"
    "<background android:drawable=\"@drawable/ic_launcher_background\" />\n"
    "<foreground android:drawable=\"@drawable/ic_launcher_foreground\" />\n"
    "</adaptive-icon>\n";

// Joins the names in list order for the error message: "debug-apk, release-apk, release-aab,
// android-project".
std::string supported_formats() {
  std::string out;
  for (auto f : k_formats) {
    if (!out.empty()) out += ", ";
    out += f;
  }
  return out;
}

// An exact, case-sensitive match, so an empty format is unknown as well.
bool is_known_format(std::string_view format) {
  return std::find(k_formats.begin(), k_formats.end(), format) != k_formats.end();
}

// Follows links, and an error such as a missing path or a denied access reads as false.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Looks at the entry itself and not at a link's target, so a dangling link still counts as
// present.
bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A missing path is no error for remove_all, and a link is removed without touching what it points
// to.
Status remove_tree_if_present(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(ec);
  return {};
}

Status make_dirs(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(ec);
  return {};
}

// Looks at each source character once, so the ampersands it writes are not escaped again: A&B<C
// becomes A&amp;B&lt;C.
std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// True when `inner` equals `outer` or lies below it, compared by whole components.
bool is_within_or_equal(const fs::path& inner, const fs::path& outer) {
  // Walks both paths in step. With outer /p/work, inner /p/work/app matches, while /p/work2 fails
  // at the component "work2", which a plain text prefix test would have accepted.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  // The export folder usually does not exist yet; resolving its existing part
  // still catches a link that leads it back into the work folder.
  auto out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path : out;
}

bool is_excluded(std::string_view rel) {
  for (auto excluded : k_export_exclusions) {
    // The character after the match must be a slash, so ".git" covers ".git/config" but not
    // ".gitignore". The match starts at the root: "build" leaves "app/src/build" in the export.
    if (rel == excluded || (rel.starts_with(excluded) && rel.size() > excluded.size() && rel[excluded.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// Copy `template_dir` to `work_dir` beside it and rename it in, so that a copy
// that fails part-way is never taken for a finished work folder.
// The hidden folders ".{name}.tmp-{uuid}" beside `place` that builds killed
// midway left; a live build holds its own.
void remove_abandoned_beside(const fs::path& place) {
  // For a place named android-aarch64 the prefix is ".android-aarch64.tmp-", the same pattern that
  // initialise_work_dir and copy_android_project_for_export use for their temporary folders. The
  // three must change together, or abandoned folders are no longer found.
  const std::string prefix = "." + place.filename().string() + ".tmp-";
  remove_unheld_dirs(place.parent_path(), [&](std::string_view name) { return name.starts_with(prefix); });
}

// Copy `template_dir` to `work_dir` beside it and rename it in, so that a copy
// that fails part-way is never taken for a finished work folder. The copy is
// made inside a held folder, which the next build removes if this one is killed.
Status initialise_work_dir(const fs::path& template_dir, const fs::path& work_dir) {
  if (auto st = make_dirs(work_dir.parent_path()); !st) return st;
  remove_abandoned_beside(work_dir);
  // The holder lies in the same parent as the work folder, which keeps the later rename within one
  // file system. The uuid keeps two builds that run at once from sharing a name.
  const fs::path holder = work_dir.parent_path() / ("." + work_dir.filename().string() + ".tmp-" + new_uuid());
  auto held = create_held_dir(holder);
  if (!held) return fail(std::move(held.error()));
  // Declared after `held`, so it is destroyed first: the folder is removed while it is still held.
  // It runs on success too, when the copy has already been renamed out of the holder.
  ScopedRemove remove_holder(holder);
  const fs::path fresh = holder / "copy";
  if (auto st = copy_tree_without_links(template_dir, fresh); !st) return st;
  std::error_code ec;
  fs::rename(fresh, work_dir, ec);
  if (ec) return fail(ec);
  return {};
}

Status write_text(const fs::path& path, std::string_view text) { return write_file_atomic(path, text); }

// Writes a chain of resources: the two adaptive icon files name the background shape and
// ic_launcher_foreground, which insets ic_launcher_foreground_base, the project's PNG. The plain
// PNGs in the density folders serve systems older than API 26, which don't read mipmap-anydpi-v26.
// `res` must already hold the template's copy, because this adds to it and replaces files in it.
Status write_launcher_icon(const fs::path& project_dir, const fs::path& res, const AndroidConfig& config) {
  const std::string source(trim_unicode(config.icon.source));
  const fs::path icon = project_dir / source;
  if (!is_regular(icon)) return fail("Android icon source not found: " + icon.string());
  // Tests the name only, in any letter case. The content of the file is not looked at.
  if (!ascii_lower(source).ends_with(".png")) return fail("Android icon source must be a PNG file.");
  for (const char* dir : {"mipmap-anydpi-v26", "drawable", "drawable-v24", "drawable-nodpi"}) {
    if (auto st = make_dirs(res / dir); !st) return st;
  }
  if (auto st = write_text(res / "mipmap-anydpi-v26" / "ic_launcher.xml", k_adaptive_icon_xml); !st) return st;
  if (auto st = write_text(res / "mipmap-anydpi-v26" / "ic_launcher_round.xml", k_adaptive_icon_xml); !st) return st;
  // The colour goes into the XML unescaped. build_android_package runs validate_android_config
  // first, which lets through only the #RRGGBB form.
  const std::string background =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<shape xmlns:android=\"http://schemas.android.com/apk/res/android\" android:shape=\"rectangle\">\n"
      "<solid android:color=\"" +
      std::string(trim_unicode(config.icon.background_color)) +
      "\" />\n"
      "</shape>\n";
  if (auto st = write_text(res / "drawable" / "ic_launcher_background.xml", background); !st) return st;
  // One inset serves all four sides, so the picture stays centred as the padding grows.
  const std::string inset = android_icon_inset(config.icon.foreground_padding);
  std::string foreground =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<inset xmlns:android=\"http://schemas.android.com/apk/res/android\"\n"
      "android:drawable=\"@drawable/ic_launcher_foreground_base\"\n";
  for (const char* side : {"Left", "Top", "Right", "Bottom"}) {
    foreground += std::string("android:inset") + side + "=\"" + inset + "dp\"";
    // The last side also closes the element, so "Bottom" has to stay at the end of the list.
    foreground += std::string_view(side) == "Bottom" ? " />\n" : "\n";
  }
  if (auto st = write_text(res / "drawable-v24" / "ic_launcher_foreground.xml", foreground); !st) return st;
  if (auto st = copy_file_over(icon, res / "drawable-nodpi" / "ic_launcher_foreground_base.png"); !st) return st;
  for (auto density : k_icon_densities) {
    const fs::path dir = res / ("mipmap-" + std::string(density));
    if (auto st = make_dirs(dir); !st) return st;
    std::error_code ignored;
    // The PNG written below has the same resource name as a .webp from the template, and Android's
    // resource merge refuses two files of one name in a folder. A file that isn't there is no
    // error.
    fs::remove(dir / "ic_launcher.webp", ignored);
    fs::remove(dir / "ic_launcher_round.webp", ignored);
    if (auto st = copy_file_over(icon, dir / "ic_launcher.png"); !st) return st;
    if (auto st = copy_file_over(icon, dir / "ic_launcher_round.png"); !st) return st;
  }
  return {};
}

// Every step before Gradle: the work folder brought in line with this build.
Status sync_work_dir(const AndroidBuildRequest& r, const AndroidConfig& config, const fs::path& template_dir,
                     const fs::path& work) {
  const TaskContext& ctx = r.ctx;
  // Every path the sync changes is checked for links first, from the build's own
  // folder (.kivo/android-build) down, so that nothing outside the work folder is touched.
  if (auto st = refuse_links_on_path(work.parent_path(), work); !st) return st;
  // An existing folder is kept together with what earlier Gradle runs left in it. From the
  // template it then takes only the resources again, further down.
  if (!exists_no_follow(work)) {
    ctx.log(LogLevel::info, "Initializing Android work directory...");
    if (auto st = initialise_work_dir(template_dir, work); !st) return st;
  }
  ctx.log(LogLevel::info, "Syncing Android project...");
  const fs::path main = work / "app" / "src" / "main";
  const fs::path res = main / "res";

  if (auto st = refuse_links_on_path(work, main / "assets"); !st) return st;
  // Emptied before the copy, since files that the game no longer has would otherwise stay in the
  // package.
  if (auto st = remove_tree_if_present(main / "assets"); !st) return st;
  if (auto st = copy_dir_recursive(r.staged_dir, main / "assets"); !st) return st;

  const fs::path engine_library = r.engine_dir / "libkivo.so";
  if (!is_regular(engine_library)) return fail("Android engine library not found: " + engine_library.string());
  const fs::path libs = main / "jniLibs" / "arm64-v8a";
  // Both names are checked even when no video library was requested, because an old one is deleted
  // below.
  for (const char* name : {"libkivo.so", "libkivo_video.so"}) {
    if (auto st = refuse_links_on_path(work, libs / name); !st) return st;
  }
  if (auto st = make_dirs(libs); !st) return st;
  if (auto st = copy_file_over(engine_library, libs / "libkivo.so"); !st) return st;

  const fs::path video = libs / "libkivo_video.so";
  if (exists_no_follow(video)) {
    // A stale library left in place would ship with a build that asked for none.
    std::error_code ec;
    fs::remove(video, ec);
    if (ec) return fail(ec);
  }
  // Optional: without a requested library the folder keeps only libkivo.so of the two, as the old
  // one is already gone.
  if (r.video_decoder_library) {
    if (!is_regular(*r.video_decoder_library)) {
      return fail("Android video decoder library not found: " + r.video_decoder_library->string());
    }
    if (auto st = copy_file_over(*r.video_decoder_library, video); !st) return st;
  }

  if (auto st = refuse_links_on_path(work, res); !st) return st;
  // Rebuilt from the template on each sync, so an icon from an earlier build disappears once its
  // source is cleared. The icon and the app name are written into `res` and must therefore come
  // after this copy.
  if (auto st = remove_tree_if_present(res); !st) return st;
  if (auto st = copy_tree_without_links(template_dir / "app" / "src" / "main" / "res", res); !st) return st;
  if (!trim_unicode(config.icon.source).empty()) {
    if (auto st = write_launcher_icon(r.project_dir, res, config); !st) return st;
  }
  if (auto st = refuse_links_on_path(work, work / "kivo.properties"); !st) return st;
  if (auto st = write_text(work / "kivo.properties", android_properties_text(config)); !st) return st;
  return write_android_app_name_resource(res, config.app_name);
}

}  // namespace

// An adaptive icon layer is 108 dp wide, and the padding is a fraction of that: 0.7 is clamped to
// 0.5 and gives "54.00". NaN needs its own test because std::clamp would return it unchanged; it
// gives "0.00".
std::string android_icon_inset(double padding) {
  const double clamped = std::isnan(padding) ? 0.0 : std::clamp(padding, 0.0, 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", clamped * 108.0);
  return buf;
}

std::string android_properties_text(const AndroidConfig& config) {
  std::string version_name;
  // A backslash starts an escape in a .properties file, so it is doubled: 1.0\b is written as
  // 1.0\\b. Line breaks are not handled here; validate_android_config refuses them beforehand.
  for (char c : config.version_name) {
    version_name += c;
    if (c == '\\') version_name += '\\';
  }
  // The settings' words become Android's screenOrientation values. Anything other than "portrait"
  // and "sensor" falls to sensorLandscape.
  std::string orientation = config.orientation == "portrait" ? "sensorPortrait"
                            : config.orientation == "sensor" ? "fullSensor"
                                                             : "sensorLandscape";
  return "KIVO_APPLICATION_ID=" + config.application_id + "\n" + "KIVO_VERSION_CODE=" +
         std::to_string(config.version_code) + "\n" + "KIVO_VERSION_NAME=" + version_name + "\n" +
         "KIVO_ORIENTATION=" + orientation + "\n";
}

// Replaces the whole strings.xml, so other strings the template keeps in that file are not carried
// over.
Status write_android_app_name_resource(const fs::path& res_dir, std::string_view app_name) {
  if (auto st = make_dirs(res_dir / "values"); !st) return st;
  const std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n    <string name=\"app_name\">" +
                           xml_escape(app_name) + "</string>\n</resources>\n";
  return write_text(res_dir / "values" / "strings.xml", text);
}

Status copy_android_project_for_export(const fs::path& work_dir, const fs::path& export_dir) {
  const fs::path work = resolved(work_dir);
  const fs::path out = resolved(export_dir);
  // Both directions matter. An export folder inside the work folder would be copied into itself,
  // and one that contains the work folder would be replaced together with it.
  if (is_within_or_equal(out, work) || is_within_or_equal(work, out)) {
    return fail("Unsafe Android project output path: " + export_dir.string());
  }
  // Filled beside its place and swapped in whole, so a failed export keeps the older one.
  if (auto st = make_dirs(export_dir.parent_path()); !st) return st;
  remove_abandoned_beside(export_dir);
  const fs::path fresh = export_dir.parent_path() / ("." + export_dir.filename().string() + ".tmp-" + new_uuid());
  // Here the held folder itself becomes the export, unlike in initialise_work_dir, where the copy
  // lies one level below its holder.
  auto held = create_held_dir(fresh);
  if (!held) return fail(std::move(held.error()));
  ScopedRemove remove_fresh(fresh);
  bool copied_any = false;
  std::error_code ec;
  fs::recursive_directory_iterator it(work_dir, fs::directory_options::none, ec), end;
  if (ec) return fail(ec);
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(ec);
    const fs::path& path = it->path();
    std::string rel = utf8_lossy(path.lexically_relative(work_dir).native());
    // Brings the separators to the form used in k_export_exclusions. `rel` serves only that test;
    // the target path is computed from the unchanged path.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (rel.empty() || rel == ".") continue;
    const bool is_link = it->is_symlink(ec);
    // is_directory follows links, so links are ruled out first. A link to a folder is then copied
    // as a link and not created as a folder.
    const bool is_dir = !is_link && it->is_directory(ec);
    if (is_excluded(rel)) {
      // Without this the iterator would still descend into the excluded folder and visit each file
      // in it.
      if (is_dir) it.disable_recursion_pending();
      continue;
    }
    copied_any = true;
    const fs::path target = fresh / path.lexically_relative(work_dir);
    if (is_dir) {
      if (auto st = make_dirs(target); !st) return st;
      continue;
    }
    if (auto st = make_dirs(target.parent_path()); !st) return st;
    if (is_link) {
      // Links are kept as links, so nothing outside the work folder is copied in.
      fs::copy_symlink(path, target, ec);
      if (ec) return fail(ec);
    } else if (auto st = copy_file_over(path, target); !st) {
      return st;
    }
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop as if all
  // had been copied. This check keeps such a partial copy from replacing the older export.
  if (ec) return fail(ec);
  // This also removes an older export at that place, while the guard removes the empty temporary
  // folder.
  if (!copied_any) return remove_tree_if_present(export_dir);  // nothing to export: no folder
  if (auto st = replace_by_rename(fresh, export_dir); !st) return st;
  // The folder has moved to its final place, so the guard has nothing left to remove.
  remove_fresh.release();
  return {};
}

// The request is taken by value because the coroutine suspends: its copy lives in the coroutine
// frame, and `r` and the password view below stay valid across each co_await.
boost::asio::awaitable<Status> build_android_package(AndroidBuildRequest request) {
  const auto& r = request;
  // Checked before anything is read or written, so a mistyped format leaves the work folder as it
  // was.
  if (!is_known_format(r.android_format)) {
    co_return fail("Invalid --android-format. Supported values: " + supported_formats());
  }
  auto config = load_android_config(r.project_dir);
  if (!config) co_return fail(std::move(config.error()));
  if (auto st = validate_android_config(*config); !st) co_return st;

  auto template_dir = co_await ensure_android_template(r.project_dir, r.ctx.clone(), r.template_source);
  if (!template_dir) co_return fail(std::move(template_dir.error()));

  const fs::path work = r.project_dir / ".kivo" / "android-build" / std::string(k_platform);
  if (auto st = sync_work_dir(r, *config, *template_dir, work); !st) co_return st;

  // The export needs neither signing nor Gradle and returns before both.
  if (r.android_format == "android-project") {
    const fs::path export_dir = r.output_dir / "android-project";
    r.ctx.log(LogLevel::info, "Exporting Android Studio project: " + export_dir.string());
    co_return copy_android_project_for_export(work, export_dir);
  }

  std::optional<ReleaseSigning> signing;
  // Debug packages go on with an empty `signing`. For the release formats a missing keystore,
  // alias or password ends the build here, before the long Gradle run.
  if (r.android_format != "debug-apk") {
    std::optional<std::string_view> password;
    if (r.signing_password) password = *r.signing_password;
    auto resolved_signing = resolve_release_signing(r.project_dir, *config, password);
    if (!resolved_signing) co_return fail(std::move(resolved_signing.error()));
    signing = std::move(*resolved_signing);
  }

  auto package = co_await run_gradle_build(work, r.android_format, std::move(signing), r.ctx.clone());
  if (!package) co_return fail(std::move(package.error()));

  const std::string extension = r.android_format == "release-aab" ? "aab" : "apk";
  // The format is part of the name, so packages of different formats lie side by side:
  // game-debug-apk.apk, game-release-aab.aab.
  const fs::path target = r.output_dir / ("game-" + r.android_format + "." + extension);
  if (auto st = make_dirs(r.output_dir); !st) co_return st;
  if (auto st = copy_file_over(*package, target); !st) co_return st;
  r.ctx.log(LogLevel::success, "Android artifact created: " + target.string());
  co_return Status{};
}

}  // namespace kivo
