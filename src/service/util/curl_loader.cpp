// The curl functions the service calls, defined here with curl's own prototypes and
// forwarded to libcurl, which is opened on the first call. The executable does not link
// libcurl: its dependency tree (TLS, Kerberos, LDAP, HTTP/2...) would otherwise be loaded
// and relocated at every start, several times the cost of running `--version` itself.

// The type-checking wrappers are macros named like the functions defined here.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
#include <mutex>

#include "service/util/shared_library.hpp"

namespace {

#if defined(__APPLE__)
constexpr const char* k_libcurl = "libcurl.4.dylib";
#else
constexpr const char* k_libcurl = "libcurl.so.4";
#endif

#define KIVO_CURL_FUNCTIONS(X) \
  X(curl_global_init)          \
  X(curl_version_info)         \
  X(curl_free)                 \
  X(curl_easy_init)            \
  X(curl_easy_cleanup)         \
  X(curl_easy_setopt)          \
  X(curl_easy_getinfo)         \
  X(curl_easy_strerror)        \
  X(curl_multi_init)           \
  X(curl_multi_cleanup)        \
  X(curl_multi_add_handle)     \
  X(curl_multi_remove_handle)  \
  X(curl_multi_perform)        \
  X(curl_multi_poll)           \
  X(curl_multi_info_read)      \
  X(curl_multi_strerror)       \
  X(curl_slist_append)         \
  X(curl_slist_free_all)       \
  X(curl_url)                  \
  X(curl_url_cleanup)          \
  X(curl_url_get)              \
  X(curl_url_set)

struct Curl {
#define KIVO_MEMBER(name) decltype(&::name) name;
  KIVO_CURL_FUNCTIONS(KIVO_MEMBER)
#undef KIVO_MEMBER
};

const Curl& curl() {
  static std::once_flag once;
  static Curl api;
  std::call_once(once, [] {
    void* handle = kivo::open_library(k_libcurl);
#define KIVO_RESOLVE(name) \
  api.name = reinterpret_cast<decltype(&::name)>(kivo::library_symbol(handle, k_libcurl, #name));
    KIVO_CURL_FUNCTIONS(KIVO_RESOLVE)
#undef KIVO_RESOLVE
  });
  return api;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return curl().curl_global_init(flags); }

curl_version_info_data* curl_version_info(CURLversion version) { return curl().curl_version_info(version); }

void curl_free(void* p) { curl().curl_free(p); }

CURL* curl_easy_init(void) { return curl().curl_easy_init(); }

void curl_easy_cleanup(CURL* handle) { curl().curl_easy_cleanup(handle); }

// The option number carries the type of its one argument (long, object pointer, function
// pointer, curl_off_t, blob pointer), so it is read back as that class of type; within a class
// the caller's exact pointer type does not change how it is passed.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = curl().curl_easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = curl().curl_easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = curl().curl_easy_setopt(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = curl().curl_easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    result = curl().curl_easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

// Every information item is returned through one pointer argument.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return curl().curl_easy_getinfo(handle, info, out);
}

const char* curl_easy_strerror(CURLcode code) { return curl().curl_easy_strerror(code); }

CURLM* curl_multi_init(void) { return curl().curl_multi_init(); }

CURLMcode curl_multi_cleanup(CURLM* multi) { return curl().curl_multi_cleanup(multi); }

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) { return curl().curl_multi_add_handle(multi, handle); }

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  return curl().curl_multi_remove_handle(multi, handle);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running_handles) {
  return curl().curl_multi_perform(multi, running_handles);
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret) {
  return curl().curl_multi_poll(multi, extra_fds, extra_nfds, timeout_ms, ret);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* msgs_in_queue) {
  return curl().curl_multi_info_read(multi, msgs_in_queue);
}

const char* curl_multi_strerror(CURLMcode code) { return curl().curl_multi_strerror(code); }

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
  return curl().curl_slist_append(list, data);
}

void curl_slist_free_all(struct curl_slist* list) { curl().curl_slist_free_all(list); }

CURLU* curl_url(void) { return curl().curl_url(); }

void curl_url_cleanup(CURLU* handle) { curl().curl_url_cleanup(handle); }

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  return curl().curl_url_get(handle, what, part, flags);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  return curl().curl_url_set(handle, what, part, flags);
}

}  // extern "C"
