#pragma once

// A packable project for the pack tests: runtime configuration, a built bundle,
// assets (hidden ones and a sub-folder included), an active engine version with
// linux-amd64 and web-universal platform folders, and a build script.

#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::test {

enum class BuildTool {
  fake_yarn,  // "packageManager": "yarn@..." and a yarn script on PATH (see fake_yarn_dir)
  real_npm,   // an npm "build" script that writes dist/js/main.js with node
};

// Fill `root` with the project; the active engine version is "1.2.0".
void write_pack_project(const std::filesystem::path& root, BuildTool tool);

// Add a framework.json with `json` and the framework files (commands.schema.json, index-preview.html).
void write_framework_files(const std::filesystem::path& root, std::string_view json);

// Write into `bin` a yarn that answers --version and, for "run build", prints
// "building", touches build-started, fails when the project holds fail-build and waits while it holds slow-build.
void write_fake_yarn(const std::filesystem::path& bin);

}  // namespace kivo::test
