#pragma once

// The zip archive of a compressed pack: the staged tree stored under its
// relative paths, written beside its final name and renamed in when complete.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "service/task.hpp"
#include "service/util/error.hpp"
#include "service/util/zip_writer.hpp"

namespace kivo {

// For a path of a staged tree, the file it was copied from, which errors name
// instead (the staged copy is gone when the error is read).
using StagedOrigin = std::function<std::filesystem::path(const std::filesystem::path& staged)>;

// What becomes of the source tree's files once the archive has read them:
// a staged tree, which goes after the archive anyway, loses each file as soon
// as it is stored, so that its removal runs beside the compression.
enum class SourceFiles { kept, removed_when_read };

// Write <`output_dir`>/<`archive_name`> from the tree at `source_dir` (blocking;
// run it on the blocking pool). Logs "Creating zip archive: {}" and "Archive
// created: {} ({})" on `ctx`; "Operation cancelled." when cancellation is
// requested between two items. A failure leaves no archive and an earlier
// archive of that name as it was. Errors about a file name it through `origin`, when given.
Status create_pack_archive_task(std::filesystem::path output_dir, std::string archive_name,
                                std::filesystem::path source_dir, TaskContext ctx, StagedOrigin origin = {},
                                SourceFiles source_files = SourceFiles::kept);

// The items of the tree at `source_dir` in walk order: depth first, a directory
// before its contents, each directory in listing order, links not descended
// into. A walk error becomes a failed item at the place it happened, and so
// does a name that, once mapped, collides with an earlier one or leaves the
// package (a "..", "." or empty component); those errors name the file through `origin`.
std::vector<ZipItem> pack_archive_items(const std::filesystem::path& source_dir, const StagedOrigin& origin = {});

// Remove the part files of game.zip and framework.zip in `dir` that no live
// writer holds (what a killed pack left); errors are ignored.
void remove_stale_archive_parts(const std::filesystem::path& dir);

// "{} B" below 1024, else "{:.1} KB" below 1048576, else "{:.1} MB" (ties to even).
std::string format_archive_size(std::uint64_t bytes);

}  // namespace kivo
