// Project creation, dependency installs, the managed Node.js and schema generation.

#include <fmt/format.h>

#include "gui/app/devtool_app.hpp"
#include "service/util/text.hpp"

namespace kivo::gui {

namespace fs = std::filesystem;

namespace {

// Lower-case ASCII letters, digits, "-", "." and "_", starting with a letter or digit.
bool valid_project_name(std::string_view name) {
  // The ranges are spelled out so that the result does not depend on the locale.
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The stricter test of the first character refuses names such as ".app" and "-app", while
  // "app.v2" and "app_2" pass.
  if (name.empty() || !lower_or_digit(name.front())) return false;
  for (char c : name)
    if (!lower_or_digit(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

// Describes one schema to generate: source and output are relative to the project folder, and
// export_name is passed to the generator along with them.
struct SchemaKind {
  const char* source;
  const char* output;
  const char* export_name;
};
constexpr SchemaKind k_commands_schema{"src/commands/commands.ts", "commands.schema.json", "ScenarioCommandSchema"};
constexpr SchemaKind k_ui_schema{"src/data/ui.ts", "ui.schema.json", "GameUiSchema"};

}  // namespace

// Every check comes before the dialog closes, so a refused submission leaves the dialog and the
// typed text in place to be corrected.
void DevtoolApp::on_create_project_submit_click() {
  const std::string name(trim_unicode(new_project_name_input->content()));
  const std::string parent(trim_unicode(new_project_parent_input->content()));
  if (name.empty()) {
    log_line(LogLevel::warn, "Please enter a project name.");
    return;
  }
  if (!valid_project_name(name)) {
    log_line(LogLevel::error, "Invalid project name. Use lowercase letters, numbers, hyphens, and dots.");
    return;
  }
  if (parent.empty()) {
    log_line(LogLevel::warn, "Please choose a parent directory.");
    return;
  }
  const fs::path target = fs::path(parent) / name;
  std::error_code ec;
  // symlink_status does not follow links, so even a link that points nowhere counts as taken. A
  // status that cannot be read also differs from not_found and stops the creation.
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
    log_line(LogLevel::error, fmt::format("Directory \"{}\" already exists.", target.string()));
    return;
  }
  open_dialog = DialogKind::none;
  new_project_name_input->clear_text();
  TaskContext ctx = begin_active_task(fmt::format("Creating project {}...", name));
  // Creation counts as a Node.js task too, which is what the guard in
  // on_uninstall_managed_node_click looks for. The call has to come before ctx is moved into the
  // backend.
  begin_node_task(ctx);
  const std::uint64_t id = ctx.task_id;
  spawn_task_work<Result<std::optional<std::string>>>(id, 
      backend().create_project(name, target, std::move(ctx)),
      [id, target](DevtoolApp& app, WorkOutcome<Result<std::optional<std::string>>> out) {
        if (!app.finish_task(id, out)) return;
        // The layers are the outcome, the Result and the optional. The optional holds a string
        // only if the creation has a managed Node.js version to record; when it is empty the saved
        // setting stays as it was.
        if (**out) {
          app.settings.managed_node_version = ***out;
          app.save_settings();
        }
        // The project is opened only after a successful creation and after any new Node.js version
        // has been saved.
        app.open_project(target);
      });
}

void DevtoolApp::on_install_dependencies_click() {
  const fs::path* dir = project_dir();
  if (!dir) {
    log_line(LogLevel::warn, "Open a project first.");
    return;
  }
  TaskContext ctx = begin_active_task("Installing project dependencies...");
  const std::uint64_t id = ctx.task_id;
  spawn_task_work<Status>(id, backend().run_package_manager_command(*dir, {"install"}, "Dependency install", std::move(ctx)),
                     [id](DevtoolApp& app, WorkOutcome<Status> out) {
                       if (!app.finish_task(id, out)) return;
                       // The environment is probed again because the install may have changed what
                       // the detection finds.
                       app.spawn_environment_detection();
                       app.log_line(LogLevel::success, "Project dependencies installed.");
                     });
}

// Unlike the dependency install, this needs no open project.
void DevtoolApp::on_install_managed_node_click() {
  TaskContext ctx = begin_active_task("Installing managed Node.js LTS...");
  begin_node_task(ctx);
  const std::uint64_t id = ctx.task_id;
  spawn_task_work<Result<std::string>>(id, backend().install_managed_node_lts(std::move(ctx)),
                                  [id](DevtoolApp& app, WorkOutcome<Result<std::string>> out) {
                                    if (!app.finish_task(id, out)) return;
                                    // The version is saved before the detection starts, so the
                                    // setting is already current when the probes begin.
                                    app.settings.managed_node_version = **out;
                                    app.save_settings();
                                    app.spawn_environment_detection();
                                    app.notify();
                                  });
}

void DevtoolApp::on_uninstall_managed_node_click() {
  // Removing the folder under a running install or creation would let it finish into a half-deleted tree.
  if (m_node_task_id && active_task_id() == m_node_task_id) {
    log_line(LogLevel::warn,
             "Node.js cannot be uninstalled while a Node.js installation or project creation is running.");
    return;
  }
  auto root = backend().managed_node_root_dir();
  if (!root) {
    log_line(LogLevel::error, root.error().full());
    return;
  }
  std::error_code ec;
  // A missing folder is no error: the deletion is skipped and the setting below is still cleared,
  // so a folder removed by hand can be uninstalled cleanly. If the root is a link, remove_all
  // deletes the link and not what it points to.
  if (fs::symlink_status(*root, ec).type() != fs::file_type::not_found) {
    fs::remove_all(*root, ec);
    // Returning here keeps managed_node_version set, since part of the installation may still be
    // on disk.
    if (ec) {
      log_line(LogLevel::error, fmt::format("Failed to remove managed Node directory {}: {}", root->string(), ec.message()));
      return;
    }
  }
  settings.managed_node_version.reset();
  save_settings();
  spawn_environment_detection();
  log_line(LogLevel::success, "Uninstalled managed Node.js LTS.");
}

void DevtoolApp::generate_schema(SchemaFile file) {
  const fs::path* dir = project_dir();
  if (!dir) {
    log_line(LogLevel::warn, "Open a project first.");
    return;
  }
  // Any value other than ui selects the commands schema.
  const SchemaKind& k = file == SchemaFile::ui ? k_ui_schema : k_commands_schema;
  const fs::path source = *dir / k.source;
  const fs::path output = *dir / k.output;
  TaskContext ctx = begin_active_task(fmt::format("Generating {}...", k.output));
  const std::uint64_t id = ctx.task_id;
  // The context is held until the work ends; the schema generator reports nothing through it.
  auto work = [](ServicesFacade& backend, fs::path root, fs::path src, fs::path out, std::string name,
                 TaskContext held) -> boost::asio::awaitable<Result<fs::path>> {
    // What the coroutine needs arrives as parameters, which live in its frame. Captures would
    // belong to the lambda object `work`, which is gone once this method returns while the
    // coroutine may still be running. `out` is not moved because it is returned below.
    auto done = co_await backend.generate_schema(std::move(root), std::move(src), out, std::move(name));
    (void)held;
    if (!done) co_return fail(std::move(done.error()));
    co_return out;
  };
  spawn_task_work<Result<fs::path>>(id, work(backend(), *dir, source, output, k.export_name, std::move(ctx)),
                               [id](DevtoolApp& app, WorkOutcome<Result<fs::path>> out) {
                                 if (!app.finish_task(id, out)) return;
                                 app.log_line(LogLevel::success, fmt::format("JSON Schema written to {}", (*out)->string()));
                               });
}

}  // namespace kivo::gui
