#pragma once

// Zip archives built byte by byte for the template tests, so that names, flags,
// sizes and checksums can be exactly what a hostile or odd archiver writes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo::test {

struct ZipEntry {
  std::string name;     // stored bytes, unchanged
  std::string content;  // files only
  bool deflate = true;  // else stored
  std::uint16_t flags = 0;
  std::uint32_t external_attributes = 0;  // the Unix mode sits in the upper 16 bits
  std::optional<std::uint32_t> crc;       // replaces the real CRC-32
  std::optional<std::uint32_t> size;      // replaces the real uncompressed size

  static ZipEntry file(std::string name, std::string content) { return {std::move(name), std::move(content)}; }
  static ZipEntry dir(std::string name) { return {std::move(name), {}, false}; }
};

// The bytes of a zip holding `entries`, central directory in the same order.
std::string make_zip(const std::vector<ZipEntry>& entries);

}  // namespace kivo::test
