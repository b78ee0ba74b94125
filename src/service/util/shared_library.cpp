#include "service/util/shared_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace kivo {

namespace {

[[noreturn]] void exit_cannot_load(const char* name) {
  const char* reason = dlerror();
  std::fprintf(stderr, "kivo-devtool: cannot load %s: %s\n", name, reason ? reason : "unknown error");
  // The first use may come from a worker thread while others still run: flush what was
  // written so far, but skip the static destructors that those threads may still be using.
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

void* open_library_or_exit(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) exit_cannot_load(name);
  return handle;
}

void* library_symbol_or_exit(void* handle, const char* name, const char* symbol) {
  dlerror();
  void* address = dlsym(handle, symbol);
  if (!address) exit_cannot_load(name);
  return address;
}

}  // namespace kivo
