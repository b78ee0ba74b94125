/*
 * Opens shared libraries by name after consulting a mutex-guarded table of replacements, and turns
 * a failed open or symbol lookup into a LibraryLoadError that carries dlerror's text.
 */
#include "service/util/shared_library.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace kivo {

namespace {

std::mutex g_substitutes_mutex;
std::map<std::string, std::string, std::less<>> g_substitutes;

// Returns a copy, so the caller can use the file name after the lock is released.
std::string file_to_open(const char* name) {
  std::lock_guard lock(g_substitutes_mutex);
  const auto found = g_substitutes.find(std::string_view(name));
  return found != g_substitutes.end() ? found->second : std::string(name);
}

[[noreturn]] void throw_cannot_load(const char* name) {
  const char* reason = dlerror();
  throw LibraryLoadError(std::string("Cannot load ") + name + ": " + (reason ? reason : "unknown error"));
}

}  // namespace

void* open_library(const char* name) {
  void* handle = dlopen(file_to_open(name).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw_cannot_load(name);
  return handle;
}

void* library_symbol(void* handle, const char* name, const char* symbol) {
  // Clears any earlier error, so that the reason reported after a failed dlsym belongs to this
  // lookup.
  dlerror();
  void* address = dlsym(handle, symbol);
  if (!address) throw_cannot_load(name);
  return address;
}

void substitute_library_for_testing(std::string name, std::string replacement) {
  std::lock_guard lock(g_substitutes_mutex);
  g_substitutes.insert_or_assign(std::move(name), std::move(replacement));
}

}  // namespace kivo
