// The pack command: ask for what the options leave open, then run the pack
// under the task renderer and print the output directory.

#include "cli/commands/pack.hpp"

#include <string>

#include "cli/commands/commands.hpp"
#include "cli/interrupt.hpp"
#include "service/pack/pack.hpp"
#include "service/platform.hpp"
#include "service/project/project_files.hpp"

namespace kivo::cli {

namespace {

// Both ask_target and the signing password test use this value, so a target chosen in the prompt
// and one typed as an option are treated alike.
constexpr std::string_view k_android_target = "android-aarch64";

struct ExportTarget {
  const char* label;
  const char* hint;
};
// ask_target switches on the row number: 0 is Desktop, 1 Web, 2 Android, and anything else means
// Framework. Moving or inserting a row requires the same change in that switch.
constexpr ExportTarget k_export_targets[] = {
    {"Desktop", "Windows, macOS, Linux"},
    {"Web", "Browser static bundle"},
    {"Android", "APK, AAB, Android Studio project"},
    {"Framework", "Kivo framework ZIP archive"},
};

// The labels are more than display text: the chosen one is stored as `android_format`. The two
// release labels must stay equal to the strings that run_pack_with_source compares before asking
// for a password.
constexpr ExportTarget k_android_formats[] = {
    {"debug-apk", "Debug APK (no signing password needed)"},
    {"release-apk", "Signed Release APK"},
    {"release-aab", "Signed Release App Bundle (AAB)"},
    {"android-project", "Export Android Gradle project"},
};

// N is deduced from the array, so a table can grow without a separate count to keep in step.
template <std::size_t N>
std::vector<SelectOption> options_of(const ExportTarget (&table)[N]) {
  std::vector<SelectOption> out;
  for (const auto& row : table) out.push_back({row.label, row.hint});
  return out;
}

std::vector<std::string_view> desktop_targets() {
  return {std::begin(k_desktop_targets), std::end(k_desktop_targets)};
}

// Fill the target, the framework flag and the Android format from the questions.
Status ask_target(PackOptions& options) {
  auto picked = cli_select("Select export target", options_of(k_export_targets), 0);
  if (!picked) return fail(std::move(picked.error()));
  switch (*picked) {
    case 0: {
      auto targets = desktop_targets();
      // The options, the starting position and the final lookup use the same `targets`, so the
      // index fits all three. A host that is not in the list starts the prompt at 0,
      // "windows-amd64".
      auto platform = cli_select("Select desktop platform", build_desktop_target_options(targets),
                                 host_desktop_target_position(targets).value_or(0));
      if (!platform) return fail(std::move(platform.error()));
      options.target = std::string(targets[*platform]);
      return {};
    }
    case 1: options.target = std::string(k_web_platform); return {};
    case 2: {
      options.target = std::string(k_android_target);
      // A format given on the command line is kept and its question skipped, even though the
      // target was asked for.
      if (options.android_format) return {};
      auto format = cli_select("Select Android output format", options_of(k_android_formats), 0);
      if (!format) return fail(std::move(format.error()));
      options.android_format = k_android_formats[*format].label;
      return {};
    }
    default: options.framework = true; return {};
  }
}

}  // namespace

// Keeps the order of `targets`, which ask_target needs to turn the picked index back into an
// identifier.
std::vector<SelectOption> build_desktop_target_options(const std::vector<std::string_view>& targets) {
  std::vector<SelectOption> out;
  for (auto t : targets) out.push_back({std::string(t), t == k_host_platform ? "current" : ""});
  return out;
}

std::optional<std::size_t> host_desktop_target_position(const std::vector<std::string_view>& targets) {
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (targets[i] == k_host_platform) return i;
  return std::nullopt;
}

// The steps build on one another: the target must be settled before the plug-in question, and
// target and format before the password. The pack starts only when `options` is complete.
boost::asio::awaitable<Result<int>> run_pack_with_source(PackArgs args, VideoDecoderSource video_source) {
  cli_intro("kivo · pack");
  auto root = find_project_root();
  if (!root) co_return fail(std::string(k_no_project_message));

  PackOptions options;
  options.target = args.target;
  if (args.output) options.output = args.output->string();
  options.android_format = args.android_format;
  options.framework = args.framework;
  options.compress = args.compress;

  const bool interactive = is_interactive_terminal();
  // Either a target or the framework flag answers this question already. Without a terminal it is
  // skipped and `options.target` stays empty.
  if (!args.framework && !args.target && interactive) {
    auto st = ask_target(options);
    if (!st) co_return fail(std::move(st.error()));
  }

  if (args.video_decoder) {
    // An explicit choice, yes or no, is passed on without checking the target. The question below
    // appears only on a terminal and for a target that has a plug-in asset; otherwise the field
    // keeps its PackOptions default.
    options.video_decoder = *args.video_decoder;
  } else if (!options.framework && options.target && video_decoder_asset_for_platform(*options.target) &&
             interactive) {
    auto include = cli_confirm("Include video playback plugin?", false);
    if (!include) co_return fail(std::move(include.error()));
    options.video_decoder = *include;
  }

  // An empty `target` or `android_format` compares unequal, so no password is asked for. With
  // "android-aarch64", "release-aab" leads to the prompt and "debug-apk" does not.
  if (!options.framework && options.target == k_android_target &&
      (options.android_format == "release-apk" || options.android_format == "release-aab")) {
    // Asked, never taken from the command line, and kept in memory only.
    auto password = cli_password_input("Android signing password");
    if (!password) co_return fail(std::move(password.error()));
    options.signing_password = std::move(*password);
  }

  auto reporter = co_await start_cli_task_reporter();
  TaskContext ctx = reporter.context().clone();
  // Shares cancellation with the context that pack_project receives, and is taken before that
  // context is moved.
  CancelToken cancel = ctx.cancel;
  Result<std::filesystem::path> packed = fail("not run");
  // Ctrl+C cancels the pack, which then removes its staging folder and partial archive,
  // and children in groups of their own (Gradle) are killed too.
  auto work = [&]() -> boost::asio::awaitable<void> {
    // `options`, with any password in it, is moved into the pack and must not be read afterwards.
    // `root` is passed from this coroutine's frame, which stays alive while the work is awaited.
    auto r = co_await pack_project(std::move(options), *root, std::move(ctx), std::move(video_source));
    packed = std::move(r);
  };
  bool interrupted = co_await run_interruptible(cancel, work());
  // Runs before the interrupt test, so the reporter is closed on that path too.
  co_await reporter.finish();
  // Comes before the check of `packed`, so a cancelled pack ends with the interrupt code and not
  // with an error message.
  if (interrupted) co_return k_interrupted_exit;
  if (!packed) co_return fail(std::move(packed.error()));
  cli_outro("Packaging complete: " + packed->string());
  co_return 0;
}

// Not a coroutine itself: it hands back the awaitable of run_pack_with_source. This works because
// that function takes its parameters by value, so they live in its own frame after this call
// returns.
boost::asio::awaitable<Result<int>> run_pack(PackArgs args) {
  return run_pack_with_source(std::move(args), VideoDecoderSource::built_in());
}

}  // namespace kivo::cli
