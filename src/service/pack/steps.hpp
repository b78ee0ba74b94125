#pragma once

// The copy steps of pack staging. Each logs its line at info on `ctx` just
// before it copies; copies replace an existing destination file and keep the
// source's permission bits. Sources that must be files are regular files
// (links followed); a directory of that name counts as missing. Links in the
// project's trees are resolved wherever they lead (`copy_project_tree`).

#include <filesystem>
#include <string>
#include <string_view>

#include "service/project/project_files.hpp"
#include "service/task.hpp"
#include "service/util/error.hpp"

namespace kivo {

// How the trees of the steps below are staged. Shared: regular files are
// hard-linked where the file system allows, for a staging folder that is only
// read and then removed (an archive, the Android build). Copied: real copies,
// for a staged tree that becomes the result itself.
enum class StagedFiles { shared, copied };

// <project>/assets as a whole tree to <staging>/assets; "Assets directory not found.".
Status copy_project_assets(const std::filesystem::path& project, const std::filesystem::path& staging,
                           const TaskContext& ctx, StagedFiles files = StagedFiles::shared);
// The entries of <project>/assets that `patterns` select, in pattern order (framework mode).
Status copy_selected_assets(const std::filesystem::path& project, const std::filesystem::path& staging,
                            const std::vector<std::string>& patterns, const TaskContext& ctx,
                            StagedFiles files = StagedFiles::shared);
// <project>/index.json; "index.json not found.".
Status copy_index_json(const std::filesystem::path& project, const std::filesystem::path& staging,
                       const TaskContext& ctx);
// The script bundle <project>/dist/<entry> to <staging>/<its last name>;
// "Bundle not found: {}" or "Invalid entryFilename".
Status copy_entry_bundle(const std::filesystem::path& project, const std::filesystem::path& staging,
                         const TaskContext& ctx);
// <project>/index.html; "index.html not found in project root.".
Status copy_index_html(const std::filesystem::path& project, const std::filesystem::path& staging,
                       const TaskContext& ctx);
// <project>/ui.schema.json when it is a file; nothing otherwise.
Status copy_ui_schema_if_present(const std::filesystem::path& project, const std::filesystem::path& staging,
                                 const TaskContext& ctx);
// <project>/index-preview.html when it is a file; nothing otherwise.
Status copy_index_preview_html_if_present(const std::filesystem::path& project, const std::filesystem::path& staging,
                                          const TaskContext& ctx);
// builtins.json, then events.json; "Construct file not found: {}".
Status copy_construct_files(const std::filesystem::path& project, const std::filesystem::path& staging,
                            const TaskContext& ctx);
// The web engine tree into the staging root, then index.html; "Web engine directory not found. ...".
Status copy_web_engine_files(const std::filesystem::path& project, const std::filesystem::path& engine_dir,
                             const std::filesystem::path& staging, const TaskContext& ctx,
                             StagedFiles files = StagedFiles::shared);
// The target's engine executable; "Unsupported native target: {}" or "Engine executable not found: {}...".
Status copy_native_engine_executable(std::string_view target, const std::filesystem::path& engine_dir,
                                     const std::filesystem::path& staging, const TaskContext& ctx);

// The entry name index.json gives ("index.js" unless it names a non-empty
// "entryFilename"), without its leading "./" and ".\" pairs.
std::string pack_entry_name(const std::filesystem::path& project);

// <staging>/meta.json from `meta`, logging "Writing framework meta.json...".
Status write_framework_meta_json(const std::filesystem::path& staging, const FrameworkMeta& meta,
                                 const TaskContext& ctx);
// The text of meta.json: the keys in their order, "email" and "constructible" only when present.
std::string framework_meta_json(const FrameworkMeta& meta);

}  // namespace kivo
