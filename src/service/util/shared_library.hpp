#pragma once

// Shared libraries opened on first use, so that starting the tool does not pay for loading
// libraries (and their dependency trees) that most commands never touch.

namespace kivo {

// Opens `name` (RTLD_NOW | RTLD_LOCAL). A library that cannot be loaded means a broken
// installation, not a user error, so this prints one line to stderr and ends the process.
void* open_library_or_exit(const char* name);

// The address of `symbol` in the library `handle` opened as `name`; ends the process like above.
void* library_symbol_or_exit(void* handle, const char* name, const char* symbol);

}  // namespace kivo
