/*
 * Runs install_managed_node_lts against a loopback HTTP server and checks the installed tree, the
 * task events, the error texts and what stays on disk. The fixture points HOME and TMPDIR at
 * temporary folders, publish() packs a release and serves it with an index and a checksum list,
 * and install() drives the coroutine to its end. Events travel from the task context into rx,
 * which a test drains after the run. publish() has to come before install(), because the archive,
 * its hash and the server's replies are made there.
 */
#include "service/node/node.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/util/process.hpp"
#include "support/archive_writer.hpp"
#include "support/fake_tools.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::ScopedEnv;
using test::TempDir;

// The first entry has lts false, so v22.11.0 is the first release with a codename. v20.18.0 behind
// it also qualifies and shows that the search takes the first match in index order.
constexpr std::string_view k_index =
    R"([{"version":"v23.1.0","lts":false},{"version":"v22.11.0","lts":"Jod"},{"version":"v20.18.0","lts":"Iron"}])";

// The node here is a shell script that prints v22.11.0 whatever its arguments, so a probe can run
// it. The npm link is relative: from top/bin it climbs one level to top and goes down into lib,
// which keeps it inside the release folder. The caller picks top, so a case can pack the tree
// under a name the installer does not expect.
std::vector<ArchiveEntry> release_entries(const std::string& top) {
  return {
      ArchiveEntry::directory(top + "/"),
      ArchiveEntry::file(top + "/bin/node", "#!/bin/sh\necho v22.11.0\n", 0755),
      ArchiveEntry::file(top + "/lib/node_modules/npm/bin/npm-cli.js", "require('../lib/cli.js')\n", 0755),
      ArchiveEntry::symlink(top + "/bin/npm", "../lib/node_modules/npm/bin/npm-cli.js"),
      ArchiveEntry::file(top + "/include/node/node.h", "// header\n"),
  };
}

// A Node.js distribution on a loopback server, a home and a temporary folder of the test's own.
class ManagedNodeInstall : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so the folders must stay above the
  // environment overrides and the archive path that read them. They are also destroyed after
  // those.
  TempDir home, tmp, files;
  ScopedEnv home_env{"HOME", home.path().c_str()};
  ScopedEnv tmp_env{"TMPDIR", tmp.path().c_str()};
  test::LoopbackHttpServer server;
  std::string archive_name = node_archive_name("v22.11.0");
  fs::path archive = files.path() / archive_name;
  // Must stay above rx, whose initializer calls make_channel() and writes to ctx.events.
  TaskContext ctx;
  EventReceiver rx = make_channel();

  // Stores the sending end in ctx and hands back the receiving end. The explicit move is needed
  // because a structured binding is not moved implicitly on return.
  EventReceiver make_channel() {
    auto [tx, r] = event_channel();
    ctx.events = tx;
    return std::move(r);
  }
  fs::path root() const { return home.path() / ".kivo" / "node"; }

  // Writes the archive first, since the checksum list below hashes the file on disk. It can be
  // called again within a test to serve another archive or index at the same paths.
  void publish(const std::vector<ArchiveEntry>& entries, std::string_view index = k_index) {
    test::write_tar_gz(archive, entries);
    server.serve_bytes("/dist/index.json", std::string(index));
    // One usable line among decoys: another platform's archive, the right name in upper case with
    // a wrong hash, the correct line ending in CRLF, and the right name again with a wrong hash.
    // An install passes only if names are compared with their case, the carriage return is dropped
    // and the first match wins.
    server.serve_bytes("/dist/v22.11.0/SHASUMS256.txt",
                       "0000  node-v22.11.0-darwin-x64.tar.gz\n" + std::string(64, 'f') + "  NODE-V22.11.0-LINUX-X64.TAR.GZ\r\n" +
                           test::sha256_file_hex(archive) + "  " + archive_name + "\r\n" + std::string(64, 'e') + "  " +
                           archive_name + "\n");
    server.serve_file("/dist/v22.11.0/" + archive_name, archive);
  }

  // Starts from a failure, so a coroutine that ends without assigning a result cannot pass for a
  // success. The lambda lives until the end of the full expression, so run_async has to finish the
  // coroutine before it returns.
  Result<std::string> install() {
    Result<std::string> result = fail("not run");
    test::run_async([&]() -> asio::awaitable<void> {
      // The installer consumes a clone, which leaves the fixture's own context usable for
      // cancelling and for comparing the task id.
      TaskContext install_ctx = ctx.clone();
      std::string base_url = server.base_url();
      result = co_await install_managed_node_lts(std::move(install_ctx), std::move(base_url));
    }());
    return result;
  }

  // Nothing of the install is left in the temporary folder or beside the installs.
  void expect_no_leftovers(const std::vector<std::string>& installs) {
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    std::vector<std::string> names;
    // A run that failed early may not have created the folder, and a directory_iterator on a
    // missing folder throws. No folder and an empty one both count as no installs.
    if (fs::exists(root()))
      for (const auto& e : fs::directory_iterator(root())) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted as text; callers must list theirs in
    // the same order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, installs);
  }

  // Returns the last Finished event's outcome, or nothing if there was none, which then compares
  // unequal to any expected outcome.
  std::optional<TaskOutcome> finished_outcome(const std::vector<TaskEvent>& events) {
    std::optional<TaskOutcome> out;
    for (const auto& e : events)
      if (const auto* f = std::get_if<task_event::Finished>(&e)) out = f->outcome;
    return out;
  }
};

TEST_F(ManagedNodeInstall, InstallsTheFirstLtsReleaseWithItsLinks) {
  // The names below are written out for Linux on x64, so the test stops here where
  // node_archive_name gives another one.
  ASSERT_EQ(archive_name, "node-v22.11.0-linux-x64.tar.gz");
  publish(release_entries("node-v22.11.0-linux-x64"));
  auto result = install();
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(*result, "v22.11.0");

  auto dir = root() / "v22.11.0";
  // Executing the unpacked script also shows that its 0755 mode survived extraction.
  auto node = probe_node_binary(dir / "bin" / "node", NodeSource::managed);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->version, "v22.11.0");
  // npm's link stays a link, so its relative requires keep working.
  EXPECT_TRUE(fs::is_symlink(dir / "bin" / "npm"));
  EXPECT_EQ(fs::canonical(dir / "bin" / "npm"), fs::canonical(dir / "lib/node_modules/npm/bin/npm-cli.js"));
  EXPECT_EQ(find_node()->path, dir / "bin" / "node");

  auto events = test::drain(rx);
  ASSERT_FALSE(events.empty());
  auto* started = std::get_if<task_event::Started>(&events.front());
  ASSERT_TRUE(started);
  EXPECT_EQ(started->kind, TaskKind::node_install);
  EXPECT_EQ(started->title, "Install Managed Node.js LTS");
  std::vector<std::string> statuses;
  bool progress = false;
  for (const auto& e : events) {
    // The run worked on a clone of ctx, and its events must still carry the original task id.
    EXPECT_EQ(task_id_of(e), ctx.task_id);
    if (const auto* s = std::get_if<task_event::Status>(&e)) statuses.push_back(s->text);
    if (std::holds_alternative<task_event::Progress>(e)) progress = true;
  }
  EXPECT_TRUE(progress);
  // Comparing the whole list fixes the order of the steps and rules out extra ones. For progress
  // it is enough that one event came.
  EXPECT_EQ(statuses, (std::vector<std::string>{"Fetching Node.js LTS release index...",
                                                "Fetching SHASUMS256.txt for v22.11.0...",
                                                "Downloading node-v22.11.0-linux-x64.tar.gz...",
                                                "Extracting node-v22.11.0-linux-x64.tar.gz..."}));
  EXPECT_EQ(test::log_lines(events),
            (std::vector<std::string>{"info: Fetching " + server.url("/dist/index.json") + " ...",
                                      "info: Downloading node-v22.11.0-linux-x64.tar.gz...",
                                      "success: Installed managed Node.js v22.11.0 to " + dir.string()}));
  EXPECT_EQ(finished_outcome(events), TaskOutcome::succeeded());
  expect_no_leftovers({"v22.11.0"});
}

TEST_F(ManagedNodeInstall, ReplacesAnEarlierInstallOfTheSameVersion) {
  test::write_managed_node(home.path(), "v22.11.0", "v22.11.0");
  // This file is not in the archive, so its absence afterwards shows that the old folder was
  // replaced and not unpacked over. The v20.18.0 install beside it must stay.
  std::ofstream(root() / "v22.11.0" / "stale") << "old";
  test::write_managed_node(home.path(), "v20.18.0", "v20.18.0");
  publish(release_entries("node-v22.11.0-linux-x64"));
  auto result = install();
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_FALSE(fs::exists(root() / "v22.11.0" / "stale"));
  EXPECT_TRUE(fs::exists(root() / "v22.11.0" / "include/node/node.h"));
  expect_no_leftovers({"v20.18.0", "v22.11.0"});
}

TEST_F(ManagedNodeInstall, FailuresLeaveThePreviousInstallAndNoTemporaryFiles) {
  const std::string top = "node-v22.11.0-linux-x64";
  auto good = release_entries(top);
  // Works on a copy of the good entries, so the extra entry of one case does not reach the next.
  auto with = [&](ArchiveEntry extra) {
    auto e = good;
    e.push_back(std::move(extra));
    return e;
  };
  // Each case breaks one step. A false, null or true lts is no codename, and a first LTS entry
  // without a version is an error, not a reason to try the next. v22.11.0x passes as a folder
  // name, but nothing is served for it. The archive cases carry a matching checksum, so they get
  // as far as unpacking. The link "../../../x" climbs from top/bin to top, then to the target
  // directory, then out of it.
  struct Case {
    const char* name;
    std::string index;
    std::vector<ArchiveEntry> entries;
    std::string message;  // the whole error; a trailing "*" matches any rest
  } cases[] = {
      {"index not json", "<html>", good, "Failed to parse Node.js release index: *"},
      {"no lts", R"([{"version":"v23.1.0","lts":false},{"lts":null,"version":"v22.0.0"},{"lts":true,"version":"v1"}])",
       good, "Could not find an LTS release in Node.js index"},
      {"first lts lacks version", R"([{"lts":"Jod"},{"version":"v22.11.0","lts":"Jod"}])", good,
       "Could not find an LTS release in Node.js index"},
      {"version that is no folder name", R"([{"version":"../../evil","lts":"Jod"}])", good,
       "Invalid Node.js version: \"../../evil\""},
      {"checksum list missing", R"([{"version":"v22.11.0x","lts":"Jod"}])", good,
       "HTTP GET failed for *"},
      {"wrong top folder", std::string(k_index), release_entries("node-v22.11.0-darwin-x64"),
       "Expected extracted directory *"},
      {"entry leaving the folder", std::string(k_index), with(ArchiveEntry::file(top + "/../../escape", "x")),
       "Refused to unpack \"" + top + "/../../escape\": it leads outside the target directory"},
      {"link leaving the folder", std::string(k_index), with(ArchiveEntry::symlink(top + "/bin/evil", "../../../x")),
       "Refused to unpack link \"" + top + "/bin/evil\" -> \"../../../x\": it points outside the target directory"},
      {"absolute link", std::string(k_index), with(ArchiveEntry::symlink(top + "/bin/evil", "/etc/passwd")),
       "Refused to unpack link \"" + top + "/bin/evil\" -> \"/etc/passwd\": it points outside the target directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same earlier install. Its script prints a version unlike its
    // folder name, so the probe at the end can tell the old binary from a new one.
    fs::remove_all(root());
    test::write_managed_node(home.path(), "v22.11.0", "v22.11.0-previous");
    publish(c.entries, c.index);
    auto result = install();
    ASSERT_FALSE(result);
    std::string full = result.error().full();
    if (c.message.ends_with('*'))
      EXPECT_TRUE(full.starts_with(c.message.substr(0, c.message.size() - 1))) << full;
    else
      EXPECT_EQ(full, c.message);
    // Draining here also empties the channel for the next case.
    auto outcome = finished_outcome(test::drain(rx));
    EXPECT_EQ(outcome, TaskOutcome::failed(full));
    EXPECT_EQ(probe_node_binary(root() / "v22.11.0" / "bin" / "node", NodeSource::managed)->version,
              "v22.11.0-previous");
    expect_no_leftovers({"v22.11.0"});
  }
  EXPECT_FALSE(fs::exists(home.path() / "escape"));
}

TEST_F(ManagedNodeInstall, ChecksumsMustMatchExactly) {
  publish(release_entries("node-v22.11.0-linux-x64"));
  // The hash is right but the name is in upper case, so the entry must count as missing.
  server.serve_bytes("/dist/v22.11.0/SHASUMS256.txt",
                     test::sha256_file_hex(archive) + "  NODE-V22.11.0-LINUX-X64.TAR.GZ\n");
  auto result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "Checksum for node-v22.11.0-linux-x64.tar.gz not found in SHASUMS256.txt");

  // Now the name is right and the hash is wrong, which has to end in a mismatch, a different error
  // from a missing entry.
  server.serve_bytes("/dist/v22.11.0/SHASUMS256.txt", std::string(64, 'a') + "  " + archive_name + "\n");
  result = install();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().full().starts_with("SHA-256 mismatch!")) << result.error().full();
  expect_no_leftovers({});
}

TEST_F(ManagedNodeInstall, CancelledBeforeTheFirstFetch) {
  publish(release_entries("node-v22.11.0-linux-x64"));
  ctx.cancel.cancel();
  auto result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "Operation cancelled.");
  EXPECT_EQ(finished_outcome(test::drain(rx)), TaskOutcome::cancelled());
  // No request at all shows that the cancellation is noticed before the index is fetched.
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(ManagedNodeInstall, CancellingDuringTheDownloadLeavesNothing) {
  std::vector<ArchiveEntry> big = release_entries("node-v22.11.0-linux-x64");
  std::string noise;
  // The archive has to stay larger than the 4096 bytes after which the response stalls, and
  // changing digits compress less than a repeated character would. The largest product, 199999 *
  // 7919 = 1583792081, still fits a 32-bit int.
  for (int i = 0; i < 200000; ++i) noise += std::to_string(i * 7919);
  big.push_back(ArchiveEntry::file("node-v22.11.0-linux-x64/noise", noise));
  publish(big);
  // Built after publish(), which writes the archive, and then served in place of the plain file.
  auto response = test::file_response(archive);
  response.stall_after = 4096;
  server.serve("/dist/v22.11.0/" + archive_name, response);

  Result<std::string> result = fail("not run");
  test::run_async([&]() -> asio::awaitable<void> {
    auto canceller = [&]() -> asio::awaitable<void> {
      // Waiting for the archive's own request makes the cancellation land in the download and not
      // in an earlier fetch.
      const bool came = co_await test::co_wait_for([&] { return server.request_count("/dist/v22.11.0/" + archive_name) > 0; });
      EXPECT_TRUE(came);
      ctx.cancel.cancel();
    };
    auto cancelling = canceller();
    auto cancel_task = co_await process::start_task(std::move(cancelling));
    TaskContext install_ctx = ctx.clone();
    std::string base_url = server.base_url();
    result = co_await install_managed_node_lts(std::move(install_ctx), std::move(base_url));
    // The canceller refers to locals of this coroutine, so it must end before they go.
    co_await cancel_task.join();
  }());
  // Released only after the install has returned, so the cancellation had to work without further
  // data from the server.
  server.release_stalls();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "Download cancelled.");
  EXPECT_EQ(finished_outcome(test::drain(rx)), TaskOutcome::cancelled());
  expect_no_leftovers({});
}

}  // namespace
}  // namespace kivo
