// What the user reads when a command fails on a file or a port: the error
// names the project's own file (never a staged copy that is gone by then), the
// entry, the folder or the port it is about. Through the built binary.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/engine/store.hpp"
#include "support/dev_server_peer.hpp"
#include "support/engine_project.hpp"
#include "support/pack_project.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

class ErrorPaths : public ::testing::Test {
 protected:
  TempDir project, home, tmp;
  fs::path root;

  void SetUp() override {
    root = fs::canonical(project.path());
    test::write_pack_project(root, test::BuildTool::real_npm);
  }

  test::ProgramResult devtool(std::vector<std::string> args, const fs::path& cwd = {}) const {
    test::ProgramOptions o;
    o.cwd = cwd.empty() ? root : cwd;
    o.env = {{"HOME", home.path().string()},
             {"TMPDIR", tmp.path().string()},
             {"NO_COLOR", "1"},
             {"npm_config_update_notifier", "false"}};
    return test::run_program(KIVO_DEVTOOL_BIN, args, o);
  }
};

// Errors about what the archive would hold name the asset in the project, not
// its staged copy under .kivo/tmp-pack.
TEST_F(ErrorPaths, PackNamesTheProjectsFileNotItsStagedCopy) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> args;
    std::string expected;  // a part of standard error
  };
  const std::vector<Case> cases = {
      {"a name that climbs out of the package",
       [&] { project.write("assets/..\\..\\evil.txt", "x"); },
       {"pack", "--target", "linux-amd64", "--compress"},
       "error: Cannot pack " + (root / "assets/..\\..\\evil.txt").string() +
           ": its name in the archive, \"assets/../../evil.txt\", holds a \"..\" component"},
      {"two files under one name",
       [&] { project.write("assets/bg\\sky.png", "other sky"); },
       {"pack", "--target", "web-universal", "--compress"},
       "is already taken by another file of the package."},
      {"a pattern that meets a link to a folder",
       [&] {
         test::write_framework_files(
             root, R"({"name": "f", "title": "F", "description": "d", "author": "a", "version": "1", "assets": "sprites/*"})");
         fs::create_directory_symlink("../bg", root / "assets/sprites/more");
       },
       {"pack", "--framework"},
       "error: Cannot copy " + (root / "assets/sprites/more").string() + ": it is a link to a folder, not a regular file.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto r = devtool(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.expected));
    EXPECT_THAT(r.err, Not(HasSubstr("error: Cannot pack " + (root / ".kivo/tmp-pack").string())));
    // Both spellings of one name: whichever the walk meets second is refused, by its project path.
    if (c.args.size() > 2 && c.args[2] == "web-universal") {
      EXPECT_THAT(r.err, HasSubstr("error: Cannot pack " + (root / "assets/bg").string()));
    }
    fs::remove_all(root / "assets/..\\..\\evil.txt");
    fs::remove_all(root / "assets/bg\\sky.png");
    fs::remove_all(root / "assets/sprites/more");
  }
}

TEST_F(ErrorPaths, StoreAndFolderErrorsNameTheirPath) {
  // switch: the record's lock cannot be opened.
  EngineMeta meta = *load_engine_meta(engine_meta_path(root));
  meta.downloads.emplace("1.3.0", meta.downloads.at("1.2.0"));
  ASSERT_TRUE(save_engine_meta(engine_meta_path(root), meta));
  fs::create_directories(root / ".kivo/engine/meta.json.lock");
  auto switched = devtool({"switch", "1.3.0"});
  EXPECT_EQ(switched.exit_code, 1);
  EXPECT_THAT(switched.err,
              HasSubstr("error: Failed to open " + (root / ".kivo/engine/meta.json.lock").string() + ": Is a directory\n"));

  // init in a folder deleted under the shell's feet names that folder.
  const fs::path gone = tmp.path() / "deleted";
  fs::create_directories(gone);
  test::ProgramOptions o;
  o.env = {{"HOME", home.path().string()}, {"TMPDIR", tmp.path().string()}, {"NO_COLOR", "1"}};
  auto init = test::run_program("/bin/sh",
                                {"-c", "cd \"$1\" && rmdir \"$1\" && exec \"$2\" init game", "sh", gone.string(),
                                 KIVO_DEVTOOL_BIN},
                                o);
  EXPECT_EQ(init.exit_code, 1);
  EXPECT_THAT(init.err, HasSubstr("error: Cannot create a project in the current folder " + gone.string() +
                                  ": No such file or directory\n"));
}

TEST_F(ErrorPaths, BusyPortsAreNamed) {
  // run --web tries ten further ports; the last one is named.
  const std::uint16_t base = test::find_free_port_run(11);
  std::vector<test::BusyPort> busy;
  for (int i = 0; i < 11; ++i) busy.emplace_back(static_cast<std::uint16_t>(base + i));
  auto web = devtool({"run", "--web", "--port", std::to_string(base)});
  EXPECT_EQ(web.exit_code, 1);
  EXPECT_THAT(web.err, HasSubstr("error: Cannot listen on 127.0.0.1:" + std::to_string(base + 10) +
                                 ": Address already in use\n"));

  auto attach = devtool({"debug", "state", "--attach", "--listen", std::to_string(base)});
  EXPECT_EQ(attach.exit_code, 1);
  EXPECT_THAT(attach.err,
              HasSubstr("error: Cannot listen on 127.0.0.1:" + std::to_string(base) + ": Address already in use\n"));
}

TEST_F(ErrorPaths, AnEngineThatCannotStartIsNamed) {
  const fs::path engine = root / ".kivo/engine/1.2.0/linux-amd64/kivo";
  fs::permissions(engine, fs::perms::owner_read | fs::perms::owner_write);
  // A file that no one may run; root runs what has any execute bit, so none is left.
  auto r = devtool({"run"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("error: Failed to start " + engine.string() + ": Permission denied\n"));
}

}  // namespace
}  // namespace kivo
