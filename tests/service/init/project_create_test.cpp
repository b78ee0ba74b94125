/*
 * Runs project creation against a loopback HTTP server, fake command-line tools and private
 * folders, and checks the files, the errors and the event stream it leaves. The first fixture
 * drives the whole coroutine: create() runs it to the end, then drains the channel into events,
 * which the helper queries read. The second fixture calls only the blocking unpack step on
 * archives built in the test. Both point TMPDIR at a folder of their own, so an empty folder
 * afterwards proves that the temporary files were removed on success, failure and cancellation
 * alike.
 */
#include "service/init/project_create.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/engine/store.hpp"
#include "service/platform.hpp"
#include "service/util/process.hpp"
#include "support/archive_writer.hpp"
#include "support/fake_tools.hpp"
#include "support/framework_release.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "../android/zip_fixture.hpp"

namespace kivo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::ScopedEnv;
using test::TempDir;
using Lines = std::vector<std::string>;

// Compared byte for byte, so key order, two-space indent and the final newline all count. The name
// is the project's own.
constexpr std::string_view k_expected_package_json = R"({
  "name": "my-game",
  "version": "0.3.0",
  "private": true,
  "packageManager": "yarn@4.5.0",
  "scripts": {
    "dev": "vite",
    "build": "vite build"
  },
  "dependencies": {}
}
)";

// Here the project name goes into windowTitle, while appName keeps its own value.
constexpr std::string_view k_expected_index_json = R"({
  "appName": "Kivo",
  "entry": "main.ks",
  "stageSize": "1280x720",
  "scale": 1.5,
  "windowTitle": "my-game"
}
)";

// The version query answers and exits first, so it leaves no install behind. Any other call writes
// one line to stdout and one to stderr, which lets a test tell the two streams apart in the log,
// then leaves a marker under the current folder.
constexpr std::string_view k_fake_yarn =
    "[ \"$1\" = --version ] && { echo 4.5.0; exit 0; }\n"
    "echo \"yarn $*\"; echo 'resolving packages' >&2; mkdir -p node_modules; echo ok > node_modules/.installed";

using test::names_in;

// A loopback framework release, a PATH of fake tools (a node and a yarn), and
// a home and temporary folder of the test's own.
class ProjectCreation : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the folders exist before the
  // variables below point at them and outlive those settings.
  TempDir home, tmp, files, parent;
  test::FakeToolDir tools;
  ScopedEnv home_env{"HOME", home.path().c_str()};
  ScopedEnv tmp_env{"TMPDIR", tmp.path().c_str()};
  // PATH holds the fake tools' folder alone, so deleting a tool from it makes that tool missing
  // for the code under test.
  ScopedEnv path_env{"PATH", tools.bin().c_str()};
  test::LoopbackHttpServer server;
  // Built on the server and the files folder, so it must stay declared after both.
  test::FrameworkRelease release{server, files.path()};
  fs::path project = parent.path() / "my-game";
  TaskContext ctx;
  // make_channel() writes to ctx.events, so ctx has to be declared, and thus constructed, before
  // rx.
  EventReceiver rx = make_channel();
  std::vector<TaskEvent> events;

  ProjectCreation() {
    tools.add("node", "echo v20.1.0");
    tools.add("yarn", k_fake_yarn);
  }
  // Puts the sending end into ctx and hands back the receiving end. The explicit move is needed
  // because a structured binding is not moved implicitly on return.
  EventReceiver make_channel() {
    auto [tx, r] = event_channel();
    ctx.events = tx;
    return std::move(r);
  }
  ProjectSources sources() const { return {release.template_url(), release.node_dist_base_url()}; }

  // Blocks until the coroutine ends. The initial "not run" failure remains if the coroutine never
  // gets as far as assigning a result. Without a dir the target is the fixture's project path.
  Result<std::optional<std::string>> create(std::string name = "my-game", std::optional<fs::path> dir = {}) {
    Result<std::optional<std::string>> result = fail("not run");
    fs::path target = dir.value_or(project);
    test::run_async([&]() -> asio::awaitable<void> {
      TaskContext create_ctx = ctx.clone();
      ProjectSources from = sources();
      result = co_await create_project_from_template(name, target, std::move(create_ctx), std::move(from));
    }());
    // Replaces the events of the previous call. Tests that call create() in a loop reuse one task
    // id, so old events would otherwise mix with new ones.
    events = test::drain(rx);
    return result;
  }

  // Gives the last outcome reported under the id, or nullopt if that task never finished.
  std::optional<TaskOutcome> outcome_of(std::uint64_t id) const {
    std::optional<TaskOutcome> out;
    for (const auto& e : events)
      if (const auto* f = std::get_if<task_event::Finished>(&e); f && f->task_id == id) out = f->outcome;
    return out;
  }
  // Keeps only the texts sent under the creation's own id, in order of arrival; the statuses of
  // its steps carry other ids and drop out.
  Lines creation_statuses() const {
    Lines out;
    for (const auto& e : events)
      if (const auto* s = std::get_if<task_event::Status>(&e); s && s->task_id == ctx.task_id) out.push_back(s->text);
    return out;
  }
};

// The good names use lowercase letters, digits, dot, dash and underscore, and begin with a letter
// or digit. The same punctuation is refused in first place, and so is the two-byte UTF-8 character
// that ends one of the bad names.
TEST(ProjectName, ByteRule) {
  for (const char* ok : {"my-game", "my.game", "2048", "my_game", "game-2.0", "a"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(is_valid_project_name(ok));
  }
  for (const char* bad : {"", "My-Game", "-game", ".game", "_game", "my game", "caf\xc3\xa9", "a/b", " game"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_valid_project_name(bad));
  }
}

TEST_F(ProjectCreation, CreatesTheProjectEndToEnd) {
  auto result = create();
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(*result, std::nullopt);  // a Node.js was already there

  // The template's top folder is stripped; names are set in place.
  EXPECT_EQ(names_in(project), (Lines{".gitignore", ".kivo", "index.json", "kivo.json", "node_modules",
                                      "package.json", "scripts", "src", "yarn.lock"}));
  EXPECT_EQ(parent.read(project / "package.json"), k_expected_package_json);
  EXPECT_EQ(parent.read(project / "index.json"), k_expected_index_json);
  // The execute bit has to survive both the unpacking and the copy. The mask leaves the other
  // permission bits out of the comparison.
  EXPECT_EQ(fs::status(project / "scripts/build.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The fake yarn writes this by a relative path, so finding it here shows that the install ran
  // inside the project folder.
  EXPECT_EQ(parent.read(project / "node_modules/.installed"), "ok\n");

  // The channel's latest engine for the host and the browser, active.
  auto meta = load_engine_meta(engine_meta_path(project));
  ASSERT_TRUE(meta);
  ASSERT_TRUE(meta->active);
  EXPECT_EQ(meta->active->version, "1.2.0");
  EXPECT_EQ(meta->active->channel, "stable");
  // The host build and the web build are separate downloads, which is why two engine tasks are
  // counted further down.
  EXPECT_TRUE(fs::is_regular_file(project / ".kivo/engine/1.2.0" / k_host_platform / "kivo"));
  EXPECT_TRUE(fs::is_regular_file(project / ".kivo/engine/1.2.0/web-universal/index.html"));

  // First and last events belong to the creation; the steps report under their own ids.
  ASSERT_FALSE(events.empty());
  const auto* started = std::get_if<task_event::Started>(&events.front());
  ASSERT_TRUE(started);
  EXPECT_EQ(started->task_id, ctx.task_id);
  EXPECT_EQ(started->kind, TaskKind::project_create);
  EXPECT_EQ(started->title, "Create project my-game");
  const auto* finished = std::get_if<task_event::Finished>(&events.back());
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->task_id, ctx.task_id);
  EXPECT_EQ(finished->outcome, TaskOutcome::succeeded());
  // The full list is compared, so the order is fixed too: dependencies are installed before the
  // engine channel is looked up.
  EXPECT_EQ(creation_statuses(),
            (Lines{"Downloading latest Kivo framework...", "Extracting framework archive...",
                   "Installing project dependencies...", "Fetching latest engine (stable)...",
                   "Downloading latest engine 1.2.0..."}));

  Lines creation_logs, install_logs;
  // A set, so two downloads that shared an id would count as one and fail the size check.
  std::set<std::uint64_t> engine_tasks;
  for (const auto& e : events) {
    if (const auto* log = std::get_if<task_event::Log>(&e)) {
      // The level becomes part of the text, so one comparison covers level and wording. Lines
      // under any id other than the creation's go to install_logs, so an unexpected log from an
      // engine download would show up there.
      std::string line = std::string(log_level_word(log->level)) + ": " + log->text;
      (log->task_id == ctx.task_id ? creation_logs : install_logs).push_back(line);
    }
    if (const auto* s = std::get_if<task_event::Started>(&e); s && s->kind == TaskKind::engine_download)
      engine_tasks.insert(s->task_id);
  }
  EXPECT_EQ(creation_logs, (Lines{"info: Downloading " + release.template_url() + " ...",
                                  "info: Running package manager install...",
                                  "info: Fetching engine manifest from " + release.manifest_url() + " ...",
                                  "success: Created project \"my-game\" at " + project.string()}));
  // One line comes from stdout and the other from stderr, and their relative order is not fixed.
  // Sorting makes the comparison stable.
  std::sort(install_logs.begin(), install_logs.end());
  EXPECT_EQ(install_logs, (Lines{"info: yarn install", "warn: resolving packages"}));
  EXPECT_EQ(engine_tasks.size(), 2u);
  EXPECT_FALSE(engine_tasks.contains(ctx.task_id));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(ProjectCreation, InstallsAManagedNodeWhenThereIsNone) {
  // Both tools go, so the yarn that fills node_modules can only be the one published with the
  // Node.js release below.
  fs::remove(tools.bin() / "node");
  fs::remove(tools.bin() / "yarn");
  release.publish_node({{"yarn", std::string(k_fake_yarn)}});
  auto result = create();
  ASSERT_TRUE(result) << result.error().full();
  // The result carries the version of the Node.js that was installed; it is nullopt when one was
  // found on PATH.
  EXPECT_EQ(*result, std::optional<std::string>("v22.11.0"));
  EXPECT_TRUE(fs::is_regular_file(home.path() / ".kivo/node/v22.11.0/bin/node"));
  EXPECT_EQ(parent.read(project / "node_modules/.installed"), "ok\n");
  Lines statuses = creation_statuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Node.js not found; installing managed Node.js LTS..."),
            statuses.end());
  // Without this flag the checks inside the loop would pass unnoticed if no install task had been
  // started.
  bool install_task = false;
  for (const auto& e : events)
    if (const auto* s = std::get_if<task_event::Started>(&e); s && s->kind == TaskKind::node_install) {
      install_task = true;
      EXPECT_NE(s->task_id, ctx.task_id);
      EXPECT_EQ(outcome_of(s->task_id), TaskOutcome::succeeded());
    }
  EXPECT_TRUE(install_task);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// A refused creation still reports a start and a failed finish under its id, but sends no request
// and changes nothing on disk.
TEST_F(ProjectCreation, RefusalsComeBeforeAnyDownload) {
  struct Case {
    const char* name;
    std::string project_name;
    std::function<void(const fs::path&)> prepare;
    std::string message;
  } cases[] = {
      {"invalid name", "My-Game", nullptr, std::string(k_invalid_project_name)},
      {"directory exists", "my-game", [](const fs::path& p) { fs::create_directories(p / "keep"); },
       "Directory \"" + project.string() + "\" already exists."},
      {"file exists", "my-game", [](const fs::path& p) { std::ofstream(p) << "mine"; },
       "Directory \"" + project.string() + "\" already exists."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, whether that was a folder or a plain file.
    fs::remove_all(project);
    // The invalid-name case has a null function, and calling an empty std::function would throw.
    if (c.prepare) c.prepare(project);
    auto before = names_in(parent.path());
    auto result = create(c.project_name);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), c.message);
    EXPECT_EQ(outcome_of(ctx.task_id), TaskOutcome::failed(c.message));
    EXPECT_TRUE(std::holds_alternative<task_event::Started>(events.front()));
    EXPECT_EQ(names_in(parent.path()), before);
  }
  // Relies on the file case being last: its content must have survived the refusal.
  EXPECT_EQ(parent.read(project), "mine");
  EXPECT_EQ(server.requests().size(), 0u);
}

// Each case fails while the template is opened, unpacked or copied, before the project is
// complete. The target lies two missing folders deep, so cleaning up has to remove those folders
// as well as the project.
TEST_F(ProjectCreation, BadTemplatesLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<void()> publish;
    std::string message;  // a trailing "*" matches any rest
  } cases[] = {
      {"not a zip", [&] { release.publish_template_bytes("<html>not found</html>"); },
       "Invalid framework ZIP archive: *"},
      {"truncated zip",
       [&] {
         // Publishes a good archive first, to read its bytes back and serve only the first half. A
         // ZIP keeps its directory at the end, so the half has lost it and cannot be opened.
         release.publish_template(release.template_entries());
         std::ifstream in(files.path() / "template.zip", std::ios::binary);
         std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         release.publish_template_bytes(bytes.substr(0, bytes.size() / 2));
       },
       "Invalid framework ZIP archive: *"},
      {"entry leaving the folder",
       [&] {
         auto entries = release.template_entries();
         // The first ".." returns to the unpacking root and the second one leaves it.
         entries.push_back(ArchiveEntry::file("framework-main/../../escaped", "x"));
         release.publish_template(entries);
       },
       "Failed to extract framework ZIP archive: Refused to unpack \"framework-main/../../escaped\": it leads "
       "outside the target directory"},
      {"link leaving the folder",
       [&] {
         auto entries = release.template_entries();
         entries.push_back(ArchiveEntry::symlink("framework-main/secrets", "/etc"));
         release.publish_template(entries);
       },
       "Failed to extract framework ZIP archive: Refused to unpack link \"framework-main/secrets\" -> \"/etc\": it "
       "points outside the target directory"},
      {"one flipped data byte",
       [&] {
         auto entries = release.template_entries();
         entries.push_back(ArchiveEntry::file("framework-main/story.ks", "Once upon a time, a flipped byte."));
         // Stored without compression, so that the text below can be found in the archive as it
         // stands.
         test::write_zip(files.path() / "flipped.zip", entries, test::ZipMethod::store);
         std::ifstream in(files.path() / "flipped.zip", std::ios::binary);
         std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         auto at = bytes.find("a flipped byte");
         ASSERT_NE(at, std::string::npos);
         // The length stays the same, so the archive still opens and only the checksum of this
         // entry disagrees.
         bytes[at] = 'A';
         release.publish_template_bytes(bytes);
       },
       "Failed to extract framework ZIP archive: Invalid Zip archive: CRC-32 mismatch in framework-main/story.ks"},
      {"copy fails on a dangling link",
       [&] {
         auto entries = release.template_entries();
         // The link points inside the folder, so unpacking accepts it; the copy then fails because
         // its target is missing. The error says "broken" without the top folder, which is already
         // stripped by then.
         entries.push_back(ArchiveEntry::symlink("framework-main/broken", "missing-file"));
         release.publish_template(entries);
       },
       "Cannot copy \"broken\": No such file or directory"},
      {"a link back into its own folder is refused when unpacked",
       [&] {
         auto entries = release.template_entries();
         // Seen from framework-main/src, ".." is framework-main, which contains the link itself.
         // Following it would never end.
         entries.push_back(ArchiveEntry::symlink("framework-main/src/again", ".."));
         release.publish_template(entries);
       },
       "Failed to extract framework ZIP archive: Refused to unpack link \"framework-main/src/again\" -> \"..\": it "
       "leads back into a folder that contains it (a loop)"},
  };
  // A parent that does not exist yet is made for the project and removed with it.
  fs::path nested = parent.path() / "new" / "deeper" / "my-game";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.publish();
    auto result = create("my-game", nested);
    ASSERT_FALSE(result);
    std::string full = result.error().full();
    // Drops the star and compares the rest as a prefix; without a star the whole message must
    // match.
    if (c.message.ends_with('*'))
      EXPECT_TRUE(full.starts_with(c.message.substr(0, c.message.size() - 1))) << full;
    else
      EXPECT_EQ(full, c.message);
    EXPECT_EQ(outcome_of(ctx.task_id), TaskOutcome::failed(full));
    EXPECT_TRUE(fs::is_empty(parent.path()));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
  // One level above parent, where the checks in the loop do not look.
  EXPECT_FALSE(fs::exists(fs::path(parent.path()).parent_path() / "escaped"));
}

// Once the template is copied, a later failure leaves the project in place. The install runs
// before the engine lookup, so the missing channel fails with dependencies already installed, and
// in both cases no .kivo folder exists yet.
TEST_F(ProjectCreation, FailuresAfterTheCopyKeepTheProject) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string message;
    bool installed;
  } cases[] = {
      {"channel missing", [&] { release.publish_template(release.template_entries("beta")); },
       "Engine channel \"beta\" not found.", true},
      {"failing install",
       [&] {
         // The previous case left the "beta" template on the server, so the default one has to be
         // put back.
         release.publish_template(release.template_entries());
         // The version query must still succeed, so that the failure comes from the install
         // itself.
         tools.add("yarn", "[ \"$1\" = --version ] && exit 0\necho 'network down' >&2; exit 1");
       },
       "Dependency install exited with code 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(project);
    c.prepare();
    auto result = create();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), c.message);
    EXPECT_EQ(parent.read(project / "package.json"), k_expected_package_json);
    EXPECT_EQ(fs::exists(project / "node_modules/.installed"), c.installed);
    EXPECT_FALSE(fs::exists(project / ".kivo"));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

TEST_F(ProjectCreation, CancellingDuringAStepEndsWithThatStepsError) {
  // Lies outside the project folder and is touched by the fake yarn, so its appearance means that
  // the install is running.
  auto marker = parent.path() / "install-started";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<bool()> running;  // the moment to cancel
    std::string message;
    bool project_stays;
  } cases[] = {
      {"template download",
       [&] {
         auto response = test::file_response(files.path() / "template.zip");
         // The stall keeps the download under way until it is cancelled, instead of letting it
         // finish first.
         response.stall_after = 16;
         server.serve("/kivo-engine/framework/archive/refs/heads/main.zip", response);
       },
       [&] { return !server.requests().empty(); }, "Download cancelled.", false},
      {"dependency install",
       [&] {
         release.publish_template(release.template_entries());
         // The long sleep keeps the install running until the cancellation ends it.
         tools.add("yarn", "[ \"$1\" = --version ] && exit 0\ntouch \"" + marker.string() + "\"; sleep 60");
       },
       [&] { return fs::exists(marker); }, "Dependency install cancelled.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    // A cancelled token stays set, so each case needs a fresh context. The channel is made after
    // it, because make_channel() stores the sender in the new ctx.
    ctx = TaskContext();
    rx = make_channel();
    Result<std::optional<std::string>> result = fail("not run");
    test::run_async([&]() -> asio::awaitable<void> {
      // A lambda coroutine reads its captures from the lambda object, not from its own frame, so
      // this object must live until the task is joined.
      auto canceller = [&]() -> asio::awaitable<void> {
        const bool came = co_await test::co_wait_for(c.running);
        // If the moment never comes the check fails, but the cancel below still runs, so the
        // creation does not wait on. An ASSERT would not compile here, as it contains a plain
        // return.
        EXPECT_TRUE(came);
        ctx.cancel.cancel();
      };
      auto cancelling = canceller();
      // Runs the canceller alongside the creation awaited below.
      auto cancel_task = co_await process::start_task(std::move(cancelling));
      std::string name = "my-game";
      TaskContext create_ctx = ctx.clone();
      ProjectSources from = sources();
      result = co_await create_project_from_template(name, project, std::move(create_ctx), std::move(from));
      co_await cancel_task.join();
    }());
    // Lets the held response go before the next case.
    server.release_stalls();
    events = test::drain(rx);
    ASSERT_FALSE(result);
    // The step's own error, yet the creation counts as cancelled since the token is set.
    EXPECT_EQ(result.error().full(), c.message);
    EXPECT_EQ(outcome_of(ctx.task_id), TaskOutcome::cancelled());
    // The download is cancelled before anything is copied, so no project exists; the install is
    // cancelled after the copy, so the project stays.
    EXPECT_EQ(fs::exists(project / "package.json"), c.project_stays);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    // A project left half made is named, so that the user can finish or remove it.
    const std::string stays = "Project creation cancelled; the project made so far stays at " + project.string();
    bool named = false;
    for (const auto& e : events)
      if (const auto* l = std::get_if<task_event::Log>(&e); l && l->text == stays) named = l->level == LogLevel::warn;
    // Checks both directions: the warning must appear when a project stays and must be absent when
    // none does.
    EXPECT_EQ(named, c.project_stays);
  }
}

// The unpacking on its own, with archives made on the spot.
class TemplateExtraction : public ::testing::Test {
 protected:
  TempDir dir, tmp;
  ScopedEnv tmp_env{"TMPDIR", tmp.path().c_str()};
  fs::path zip = dir.path() / "t.zip";
  fs::path project = dir.path() / "out";

  // Overwrites the archive on each call and unpacks it under the project name "demo". The target
  // must not exist yet, so loops remove it between cases.
  Status extract(const std::vector<ArchiveEntry>& entries) {
    test::write_zip(zip, entries);
    return extract_framework_template_blocking(zip, project, "demo");
  }
};

// The top level is stripped only when it holds a single entry and that entry is a folder. A second
// entry beside it, even a hidden one, keeps the folder, and a lone file stays as it is.
TEST_F(TemplateExtraction, SingleTopFolderRule) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    Lines expected;
  } cases[] = {
      {"one top folder", {ArchiveEntry::file("framework-main/a.txt", "a"), ArchiveEntry::file("framework-main/.hidden", "h")},
       {".hidden", "a.txt"}},
      {"folder and file", {ArchiveEntry::file("framework-main/a.txt", "a"), ArchiveEntry::file("README", "r")},
       {"README", "framework-main"}},
      {"one file", {ArchiveEntry::file("only.txt", "o")}, {"only.txt"}},
      {"hidden entry counts", {ArchiveEntry::file("framework-main/a.txt", "a"), ArchiveEntry::file(".top", "t")},
       {".top", "framework-main"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(project);
    auto st = extract(c.entries);
    ASSERT_TRUE(st) << st.error().full();
    EXPECT_EQ(names_in(project), c.expected);
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// A FIFO (mode 010644, as a Unix zip stores it) is never unpacked, though the
// zip reader takes it for an empty file.
TEST_F(TemplateExtraction, FifoEntryIsSkipped) {
  auto fifo = test::ZipEntry::file("framework-main/pipe", "");
  // The upper 16 bits of the external attributes hold the Unix mode: 010000 marks a FIFO and 0644
  // gives its permissions. The regular file below differs only in its type, 0100000.
  fifo.external_attributes = 010644u << 16;
  auto file = test::ZipEntry::file("framework-main/a.txt", "a");
  file.external_attributes = 0100644u << 16;
  dir.write("t.zip", test::make_zip({file, fifo}));
  auto st = extract_framework_template_blocking(zip, project, "demo");
  ASSERT_TRUE(st) << st.error().full();
  // The entry is dropped without an error, and the top folder is still stripped.
  EXPECT_EQ(names_in(project), Lines{"a.txt"});
}

// A key that exists is changed where it stands, and a missing one is added, so "{}" gains a name
// or a windowTitle. Text that does not parse, or parses to an array, stays byte for byte the same.
TEST_F(TemplateExtraction, ProjectFilesAreNamedOnlyWhenTheyAreJsonObjects) {
  struct Case {
    const char* name;
    std::string package_json;
    std::string index_json;
    std::string expected_package;
    std::string expected_index;
  } cases[] = {
      {"windowTitle kept in its place", R"({"name":"x","version":"1"})",
       R"({"windowTitle":"Old","stageSize":"800x600","n":1e-7,"big":12345678901234567890,"s":"\u00e9\n"})",
       "{\n  \"name\": \"demo\",\n  \"version\": \"1\"\n}\n",
       "{\n  \"windowTitle\": \"demo\",\n  \"stageSize\": \"800x600\",\n  \"n\": 1e-7,\n  \"big\": "
       "12345678901234567890,\n  \"s\": \"\xc3\xa9\\n\"\n}\n"},
      {"not json", "{not json", "[1, 2]", "{not json", "[1, 2]"},
      {"empty object", "{}", "{}", "{\n  \"name\": \"demo\"\n}\n", "{\n  \"windowTitle\": \"demo\"\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(project);
    auto st = extract({ArchiveEntry::file("f/package.json", c.package_json), ArchiveEntry::file("f/index.json", c.index_json)});
    ASSERT_TRUE(st) << st.error().full();
    EXPECT_EQ(dir.read(project / "package.json"), c.expected_package);
    EXPECT_EQ(dir.read(project / "index.json"), c.expected_index);
  }
  fs::remove_all(project);
  // With no package.json in the template, none is created.
  ASSERT_TRUE(extract({ArchiveEntry::file("f/src/main.ts", "x")}));
  EXPECT_FALSE(fs::exists(project / "package.json"));
}

TEST_F(TemplateExtraction, NeverTakesOverAnExistingFolder) {
  fs::create_directories(project);
  std::ofstream(project / "mine.txt") << "mine";
  auto st = extract({ArchiveEntry::file("f/a.txt", "a")});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full(), "Directory \"" + project.string() + "\" already exists.");
  // The archive's a.txt must not have been merged into the folder.
  EXPECT_EQ(names_in(project), Lines{"mine.txt"});

  // An archive that cannot be opened fails before the target folder is made.
  auto missing = extract_framework_template_blocking(dir.path() / "nope.zip", dir.path() / "other", "demo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "Failed to open " + (dir.path() / "nope.zip").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir.path() / "other"));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace kivo
