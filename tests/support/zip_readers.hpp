#pragma once

// The independent zip readers the tests check our archives with: Info-ZIP's
// unzip and zipinfo, Python's zipfile and libarchive's bsdtar.

#include <filesystem>
#include <string>

namespace kivo::test {

// Empty when unzip -t, Python's zipfile (testzip) and bsdtar -t all accept the
// archive at `path`; otherwise what each one that refused it said.
std::string zip_reader_complaints(const std::filesystem::path& path);

// One line per entry, in archive order, as Python's zipfile reads them:
// "{name} {mode, octal} {method} {date and time} {size}".
std::string zip_listing(const std::filesystem::path& path);

// Extract the archive at `path` into `destination` with bsdtar; its error output on failure.
std::string bsdtar_extract(const std::filesystem::path& path, const std::filesystem::path& destination);

// zipinfo's long listing of the archive.
std::string zipinfo_listing(const std::filesystem::path& path);

}  // namespace kivo::test
