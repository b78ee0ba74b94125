// Special files (a FIFO, a socket, a link to a FIFO) where the commands read a
// project or store file: every command ends at once, through the built binary,
// with an error that names the path and says what is there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/pack_project.hpp"
#include "support/run_program.hpp"
#include "support/special_files.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::SpecialKind;
using test::TempDir;
using ::testing::HasSubstr;

std::string what_is(SpecialKind kind) {
  switch (kind) {
    case SpecialKind::fifo: return "a FIFO";
    case SpecialKind::socket: return "a socket";
    case SpecialKind::link_to_fifo: return "a link to a FIFO";
  }
  return {};
}

struct Case {
  const char* file;               // relative to the project
  std::vector<std::string> args;  // the command line
  const char* says;               // the error's words before the path, "{}" for the kind
};

// A generous limit: a command stuck on a FIFO is freed by the guard long before it.
test::ProgramResult run_in(const fs::path& root, const TempDir& home, const TempDir& tmp, std::vector<std::string> args) {
  test::ProgramOptions o;
  o.cwd = root;
  o.env = {{"HOME", home.path().string()},
           {"TMPDIR", tmp.path().string()},
           {"NO_COLOR", "1"},
           {"npm_config_update_notifier", "false"}};
  o.timeout = std::chrono::seconds(120);
  return test::run_program(KIVO_DEVTOOL_BIN, args, o);
}

TEST(SpecialFiles, PackOfEveryTargetAndSchemaRefuseThemAndNameThePath) {
  const std::vector<Case> cases = {
      {"package.json", {"pack", "--target", "linux-amd64"}, "Cannot read "},
      {"package.json", {"pack", "--target", "web-universal", "--compress"}, "Cannot read "},
      {"package.json", {"pack", "--target", "windows-amd64"}, "Cannot read "},
      {"package.json", {"pack", "--target", "android-aarch64", "--android-format", "debug-apk"}, "Cannot read "},
      {"package.json", {"pack", "--framework"}, "Cannot read "},
      {"framework.json", {"pack", "--framework"}, "Cannot read "},
      {"assets/sprites/a.png", {"pack", "--target", "linux-amd64", "--compress"}, "Cannot copy "},
      {"src/commands/commands.ts", {"schema"}, "Cannot read "},
      {"src/data/ui.ts", {"ui-schema"}, "Cannot read "},
  };
  for (SpecialKind kind : test::k_special_kinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(test::special_kind_name(kind)) + " at " + c.file + " for " + c.args.back());
      TempDir project, home, tmp;
      const fs::path root = fs::canonical(project.path());
      test::write_pack_project(root, test::BuildTool::real_npm);
      test::write_framework_files(root, R"({"name": "f", "title": "F", "description": "d", "author": "a", "version": "1"})");
      for (const char* target : {"windows-amd64", "android-aarch64"}) fs::create_directories(root / ".kivo/engine/1.2.0" / target);
      // The FIFO behind a link lies outside assets/, so that only the link is met there.
      test::make_special_file(root / c.file, kind, root / "elsewhere");
      test::StuckReaderGuard guard({root});
      auto r = run_in(root, home, tmp, c.args);
      EXPECT_FALSE(guard.stuck()) << "a read waited on the FIFO";
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_THAT(r.err, HasSubstr("error: " + std::string(c.says) + (root / c.file).string() + ": it is " + what_is(kind)));
      EXPECT_FALSE(fs::exists(root / ".kivo/tmp-pack"));
    }
  }
}

// The store's record, which reads as no record at all when it is not a regular
// file: the commands end as they would without one.
TEST(SpecialFiles, AStoreRecordThatIsNoFileReadsAsNone) {
  struct Other {
    const char* file;
    std::vector<std::string> args;
    std::string expected_error;  // a part of standard error
  };
  for (SpecialKind kind : test::k_special_kinds) {
    TempDir project, home, tmp;
    const fs::path root = fs::canonical(project.path());
    const std::vector<Other> others = {
        {".kivo/engine/meta.json", {"switch", "1.2.0"}, "No engine versions downloaded yet."},
        {".kivo/engine/meta.json", {"run"}, "No active engine version."},
        {".kivo/engine/meta.json", {"pack", "--target", "linux-amd64"}, "No active engine version."},
    };
    for (const auto& o : others) {
      SCOPED_TRACE(std::string(test::special_kind_name(kind)) + " at " + o.file + " for " + o.args.front());
      test::write_pack_project(root, test::BuildTool::real_npm);
      test::make_special_file(root / o.file, kind);
      test::StuckReaderGuard guard({root});
      auto r = run_in(root, home, tmp, o.args);
      EXPECT_FALSE(guard.stuck()) << "a read waited on the FIFO";
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_THAT(r.err, HasSubstr(o.expected_error));
    }
  }
}

}  // namespace
}  // namespace kivo
