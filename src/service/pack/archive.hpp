#pragma once

// The zip archive of a compressed pack: the staged tree stored under its
// relative paths, written beside its final name and renamed in when complete.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "service/task.hpp"
#include "service/util/error.hpp"
#include "service/util/zip_writer.hpp"

namespace kivo {

// Write <`output_dir`>/<`archive_name`> from the tree at `source_dir` (blocking;
// run it on the blocking pool). Logs "Creating zip archive: {}" and "Archive
// created: {} ({})" on `ctx`; "Operation cancelled." when cancellation is
// requested between two items. A failure leaves no archive and an earlier
// archive of that name as it was.
Status create_pack_archive_task(std::filesystem::path output_dir, std::string archive_name,
                                std::filesystem::path source_dir, TaskContext ctx);

// The items of the tree at `source_dir` in walk order: depth first, a directory
// before its contents, each directory in listing order, links not descended
// into. A walk error becomes a failed item at the place it happened, and so
// does a name that, once mapped, collides with an earlier one or leaves the
// package (a "..", "." or empty component).
std::vector<ZipItem> pack_archive_items(const std::filesystem::path& source_dir);

// Remove the part files of game.zip and framework.zip in `dir` that no live
// writer holds (what a killed pack left); errors are ignored.
void remove_stale_archive_parts(const std::filesystem::path& dir);

// "{} B" below 1024, else "{:.1} KB" below 1048576, else "{:.1} MB" (ties to even).
std::string format_archive_size(std::uint64_t bytes);

}  // namespace kivo
