// The libarchive functions the service calls, defined here with libarchive's own prototypes
// and forwarded to libarchive, which is opened on the first call. The executable does not
// link libarchive, so its dependency tree (libxml2, ICU, nettle, the compressors...) is not
// loaded at every start. Code that links libarchive itself (the test archive builders) still
// works: the functions are looked up in libarchive's own handle, never back in here.

#include <archive.h>
#include <archive_entry.h>

#include <mutex>

#include "service/util/shared_library.hpp"

namespace {

#if defined(__APPLE__)
constexpr const char* k_libarchive = "libarchive.13.dylib";
#else
constexpr const char* k_libarchive = "libarchive.so.13";
#endif

#define KIVO_ARCHIVE_FUNCTIONS(X)             \
  X(archive_error_string)                     \
  X(archive_filter_code)                      \
  X(archive_read_new)                         \
  X(archive_read_free)                        \
  X(archive_read_support_filter_gzip)         \
  X(archive_read_support_filter_zstd)         \
  X(archive_read_support_format_tar)          \
  X(archive_read_support_format_zip_seekable) \
  X(archive_read_open_fd)                     \
  X(archive_read_open)                        \
  X(archive_read_open_memory)                 \
  X(archive_read_data)                        \
  X(archive_read_next_header)                 \
  X(archive_read_data_block)                  \
  X(archive_write_disk_new)                   \
  X(archive_write_disk_set_options)           \
  X(archive_write_header)                     \
  X(archive_write_data_block)                 \
  X(archive_write_finish_entry)               \
  X(archive_write_close)                      \
  X(archive_write_free)                       \
  X(archive_entry_pathname)                   \
  X(archive_entry_pathname_utf8)              \
  X(archive_entry_copy_pathname)              \
  X(archive_entry_hardlink)                   \
  X(archive_entry_copy_hardlink)              \
  X(archive_entry_symlink)                    \
  X(archive_entry_filetype)                   \
  X(archive_entry_perm)                       \
  X(archive_entry_set_perm)                   \
  X(archive_entry_size)                       \
  X(archive_entry_size_is_set)                \
  X(archive_entry_mtime)                      \
  X(archive_entry_mtime_nsec)                 \
  X(archive_entry_mtime_is_set)               \
  X(archive_entry_is_data_encrypted)

struct Archive {
#define KIVO_MEMBER(name) decltype(&::name) name;
  KIVO_ARCHIVE_FUNCTIONS(KIVO_MEMBER)
#undef KIVO_MEMBER
};

const Archive& lib() {
  static std::once_flag once;
  static Archive api;
  std::call_once(once, [] {
    void* handle = kivo::open_library(k_libarchive);
#define KIVO_RESOLVE(name) \
  api.name = reinterpret_cast<decltype(&::name)>(kivo::library_symbol(handle, k_libarchive, #name));
    KIVO_ARCHIVE_FUNCTIONS(KIVO_RESOLVE)
#undef KIVO_RESOLVE
  });
  return api;
}

}  // namespace

extern "C" {

const char* archive_error_string(struct archive* a) { return lib().archive_error_string(a); }

int archive_filter_code(struct archive* a, int n) { return lib().archive_filter_code(a, n); }

struct archive* archive_read_new(void) {
  return lib().archive_read_new();
}

int archive_read_free(struct archive* a) { return lib().archive_read_free(a); }

int archive_read_support_filter_gzip(struct archive* a) { return lib().archive_read_support_filter_gzip(a); }

int archive_read_support_filter_zstd(struct archive* a) { return lib().archive_read_support_filter_zstd(a); }

int archive_read_support_format_tar(struct archive* a) { return lib().archive_read_support_format_tar(a); }

int archive_read_support_format_zip_seekable(struct archive* a) {
  return lib().archive_read_support_format_zip_seekable(a);
}

int archive_read_open_fd(struct archive* a, int fd, size_t block_size) {
  return lib().archive_read_open_fd(a, fd, block_size);
}

int archive_read_open(struct archive* a, void* client_data, archive_open_callback* open_cb,
                      archive_read_callback* read_cb, archive_close_callback* close_cb) {
  return lib().archive_read_open(a, client_data, open_cb, read_cb, close_cb);
}

int archive_read_open_memory(struct archive* a, const void* buff, size_t size) {
  return lib().archive_read_open_memory(a, buff, size);
}

la_ssize_t archive_read_data(struct archive* a, void* buff, size_t size) { return lib().archive_read_data(a, buff, size); }

int archive_read_next_header(struct archive* a, struct archive_entry** entry) {
  return lib().archive_read_next_header(a, entry);
}

int archive_read_data_block(struct archive* a, const void** buff, size_t* size, la_int64_t* offset) {
  return lib().archive_read_data_block(a, buff, size, offset);
}

struct archive* archive_write_disk_new(void) {
  return lib().archive_write_disk_new();
}

int archive_write_disk_set_options(struct archive* a, int flags) {
  return lib().archive_write_disk_set_options(a, flags);
}

int archive_write_header(struct archive* a, struct archive_entry* entry) {
  return lib().archive_write_header(a, entry);
}

la_ssize_t archive_write_data_block(struct archive* a, const void* buff, size_t size, la_int64_t offset) {
  return lib().archive_write_data_block(a, buff, size, offset);
}

int archive_write_finish_entry(struct archive* a) { return lib().archive_write_finish_entry(a); }

int archive_write_close(struct archive* a) { return lib().archive_write_close(a); }

int archive_write_free(struct archive* a) { return lib().archive_write_free(a); }

const char* archive_entry_pathname(struct archive_entry* e) { return lib().archive_entry_pathname(e); }

const char* archive_entry_pathname_utf8(struct archive_entry* e) { return lib().archive_entry_pathname_utf8(e); }

void archive_entry_copy_pathname(struct archive_entry* e, const char* path) {
  lib().archive_entry_copy_pathname(e, path);
}

const char* archive_entry_hardlink(struct archive_entry* e) { return lib().archive_entry_hardlink(e); }

void archive_entry_copy_hardlink(struct archive_entry* e, const char* target) {
  lib().archive_entry_copy_hardlink(e, target);
}

const char* archive_entry_symlink(struct archive_entry* e) { return lib().archive_entry_symlink(e); }
int archive_entry_is_data_encrypted(struct archive_entry* e) { return lib().archive_entry_is_data_encrypted(e); }

__LA_MODE_T archive_entry_filetype(struct archive_entry* e) { return lib().archive_entry_filetype(e); }

__LA_MODE_T archive_entry_perm(struct archive_entry* e) { return lib().archive_entry_perm(e); }

void archive_entry_set_perm(struct archive_entry* e, __LA_MODE_T perm) { lib().archive_entry_set_perm(e, perm); }

la_int64_t archive_entry_size(struct archive_entry* e) { return lib().archive_entry_size(e); }

int archive_entry_size_is_set(struct archive_entry* e) { return lib().archive_entry_size_is_set(e); }

time_t archive_entry_mtime(struct archive_entry* e) { return lib().archive_entry_mtime(e); }

long archive_entry_mtime_nsec(struct archive_entry* e) { return lib().archive_entry_mtime_nsec(e); }

int archive_entry_mtime_is_set(struct archive_entry* e) { return lib().archive_entry_mtime_is_set(e); }

}  // extern "C"
