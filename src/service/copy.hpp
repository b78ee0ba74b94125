#pragma once

#include <filesystem>
#include <functional>

#include "service/util/error.hpp"

namespace kivo {

// Copy the tree at `source` onto `destination` (blocking). Links inside the
// source are followed and copied as real files and folders; a link leading out
// of the source tree is recreated as a link, and a link cycle fails the copy.
// Gives the first file-system error unchanged; what was copied stays.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

struct ProjectCopyOptions {
  // Give regular files a hard link to their source instead of a copy where the
  // file system allows it. Only for trees that nothing writes into and that are
  // removed afterwards (the pack's staging folder): a link shares the data.
  bool hard_links = false;
  // Polled between files and between the pieces of a large one; true stops the
  // copy with "Operation cancelled.".
  std::function<bool()> cancelled;
  // Threads that link or copy files; 0: a few, by the number of cores.
  unsigned threads = 0;
};

// Copy a tree of the author's project at `source` onto `destination`, merging
// into what is there (blocking). Every link is resolved wherever it leads and
// what it names is copied as a regular file or folder; a link loop, a dangling
// link and anything that is neither a regular file nor a folder (a FIFO, socket
// or device, linked or not) fail the copy with an error naming its path. Files
// keep their permission bits and holes; a file at the destination is replaced,
// never written through. What was copied before a failure stays.
Status copy_project_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                         const ProjectCopyOptions& options = {});

// Copy the file at `from` (a link is followed; it must name a regular file) to
// `to`, replacing what is there (a link at `to` is replaced, not followed), with
// the source's permission bits and holes (blocking). Errors name the file and
// give the system's cause.
Status copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to,
                      const std::function<bool()>& cancelled = {});

// Remove the tree at `path` (blocking), files in parallel; links are removed,
// never followed. A missing path is no error; the first failure is returned
// after everything removable has gone.
Status remove_tree(const std::filesystem::path& path);

}  // namespace kivo
