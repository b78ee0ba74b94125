/*
 * Writes a complete small project tree into a folder for tests that pack it, with engine metadata
 * and engine files that agree with each other. All plain files go through one helper that creates
 * parent folders and throws on failure, so a broken setup stops the test early. The build tool
 * decides only the package.json; the matching fake yarn script and the framework files are added
 * by separate calls.
 */
#include "pack_project.hpp"

#include <fstream>
#include <stdexcept>

#include "fake_tools.hpp"
#include "service/engine/store.hpp"

namespace kivo::test {

namespace fs = std::filesystem;

namespace {

// Replaces an existing file, so a test can fill the same folder again. Binary mode keeps the bytes
// exactly as given.
void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void write_pack_project(const fs::path& root, BuildTool tool) {
  put(root / "index.json", R"({"windowTitle": "Demo", "entryFilename": "./js/main.js"})" "\n");
  put(root / "index.html", "<html>project page</html>\n");
  // The npm build below overwrites this bundle with "built by npm", so its content tells whether
  // the build ran.
  put(root / "dist/js/main.js", "console.log('game');\n");
  put(root / "assets/bg/sky.png", "sky");
  put(root / "assets/sprites/a.png", "a");
  put(root / "assets/sprites/sub/b.png", "b");
  // The hidden file, the text file and the sub-folder sit beside a.png so that a wrong asset
  // selection shows up in the result.
  put(root / "assets/sprites/.a.png", "hidden a");
  put(root / "assets/sprites/readme.txt", "not an image");
  put(root / "assets/.keep", "");
  if (tool == BuildTool::fake_yarn) {
    put(root / "package.json", R"({"name": "demo", "packageManager": "yarn@1.22.22"})" "\n");
  } else {
    put(root / "package.json",
        R"({"name": "demo", "version": "1.0.0", "scripts": {"build": )"
        R"("node -e \"require('fs').writeFileSync('dist/js/main.js', 'built by npm')\" && echo bundled"}})"
        "\n");
  }

  // The active version, the key in downloads and the folder under .kivo/engine must all be
  // "1.2.0", and the platform keys must equal the folder names below.
  EngineMeta meta;
  meta.active = ActiveEngine{"1.2.0", "stable"};
  DownloadedVersion version{"stable", "2026-01-01T00:00:00Z", {}};
  version.platforms.emplace("linux-amd64", PlatformDownload{std::string(64, 'a'), "2026-01-02T00:00:00Z"});
  version.platforms.emplace("web-universal", PlatformDownload{std::string(64, 'b'), "2026-01-02T00:00:00Z"});
  meta.downloads.emplace("1.2.0", version);
  if (auto st = save_engine_meta(engine_meta_path(root), meta); !st) throw std::runtime_error(st.error().full());
  const fs::path engine = root / ".kivo/engine/1.2.0";
  put(engine / "linux-amd64/kivo", "#!/bin/sh\necho engine\n");
  fs::permissions(engine / "linux-amd64/kivo", fs::perms(0755));
  put(engine / "linux-amd64/README", "not packed");
  put(engine / "web-universal/index.html", "<html>engine page</html>\n");
  put(engine / "web-universal/index.json", R"({"web": true})" "\n");
  put(engine / "web-universal/kivo.wasm", "wasm");
}

void write_framework_files(const fs::path& root, std::string_view json) {
  put(root / "framework.json", json);
  put(root / "commands.schema.json", "{\"type\": \"object\"}\n");
  put(root / "index-preview.html", "<html>preview</html>\n");
}

void write_fake_yarn(const fs::path& bin) {
  // A version query exits before build-started is touched, so it never looks like a build. The
  // marker files are looked up in the working directory, and fail-build is checked after the
  // slow-build wait, so a test can add it while the build hangs, then remove slow-build to let it
  // fail.
  write_script(bin / "yarn",
               "if [ \"$1\" = --version ]; then echo 1.22.22; exit 0; fi\n"
               "echo \"building $*\"\n"
               "touch build-started\n"
               "while [ -f slow-build ]; do sleep 0.05; done\n"
               "if [ -f fail-build ]; then echo 'build broke' >&2; exit 1; fi\n"
               "exit 0\n");
}

}  // namespace kivo::test
