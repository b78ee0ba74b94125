// The Debug page's requests to the engine (eval, node tree, properties, engine
// logs, screenshots), the screenshot save and the page's small handlers.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "gui/app/actions/debug_records.hpp"
#include "gui/app/actions/screenshot_file.hpp"
#include "gui/app/devtool_app.hpp"
#include "service/debug/records.hpp"
#include "service/util/base64.hpp"
#include "service/util/text.hpp"

namespace kivo::gui {

namespace {

using Reply = Result<json::Value>;

// The session pointer is taken by value, so the coroutine frame shares ownership of the slot until
// the reply arrives, even if the app drops its own session meanwhile. The type and params are
// owned by the frame for the same reason.
boost::asio::awaitable<Reply> ask(std::shared_ptr<DebugSessionSlot> session, std::string type, json::Value params) {
  co_return co_await session->request(std::move(type), std::move(params));
}

// Accepts either JSON integer kind and returns 0 for a missing key, a negative number or a
// non-integer. A width of -5 or 12.5 therefore reads as 0 instead of failing the whole screenshot.
std::uint64_t dimension(const json::Value& reply, const char* key) {
  auto it = reply.find(key);
  if (it == reply.end()) return 0;
  // Unsigned is tested first because is_number_integer is also true for unsigned values; one above
  // the int64 maximum must not go through the signed read below.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

struct Screenshot {
  std::vector<std::uint8_t> bytes;
  std::string caption;
};

// Only the image data is required: without a string that decodes, the result is an error. The size
// and format merely feed the caption, so they fall back instead. A reply with width 1280, height
// 720 and no format is captioned "1280x720 webp".
Result<Screenshot> read_screenshot(const json::Value& reply) {
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_string()) return fail("Missing screenshot data");
  auto decoded = base64_decode(data->get<std::string>());
  if (!decoded) return fail(std::move(decoded.error()));
  std::string format = "webp";
  if (auto f = reply.find("format"); f != reply.end() && f->is_string()) format = f->get<std::string>();
  Screenshot shot;
  shot.bytes.assign(decoded->begin(), decoded->end());
  shot.caption = fmt::format("{}x{} {}", dimension(reply, "width"), dimension(reply, "height"), format);
  return shot;
}

}  // namespace

// Sends the trimmed input to the engine and shows the outcome as the eval answer. Blank input is
// dropped before the session check, so it gives no warning.
void DevtoolApp::on_run_eval_click() {
  const std::string code(trim_unicode(eval_input->content()));
  if (code.empty()) return;
  if (!debug.session) {
    log_line(LogLevel::warn, "Start a debug session first.");
    return;
  }
  json::Value params = json::Value::object();
  params["code"] = code;
  params["timeoutMs"] = std::uint64_t{5000};
  // The generation is captured by value when the request is sent and compared when the reply
  // comes, because the session can be replaced in between.
  spawn_work<Reply>(ask(debug.session, "engine:eval", std::move(params)),
                    [generation = debug.generation](DevtoolApp& app, WorkOutcome<Reply> out) {
    if (generation != app.debug.generation) return;  // a reply for a session since stopped or restarted
    // Only completion is checked here, not success: an error reply is itself an answer and is
    // shown on the page by the next branch.
    if (!app.work_completed(out)) return;
    if (!*out) {
      app.debug.apply(debug_page_event::EvalAnswered{"Error: " + out->error().full()});
    } else {
      // A present "value" wins over "repr", even when it is null, which prints as null. It is
      // dumped as JSON with two-space indents, so a string keeps its quotes, while "repr" is shown
      // raw. With neither usable, the answer reads "undefined".
      const json::Value& reply = **out;
      auto value = reply.find("value");
      auto repr = reply.find("repr");
      if (value != reply.end()) {
        app.debug.apply(debug_page_event::EvalAnswered{value->dump(2)});
      } else if (repr != reply.end() && repr->is_string()) {
        app.debug.apply(debug_page_event::EvalAnswered{repr->get<std::string>()});
      } else {
        app.debug.apply(debug_page_event::EvalAnswered{"undefined"});
      }
    }
    app.notify();
  });
}

// Requests the node tree to a depth of 8 and replaces the page's tree through a NodeTree event. A
// reply without a node, or with one that does not deserialize, is logged as an error and raises no
// event.
void DevtoolApp::on_refresh_tree_click() {
  if (!debug.session) return;
  json::Value params = json::Value::object();
  params["depth"] = std::uint64_t{8};
  spawn_work<Reply>(ask(debug.session, "engine:tree", std::move(params)),
                    [generation = debug.generation](DevtoolApp& app, WorkOutcome<Reply> out) {
    if (generation != app.debug.generation) return;  // a reply for a session since stopped or restarted
    if (!app.work_succeeded(out)) return;
    const json::Value& answer = **out;
    auto node = answer.find("node");
    if (node == answer.end()) {
      app.log_line(LogLevel::error, "Missing node in engine:tree response");
      return;
    }
    auto root = deserialize_node_summary(*node);
    if (!root) {
      app.log_line(LogLevel::error, root.error().full());
      return;
    }
    app.debug.apply(debug_page_event::NodeTree{to_window_node(*root)});
    app.notify();
  });
}

// The click is applied and drawn before the session check, so it still registers on the page when
// no session is held. Only the property request needs a session.
void DevtoolApp::on_tree_node_click(std::uint32_t node_id, bool has_children) {
  debug.apply(debug_page_event::NodeClicked{node_id, has_children});
  notify();
  if (!debug.session) return;
  json::Value params = json::Value::object();
  params["nodeId"] = node_id;
  spawn_work<Reply>(ask(debug.session, "engine:props", std::move(params)),
                    [generation = debug.generation](DevtoolApp& app, WorkOutcome<Reply> out) {
    if (generation != app.debug.generation) return;  // a reply for a session since stopped or restarted
    if (!app.work_succeeded(out)) return;
    const json::Value& answer = **out;
    auto node = answer.find("node");
    // Without a "node" member the whole answer is shown, so the properties view gets some text
    // from any successful reply.
    app.debug.apply(debug_page_event::PropsAnswered{node != answer.end() ? node->dump(2) : answer.dump(2)});
    app.notify();
  });
}

void DevtoolApp::on_fetch_logs_click() {
  if (!debug.session) return;
  json::Value params = json::Value::object();
  params["subscribe"] = true;
  spawn_work<Reply>(ask(debug.session, "engine:logs", std::move(params)),
                    [generation = debug.generation](DevtoolApp& app, WorkOutcome<Reply> out) {
    if (generation != app.debug.generation) return;  // a reply for a session since stopped or restarted
    if (!app.work_succeeded(out)) return;
    const json::Value& answer = **out;
    auto entries = answer.find("entries");
    // Missing entries, or entries that are not an array, count as no log lines rather than as an
    // error.
    if (entries != answer.end() && entries->is_array()) {
      for (const auto& item : *entries) {
        // An entry that does not read is skipped.
        auto entry = deserialize_log_entry(item);
        if (entry) app.debug.apply(debug_page_event::EngineLog{to_window_entry(*entry)});
      }
    }
    app.notify();
  });
}

// Asks for an image within 1280 by 720 and hands the decoded bytes and caption to the page.
// on_save_screenshot_click later writes the bytes held in the debug state.
void DevtoolApp::on_screenshot_click() {
  if (!debug.session) return;
  json::Value params = json::Value::object();
  params["maxWidth"] = std::uint64_t{1280};
  params["maxHeight"] = std::uint64_t{720};
  spawn_work<Reply>(ask(debug.session, "engine:screenshot", std::move(params)),
                    [](DevtoolApp& app, WorkOutcome<Reply> out) {
                      if (!app.work_succeeded(out)) return;
                      const json::Value& answer = **out;
                      auto shot = read_screenshot(answer);
                      // An unreadable image is logged and raises no event, so ScreenshotTaken is
                      // applied only with bytes that decoded.
                      if (!shot) {
                        app.log_line(LogLevel::error, shot.error().full());
                        return;
                      }
                      app.debug.apply(
                          debug_page_event::ScreenshotTaken{std::move(shot->bytes), std::move(shot->caption)});
                      app.notify();
                    });
}

void DevtoolApp::on_save_screenshot_click() {
  // Covers both no screenshot yet and one that decoded to zero bytes; the dereference further down
  // relies on this check.
  if (!debug.screenshot_bytes || debug.screenshot_bytes->empty()) return;
  const std::filesystem::path* dir = project_dir();
  // Without an open project the file goes under the temporary directory, and save_screenshot_file
  // is told so through this flag.
  const bool shared = dir == nullptr;
  const std::filesystem::path base = shared ? backend().temp_dir() : *dir;
  auto saved = save_screenshot_file(base, shared, backend().now(), *debug.screenshot_bytes);
  if (!saved) {
    log_line(LogLevel::error, saved.error().full());
    return;
  }
  log_line(LogLevel::success, fmt::format("Saved screenshot to {}", saved->string()));
}

void DevtoolApp::on_copy_debug_endpoint_click(const std::string& endpoint) {
  backend().copy_text(endpoint);
  log_line(LogLevel::info, "Copied debug endpoint to clipboard.");
}

void DevtoolApp::on_log_level_filter_click(const std::string& level) {
  engine_log_filter = level;
  notify();
}

// Keeps run_mode in step with the chosen mode, because on_run_main_click derives the debug mode
// from run_mode again. Attach has no run_mode counterpart, so choosing it leaves run_mode as it
// was.
void DevtoolApp::on_debug_mode_option_click(DebugSessionMode mode) {
  debug.apply(debug_page_event::ModeChosen{mode});
  if (mode == DebugSessionMode::native) run_mode = RunMode::desktop;
  if (mode == DebugSessionMode::web) run_mode = RunMode::browser;
  open_popup = popup::none;
  notify();
}

void DevtoolApp::on_debug_headless_toggle() {
  debug.apply(debug_page_event::HeadlessToggled{});
  notify();
}

}  // namespace kivo::gui
