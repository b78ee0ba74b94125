#pragma once

// Finding a Node.js (the managed installs under ~/.kivo/node first, then the
// `node` of PATH) and installing a managed one from the Node.js distribution.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "service/platform.hpp"
#include "service/task.hpp"
#include "service/util/error.hpp"

namespace kivo {

namespace process {
struct Command;
}

enum class NodeSource : std::uint8_t { system = 0, managed = 1 };

// One Node.js that answered the version probe.
struct NodeInfo {
  std::filesystem::path path;  // a managed bin/node, or the bare "node"
  std::string version;         // the probe's output, trimmed ("v22.11.0")
  std::uint32_t major = 0;
  NodeSource source = NodeSource::system;
};

// The Node.js distribution site.
inline constexpr std::string_view k_node_dist_base_url = "https://nodejs.org";

inline constexpr std::string_view k_node_archive_kind = "tar.gz";

// "node-{version}-{platform}.tar.gz" for the host.
std::string node_archive_name(std::string_view version);
// "node-{version}-{platform}", the archive's top folder.
std::string node_archive_top_folder(std::string_view version);

// ~/.kivo/node; "Cannot determine user home directory" without a home.
Result<std::filesystem::path> managed_node_root_dir();

// Run `path` with "-v"; its NodeInfo, or nothing when it does not answer
// with status 0 and a version whose major number parses. Blocking.
std::optional<NodeInfo> probe_node_binary(const std::filesystem::path& path, NodeSource source);

// Advance `it` to the next entry of the managed root whose bin/node is a
// regular file and return that bin/node; nothing at the end. Unreadable
// entries are skipped.
std::optional<std::filesystem::path> next_managed_node_binary(std::filesystem::directory_iterator& it);

// The Node.js to use: managed installs in descending path order, then "node"
// through PATH. Blocking.
std::optional<NodeInfo> find_node();
// The managed bin/node files in the order find_node tries them, unprobed.
std::vector<std::filesystem::path> managed_node_candidates();
// find_node on the blocking pool; fails with the not-found message.
boost::asio::awaitable<Result<NodeInfo>> locate_node_blocking();
// The message when no Node.js was found.
inline constexpr std::string_view k_node_not_found =
    "Node.js was not found in PATH or ~/.kivo/node/. Please install Node.js.";

// PATH led by `dir`, or nothing when `dir` contains ":".
std::optional<std::string> path_env_with_prepended_dir(const std::filesystem::path& dir);
// Put the first managed candidate's bin directory at the front of the
// command's PATH; nothing changes without one. Blocking.
void set_managed_node_path_env(process::Command& command);

// Install the first LTS release of the index below `base_url` into the managed
// root, reporting as its own task on `ctx`; the installed version text.
boost::asio::awaitable<Result<std::string>> install_managed_node_lts(
    TaskContext ctx, std::string base_url = std::string(k_node_dist_base_url));

// Unpack the tar.gz `archive` and put the content of its `top_folder` at
// `install_dir`, replacing what was there only once the new tree is complete.
Status extract_node_archive_blocking(const std::filesystem::path& archive, const std::string& top_folder,
                                     const std::filesystem::path& install_dir);

}  // namespace kivo
