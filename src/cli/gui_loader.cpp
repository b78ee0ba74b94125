#include "cli/gui_loader.hpp"

#include <dlfcn.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kivo::cli {

namespace {

namespace fs = std::filesystem;

using GuiMain = int (*)(int, char**);

void print_error(const std::string& text) {
  std::string line = "error: " + text + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fflush(stderr);
}

fs::path executable_path() {
#if defined(__APPLE__)
  char buffer[4096];
  uint32_t size = sizeof(buffer);
  if (_NSGetExecutablePath(buffer, &size) != 0) return {};
  std::error_code ec;
  fs::path exe = fs::canonical(buffer, ec);
  return ec ? fs::path(buffer) : exe;
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
#endif
}

bool variable_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Without a display server Qt aborts the whole process (a core dump, status 134). A platform
// picked through QT_QPA_PLATFORM (offscreen, vnc, ...) may need none, so Qt decides then.
bool has_graphical_session() {
  return variable_set("DISPLAY") || variable_set("WAYLAND_DISPLAY") || variable_set("QT_QPA_PLATFORM");
}

fs::path module_path() {
  const fs::path exe = executable_path();
  return exe.empty() ? fs::path(k_gui_module_name) : exe.parent_path() / k_gui_module_name;
}

}  // namespace

int start_gui(int argc, char** argv) {
  if (!has_graphical_session()) {
    print_error(std::string(k_no_display_message));
    return 1;
  }
  const fs::path path = module_path();
  // Lazy binding for the libraries the module brings (Qt, X11, the shared C++ library): a call
  // they never make costs no look-up, as at an ordinary program's start. The module itself is
  // linked to bind at once (gui/CMakeLists.txt), so one built against another executable still
  // fails here, not halfway through.
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    print_error(std::string("The desktop window could not be loaded: ") + (why ? why : path.string()));
    return 1;
  }
  auto entry = reinterpret_cast<GuiMain>(dlsym(handle, "kivo_gui_main"));
  if (entry == nullptr) {
    print_error("The desktop window could not be loaded: " + path.string() + " has no entry point");
    return 1;
  }
  // The module stays loaded: Qt's exit handlers may still run code from it.
  return entry(argc, argv);
}

}  // namespace kivo::cli
