/*
 * Builds small archives on disk and registers them as routes of a loopback server, so that code
 * under test can download an engine, a project template and a Node.js from it. The constructor
 * publishes the engine archives first, then a manifest quoting their URLs, hashes and sizes, and
 * last the template, whose kivo.json points back at that manifest. Node.js routes appear only
 * after publish_node(). The server is held by reference, so it must outlive this object's use, and
 * the engine and Node.js archives must stay in place because they are read again for each request.
 */
#include "framework_release.hpp"

#include <fstream>
#include <iterator>

#include "service/node/node.hpp"
#include "service/platform.hpp"
#include "support/fake_tools.hpp"

namespace kivo::test {

namespace fs = std::filesystem;

FrameworkRelease::FrameworkRelease(LoopbackHttpServer& server, fs::path files)
    : m_server(server), m_files(std::move(files)) {
  fs::create_directories(m_files);
  std::string host(k_host_platform);
  auto host_archive = m_files / "engine-host.tar.zst";
  write_tar_zst(host_archive, {ArchiveEntry::file("kivo", "#!/bin/sh\necho engine\n", 0755)});
  auto web_archive = m_files / "engine-web.tar.zst";
  write_tar_zst(web_archive, {ArchiveEntry::file("index.html", "<html></html>\n"),
                              ArchiveEntry::file("kivo.wasm", "wasm")});
  m_server.serve_file("/engine/host.tar.zst", host_archive);
  m_server.serve_file("/engine/web.tar.zst", web_archive);
  // Hash and size come from the finished archive, so this may run only after the archive is
  // written; changing the file later would make the manifest disagree with the download.
  auto asset = [&](const fs::path& file, const char* path) {
    return std::string(R"({"url": ")") + m_server.url(path) + R"(", "sha256": ")" + sha256_file_hex(file) +
           R"(", "size": )" + std::to_string(fs::file_size(file)) + "}";
  };
  // The engine version is used twice, as the value of "latest" and as the key under "versions", so
  // that following "latest" from the stable channel finds an entry.
  std::string manifest = R"({"schema_version": 2, "channels": {"stable": {"latest": ")" + m_engine_version +
                         R"(", "versions": {")" + m_engine_version +
                         R"(": {"published_at": "2025-01-02T03:04:05Z", "assets": {")" + host +
                         R"(": )" + asset(host_archive, "/engine/host.tar.zst") + R"(, "web-universal": )" +
                         asset(web_archive, "/engine/web.tar.zst") + "}}}}}}";
  m_server.serve_bytes("/releases/versions.json", manifest);
  publish_template(template_entries());
}

// The path must stay equal to the route in publish_template_bytes(), or the download gets a 404.
std::string FrameworkRelease::template_url() const {
  return m_server.url("/kivo-engine/framework/archive/refs/heads/main.zip");
}
std::string FrameworkRelease::manifest_url() const { return m_server.url("/releases/versions.json"); }
// The bare server root: the routes of publish_node() start with "/dist", which the client has to
// add.
std::string FrameworkRelease::node_dist_base_url() const { return m_server.base_url(); }

std::vector<ArchiveEntry> FrameworkRelease::template_entries(const std::string& channel) const {
  return {
      ArchiveEntry::directory("framework-main/"),
      ArchiveEntry::file("framework-main/package.json", std::string(k_template_package_json)),
      ArchiveEntry::file("framework-main/index.json", std::string(k_template_index_json)),
      ArchiveEntry::file("framework-main/kivo.json", R"({"engine": {"cdnUrl": ")" + manifest_url() +
                                                         R"(", "channel": ")" + channel + R"("}})"),
      ArchiveEntry::file("framework-main/yarn.lock", "# yarn lockfile v1\n"),
      ArchiveEntry::file("framework-main/.gitignore", "node_modules\n"),
      ArchiveEntry::file("framework-main/src/main.ts", "export {};\n"),
      ArchiveEntry::file("framework-main/scripts/build.sh", "#!/bin/sh\n", 0755),
  };
}

// The zip is read back into memory and served from there, so a later call can overwrite
// template.zip; the new route then replaces the old one.
void FrameworkRelease::publish_template(const std::vector<ArchiveEntry>& entries) {
  auto zip = m_files / "template.zip";
  write_zip(zip, entries);
  std::string bytes;
  {
    std::ifstream in(zip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  publish_template_bytes(std::move(bytes));
}

void FrameworkRelease::publish_template_bytes(std::string bytes) {
  m_server.serve_bytes("/kivo-engine/framework/archive/refs/heads/main.zip", std::move(bytes));
}

void FrameworkRelease::publish_node(const std::vector<std::pair<std::string, std::string>>& extra_tools) {
  const std::string version = "v22.11.0";
  std::string top = node_archive_top_folder(version);
  std::vector<ArchiveEntry> entries{ArchiveEntry::file(top + "/bin/node", "#!/bin/sh\necho " + version + "\n", 0755)};
  for (const auto& [name, body] : extra_tools)
    entries.push_back(ArchiveEntry::file(top + "/bin/" + name, "#!/bin/sh\n" + body + "\n", 0755));
  auto archive = m_files / node_archive_name(version);
  write_tar_gz(archive, entries);
  m_server.serve_bytes("/dist/index.json", R"([{"version":"v22.11.0","lts":"Jod"}])");
  // One checksum line in the sha256sum layout: hash, two spaces, archive name. The name must equal
  // the last part of the route below for a client to find its line.
  m_server.serve_bytes("/dist/" + version + "/SHASUMS256.txt",
                       sha256_file_hex(archive) + "  " + node_archive_name(version) + "\n");
  m_server.serve_file("/dist/" + version + "/" + node_archive_name(version), archive);
}

}  // namespace kivo::test
