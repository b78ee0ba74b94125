#include "service/android/template_zip.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/util/text.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_chunk = 8192;

constexpr std::array<char16_t, 128> k_cp437_high = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

Error zip_error(std::string detail) { return Error("Invalid Zip archive: " + std::move(detail)); }

// Little-endian fields at fixed offsets of a buffer whose bounds the caller checked.
struct Bytes {
  std::string_view data;
  std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(byte(at) | (byte(at + 1) << 8)); }
  std::uint32_t u32(std::size_t at) const { return u16(at) | (static_cast<std::uint32_t>(u16(at + 2)) << 16); }
  std::uint64_t u64(std::size_t at) const { return u32(at) | (static_cast<std::uint64_t>(u32(at + 4)) << 32); }
  bool fits(std::uint64_t at, std::uint64_t size) const { return at <= data.size() && size <= data.size() - at; }

 private:
  unsigned byte(std::size_t at) const { return static_cast<unsigned char>(data[at]); }
};

constexpr std::uint32_t k_local_sig = 0x04034b50;
constexpr std::uint32_t k_central_sig = 0x02014b50;
constexpr std::uint32_t k_end_sig = 0x06054b50;
constexpr std::uint32_t k_zip64_end_sig = 0x06064b50;
constexpr std::uint32_t k_zip64_locator_sig = 0x07064b50;

struct Directory {
  std::uint64_t count = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

Result<Directory> find_directory(Bytes zip) {
  const auto n = zip.data.size();
  if (n < 22) return fail(zip_error("could not find central directory end"));
  std::optional<std::size_t> end;
  // The end record sits within the last 64 KiB plus its own size (its comment may fill the rest).
  const std::size_t lowest = n > 22 + 0xFFFF ? n - 22 - 0xFFFF : 0;
  for (std::size_t at = n - 22 + 1; at-- > lowest;) {
    if (zip.u32(at) == k_end_sig && at + 22 + zip.u16(at + 20) == n) {
      end = at;
      break;
    }
  }
  if (!end) return fail(zip_error("could not find central directory end"));
  Directory dir{zip.u16(*end + 10), zip.u32(*end + 16), zip.u32(*end + 12)};
  if (zip.u16(*end + 4) != 0 || zip.u16(*end + 6) != 0) {
    if (zip.u16(*end + 4) != 0xFFFF) return fail(zip_error("multi-disk archives are not supported"));
  }
  const bool needs_zip64 = dir.count == 0xFFFF || dir.offset == 0xFFFFFFFF || dir.size == 0xFFFFFFFF;
  if (*end >= 20 && zip.u32(*end - 20) == k_zip64_locator_sig) {
    const std::uint64_t record = zip.u64(*end - 20 + 8);
    if (!zip.fits(record, 56) || zip.u32(record) != k_zip64_end_sig) {
      return fail(zip_error("invalid zip64 end of central directory"));
    }
    dir = {zip.u64(record + 32), zip.u64(record + 48), zip.u64(record + 40)};
  } else if (needs_zip64) {
    return fail(zip_error("missing zip64 end of central directory"));
  }
  if (!zip.fits(dir.offset, dir.size)) return fail(zip_error("central directory outside the archive"));
  return dir;
}

struct Entry {
  std::string raw_name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
};

// Read one central-directory record at `at`; `at` moves past it.
Result<Entry> read_central(Bytes zip, std::uint64_t& at, std::uint64_t limit) {
  if (at + 46 > limit || zip.u32(at) != k_central_sig) return fail(zip_error("invalid central directory header"));
  Entry e;
  e.flags = zip.u16(at + 8);
  e.method = zip.u16(at + 10);
  e.crc = zip.u32(at + 16);
  e.compressed = zip.u32(at + 20);
  e.size = zip.u32(at + 24);
  const std::uint64_t name_len = zip.u16(at + 28), extra_len = zip.u16(at + 30), comment_len = zip.u16(at + 32);
  e.local_offset = zip.u32(at + 42);
  const std::uint64_t total = 46 + name_len + extra_len + comment_len;
  if (at + total > limit) return fail(zip_error("invalid central directory header"));
  e.raw_name = std::string(zip.data.substr(at + 46, name_len));
  // The zip64 extra field holds, in order, only those values whose 32-bit field is saturated.
  std::uint64_t extra = at + 46 + name_len;
  const std::uint64_t extra_end = extra + extra_len;
  while (extra + 4 <= extra_end) {
    const std::uint16_t id = zip.u16(extra), len = zip.u16(extra + 2);
    if (extra + 4 + len > extra_end) break;
    if (id == 0x0001) {
      std::uint64_t field = extra + 4;
      const std::uint64_t field_end = field + len;
      auto take = [&](std::uint64_t& value) {
        if (value == 0xFFFFFFFF && field + 8 <= field_end) {
          value = zip.u64(field);
          field += 8;
        }
      };
      take(e.size);
      take(e.compressed);
      take(e.local_offset);
    }
    extra += 4 + len;
  }
  at += total;
  return e;
}

// A relative path from `name` (slashes only), or nullopt when it is absolute or climbs with "..".
std::optional<fs::path> safe_relative(std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::nullopt;
  fs::path out;
  while (!name.empty()) {
    auto slash = name.find('/');
    auto part = name.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return out;
}

class OutputFile {
 public:
  explicit OutputFile(int fd) : m_fd(fd) {}
  ~OutputFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  Status write(const char* data, std::size_t n) {
    while (n > 0) {
      auto written = ::write(m_fd, data, n);
      if (written < 0) {
        if (errno == EINTR) continue;
        return fail(Error::from_errno());
      }
      data += written;
      n -= static_cast<std::size_t>(written);
    }
    return {};
  }
  Status close() {
    int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) return fail(Error::from_errno());
    return {};
  }

 private:
  int m_fd;
};

// Stream the entry's content into `out` in pieces of at most 8192 bytes, checking size and CRC-32.
Status copy_content(std::string_view data, const Entry& e, const std::string& name, OutputFile& out) {
  uLong crc = crc32(0L, Z_NULL, 0);
  std::uint64_t produced = 0;
  auto emit = [&](const char* bytes, std::size_t n) -> Status {
    produced += n;
    if (produced > e.size) return fail(zip_error("entry " + name + " is larger than its declared size"));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(n));
    return out.write(bytes, n);
  };
  if (e.method == 0) {
    for (std::size_t at = 0; at < data.size(); at += k_chunk) {
      auto piece = data.substr(at, k_chunk);
      if (auto st = emit(piece.data(), piece.size()); !st) return st;
    }
  } else {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail(zip_error("cannot start inflating " + name));
    std::array<char, k_chunk> buf;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    Status st;
    while (rc != Z_STREAM_END) {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) {
        st = fail(zip_error("corrupt deflate stream in " + name));
        break;
      }
      const std::size_t got = buf.size() - z.avail_out;
      if (got > 0) {
        st = emit(buf.data(), got);
        if (!st) break;
      } else if (rc == Z_OK && z.avail_in == 0) {
        st = fail(zip_error("truncated deflate stream in " + name));
        break;
      }
    }
    inflateEnd(&z);
    if (!st) return st;
  }
  if (produced != e.size) return fail(zip_error("entry " + name + " is smaller than its declared size"));
  if (crc != e.crc) return fail(zip_error("CRC-32 mismatch in " + name));
  return {};
}

Status extract_file(Bytes zip, const Entry& e, const std::string& name, const fs::path& target) {
  if (e.flags & 0x0001) return fail(zip_error("entry " + name + " is encrypted"));
  if (e.method != 0 && e.method != 8) {
    return fail(zip_error("entry " + name + " uses unsupported compression method " + std::to_string(e.method)));
  }
  if (!zip.fits(e.local_offset, 30) || zip.u32(e.local_offset) != k_local_sig) {
    return fail(zip_error("invalid local file header of " + name));
  }
  const std::uint64_t data_at = e.local_offset + 30 + zip.u16(e.local_offset + 26) + zip.u16(e.local_offset + 28);
  if (!zip.fits(data_at, e.compressed)) return fail(zip_error("entry " + name + " runs past the end of the archive"));

  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(ec);
  // Plain file, default permissions; a link left at the target is never followed.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::from_errno());
  OutputFile out(fd);
  if (auto st = copy_content(zip.data.substr(data_at, e.compressed), e, name, out); !st) return st;
  return out.close();
}

}  // namespace

std::string decode_zip_entry_name(std::string_view raw) {
  if (is_valid_utf8(raw)) return std::string(raw);
  std::string out;
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{k_cp437_high[b - 0x80]});
  }
  return out;
}

Status extract_android_template_zip(std::string_view bytes, const fs::path& destination) {
  Bytes zip{bytes};
  auto dir = find_directory(zip);
  if (!dir) return fail(std::move(dir.error()));
  std::uint64_t at = dir->offset;
  const std::uint64_t limit = dir->offset + dir->size;
  for (std::uint64_t i = 0; i < dir->count; ++i) {
    auto entry = read_central(zip, at, limit);
    if (!entry) return fail(std::move(entry.error()));
    const std::string name = decode_zip_entry_name(entry->raw_name);
    std::string slashed = name;
    for (char& c : slashed) {
      if (c == '\\') c = '/';
    }
    auto relative = safe_relative(slashed);
    if (!relative) return fail("Unsafe Android template archive entry: " + name);
    const fs::path target = destination / *relative;
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
      std::error_code ec;
      fs::create_directories(target, ec);
      if (ec) return fail(ec);
      continue;
    }
    if (auto st = extract_file(zip, *entry, name, target); !st) return st;
  }
  return {};
}

}  // namespace kivo
