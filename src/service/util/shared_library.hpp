#pragma once

// Shared libraries opened on first use, so that starting the tool does not pay for loading
// libraries (and their dependency trees) that most commands never touch.

#include <stdexcept>
#include <string>

namespace kivo {

// A library or one of its functions that could not be loaded: a broken installation. It is
// thrown from the first call into the library and caught where the call's operation began,
// so the command line reports it as its error and the window shows it and keeps running.
class LibraryLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens `name` (RTLD_NOW | RTLD_LOCAL); throws LibraryLoadError naming it and why.
void* open_library(const char* name);

// The address of `symbol` in the library `handle` opened as `name`; throws like above.
void* library_symbol(void* handle, const char* name, const char* symbol);

// For tests of a broken installation: from now on, open `replacement` wherever `name` is asked for.
void substitute_library_for_testing(std::string name, std::string replacement);

}  // namespace kivo
