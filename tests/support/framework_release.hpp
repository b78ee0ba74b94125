#pragma once

// What a project creation downloads, published on the loopback server: the
// framework template zip, the engine release manifest with its archives for
// the host and the browser build, and optionally a Node.js distribution.

#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_writer.hpp"
#include "support/http_server.hpp"

namespace kivo::test {

inline constexpr std::string_view k_template_package_json = R"({
  "name": "kivo-framework",
  "version": "0.3.0",
  "private": true,
  "packageManager": "yarn@4.5.0",
  "scripts": {"dev": "vite", "build": "vite build"},
  "dependencies": {}
})";

inline constexpr std::string_view k_template_index_json =
    R"({"appName": "Kivo", "entry": "main.ks", "stageSize": "1280x720", "scale": 1.5})";

class FrameworkRelease {
 public:
  // Publish everything on `server`, building the files in `files`.
  FrameworkRelease(LoopbackHttpServer& server, std::filesystem::path files);

  std::string template_url() const;
  std::string manifest_url() const;
  std::string node_dist_base_url() const;
  const std::string& engine_version() const { return m_engine_version; }

  // The default template's entries (top folder "framework-main"), whose
  // kivo.json names `channel` and this server's manifest.
  std::vector<ArchiveEntry> template_entries(const std::string& channel = "stable") const;
  // Serve `entries` as the template zip.
  void publish_template(const std::vector<ArchiveEntry>& entries);
  // Serve raw bytes as the template.
  void publish_template_bytes(std::string bytes);
  // Serve a Node.js v22.11.0 for the host whose bin also holds `extra_tools`
  // (name and script body, for example a yarn).
  void publish_node(const std::vector<std::pair<std::string, std::string>>& extra_tools);

 private:
  LoopbackHttpServer& m_server;
  std::filesystem::path m_files;
  std::string m_engine_version = "1.2.0";
};

}  // namespace kivo::test
