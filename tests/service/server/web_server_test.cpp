/*
 * Runs the web server inside the test process on loopback ports and checks, largely byte for byte,
 * what clients get from it. A request goes to a file below one of two roots if there is one,
 * otherwise to a dev server, whose reply is passed back; an upgrade on /ws becomes a two-way
 * tunnel. The fixture owns the folders, the runtime and the server handle, and each test starts
 * the server with the dev port it needs. The dev server's part is played by a scripted peer, a raw
 * recorder or a socket the test reads by hand. Later tests cover shutdown, released descriptors
 * and the choice of a port, where the warnings on stderr are checked as well.
 */
#include "service/server/web_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "support/dev_server_peer.hpp"
#include "service/util/process.hpp"
#include "service/util/runtime.hpp"
#include "support/process_state.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using test::BusyPort;
using test::DevServerPeer;
using test::RawClient;
using test::raw_exchange;
using test::TempDir;

// A port that nothing listens on (as long as nobody takes it meanwhile). It
// lies below the ephemeral range: a port the system just handed out and took
// back is soon handed to a parallel test, and a connection to a free ephemeral
// port can even pick that same port as its own end and connect to itself.
std::uint16_t closed_port() { return test::find_free_port_run(1); }

// Gives the complete bytes of a plain-text error reply, so tests can compare whole replies. The
// order of the headers matters, because the comparison is between strings.
std::string error_reply(int status, std::string_view reason, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// The Host header is needed for more than form: the server answers 403 to a request without a
// loopback host.
std::string get(std::string_view target, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" + std::string(extra) + "\r\n";
}

// A dev server that records the raw bytes of one connection: it reads until
// the client has been quiet for a moment (or closed its side), then answers
// with `reply` (and `later` after `pause`) and closes.
class RawRecorder {
 public:
  explicit RawRecorder(std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", std::string later = "",
                       std::chrono::milliseconds pause = std::chrono::milliseconds(0))
      : m_reply(std::move(reply)), m_later(std::move(later)), m_pause(pause) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which makes bind pick a free one; getsockname then
    // tells which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_fd, 4);
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // The thread starts in the constructor's body because serve() uses m_received, which is
    // declared after m_thread and would not exist yet if the thread were started in the
    // initializer list.
    m_thread = std::thread([this] { serve(); });
  }
  ~RawRecorder() {
    ::shutdown(m_fd, SHUT_RDWR);
    // On Linux the shutdown above wakes a serve() that still waits for a connection, so this join
    // does not last the full ten seconds. The descriptor is closed only after the join, since the
    // thread may use it until then.
    m_thread.join();
    ::close(m_fd);
  }
  std::uint16_t port() const { return m_port; }
  // What the one connection sent (after it was answered).
  std::string received() {
    // Joining waits until serve() is done, so m_received can be read here without a lock.
    m_thread.join();
    // An empty thread takes the place of the joined one. Without it the destructor, or a second
    // call, would join a thread that is not joinable, which throws.
    m_thread = std::thread([] {});
    return m_received;
  }

 private:
  void serve() {
    pollfd lp{m_fd, POLLIN, 0};
    if (::poll(&lp, 1, 10000) <= 0) return;
    int c = ::accept(m_fd, nullptr, nullptr);
    if (c < 0) return;
    char buf[8192];
    for (;;) {
      pollfd p{c, POLLIN, 0};
      // The request is not parsed; silence marks its end. The first byte may take five seconds,
      // but after that a gap of 100 ms counts as the end, so a test that sends in pieces must keep
      // its pauses shorter.
      if (::poll(&p, 1, m_received.empty() ? 5000 : 100) <= 0) break;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      m_received.append(buf, static_cast<std::size_t>(n));
    }
    ::send(c, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
    if (!m_later.empty()) {
      std::this_thread::sleep_for(m_pause);
      ::send(c, m_later.data(), m_later.size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }
  std::string m_reply;
  std::string m_later;
  std::chrono::milliseconds m_pause;
  int m_fd = -1;
  std::uint16_t m_port = 0;
  std::thread m_thread;
  std::string m_received;
};

class WebServer : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = dir.path() / "engine";
    project = dir.path() / "project";
    dir.write("engine/index.html", "<p>engine</p>");
    dir.write("project/app.js", "let a = 1;\n");
    dir.write("project/page.htm", "htm");
    dir.write("secret", "outside both roots");
  }
  // This runs after the test body, so a dev server that is local to a test is already gone when
  // the web server stops.
  void TearDown() override { server.reset(); }

  Result<WebServerHandle> try_start(std::uint16_t dev_port, std::uint16_t port = 0) {
    // The options take the web port before the dev port, the reverse of this function's
    // parameters. Both have the same type, so a swap would still compile.
    return rt.block_on(start_web_server(WebServerOptions{project, engine, port, dev_port}));
  }
  // Returns void because ASSERT_TRUE needs that. A server already held is replaced only after the
  // new one has started, so a test that needs the old one stopped first calls server.reset()
  // itself.
  void start(std::uint16_t dev_port, std::uint16_t port = 0) {
    auto r = try_start(dev_port, port);
    ASSERT_TRUE(r) << r.error().full();
    server.emplace(std::move(*r));
  }
  // The port the server really got, which differs from the requested one when that was 0 or busy.
  std::uint16_t port() const { return server->port; }

  // Members are destroyed in reverse order, so the runtime, declared first, outlives the server
  // handle and the temp folder.
  Runtime rt{4};
  TempDir dir;
  fs::path engine, project;
  std::optional<WebServerHandle> server;
};

// Of the three types requested here, only the text/html reply carries the two Cross-Origin
// headers. The lengths are those of the files: 13 bytes for "<p>engine</p>" and 11 for the script
// with its newline.
TEST_F(WebServer, FileRepliesCarryTheExactHead) {
  start(closed_port());
  EXPECT_EQ(raw_exchange(port(), get("/")),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nAccess-Control-Allow-Origin: *\r\n"
            "Content-Length: 13\r\nConnection: close\r\nCross-Origin-Embedder-Policy: require-corp\r\n"
            "Cross-Origin-Opener-Policy: same-origin\r\n\r\n<p>engine</p>");
  EXPECT_EQ(raw_exchange(port(), get("/app.js")),
            "HTTP/1.1 200 OK\r\nContent-Type: application/javascript; charset=utf-8\r\n"
            "Access-Control-Allow-Origin: *\r\nContent-Length: 11\r\nConnection: close\r\n\r\nlet a = 1;\n");
  EXPECT_EQ(raw_exchange(port(), get("/page.htm")),
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nAccess-Control-Allow-Origin: *\r\n"
            "Content-Length: 3\r\nConnection: close\r\n\r\nhtm");
  // HEAD gets the same head as GET, with the length of the file it does not send.
  EXPECT_EQ(raw_exchange(port(), "HEAD /app.js HTTP/1.1\r\nHost: localhost\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/javascript; charset=utf-8\r\n"
            "Access-Control-Allow-Origin: *\r\nContent-Length: 11\r\nConnection: close\r\n\r\n");
  // For a target that names a file, the method does not matter: a POST gets the file too, and its
  // body is not passed to a dev server.
  std::string post = raw_exchange(port(), "POST /app.js HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_TRUE(post.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(post.ends_with("\r\n\r\nlet a = 1;\n"));
}

TEST_F(WebServer, LargeFilesArriveWhole) {
  std::string big;
  // Counting upwards gives content that does not repeat in a short cycle, so a chunk that is lost,
  // doubled or out of place changes the result. The size ends a little above 3 MiB instead of on a
  // round block border.
  for (int i = 0; big.size() < 3 * 1024 * 1024 + 17; ++i) big += std::to_string(i) + ",";
  dir.write("engine/engine.wasm", big);
  start(closed_port());
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/wasm\r\nAccess-Control-Allow-Origin: *\r\n"
                     "Content-Length: " + std::to_string(big.size()) + "\r\nConnection: close\r\n\r\n";
  std::string reply = raw_exchange(port(), get("/engine.wasm"));
  EXPECT_EQ(reply.size(), head.size() + big.size());
  // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes; the size check before it
  // gives the useful number.
  EXPECT_TRUE(reply == head + big);
  EXPECT_EQ(raw_exchange(port(), "HEAD /engine.wasm HTTP/1.1\r\nHost: localhost\r\n\r\n"), head);
}

TEST_F(WebServer, ManyClientsAtOnceEachGetTheirReply) {
  DevServerPeer dev;
  start(dev.port());
  std::string file = raw_exchange(port(), get("/app.js"));
  ASSERT_TRUE(file.ends_with("let a = 1;\n"));
  // The client threads only count mismatches, and the assertion follows in the main thread once
  // they are joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // The target is different for each thread and round, so a reply that reached the wrong
        // client would show. In all 8 * 40 * 2 = 640 requests are made.
        std::string target = "/miss/" + std::to_string(t) + "/" + std::to_string(i);
        if (raw_exchange(port(), get("/app.js")) != file) ++wrong;
        if (!raw_exchange(port(), get(target)).ends_with("dev:" + target)) ++wrong;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(WebServer, UnreadableFileGives500) {
  // A regular file whose read fails for anyone, root included: the first page
  // of this process's own memory is never mapped.
  fs::create_symlink("/proc/self/mem", project / "broken.bin");
  // With no dev server a target without a file would give 502. The 500 therefore shows that the
  // file was found and that the failure came from reading it.
  start(closed_port());
  EXPECT_EQ(raw_exchange(port(), get("/broken.bin")),
            error_reply(500, "Internal Server Error", "500 Internal Server Error"));
}

TEST_F(WebServer, HeadLimitsAndParserResults) {
  start(closed_port());
  {
    RawClient c(port());
    std::string lines = "GET / HTTP/1.1\r\n";
    while (lines.size() < 70000) lines += "X-Filler: " + std::string(100, 'a') + "\r\n";
    c.send(lines);
    EXPECT_EQ(c.read_all(), error_reply(431, "Request Header Fields Too Large", "431 Request Header Fields Too Large"));
  }
  // Input that does not parse ends in two ways: blank lines alone get a 400, while a request line
  // without a version is closed without a reply.
  EXPECT_EQ(raw_exchange(port(), "\r\n\r\n"), error_reply(400, "Bad Request", "400 Bad Request"));
  EXPECT_EQ(raw_exchange(port(), "GET /\r\n\r\n"), "");
  // With Host this makes 65 headers, which the server refuses by closing without a reply, although
  // the head is far shorter than the one above.
  std::string many = "GET / HTTP/1.1\r\nHost: localhost\r\n";
  for (int i = 0; i < 64; ++i) many += "H" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(raw_exchange(port(), many + "\r\n"), "");
  {
    // A head that completes in the read that crosses the limit is served.
    RawClient c(port());
    // The lines add up to 22 + 17 + 7 + 65530 + 4 = 65580 bytes, 44 more than 64 KiB, and here the
    // blank line is included.
    std::string head = "GET /app.js HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(65530, 'p') + "\r\n\r\n";
    c.send(head);
    EXPECT_TRUE(c.read_all().starts_with("HTTP/1.1 200 OK\r\n"));
  }
}

TEST_F(WebServer, TraversalNeverLeavesTheRoots) {
  DevServerPeer dev;
  start(dev.port());
  // A target that leaves the roots is handled like one without a file: it goes to the dev server,
  // spelled as the client sent it, with its escapes intact.
  for (const char* target : {"/../secret", "/a/%2e%2e/../secret", "/..%2Fsecret", "/%2e%2e%2fsecret", "/app.js/../../secret"}) {
    SCOPED_TRACE(target);
    std::string reply = raw_exchange(port(), get(target));
    EXPECT_THAT(reply, ::testing::Not(::testing::HasSubstr("outside both roots")));
    EXPECT_THAT(reply, ::testing::EndsWith(std::string("dev:") + target));
  }
  // Dot segments are no reason for refusal in themselves; a path that stays inside the root still
  // gets its file.
  EXPECT_THAT(raw_exchange(port(), get("/a/%2e%2e/app.js")), ::testing::EndsWith("let a = 1;\n"));
}

TEST_F(WebServer, ProxyRewritesTheHeadAndForwardsTheBody) {
  RawRecorder dev;
  start(dev.port());
  // The request is HTTP/1.0 with a lower-case host and its own Connection header. What goes on is
  // HTTP/1.1 with Host rewritten in its place, the client's Connection dropped and "Connection:
  // close" added last; the remaining headers keep their order.
  std::string reply = raw_exchange(port(),
                                   "POST /api/x?q=1 HTTP/1.0\r\nhost: localhost:9\r\nConnection: keep-alive\r\n"
                                   "X-A: 1\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(dev.received(), "POST /api/x?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(dev.port()) +
                                "\r\nX-A: 1\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
}

TEST_F(WebServer, ProxiedRepliesStreamThroughAsTheyCome) {
  // Without a Content-Length the reply ends only when the connection closes, so a proxy that
  // collected the reply first would hold back both parts.
  const std::string first = "HTTP/1.1 200 OK\r\n\r\nfirst part;";
  RawRecorder dev(first, "second part", std::chrono::milliseconds(400));
  start(dev.port());
  RawClient client(port());
  client.send(get("/stream"));
  EXPECT_EQ(client.read_some(first.size()), first);
  // The clock starts once the first part is here. The dev server waits 400 ms before the second,
  // so asking for at least 250 ms leaves 150 ms of slack for a slow machine.
  auto early = std::chrono::steady_clock::now();
  EXPECT_EQ(client.read_all(), "second part");
  // The first part was passed on while the dev server still held the rest back.
  EXPECT_GE(std::chrono::steady_clock::now() - early, std::chrono::milliseconds(250));
}

TEST_F(WebServer, ProxyReadsTheBodyByItsFirstContentLength) {
  // `with_head` is sent together with the head and `later` after a pause. " 12 " and "+12" both
  // count as 12, so the server waits for "hello" (5) and " world!" (7). "-1" and "twelve" count as
  // no length: what came with the head is forwarded and the later bytes are not. With "2", all six
  // bytes that came with the head are forwarded, not just two.
  struct Case {
    const char* value;
    std::string with_head;
    std::string later;
    std::string forwarded;
  } cases[] = {
      {" 12 ", "hello", " world!", "hello world!"},
      {"+12", "hello", " world!", "hello world!"},
      {"-1", "abc", "def", "abc"},
      {"twelve", "", "late", ""},
      {"2", "abcdef", "", "abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    RawRecorder dev;
    server.reset();
    start(dev.port());
    RawClient client(port());
    std::string head = std::string("PUT /b HTTP/1.1\r\nHost: localhost\r\nContent-Length: ") + c.value + "\r\n\r\n";
    client.send(head + c.with_head);
    if (!c.later.empty()) {
      // The pause makes it likely that the first part is read on its own, yet stays below the 100
      // ms of silence after which RawRecorder takes the request as finished.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      client.send(c.later);
    }
    EXPECT_THAT(client.read_all(), ::testing::EndsWith("ok"));
    std::string got = dev.received();
    // Anchoring on the end of the head makes this an exact check of the body: a missing or extra
    // byte would break the match.
    EXPECT_THAT(got, ::testing::EndsWith("Connection: close\r\n\r\n" + c.forwarded));
  }
}

TEST_F(WebServer, EveryMissWithoutADevServerIs502WithOneWarningPerProcess) {
  // In this style the child process runs the test binary afresh, so its count of warnings starts
  // at zero whatever other tests have done in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto body = [this] {
    std::string log = (dir.path() / "stderr.txt").string();
    // The child's stderr goes to a file, which it reads back to count the warnings.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    std::uint16_t dev = closed_port();
    std::string expected = error_reply(502, "Bad Gateway",
                                       "502 Bad Gateway: no dev server on port " + std::to_string(dev) +
                                           ". Start it and reload.");
    bool all = true;
    // The second round uses a new server, which shows that the warning is given once per process
    // and not once per server.
    for (int round = 0; round < 2; ++round) {
      server.reset();
      start(dev);
      for (int i = 0; i < 3; ++i) all = all && raw_exchange(port(), get("/missing")) == expected;
    }
    std::ifstream in(log);
    std::string line;
    int warnings = 0;
    while (std::getline(in, line)) {
      if (line == "warn: Dev server not reachable on port " + std::to_string(dev) +
                      "; bundler output will fail to load.")
        ++warnings;
    }
    // _Exit skips the fixture's teardown: the child's own folder goes first.
    server.reset();
    std::error_code ec;
    fs::remove_all(dir.path(), ec);
    // The exit code is the child's only result: 0 means that all six replies matched and that
    // exactly one warning was written.
    std::_Exit(all && warnings == 1 ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(WebServer, HostAndOriginMustBeLoopback) {
  DevServerPeer dev;
  start(dev.port());
  std::string forbidden = error_reply(403, "Forbidden", "403 Forbidden");
  // The host must be a loopback name or address, with or without a port, and a missing Host is
  // refused. Origin may be absent, but if it is there it must be loopback as well; the literal
  // "null" is not.
  struct Case {
    std::string head;
    bool allowed;
  } cases[] = {
      {"GET /app.js HTTP/1.1\r\nHost: localhost:6320\r\n\r\n", true},
      {"GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost:5173\r\n\r\n", true},
      {"GET /app.js HTTP/1.1\r\nHost: [::1]:1\r\nOrigin: https://[::1]\r\n\r\n", true},
      {"GET /app.js HTTP/1.1\r\nHost: evil.example:6320\r\n\r\n", false},
      {"GET /app.js HTTP/1.1\r\n\r\n", false},
      {"GET /app.js HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\n\r\n", false},
      {"GET /app.js HTTP/1.1\r\nHost: localhost\r\nOrigin: null\r\n\r\n", false},
      {"GET /missing HTTP/1.1\r\nHost: rebind.example\r\n\r\n", false},
      {"GET /ws HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\nUpgrade: websocket\r\n"
       "Connection: Upgrade\r\n\r\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    std::string reply = raw_exchange(port(), c.head);
    if (c.allowed)
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    else
      EXPECT_EQ(reply, forbidden);
  }
  // The allowed requests name a file and the refused ones must stop at the 403, including the
  // /missing and /ws ones that would otherwise go to the dev server.
  EXPECT_TRUE(dev.requests().empty());
}

TEST_F(WebServer, ATargetWithADecodedNulNamesNoFile) {
  dir.write("project/assets/a.txt", "plain text");
  DevServerPeer dev;
  start(dev.port());
  // The part after the NUL must neither be cut off, which would serve a.txt, nor decide the
  // content type. The target counts as a miss and is forwarded with "%00" and its query unchanged.
  for (const char* target : {"/assets/a.txt%00.html", "/assets/a.txt%00", "/app.js%00.html?x=1"}) {
    SCOPED_TRACE(target);
    std::string reply = raw_exchange(port(), get(target));
    EXPECT_THAT(reply, ::testing::Not(::testing::HasSubstr("text/html")));
    EXPECT_THAT(reply, ::testing::EndsWith(std::string("dev:") + target));
  }
}

TEST_F(WebServer, TheDevPortIsNeverTheWebPort) {
  // Three free ports in a row are needed: one to be busy, one for the dev server and one where the
  // web server ends up.
  std::uint16_t base = test::find_free_port_run(3);
  // Asking for the dev port directly is an error at once, with no move to the next port.
  auto refused = try_start(base, base);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "Port " + std::to_string(base) +
                                        " is the dev server's port; the web server needs a port of its own.");
  // Moving on from a busy port passes over the dev port as over a busy one.
  BusyPort busy(base);
  ::testing::internal::CaptureStderr();
  // The web server wants `base`, which is busy, and `base + 1` is the dev port, so it must land on
  // `base + 2`. The warning says "in use" for both.
  start(static_cast<std::uint16_t>(base + 1), base);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(port(), base + 2);
  EXPECT_EQ(err, "warn: Port " + std::to_string(base) + " in use, trying " + std::to_string(base + 1) +
                     "...\nwarn: Port " + std::to_string(base + 1) + " in use, trying " + std::to_string(base + 2) +
                     "...\n");
}

TEST_F(WebServer, InputAfterTheHeadNeverCostsTheReply) {
  DevServerPeer dev;
  start(dev.port());
  const std::string file = raw_exchange(port(), get("/app.js"));
  ASSERT_TRUE(file.ends_with("let a = 1;\n"));
  // The client goes on sending after its head, without a Content-Length
  // that announces it, and reads only once everything is sent.
  const std::string tail(300000, 'x');
  int lost = 0;
  // Whether a reply gets lost depends on timing, so the exchange is repeated and the losses are
  // counted.
  for (int i = 0; i < 30; ++i) {
    RawClient c(port());
    c.send(get("/app.js") + tail);
    if (c.read_all(std::chrono::seconds(10)) != file) ++lost;
  }
  EXPECT_EQ(lost, 0);
}

// A listening socket on 127.0.0.1 whose one connection the test reads by hand.
struct ManualPeer {
  int listener = -1;
  // -1 stands for no connection; the destructor closes only a descriptor that is set.
  int conn = -1;
  std::uint16_t port = 0;
  ManualPeer() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~ManualPeer() {
    if (conn >= 0) ::close(conn);
    ::close(listener);
  }
  bool accept_one() {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    conn = ::accept(listener, nullptr, nullptr);
    return conn >= 0;
  }
  // Read until `total` bytes have come in all, or nothing came for a long while.
  std::size_t read_up_to(std::size_t total, std::size_t have) {
    std::vector<char> buf(1 << 16);
    while (have < total) {
      pollfd p{conn, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      // Asking for at most the missing bytes keeps the count from passing `total`; what lies
      // beyond stays in the socket for the next call. `have` is the count from earlier calls, so
      // the result is a running total.
      ssize_t n = ::recv(conn, buf.data(), std::min(buf.size(), total - have), 0);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    return have;
  }
};

// Send as much of `bytes` as the connection takes until it has been full for a moment.
std::size_t send_until_full(int fd, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_DONTWAIT makes just this call non-blocking, without changing the descriptor's mode for
    // others who use it.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    // A full buffer may drain again shortly, so the connection counts as full only if no room
    // appears within 500 ms.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 500) <= 0) break;
  }
  return sent;
}

TEST_F(WebServer, ProxiedBodiesStreamThroughASmallWindowBothWays) {
  ManualPeer dev;
  start(dev.port);
  constexpr std::size_t mib = 1 << 20;
  // The body must be far larger than what the socket buffers can hold; otherwise the check that
  // less than 48 MiB is taken would say nothing about the server.
  constexpr std::size_t body_size = 96 * mib;
  const std::string head =
      "PUT /upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n";
  const std::string body(body_size, 'b');
  RawClient client(port());
  ASSERT_TRUE(client.send(head));
  // Only the head has been sent so far, so the server must connect to the dev server without
  // waiting for the body.
  ASSERT_TRUE(dev.accept_one());
  // The first megabyte reaches the dev server while the client still holds the rest back.
  std::string_view rest(body);
  ASSERT_TRUE(client.send(rest.substr(0, mib)));
  rest.remove_prefix(mib);
  // Half of the megabyte is enough to prove that the body is streamed. The count is kept in
  // `received`, because the last read continues from it.
  std::size_t received = dev.read_up_to(head.size() + mib / 2, 0);
  EXPECT_GE(received, head.size() + mib / 2);
  // While the dev server reads nothing, the server stops taking the body: the
  // client gets rid of what the sockets of both legs hold, not of the body.
  std::size_t taken = send_until_full(client.fd(), rest);
  EXPECT_LT(taken, 48 * mib);
  rest.remove_prefix(taken);
  // Then everything arrives once the dev server reads again.
  std::thread sender([&] { client.send(rest); });
  std::string forwarded_head = "PUT /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(dev.port) +
                               "\r\nContent-Length: " + std::to_string(body_size) + "\r\nConnection: close\r\n\r\n";
  received = dev.read_up_to(forwarded_head.size() + body_size, received);
  sender.join();
  EXPECT_EQ(received, forwarded_head.size() + body_size);
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  ::send(dev.conn, reply.data(), reply.size(), MSG_NOSIGNAL);
  ::close(dev.conn);
  // Closing ends the reply, and the reset to -1 keeps the destructor from closing the same number
  // again, which may by then belong to another descriptor.
  dev.conn = -1;
  EXPECT_EQ(client.read_all(), reply);
}

// How many descriptors this process holds.
std::size_t open_descriptors() { return test::descriptor_targets(::getpid()).size(); }

TEST_F(WebServer, AbandonedProxiedRequestsReleaseBothConnections) {
  // A dev server that takes connections but never answers: they wait in its
  // queue, so every descriptor of this process is the web server's or the clients'.
  int dev = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(dev, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The queue must have room for all 200 proxied connections, as none is accepted while the
  // clients are there.
  ASSERT_EQ(::listen(dev, 1024), 0);
  socklen_t len = sizeof addr;
  ::getsockname(dev, reinterpret_cast<sockaddr*>(&addr), &len);
  start(ntohs(addr.sin_port));
  // Counted after the start, so the server's own listening sockets are part of the baseline.
  const std::size_t before = open_descriptors();
  constexpr std::size_t clients = 200;
  {
    // Holding all clients until the end of this block keeps their connections open together;
    // leaving the block drops them at once, with no reply read.
    std::vector<std::unique_ptr<RawClient>> abandoning;
    for (std::size_t i = 0; i < clients; ++i) {
      abandoning.push_back(std::make_unique<RawClient>(port()));
      // Half of them with a body that is all there, half with none.
      ASSERT_TRUE(abandoning.back()->send(i % 2 ? get("/never") : "POST /never HTTP/1.1\r\nHost: localhost\r\n"
                                                                   "Content-Length: 3\r\n\r\nabc"));
    }
    // Each client's connection and the proxy's two ends.
    EXPECT_TRUE(test::wait_for([&] { return open_descriptors() >= before + 3 * clients; })) << open_descriptors();
  }
  bool released = test::wait_for([&] { return open_descriptors() <= before; });
  EXPECT_TRUE(released) << open_descriptors() - before << " descriptors left";
  // The dev server's side of each is closed too, its request forwarded whole.
  std::size_t ended = 0;
  for (std::size_t i = 0; released && i < clients; ++i) {
    pollfd p{dev, POLLIN, 0};
    // No waiting is needed here: the connections were queued before their clients went away.
    if (::poll(&p, 1, 0) <= 0) break;
    int c = ::accept(dev, nullptr, nullptr);
    std::string got;
    char buf[4096];
    for (;;) {
      pollfd cp{c, POLLIN, 0};
      if (::poll(&cp, 1, 10000) <= 0) break;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) {
        // Zero from recv is an orderly end, while a reset would give -1. Together with the last
        // bytes of either request form this shows that the request arrived whole before the
        // connection was closed.
        if (n == 0 && (got.ends_with("\r\n\r\n") || got.ends_with("abc"))) ++ended;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(c);
  }
  if (released) {
    EXPECT_EQ(ended, clients);
  }
  ::close(dev);
}

TEST_F(WebServer, LateBytesFromTheClientNeverCostTheReply) {
  DevServerPeer dev;
  dev.set_reply_body(std::string(200000, 'd'));
  start(dev.port());
  dir.write("project/f30k.bin", std::string(30 * 1024, 'a'));
  dir.write("project/f250k.bin", std::string(250 * 1024, 'b'));
  dir.write("project/f1m.bin", std::string(1 << 20, 'c'));
  // A second server with no dev server behind it supplies the error reply, while the fixture's
  // server handles the other cases.
  auto down = try_start(closed_port());
  ASSERT_TRUE(down) << down.error().full();
  ::testing::internal::CaptureStderr();
  struct Case {
    const char* name;
    std::uint16_t port;
    std::string target;
    std::string ends_with;
  } cases[] = {
      {"small file, answered at once", port(), "/f30k.bin", std::string(30 * 1024, 'a')},
      {"file read whole", port(), "/f250k.bin", std::string(250 * 1024, 'b')},
      {"file sent from the page cache", port(), "/f1m.bin", std::string(1 << 20, 'c')},
      {"proxied reply", port(), "/api", std::string(200000, 'd')},
      {"error reply", down->port, "/api", "Start it and reload."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An undisturbed exchange gives the reply to compare with; its ending is checked first, so
    // that a wrong reference does not pass.
    const std::string whole = raw_exchange(c.port, get(c.target));
    ASSERT_TRUE(whole.ends_with(c.ends_with)) << whole.size();
    int lost = 0;
    for (int i = 0; i < 3; ++i) {
      RawClient client(c.port);
      ASSERT_TRUE(client.send(get(c.target)));
      // The reply is under way, and likely all sent, when ten more bytes come.
      std::string got = client.read_some(1);
      // By now the server may have finished sending. Had it closed the socket outright, the late
      // bytes would meet a closed connection, and the reset they cause could cost the client what
      // it has not read yet.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      client.send("0123456789");
      got += client.read_all(std::chrono::seconds(10));
      if (got != whole) ++lost;
    }
    EXPECT_EQ(lost, 0);
  }
  ::testing::internal::GetCapturedStderr();
}

// A WebSocket client through the server's /ws.
struct WsClient {
  // `ws` is built on `io`, so `io` must be declared before it.
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  WsClient(std::uint16_t port, const std::string& target) {
    // Connect and handshake are the throwing forms, so a client that was constructed has a working
    // tunnel.
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    ws.handshake("localhost:" + std::to_string(port), target);
  }
  std::string echo(const std::string& text) {
    ws.write(asio::buffer(text));
    beast::flat_buffer b;
    // Reads one whole message, however many frames it came in.
    ws.read(b);
    return beast::buffers_to_string(b.data());
  }
};

TEST_F(WebServer, WsTunnelEchoesAndForwardsTheHandshake) {
  DevServerPeer dev;
  start(dev.port());
  WsClient client(port(), "/ws?token=a%20b");
  EXPECT_EQ(client.echo("hello"), "hello");
  EXPECT_EQ(client.echo(std::string(100000, 'z')), std::string(100000, 'z'));
  auto requests = dev.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/ws?token=a%20b");
  // Beast writes HTTP/1.1 as 11.
  EXPECT_EQ(requests[0].version, 11);
  EXPECT_EQ(requests[0].header_count("host"), 1u);
  EXPECT_EQ(requests[0].header("host"), "127.0.0.1:" + std::to_string(dev.port()));
  // Unlike an ordinary proxied request, which gets "Connection: close", a tunnel must keep the
  // client's upgrade header or the handshake would fail. Only Host is rewritten.
  EXPECT_EQ(requests[0].header("connection"), "upgrade");
  EXPECT_TRUE(requests[0].websocket);

  // An upgrade on a path other than /ws is closed without a reply and does not reach the dev
  // server, whose count of requests stays at one.
  RawClient other(port());
  other.send("GET /other HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
  EXPECT_TRUE(other.closed_without_reply());
  EXPECT_EQ(dev.requests().size(), 1u);
}

TEST_F(WebServer, TunnelPassesHalfCloseAndEarlyBytes) {
  // This reply is not HTTP at all: the tunnel copies bytes and does not parse what the dev server
  // sends.
  RawRecorder dev("from dev");
  start(dev.port());
  RawClient client(port());
  // "early" comes in the same send as the head, so the server may already have read it along with
  // the head and must pass it on instead of dropping it.
  client.send("GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\nearly");
  // The client ends only its sending side. The server must not take that as the end of the tunnel,
  // since the answer still has to come back.
  client.shutdown_send();
  EXPECT_EQ(client.read_all(), "from dev");
  EXPECT_EQ(dev.received(), "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(dev.port()) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\nearly");
}

TEST_F(WebServer, TunnelToAMissingDevServerClosesWithoutReply) {
  start(closed_port());
  RawClient client(port());
  // There is no Connection header here, yet the request is treated as a tunnel: an ordinary miss
  // would have been answered with 502, while a tunnel that cannot be set up is just closed.
  client.send("GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n\r\n");
  EXPECT_TRUE(client.closed_without_reply());
}

TEST_F(WebServer, ShutdownRefusesNewConnectionsWhileATunnelGoesOn) {
  DevServerPeer dev;
  start(dev.port());
  std::uint16_t p = port();
  WsClient client(p, "/ws");
  EXPECT_EQ(client.echo("before"), "before");
  server->shutdown();
  // Refusal may set in a moment after shutdown() returns, so the probe is repeated until
  // connecting fails.
  EXPECT_TRUE(test::wait_for([&] {
    try {
      RawClient probe(p);
      return false;
    } catch (const std::exception&) {
      return true;
    }
  }));
  EXPECT_EQ(client.echo("after"), "after");
}

// A child started while the server runs (an engine, a dev server, a build)
// and still running once the server has stopped holds none of its sockets.
TEST_F(WebServer, AChildThatOutlivesTheServerLeavesItsPortFree) {
  start(closed_port());
  const std::uint16_t p = port();
  // With a client connected, there is an open connection as well as the listening sockets when the
  // child is spawned.
  RawClient open_connection(p);
  auto child = process::Child::spawn(process::Command("sleep", {"60"}));
  ASSERT_TRUE(child) << child.error().full();
  server.reset();
  // The stopped server lets go of its port a moment after the handle is gone.
  EXPECT_TRUE(test::wait_for([&] {
    try {
      // Taking the port works only once nobody holds it; a listening socket inherited by the child
      // would keep it taken for as long as the child sleeps.
      BusyPort again(p);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  })) << "port " << p << " is still held";
}

TEST_F(WebServer, PortFallbackWarnsAndGivesUpAfterTenMore) {
  std::uint16_t base = test::find_free_port_run(12);
  {
    BusyPort busy(base);
    ::testing::internal::CaptureStderr();
    start(closed_port(), base);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "warn: Port " + std::to_string(base) + " in use, trying " + std::to_string(base + 1) + "...\n");
    EXPECT_EQ(port(), base + 1);
    EXPECT_EQ(server->url, "http://localhost:" + std::to_string(base + 1));
    // The server sits on `base + 1`, which the second half has to occupy itself.
    server.reset();
  }
  std::vector<BusyPort> busy;
  // Eleven busy ports, `base` to `base + 10`, cover the first attempt and the ten that follow it.
  for (int i = 0; i < 11; ++i) {
    // The stopped server lets go of its port a moment after the handle is gone.
    ASSERT_TRUE(test::wait_for([&] {
      try {
        busy.emplace_back(static_cast<std::uint16_t>(base + i));
        return true;
      } catch (const std::exception&) {
        return false;
      }
    })) << "port " << base + i << " is still held";
  }
  ::testing::internal::CaptureStderr();
  auto failed = try_start(closed_port(), base);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  // The error names the last port tried, not the one that was asked for.
  EXPECT_EQ(failed.error().full(), "Cannot listen on 127.0.0.1:" + std::to_string(base + 10) + ": Address already in use");
  std::string expected;
  // Eleven attempts give ten warnings, because the last one has no next port to announce.
  for (int i = 0; i < 10; ++i) {
    expected += "warn: Port " + std::to_string(base + i) + " in use, trying " + std::to_string(base + i + 1) + "...\n";
  }
  EXPECT_EQ(err, expected);
}

TEST_F(WebServer, ABusyLastPortSaysThereIsNoNextOne) {
  auto last = test::hold_last_port();
  if (!last) GTEST_SKIP() << "port 65535 is in use";
  ::testing::internal::CaptureStderr();
  // One more than 65535 would wrap to 0 in 16 bits, and 0 means any free port. The server must
  // stop here with an error instead.
  auto failed = try_start(closed_port(), 65535);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full(), "Address already in use");
  EXPECT_EQ(err, "warn: Port 65535 in use, and there is no higher port to try.\n");
}

TEST_F(WebServer, ListensOnBothLoopbackAddressesAndAPortBusyOnEitherIsTaken) {
  start(closed_port());
  EXPECT_NE(port(), 0);
  EXPECT_EQ(server->url, "http://localhost:" + std::to_string(port()));
  // The checks above hold without IPv6; the rest needs ::1 and is skipped where it is missing.
  if (!test::has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback";
  {
    asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::address_v6::loopback(), port()), ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  server.reset();
  std::uint16_t base = test::find_free_port_run(3);
  // Only the IPv6 address is taken and the IPv4 one is free, yet the server must move on, since it
  // needs the same port on both.
  BusyPort busy6(base, BusyPort::Address::v6);
  ::testing::internal::CaptureStderr();
  start(closed_port(), base);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(port(), base + 1);
  EXPECT_EQ(err, "warn: Port " + std::to_string(base) + " in use, trying " + std::to_string(base + 1) + "...\n");
}

}  // namespace
}  // namespace kivo
