#pragma once

// Reading tar.gz, tar.zst and zip archives into a folder without ever writing
// outside it: entries whose path or parent leaves the folder and links whose
// target leaves it are refused (or skipped, as the caller chooses), device
// files and FIFOs are skipped, and the set-user-id, set-group-id and sticky
// bits are dropped.

#include <filesystem>
#include <functional>
#include <cstdint>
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
  // Read the archive held in `bytes`, which must outlive the reader.
  static Result<ArchiveReader> open_memory(std::string_view bytes, ArchiveFormat format);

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

  // One entry as the archive stores it, for a caller that lays the entries out
  // by rules of its own instead of extract_all's.
  struct Entry {
    enum class Type : std::uint8_t { file, directory, symlink, other };
    std::string raw_name;  // the stored bytes
    std::string name;      // as text: for zip, `zip_entry_name_text` of the stored bytes
    Type type = Type::other;
    std::string link_target;            // a link's target as stored
    std::optional<std::uint64_t> size;  // the declared size of its data
    bool encrypted = false;
  };
  // The next entry, the first one first (read_index is done on the way); none
  // at the end. A damaged header fails with the library's error.
  Result<std::optional<Entry>> next_entry();
  // The next piece of the data of the entry next_entry gave, in order; empty at
  // its end. A data that fails its check fails the read, with the entry's name:
  // "Invalid Zip archive: " followed by "CRC-32 mismatch in {}", "entry {} is
  // larger than its declared size", "entry {} is smaller than its declared size"
  // or "entry {} is encrypted"; any other failure is the library's error.
  Result<std::string_view> read_data();

  struct State;

 private:
  explicit ArchiveReader(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

// The zip entry name `raw` as text: itself when it is valid UTF-8, else decoded
// as code page 437 (what zip writers used before names were UTF-8).
std::string zip_entry_name_text(std::string_view raw);

// The data of the first file entry, in central-directory order, of the zip held
// in `bytes` whose stored name is exactly `name`; none when no entry has it. An
// entry that cannot be opened, or whose data fails its CRC-32, fails the read
// with the library's error.
Result<std::optional<std::string>> read_zip_entry_from_memory(std::string_view bytes, std::string_view name);

}  // namespace kivo
