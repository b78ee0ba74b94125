#pragma once

// Reading tar.gz, tar.zst and zip archives into a folder without ever writing
// outside it: entries whose path or parent leaves the folder and links whose
// target leaves it are refused (or skipped, as the caller chooses), device
// files and FIFOs are skipped, and the set-user-id, set-group-id and sticky
// bits are dropped.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/util/error.hpp"

namespace kivo {

class ByteStream;

enum class ArchiveFormat : std::uint8_t { tar_gz, tar_zst, zip };

// What to do with an entry whose own path is absolute or climbs out with "..".
enum class UnsafeEntryPaths : std::uint8_t {
  refuse,  // fail the extraction
  skip,    // tar style: drop a leading "/", pass over entries with ".."
};

class ArchiveReader {
 public:
  // Open the file at `path`; the system's error when it cannot be opened.
  static Result<ArchiveReader> open(const std::filesystem::path& path, ArchiveFormat format);
  // Read a tar format from `stream` as its bytes arrive (zip needs a file). The
  // stream must outlive the reader; unpacking does not wait for its verdict.
  static Result<ArchiveReader> open_stream(ByteStream& stream, ArchiveFormat format);

  ArchiveReader(ArchiveReader&&) noexcept;
  ArchiveReader& operator=(ArchiveReader&&) noexcept;
  ~ArchiveReader();

  // Read the archive's index (for zip, its central directory) up to the first
  // entry; the library's error when it is not an archive of the format.
  Status read_index();
  // Unpack every entry below `destination`, an existing directory. Links that
  // point out of it, as written or as they resolve on disk, are always refused,
  // and nothing is ever written through a link that leads out. Every failed
  // write fails the extraction (naming the entry). `should_stop` is asked
  // before each entry; when it says yes the extraction fails with "Operation cancelled.".
  Status extract_all(const std::filesystem::path& destination,
                     UnsafeEntryPaths unsafe_paths = UnsafeEntryPaths::refuse,
                     const std::function<bool()>& should_stop = {});

  struct State;

 private:
  explicit ArchiveReader(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

// The data of the first file entry, in central-directory order, of the zip held
// in `bytes` whose stored name is exactly `name`; none when no entry has it. An
// entry that cannot be opened, or whose data fails its CRC-32, fails the read
// with the library's error.
Result<std::optional<std::string>> read_zip_entry_from_memory(std::string_view bytes, std::string_view name);

}  // namespace kivo
