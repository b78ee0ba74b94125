// The real services behind the window's actions.

#include "gui/app/services_facade.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "gui/base/platform.hpp"
#include "service/engine/download.hpp"
#include "service/init/project_create.hpp"
#include "service/node/node.hpp"
#include "service/node/package_manager.hpp"
#include "service/node/schema.hpp"
#include "service/util/async_mutex.hpp"

namespace kivo::gui {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// A dev server behind its lock: a readiness wait and a stop never overlap.
class RealDevServer final : public DevServerSlot {
 public:
  // Takes over the handle; from here on it is reached only through the two methods below, both
  // under `m_lock`.
  explicit RealDevServer(DevServerHandle handle) : m_handle(std::move(handle)) {}
  asio::awaitable<void> stop() override {
    // The guard lives in the coroutine frame, so the lock stays held while the stop below is
    // suspended and is released when the coroutine ends, by an exception too. A stop that arrives
    // during a readiness wait resumes only after that wait has returned.
    auto guard = co_await m_lock.lock();
    co_await m_handle.stop();
  }
  asio::awaitable<Result<std::uint16_t>> wait_until_ready(std::uint64_t limit_ms) override {
    auto guard = co_await m_lock.lock();
    co_return co_await m_handle.wait_until_ready(limit_ms);
  }

 private:
  AsyncMutex m_lock;
  DevServerHandle m_handle;
};

// A debug session behind its lock. Released without a stop, it still tells
// its engine, its static web server and its host to stop, without waiting.
class RealDebugSession final : public DebugSessionSlot {
 public:
  // Members are initialised in declaration order, so `m_session` has already received the session
  // when `m_host` and `m_page` copy from it. Declaring either of them before `m_session` would
  // read a session that is not yet constructed.
  explicit RealDebugSession(DebugSession session)
      : m_session(std::move(session)), m_host(m_session.host), m_page(m_session.page_url) {}
  // A destructor cannot co_await, so it neither takes the lock nor waits for an end; it only sends
  // the signals. It also runs after a completed stop(), so each part is tested before use.
  ~RealDebugSession() override {
    if (m_session.engine_stop) (void)m_session.engine_stop->send(true);
    // The first test covers an absent web server, the second a holder whose callable is empty.
    if (m_session.web_server && *m_session.web_server) (*m_session.web_server)();
    if (m_host) m_host->shutdown();
  }
  asio::awaitable<void> stop() override {
    auto guard = co_await m_lock.lock();
    co_await m_session.stop();
  }
  // This and has_ended() are synchronous and cannot await the lock, so they answer from the copies
  // made in the constructor.
  std::optional<std::string> page_url() const override { return m_page; }
  // A session that began without a host reports false here, however long it lives.
  bool has_ended() const override { return m_host && m_host->is_shut_down(); }
  asio::awaitable<Result<json::Value>> request(std::string type, json::Value params) override {
    std::shared_ptr<DebugHost> host;
    {
      // The lock covers only the copy of the pointer. Holding it through the request would make
      // stop() wait for the engine's reply; the copied shared_ptr keeps the host alive until the
      // reply is in.
      auto guard = co_await m_lock.lock();
      host = m_session.host;
    }
    if (!host) co_return fail("No engine is connected.");
    co_return co_await host->request(type, std::move(params));
  }

 private:
  AsyncMutex m_lock;
  DebugSession m_session;
  // Set in the constructor and not reassigned, which is what allows the lock-free reads. It is a
  // reference of its own, so the destructor reaches the host whatever stop() did to `m_session`.
  std::shared_ptr<DebugHost> m_host;  // read without the lock
  std::optional<std::string> m_page;
};

class RealServices final : public ServicesFacade {
 public:
  explicit RealServices(ProjectSources sources) : m_sources(std::move(sources)) {}
  asio::awaitable<Result<std::shared_ptr<DevServerSlot>>> start_dev_server(fs::path project_dir,
                                                                          DevServerEventSender events) override {
    // The kivo:: prefix is required: inside this class the bare name finds the member function and
    // hides the service function. The same holds for the other forwarders that carry it.
    auto handle = co_await kivo::start_dev_server(std::move(project_dir), std::move(events));
    if (!handle) co_return fail(std::move(handle.error()));
    // The handle moves into the slot, whose shared owners then decide how long the server object
    // lives.
    co_return std::make_shared<RealDevServer>(std::move(*handle));
  }
  asio::awaitable<Result<std::shared_ptr<DebugSessionSlot>>> start_debug_session(
      DebugSessionOptions options) override {
    auto session = co_await DebugSession::start(std::move(options));
    if (!session) co_return fail(std::move(session.error()));
    co_return std::make_shared<RealDebugSession>(std::move(*session));
  }
  // An awaitable's body starts only when it is awaited, so the arguments are taken by value and
  // kept in the coroutine frame; a reference could outlive the caller's object.
  asio::awaitable<Result<VersionsJson>> fetch_versions_manifest(std::string url) override {
    co_return co_await kivo::fetch_versions_manifest(std::move(url));
  }
  asio::awaitable<Result<EngineMeta>> download_engine_version(fs::path root, VersionsJson manifest,
                                                              std::string channel, std::string version,
                                                              std::vector<std::string> platforms, bool activate,
                                                              TaskContext ctx) override {
    co_return co_await kivo::download_engine_version(std::move(root), std::move(manifest), std::move(channel),
                                                     std::move(version), std::move(platforms), activate,
                                                     std::move(ctx));
  }
  // Not a coroutine: it runs to its end on the calling thread, so references are enough here.
  Result<EngineMeta> activate_engine_version(const fs::path& root, const std::string& version) override {
    return kivo::activate_engine_version(root, version);
  }
  asio::awaitable<Result<fs::path>> pack_project(PackOptions options, fs::path project, TaskContext ctx) override {
    co_return co_await kivo::pack_project(std::move(options), std::move(project), std::move(ctx));
  }
  asio::awaitable<Result<std::optional<std::string>>> create_project(std::string name, fs::path target,
                                                                     TaskContext ctx) override {
    // A named copy, never a braced temporary (docs/architecture.md, "Temporaries in a co_await").
    ProjectSources sources = m_sources;
    // The copy is moved away while `m_sources` stays whole, so the next project creation finds the
    // same sources.
    co_return co_await create_project_from_template(std::move(name), std::move(target), std::move(ctx),
                                                    std::move(sources));
  }
  asio::awaitable<Status> run_package_manager_command(fs::path project_dir, std::vector<std::string> args,
                                                      std::string label, TaskContext ctx) override {
    co_return co_await kivo::run_package_manager_command(std::move(project_dir), std::move(args), std::move(label),
                                                         std::move(ctx));
  }
  asio::awaitable<Result<std::string>> install_managed_node_lts(TaskContext ctx) override {
    co_return co_await kivo::install_managed_node_lts(std::move(ctx));
  }
  asio::awaitable<Status> generate_schema(fs::path project_root, fs::path source, fs::path output,
                                          std::string export_name) override {
    co_return co_await generate_zod_json_schema(std::move(project_root), std::move(source), std::move(output),
                                                std::move(export_name));
  }
  Result<fs::path> managed_node_root_dir() override { return kivo::managed_node_root_dir(); }
  void copy_text(const std::string& text) override {
    // The clipboard is made by the first copy, and callers arriving meanwhile wait for it. If
    // making it throws, the flag stays unset and the next copy tries again.
    std::call_once(m_clipboard_once, [this] { m_clipboard = make_system_clipboard(); });
    m_clipboard->write_text(text);
  }
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  fs::path temp_dir() override {
    std::error_code ec;
    // The error_code overload reports failure through `ec` instead of throwing, and the path is
    // then empty; the fallback keeps callers from building file names on an empty folder.
    auto dir = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : dir;
  }

 private:
  ProjectSources m_sources;
  std::once_flag m_clipboard_once;
  std::unique_ptr<Clipboard> m_clipboard;
};

}  // namespace

std::shared_ptr<ServicesFacade> make_real_services_facade(ProjectSources sources) {
  return std::make_shared<RealServices>(std::move(sources));
}

std::shared_ptr<ServicesFacade> real_services_facade() {
  // A function-local static is initialised once even when several threads arrive together, so all
  // callers share one facade and its clipboard.
  static std::shared_ptr<ServicesFacade> facade = make_real_services_facade(ProjectSources{});
  return facade;
}

}  // namespace kivo::gui
