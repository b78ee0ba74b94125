// `run --web` in a real browser: headless Chromium loads the page from a
// fixture engine folder and reports what it could do, through the proxy, to
// the test's own dev server on port 6020.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/util/process.hpp"
#include "support/dev_server_peer.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs one page through the things an engine page depends on and collects the outcome of each in a
// single JSON report. The test lays out an engine folder and a project folder, starts the built
// binary on them, learns its port from standard error and points Chromium at it. The page then
// posts its report to /__report, where the peer on the dev port picks it up. Failed fetches and a
// failed WebSocket become strings in the report, but mod.js is a static import: if it can't load,
// the script never runs and nothing is posted.
constexpr std::string_view k_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>fixture engine</title></head><body>
<script type="module">
import { answer } from './mod.js';
const report = { isolated: self.crossOriginIsolated, module: answer };
try {
  const { instance } = await WebAssembly.instantiateStreaming(fetch('/engine.wasm'));
  report.wasm = instance.exports.answer();
} catch (e) { report.wasm = String(e); }
try { report.proxied = await (await fetch('/from-dev.txt')).text(); } catch (e) { report.proxied = String(e); }
report.ws = await new Promise((resolve) => {
  const ws = new WebSocket(`ws://${location.host}/ws?client=page`);
  ws.onopen = () => ws.send('ping through the tunnel');
  ws.onmessage = (m) => { resolve(m.data); ws.close(); };
  ws.onerror = () => resolve('error');
  setTimeout(() => resolve('timeout'), 10000);
});
await fetch('/__report', { method: 'POST', body: JSON.stringify(report) });
</script></body></html>
)";

// A module exporting answer() -> 42.
const std::string k_wasm("\0asm\x01\0\0\0"
                         "\x01\x05\x01\x60\x00\x01\x7f"
                         "\x03\x02\x01\x00"
                         "\x07\x0a\x01\x06" "answer" "\x00\x00"
                         "\x0a\x06\x01\x04\x00\x41\x2a\x0b",
                         8 + 7 + 4 + 12 + 8);

// Drops the spawn error and moves the child into an optional, so a test can assert on it and later
// end the process with reset().
std::optional<process::Child> start(process::Command command) {
  auto child = process::Child::spawn(command);
  if (!child) return std::nullopt;
  return std::move(*child);
}

TEST(RunInBrowser, ChromiumLoadsTheEngineBuildThroughTheServer) {
  auto chromium = process::find_in_path("chromium", std::string(std::getenv("PATH")));
  ASSERT_TRUE(chromium) << "Debian's chromium is installed by scripts/setup.sh";
  // An optional lets the constructor run inside the try, where a throw for a taken port becomes a
  // skip, while the peer outlives that block.
  std::optional<test::DevServerPeer> dev;
  try {
    dev.emplace(6020);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port 6020, where run expects the dev server, is taken";
  }

  TempDir project, profile, scratch;
  project.write("index.json", "{}\n");
  project.write(".kivo/engine/meta.json", R"({"active": {"version": "1.0.0", "channel": "stable"}, "downloads": {}})");
  project.write(".kivo/engine/1.0.0/web-universal/index.html", k_page);
  project.write(".kivo/engine/1.0.0/web-universal/engine.wasm", k_wasm);
  // Written only to the project, while index.html and engine.wasm exist only in the engine folder,
  // so the page works only if both folders are served under one origin.
  project.write("mod.js", "export const answer = 'module from the project';\n");

  // Port 0 leaves the choice to the system, so the real port has to be read from the output below.
  process::Command run(KIVO_DEVTOOL_BIN, {"run", "--web", "--port", "0"});
  run.cwd = project.path();
  run.err = process::Stdio::pipe;
  run.out = process::Stdio::null;
  auto server = start(run);
  ASSERT_TRUE(server);
  process::Pipe err = server->take_stderr();
  std::string text;
  const std::string marker = "success: Web engine server running at http://localhost:";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The Ctrl+C line is printed after the address, so once it is seen the address line is complete.
  // End of output or a read error also ends the loop.
  while (text.find("Press Ctrl+C") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    char buf[1024];
    ssize_t n = ::read(err.fd(), buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  auto at = text.find(marker);
  ASSERT_NE(at, std::string::npos) << text;
  // stoi stops at the first character that is no digit: from "41234\ninfo: ..." it takes 41234.
  std::string url = "http://localhost:" + std::to_string(std::stoi(text.substr(at + marker.size()))) + "/";

  process::Command browser(chromium->string(),
                           {"--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                            "--no-default-browser-check", "--disable-background-networking",
                            "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile.path().string(),
                            url});
  browser.out = process::Stdio::null;
  browser.err = process::Stdio::null;
  // Chromium keeps its singleton socket under TMPDIR and, killed, never removes it.
  browser.set_env("TMPDIR", scratch.path().string());
  auto page = start(browser);
  ASSERT_TRUE(page);
  auto report = dev->wait_for("/__report", std::chrono::seconds(60));
  page.reset();  // its whole process group goes
  ::kill(server->pid(), SIGINT);
  auto status = server->wait_blocking();

  // Checked only now, with browser and server both ended, so that a failed assertion leaves
  // neither of them running.
  ASSERT_TRUE(report) << "the page never reported";
  auto doc = nlohmann::json::parse(report->body);
  // A browser sets crossOriginIsolated only when the page came with the opener and embedder policy
  // headers, so this checks the server's response headers.
  EXPECT_EQ(doc["isolated"], true);
  EXPECT_EQ(doc["module"], "module from the project");
  EXPECT_EQ(doc["wasm"], 42);
  EXPECT_EQ(doc["proxied"], "dev:/from-dev.txt");
  EXPECT_EQ(doc["ws"], "ping through the tunnel");
  // The page posts its report only after its socket has settled, so the upgrade request came
  // earlier and a second is enough.
  auto upgrade = dev->wait_for("/ws", std::chrono::seconds(1));
  ASSERT_TRUE(upgrade);
  EXPECT_TRUE(upgrade->websocket);
  EXPECT_EQ(upgrade->target, "/ws?client=page");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
}  // namespace kivo
