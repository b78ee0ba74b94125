// init end to end: the built binary for what needs no network, and the init
// probe (the same command with the download addresses pointed at a loopback
// server) for whole creations. Standard input and error are never terminals here.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "service/engine/store.hpp"
#include "service/platform.hpp"
#include "service/util/process.hpp"
#include "support/fake_tools.hpp"
#include "support/framework_release.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/process_state.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs init without a terminal and compares its exit status, its standard error and the files it
// leaves. Refusals go to the real binary through devtool(), whole creations to the probe through
// probe(), which puts the loopback addresses first; both end in run(), which sets the child's
// folders and PATH. The last test spawns the probe itself, because it has to kill it halfway. This
// script stands in for yarn: the version it prints ends up in package.json, and the file it writes
// shows that the install ran.
constexpr std::string_view k_fake_yarn =
    "[ \"$1\" = --version ] && { echo 4.5.0; exit 0; }\n"
    "echo \"yarn $*\"; mkdir -p node_modules; echo ok > node_modules/.installed";

// A working folder, a home, a temporary folder and a PATH of fake tools for the child.
class InitCommand : public ::testing::Test {
 protected:
  TempDir cwd, home, tmp, files;
  test::FakeToolDir tools;
  test::LoopbackHttpServer server;
  // Empty until needed: probe() fills it on first use, and a test that wants to change the release
  // fills it beforehand.
  std::optional<test::FrameworkRelease> release;

  InitCommand() {
    tools.add("node", "echo v20.1.0");
    tools.add("yarn", k_fake_yarn);
  }

  // A child that cannot be started is recorded as a failure, but the caller still gets an empty
  // result and carries on.
  process::CapturedOutput run(std::string program, std::vector<std::string> args) {
    process::Command cmd(std::move(program), std::move(args));
    cmd.cwd = cwd.path();
    cmd.set_env("PATH", tools.bin().string());
    cmd.set_env("HOME", home.path().string());
    cmd.set_env("TMPDIR", tmp.path().string());
    auto out = process::run_captured(cmd);
    EXPECT_TRUE(out) << out.error().full();
    return out ? *out : process::CapturedOutput{};
  }
  process::CapturedOutput devtool(std::vector<std::string> args) { return run(KIVO_DEVTOOL_BIN, std::move(args)); }
  process::CapturedOutput probe(std::vector<std::string> args) {
    // A release the test has already set up is kept, along with whatever it published.
    if (!release) release.emplace(server, files.path());
    args.insert(args.begin(), {release->template_url(), release->node_dist_base_url()});
    return run(KIVO_INIT_PROBE, std::move(args));
  }
  // Splits at newlines without adding an empty last line: "a\nb\n" gives "a" and "b", while an
  // empty line in the middle is kept.
  std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
      auto nl = text.find('\n', start);
      out.push_back(text.substr(start, nl - start));
      // Without this break, npos + 1 would wrap to 0 and the loop would start over for ever on
      // text with no final newline.
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return out;
  }
  fs::path real_cwd() const { return fs::canonical(cwd.path()); }
};

TEST_F(InitCommand, RefusedNamesAndMissingInputCreateNothing) {
  // A leading space is refused here, unlike in the interactive input, which trims it. Standard
  // error is compared whole, so one extra line also fails the case.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"init", "MyGame"}, "error: Invalid project name. Use lowercase letters, numbers, hyphens, and dots.\n"},
      {{"init", ""}, "error: Invalid project name. Use lowercase letters, numbers, hyphens, and dots.\n"},
      {{"init", " game"}, "error: Invalid project name. Use lowercase letters, numbers, hyphens, and dots.\n"},
      {{"init"}, "error: Interactive input required for \"Project name\". Pass the value via CLI arguments.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto out = devtool(c.args);
    EXPECT_EQ(out.status.code, 1);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, c.err);
    EXPECT_TRUE(fs::is_empty(cwd.path()));
  }
}

TEST_F(InitCommand, ExistingDirectoryFailsInTheCreation) {
  fs::create_directories(cwd.path() / "demo" / "mine");
  auto out = devtool({"init", "demo"});
  EXPECT_EQ(out.status.code, 1);
  auto dir = real_cwd() / "demo";
  // The target line comes first: the name itself is valid, and the folder is found to exist only
  // once the creation has begun.
  EXPECT_EQ(out.err, "info: Target directory: " + dir.string() + "\nerror: Directory \"" + dir.string() +
                         "\" already exists.\n");
  EXPECT_TRUE(fs::is_directory(cwd.path() / "demo" / "mine"));
}

TEST_F(InitCommand, CreatesTheProjectFromTheLoopbackTemplate) {
  auto out = probe({"my-game"});
  ASSERT_EQ(out.status.code, 0) << out.err;
  auto dir = real_cwd() / "my-game";
  auto err = lines(out.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.front(), "info: Target directory: " + dir.string());
  EXPECT_EQ(err.back(), "success: Project \"my-game\" created at " + dir.string());
  auto has = [&](const std::string& line) { return std::find(err.begin(), err.end(), line) != err.end(); };
  EXPECT_TRUE(has("info: Downloading latest Kivo framework..."));
  EXPECT_TRUE(has("info: Downloading " + release->template_url() + " ..."));
  EXPECT_TRUE(has("info: yarn install"));
  EXPECT_TRUE(has("info: Fetching engine manifest from " + release->manifest_url() + " ..."));
  EXPECT_TRUE(has("success: Created project \"my-game\" at " + dir.string()));
  EXPECT_EQ(out.out, "");

  EXPECT_EQ(cwd.read(dir / "package.json"),
            "{\n  \"name\": \"my-game\",\n  \"version\": \"0.3.0\",\n  \"private\": true,\n  \"packageManager\": "
            "\"yarn@4.5.0\",\n  \"scripts\": {\n    \"dev\": \"vite\",\n    \"build\": \"vite build\"\n  },\n  "
            "\"dependencies\": {}\n}\n");
  EXPECT_EQ(cwd.read(dir / "index.json"),
            "{\n  \"appName\": \"Kivo\",\n  \"entry\": \"main.ks\",\n  \"stageSize\": \"1280x720\",\n  \"scale\": "
            "1.5,\n  \"windowTitle\": \"my-game\"\n}\n");
  // The fake yarn writes to a relative path, so this file also shows that it was run inside the
  // project folder.
  EXPECT_EQ(cwd.read(dir / "node_modules/.installed"), "ok\n");
  auto meta = load_engine_meta(engine_meta_path(dir));
  ASSERT_TRUE(meta && meta->active);
  EXPECT_EQ(meta->active->version, release->engine_version());
  EXPECT_TRUE(fs::is_regular_file(dir / ".kivo/engine" / release->engine_version() / k_host_platform / "kivo"));
  EXPECT_TRUE(fs::is_regular_file(dir / ".kivo/engine" / release->engine_version() / "web-universal/index.html"));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(InitCommand, CorruptTemplateLeavesNothingBehind) {
  release.emplace(server, files.path());
  // The bytes open with the ZIP local header signature, but no archive follows it.
  release->publish_template_bytes("PK\x03\x04 this is not really a zip");
  auto out = probe({"my-game"});
  EXPECT_EQ(out.status.code, 1);
  auto err = lines(out.err);
  ASSERT_FALSE(err.empty());
  EXPECT_TRUE(err.back().starts_with("error: Invalid framework ZIP archive: ")) << out.err;
  EXPECT_TRUE(fs::is_empty(cwd.path()));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// init killed outright while it downloads the template and while it installs
// the dependencies: the package manager dies with it, and the next init leaves
// nothing of the killed one in the temporary folder. The killed run's project folder, when it was made, is the
// user's to keep or remove.
TEST_F(InitCommand, KilledInitLeavesNothingInTheTemporaryFolderAfterTheNextOne) {
  using namespace std::chrono_literals;
  release.emplace(server, files.path());
  // Kept in the home folder, since the checks on the temporary folder would otherwise count it.
  const fs::path marker = home.path() / "install-started";
  // `prepare` sets up the server and tools for one stage of init; `moment` turns true once the
  // child has reached that stage and can be killed.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<bool()> moment;
  } cases[] = {
      {"template download",
       [&] {
         auto response = test::file_response(files.path() / "template.zip");
         // The body stops after 16 bytes, so the download is still open when the kill comes.
         response.stall_after = 16;
         server.serve("/kivo-engine/framework/archive/refs/heads/main.zip", response);
       },
       [&] { return !fs::is_empty(tmp.path()) && !server.requests().empty(); }},
      {"dependency install",
       [&] {
         release->publish_template(release->template_entries());
         // exec keeps the shell's pid, so the number in the marker is that of the sleeping process
         // itself.
         tools.add("yarn", "[ \"$1\" = --version ] && exit 0\necho $$ > \"" + marker.string() + "\"; exec sleep 60");
       },
       [&] { return fs::exists(marker); }},
  };
  // Gives every run its own name (killed-1, next-1, killed-2, next-2), because a folder left by a
  // killed run would make init refuse the same name.
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    // Spawned by hand, because run() returns only after the child has ended and this one must be
    // killed while it works.
    process::Command cmd(KIVO_INIT_PROBE, {release->template_url(), release->node_dist_base_url(),
                                           "killed-" + std::to_string(++serial)});
    cmd.cwd = cwd.path();
    cmd.out = process::Stdio::null;
    cmd.err = process::Stdio::null;
    cmd.set_env("PATH", tools.bin().string());
    cmd.set_env("HOME", home.path().string());
    cmd.set_env("TMPDIR", tmp.path().string());
    auto child = process::Child::spawn(cmd);
    ASSERT_TRUE(child) << child.error().full();
    ASSERT_TRUE(test::wait_for(c.moment)) << "the moment never came";
    ::kill(child->pid(), SIGKILL);
    ASSERT_TRUE(child->wait_blocking());
    server.release_stalls();
    // The killed run must have left something, or the empty folder at the end would prove nothing.
    EXPECT_FALSE(fs::is_empty(tmp.path()));
    // The package manager it started dies with it.
    if (fs::exists(marker)) {
      std::string pid;
      // The shell creates the marker before echo fills it, so an empty read means too early and is
      // tried again.
      ASSERT_TRUE(test::wait_for([&] {
        pid = home.read(marker);
        return !pid.empty();
      }));
      auto gone = [&] { return test::process_gone(std::stoi(pid)); };
      EXPECT_TRUE(test::wait_for(gone)) << "the package manager outlived init";
      // Ends a survivor after the failure is recorded, so it does not sleep on beyond the test.
      if (!gone()) ::kill(std::stoi(pid), SIGKILL);
    }

    // The next run needs a template that arrives whole and a yarn that finishes, whichever case
    // came before.
    release->publish_template(release->template_entries());
    tools.add("yarn", k_fake_yarn);
    auto out = probe({"next-" + std::to_string(serial)});
    ASSERT_EQ(out.status.code, 0) << out.err;
    // The message is evaluated only when the check fails, so the iterator is read only if the
    // folder has an entry.
    EXPECT_TRUE(fs::is_empty(tmp.path())) << fs::directory_iterator(tmp.path())->path();
  }
}

}  // namespace
}  // namespace kivo
