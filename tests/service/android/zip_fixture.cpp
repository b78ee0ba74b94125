/*
 * Builds a zip archive in memory in one pass over the entries: each local header and its data go
 * straight into the result, while the matching central record collects in a second string that is
 * appended at the end, before the end record. A checksum or size given in an entry replaces the
 * computed one in both headers, so the two agree even when they are false. Numbers are written low
 * byte first.
 */
#include "zip_fixture.hpp"

#include <zlib.h>

#include <stdexcept>

namespace kivo::test {
namespace {

void u16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void u32(std::string& out, std::uint32_t v) {
  u16(out, v & 0xFFFF);
  u16(out, v >> 16);
}

// Negative window bits make zlib emit bare deflate data without its own header and trailer, which
// is the form a zip entry holds. The buffer is sized from the bound up front, so a single Z_FINISH
// call has to reach the stream's end.
std::string raw_deflate(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string zip, central;
  for (const auto& e : entries) {
    const std::string data = e.deflate ? raw_deflate(e.content) : e.content;
    const auto crc = e.crc.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size()))));
    const auto size = e.size.value_or(static_cast<std::uint32_t>(e.content.size()));
    // Taken before the local header is written, because the central record must point at that
    // header's first byte.
    const auto offset = static_cast<std::uint32_t>(zip.size());
    const std::uint16_t method = e.deflate ? 8 : 0;

    u32(zip, 0x04034b50);
    u16(zip, 20);
    u16(zip, e.flags);
    u16(zip, method);
    u16(zip, 0);
    // Date field: year 0, month 1, day 1, since a zero month or day is no date.
    u16(zip, 0x21);
    u32(zip, crc);
    u32(zip, static_cast<std::uint32_t>(data.size()));
    u32(zip, size);
    u16(zip, static_cast<std::uint32_t>(e.name.size()));
    u16(zip, 0);
    zip += e.name;
    zip += data;

    u32(central, 0x02014b50);
    u16(central, 0x0314);  // made on Unix
    u16(central, 20);
    u16(central, e.flags);
    u16(central, method);
    u16(central, 0);
    u16(central, 0x21);
    u32(central, crc);
    u32(central, static_cast<std::uint32_t>(data.size()));
    u32(central, size);
    u16(central, static_cast<std::uint32_t>(e.name.size()));
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, e.external_attributes);
    u32(central, offset);
    central += e.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(zip.size());
  zip += central;
  u32(zip, 0x06054b50);
  u16(zip, 0);
  u16(zip, 0);
  u16(zip, static_cast<std::uint32_t>(entries.size()));
  u16(zip, static_cast<std::uint32_t>(entries.size()));
  u32(zip, static_cast<std::uint32_t>(central.size()));
  u32(zip, central_offset);
  u16(zip, 0);
  return zip;
}

}  // namespace kivo::test
