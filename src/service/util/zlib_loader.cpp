// The zlib functions the service calls (the zip writer's deflate and CRC), defined here
// with zlib's own prototypes and forwarded to libz, which is opened on the first call.
// The executable does not link libz, so a start that packs nothing (and `--help`,
// `--version`) does not load and relocate it. Code that links libz itself (the test
// fixtures, through libarchive) still works: the functions are looked up in libz's own handle.

#include <zlib.h>

#include <mutex>

#include "service/util/shared_library.hpp"

namespace {

#if defined(__APPLE__)
constexpr const char* k_libz = "libz.1.dylib";
#else
constexpr const char* k_libz = "libz.so.1";
#endif

#define KIVO_ZLIB_FUNCTIONS(X) \
  X(deflateInit2_)             \
  X(deflate)                   \
  X(deflateEnd)                \
  X(deflateReset)              \
  X(crc32)

struct Zlib {
#define KIVO_MEMBER(name) decltype(&::name) name;
  KIVO_ZLIB_FUNCTIONS(KIVO_MEMBER)
#undef KIVO_MEMBER
};

const Zlib& zlib() {
  static std::once_flag once;
  static Zlib api;
  std::call_once(once, [] {
    void* handle = kivo::open_library(k_libz);
#define KIVO_RESOLVE(name) \
  api.name = reinterpret_cast<decltype(&::name)>(kivo::library_symbol(handle, k_libz, #name));
    KIVO_ZLIB_FUNCTIONS(KIVO_RESOLVE)
#undef KIVO_RESOLVE
  });
  return api;
}

}  // namespace

extern "C" {

int deflateInit2_(z_streamp strm, int level, int method, int window_bits, int mem_level, int strategy,
                  const char* version, int stream_size) {
  return zlib().deflateInit2_(strm, level, method, window_bits, mem_level, strategy, version, stream_size);
}

int deflate(z_streamp strm, int flush) { return zlib().deflate(strm, flush); }

int deflateEnd(z_streamp strm) { return zlib().deflateEnd(strm); }

int deflateReset(z_streamp strm) { return zlib().deflateReset(strm); }

uLong crc32(uLong crc, const Bytef* buf, uInt len) { return zlib().crc32(crc, buf, len); }

}  // extern "C"
