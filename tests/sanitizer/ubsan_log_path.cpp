// Linked into every program of the address-sanitized build. g++ runs the undefined-behaviour
// checker there as a plug-in of the address sanitizer, in a library of its own, and that
// library never applies the `log_path` of UBSAN_OPTIONS: its reports go to standard error,
// where a test that captures a child's output swallows them. Set here, before main, the
// reports of every process land in files beside the address sanitizer's.

#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

namespace {

__attribute__((constructor)) void route_undefined_behaviour_reports() {
  const char* options = std::getenv("UBSAN_OPTIONS");
  if (options == nullptr) return;
  const char* found = std::strstr(options, "log_path=");
  if (found == nullptr) return;
  found += std::strlen("log_path=");
  // The runtime keeps the pointer.
  static char path[4096];
  const std::size_t n = std::strcspn(found, ":,");
  if (n == 0 || n >= sizeof path) return;
  std::memcpy(path, found, n);
  path[n] = '\0';
  void* runtime = ::dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (runtime == nullptr) return;
  using SetPath = void (*)(const char*);
  if (auto set = reinterpret_cast<SetPath>(::dlsym(runtime, "__sanitizer_set_report_path"))) set(path);
}

}  // namespace
