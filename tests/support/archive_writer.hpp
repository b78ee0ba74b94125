#pragma once

// Archive files made by the tests themselves: tar.gz and tar.zst through
// make_tar, and zip, including entries no well-behaved archiver would write.

#include <filesystem>
#include <vector>

#include "support/archive_builder.hpp"

namespace kivo::test {

// Write `entries` in order as a gzip-compressed tar at `path`.
void write_tar_gz(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries);
// Write `entries` in order as a zstd-compressed tar at `path`.
void write_tar_zst(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries);
enum class ZipMethod { deflate, store };
// Write `entries` in order as a zip at `path`; stored entries keep their bytes
// as they are, for a test that damages one of them.
void write_zip(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries,
               ZipMethod method = ZipMethod::deflate);

}  // namespace kivo::test
