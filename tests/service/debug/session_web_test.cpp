// The web mode of the debug session: the static web server for the browser
// build, and a page address from which an engine finds the debug endpoint.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "service/debug/session.hpp"
#include "service/debug/session_modes.hpp"
#include "service/util/process.hpp"
#include "support/co_assert.hpp"
#include "support/dev_server_peer.hpp"
#include "support/engine_project.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::run_async;

// Turns each %XX into the byte it names and copies the rest, a plus sign included. The bound i + 2
// < size demands two characters after the percent sign: in "%2F" it holds for i = 0, while a
// cut-off "%2" is copied unchanged. What follows the sign has to be hexadecimal, since std::stoi
// throws when it finds no number.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      // Skips the two digits; the loop's own step skips the percent sign.
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The query pairs of `url`, in order, decoded.
std::vector<std::pair<std::string, std::string>> query_of(std::string_view url) {
  std::vector<std::pair<std::string, std::string>> out;
  auto q = url.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = url.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    // Without a further & the position is npos, and substr then takes everything that is left.
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    // Splitting comes before decoding, so an encoded & or = stays part of its value. The WebSocket
    // URL relies on this, as its %26 must not end the pair.
    out.emplace_back(percent_decode(pair.substr(0, eq)), percent_decode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

TEST(PercentEncodeAll, EverythingButLettersAndDigits) {
  // Even characters that URLs allow unescaped, such as the hyphen and the tilde, are encoded, and
  // é becomes two escapes because its UTF-8 form has two bytes.
  EXPECT_EQ(percent_encode_all("aZ09-._~:/ ?é"), "aZ09%2D%2E%5F%7E%3A%2F%20%3F%C3%A9");
  // The entry is derived from the server address. The & inside the WebSocket URL turns into %26,
  // which keeps role=engine from becoming a query parameter of the page itself.
  EXPECT_EQ(web_debug_page_url("http://localhost:6320", "ws://127.0.0.1:1/debug/ws?sessionId=s&role=engine", "s-1"),
            "http://localhost:6320/?entry=http%3A%2F%2Flocalhost%3A6320%2Findex%2Ejson"
            "&engineDebugWsUrl=ws%3A%2F%2F127%2E0%2E0%2E1%3A1%2Fdebug%2Fws%3FsessionId%3Ds%26role%3Dengine"
            "&engineDebugSessionId=s%2D1");
}

// Gives each test a fresh project with an engine and a one-line browser build, whose text lets a
// test recognise what the web server sends back.
class WebDebugSession : public ::testing::Test {
 protected:
  WebDebugSession() {
    test::write_engine_project(dir.path());
    dir.write(".kivo/engine/1.0.0/web-universal/index.html", "<p>web engine</p>");
  }
  test::TempDir dir;
};

TEST_F(WebDebugSession, PageAddressLeadsTheEngineToTheEndpoint) {
  std::string err;
  run_async([&]() -> asio::awaitable<void> {
    auto channel = queue_channel<DebugEvent>();
    DebugSessionOptions options;
    options.project_root = dir.path();
    options.web = true;
    // Set to show that web mode passes it over: the entry in the page address points at the
    // session's own server.
    options.entry = "http://ignored.example/index.json";
    // Port 0 takes whatever the system offers, so the real number is read back from the page
    // address.
    options.port = 0;
    options.dev_port = 1;
    options.events = channel.first;
    // Only start is captured, and its text is compared whole below, so one more line printed by
    // start would fail the test.
    testing::internal::CaptureStderr();
    auto session = co_await DebugSession::start(std::move(options));
    err = testing::internal::GetCapturedStderr();
    CO_ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->mode, DebugMode::web);
    EXPECT_FALSE(session->headless);
    EXPECT_FALSE(session->endpoint_url.has_value());
    CO_ASSERT_TRUE(session->page_url.has_value());
    const std::string& page = *session->page_url;
    const auto& sid = session->host->session_id();
    std::uint16_t endpoint_port = session->host->port();

    // The cut falls before the slash that precedes the query, so server_url has no trailing slash
    // and "/index.json" can be appended to it.
    auto q = page.find("/?");
    std::string server_url = page.substr(0, q);
    EXPECT_TRUE(server_url.starts_with("http://localhost:"));
    auto query = query_of(page);
    CO_ASSERT_TRUE(query.size() == 3);
    EXPECT_EQ(query[0], std::make_pair(std::string("entry"), server_url + "/index.json"));
    EXPECT_EQ(query[1], std::make_pair(std::string("engineDebugWsUrl"), debug_endpoint_url(endpoint_port, sid)));
    EXPECT_EQ(query[2], std::make_pair(std::string("engineDebugSessionId"), sid));
    // The pairs above were compared after decoding; these two lines look at the raw address to see
    // that the escapes are there.
    EXPECT_NE(page.find("entry=http%3A%2F%2Flocalhost%3A"), std::string::npos);
    EXPECT_NE(page.find("index%2Ejson"), std::string::npos);
    EXPECT_EQ(err, "info: Debug endpoint listening on port " + std::to_string(endpoint_port) +
                       "\ninfo: Web engine server running at " + server_url +
                       "\ninfo: Open this page to start the engine: " + page + "\n");

    // The first event must be SessionStarted, since std::get throws for another alternative. Web
    // mode reports a page address and no endpoint URL, the reverse of attach mode.
    auto first = channel.second.try_recv();
    CO_ASSERT_TRUE(first.has_value());
    auto& started = std::get<debug_event::SessionStarted>(*first);
    EXPECT_EQ(started.page_url, page);
    EXPECT_FALSE(started.endpoint_url.has_value());
    EXPECT_EQ(started.port, endpoint_port);
    EXPECT_FALSE(started.headless);
    EXPECT_EQ(started.mode, DebugMode::web);

    // The server serves the browser build.
    std::uint16_t web_port = static_cast<std::uint16_t>(std::stoi(server_url.substr(17)));
    EXPECT_TRUE(test::raw_exchange(web_port, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n").ends_with("<p>web engine</p>"));

    // An engine given what the page carries connects.
    nlohmann::ordered_json params;
    params["engineDebugWsUrl"] = query[1].second;
    params["engineDebugSessionId"] = query[2].second;
    // Plays the part of the opened page: the fake engine gets the decoded query values on its
    // command line.
    process::Command engine(test::fake_engine_program().string(), {"--entry", query[0].second, "--params", params.dump()});
    engine.out = process::Stdio::null;
    auto child = process::Child::spawn(engine);
    CO_ASSERT_TRUE(child.has_value());
    auto connected = co_await session->host->wait_connected(10000);
    EXPECT_TRUE(connected.has_value()) << (connected ? "" : connected.error().full());

    co_await session->stop();
    co_await session->stop();
    // The server no longer accepts (it lets go a moment after being told).
    const bool refused = co_await test::co_wait_for([&] {
      // A probe that connects means the port is still open, so polling goes on until the
      // connection attempt throws.
      try {
        test::RawClient probe(web_port);
        return false;
      } catch (const std::exception&) {
        return true;
      }
    });
    EXPECT_TRUE(refused);
  }());
}

TEST_F(WebDebugSession, BusyWebPortMovesThePageToTheNextOne) {
  // A run of free ports is needed because the first gets occupied and the one after it has to be
  // free for the move.
  std::uint16_t base = test::find_free_port_run(3);
  test::BusyPort busy(base);
  run_async([&]() -> asio::awaitable<void> {
    DebugSessionOptions options;
    options.project_root = dir.path();
    options.web = true;
    options.port = base;
    testing::internal::CaptureStderr();
    auto session = co_await DebugSession::start(std::move(options));
    std::string err = testing::internal::GetCapturedStderr();
    CO_ASSERT_TRUE(session.has_value());
    // The port has to change in two places, the page's own address and the encoded entry inside
    // it.
    EXPECT_TRUE(session->page_url->starts_with("http://localhost:" + std::to_string(base + 1) + "/?entry=http%3A%2F%2Flocalhost%3A" +
                                               std::to_string(base + 1) + "%2F"));
    EXPECT_NE(err.find("warn: Port " + std::to_string(base) + " in use, trying " + std::to_string(base + 1) + "...\n"),
              std::string::npos);
    co_await session->stop();
  }());
}

TEST_F(WebDebugSession, WithoutABrowserBuildTheStartFailsAndFreesTheEndpoint) {
  // The rest of the project stays as the fixture made it, so only the browser files are missing.
  fs::remove_all(dir.path() / ".kivo/engine/1.0.0/web-universal");
  run_async([&]() -> asio::awaitable<void> {
    DebugSessionOptions options;
    options.project_root = dir.path();
    options.web = true;
    testing::internal::CaptureStderr();
    auto session = co_await DebugSession::start(std::move(options));
    std::string err = testing::internal::GetCapturedStderr();
    CO_ASSERT_TRUE(!session.has_value());
    EXPECT_EQ(session.error().full(),
              "Web engine assets not found. Run \"kivo-devtool download\" to download web-universal platform.");
    // A failed start returns no session to ask for its port, so the number is taken from the
    // printed line. The searched text is 18 characters long, and std::stoi stops at the end of the
    // digits.
    auto at = err.find("listening on port ");
    CO_ASSERT_TRUE(at != std::string::npos);
    std::uint16_t endpoint = static_cast<std::uint16_t>(std::stoi(err.substr(at + 18)));
    // The endpoint was already listening when the start failed, so the failing start has to close
    // it again.
    EXPECT_FALSE(test::listens_here(endpoint));
  }());
}

}  // namespace
}  // namespace kivo
