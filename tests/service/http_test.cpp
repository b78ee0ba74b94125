/*
 * Runs the HTTP client against loopback servers that can delay, stall, cut short or endlessly
 * repeat a response. The two download functions write to a file and report progress through a task
 * context, while the fetch function returns the body in memory. Most tests go through run_download
 * or run_fetch, which drive the coroutine to its end and hand back the result. After a failed
 * download the tests look at the directory as well as the error, because neither a partial file
 * nor a changed destination may remain. Proxy variables are cleared for tests that use a server,
 * so the machine's own settings cannot interfere.
 */
#include "service/http.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "service/util/error.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Framing;
using test::LoopbackHttpServer;
using test::Response;
using test::TempDir;

// SHA-256 of zero bytes, which a download of an empty body has to produce.
constexpr const char* k_empty_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// SHA-256 of "hello world".
constexpr const char* k_hello_sha256 = "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9";

// The i / 7 term keeps the bytes from simply repeating every 256: index 0 gives 0, while index 256
// gives 0 + 36 = 36. A lost, doubled or swapped block of a body therefore shows up when the bytes
// are compared.
std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// The final status with the progress events in the order they were sent, including those read
// while the download was still running.
struct Download {
  Status status;
  std::vector<task_event::Progress> progress;
};

// What `during` is given: the download's context, and the bytes its latest
// progress event counted so far.
using During = std::function<void(const TaskContext&, const std::function<std::uint64_t()>& done_so_far)>;

// Run one download with a fresh context; `during` runs on another thread while it is under way.
Download run_download(const std::string& url, const fs::path& dest, std::optional<std::string> digest,
                      bool verified = false, HttpTimeouts timeouts = {}, During during = {}) {
  // The download gets clones of ctx, while `during` gets ctx itself. Cancelling from the side
  // thread therefore relies on clones sharing one cancellation state.
  auto [tx, rx] = event_channel();
  TaskContext ctx(tx);
  Download out;
  // Only the side thread reads the events until it is joined.
  auto done_so_far = [&]() -> std::uint64_t {
    // Takes what has arrived without blocking and keeps the Progress events, so polling from
    // `during` does not lose them for the caller. Other kinds of event are dropped.
    while (auto ev = rx.try_recv())
      if (auto* p = std::get_if<task_event::Progress>(&*ev)) out.progress.push_back(*p);
    return out.progress.empty() ? 0 : out.progress.back().done;
  };
  std::thread side;
  // Started before the download, because run_async occupies this thread until the coroutine ends.
  // `during` may therefore run before any request has been sent and has to wait for the state it
  // needs.
  if (during) side = std::thread([&] { during(ctx, done_so_far); });
  test::run_async([&]() -> boost::asio::awaitable<void> {
    // The verified variant dereferences digest, so a caller that passes verified = true must
    // supply one.
    if (verified)
      out.status = co_await download_url_to_file_verified(url, dest, *digest, ctx.clone(), timeouts);
    else
      out.status = co_await download_url_to_file(url, dest, digest, ctx.clone(), timeouts);
  }());
  // Joining comes before the last drain: until then the side thread may still be appending to
  // out.progress. The drain then picks up events sent after its last poll.
  if (side.joinable()) side.join();
  while (auto ev = rx.try_recv())
    if (auto* p = std::get_if<task_event::Progress>(&*ev)) out.progress.push_back(*p);
  return out;
}

// The in-memory counterpart of run_download, without a context, since the fetch takes just the
// address. The initial failure shows up if the coroutine never assigns a result.
Result<std::string> run_fetch(const std::string& url) {
  Result<std::string> out = fail("not run");
  test::run_async([&]() -> boost::asio::awaitable<void> { out = co_await fetch_url_bytes(url); }());
  return out;
}

// No file other than the expected ones is left in a folder (no partial download).
using test::names_in;

// One leading plus is accepted, as in +512, but a minus, a second plus, an exponent, trailing
// blanks and non-ASCII bytes are not. The largest 64-bit value parses and the next one up gives no
// number instead of wrapping round to 0.
TEST(HttpContentLength, ParsesOnlyPlainUnsignedNumbers) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> total;
  } cases[] = {
      {"512", 512},
      {"+512", 512},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {"", std::nullopt},
      {"5 ", std::nullopt},
      {"5\t", std::nullopt},
      {"\xd9\xa3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_content_length(c.value), c.total);
  }
}

// The total depends on the header, not on how the body ends: chunked and plain close give none,
// while a body ended by close with a "+300017" header still gives 300017.
TEST(HttpDownload, StreamsBodyWithProgressForEveryFraming) {
  test::ScopedNoProxy env;
  LoopbackHttpServer server;
  TempDir dir;
  const std::string body = pattern_bytes(300 * 1000 + 17);
  struct Case {
    const char* name;
    Framing framing;
    std::optional<std::string> content_length;
    std::optional<std::uint64_t> total;
  } cases[] = {
      {"length", Framing::content_length, std::nullopt, body.size()},
      {"chunked", Framing::chunked, std::nullopt, std::nullopt},
      {"close", Framing::close, std::nullopt, std::nullopt},
      {"plus", Framing::close, "+" + std::to_string(body.size()), body.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = test::bytes_response(body);
    r.framing = c.framing;
    r.content_length = c.content_length;
    // Splits the chunked body into 30 full chunks and a last one of 17 bytes.
    r.chunk_size = 10000;
    server.serve(std::string("/") + c.name, r);
    auto dest = dir.path() / c.name;
    auto d = run_download(server.url(std::string("/") + c.name), dest, std::nullopt);
    ASSERT_TRUE(d.status) << d.status.error().full();
    EXPECT_EQ(dir.read(dest), body);
    // Reported as it grows, a few times a second rather than once per network
    // read, and always with the whole count at the end.
    ASSERT_FALSE(d.progress.empty());
    // 300017 / 10000 is 30 in whole numbers, so 29 events at most. One event per chunk would make
    // 31 and fail.
    EXPECT_LT(d.progress.size(), body.size() / 10000);
    std::uint64_t last = 0;
    for (const auto& p : d.progress) {
      // Starting from 0 and strictly rising, this rules out an event for zero bytes as well as a
      // repeated count, including a final event that only restates the one before.
      EXPECT_GT(p.done, last);
      EXPECT_EQ(p.total, c.total);
      last = p.done;
    }
    EXPECT_EQ(last, body.size());
  }
}

// A length that cannot be parsed must not fail the transfer or cut it short; it just leaves the
// progress without a total. The +11 case is the contrast: it is a usable number and matches the 11
// bytes sent.
TEST(HttpDownload, ContentLengthsThatAreNoNumberGiveNoTotalAndTheWholeBody) {
  test::ScopedNoProxy env;
  LoopbackHttpServer server;
  TempDir dir;
  struct Case {
    const char* value;
    std::optional<std::uint64_t> total;
  } cases[] = {
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"1e3", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"123456789012345678901234567890", std::nullopt},
      {"11x", std::nullopt},
      {"+11", 11},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The body ends when the server closes the connection.
    Response r = test::bytes_response("hello world");
    r.content_length = c.value;
    // Numbered paths, because the header values themselves would not make usable addresses or file
    // names.
    std::string path = "/cl" + std::to_string(n++);
    server.serve(path, r);
    auto dest = dir.path() / path.substr(1);
    // The digest is checked as well, so a body cut at a misread length, such as 1 from 1e3, would
    // fail here.
    auto d = run_download(server.url(path), dest, std::string(k_hello_sha256), true);
    ASSERT_TRUE(d.status) << d.status.error().full();
    EXPECT_EQ(dir.read(dest), "hello world");
    ASSERT_FALSE(d.progress.empty());
    for (const auto& p : d.progress) EXPECT_EQ(p.total, c.total);
    // The in-memory fetch must put up with the same headers as the file download.
    auto fetched = run_fetch(server.url(path));
    ASSERT_TRUE(fetched) << fetched.error().full();
    EXPECT_EQ(*fetched, "hello world");
  }
}

TEST(HttpDownload, ABodyEndsAtItsLengthWhileTheServerKeepsTheConnection) {
  test::ScopedNoProxy env;
  LoopbackHttpServer server;
  TempDir dir;
  // The whole body, then nothing more and no close until the test ends.
  Response r = test::bytes_response("hello world");
  // Stalls after 11 bytes, the whole body. A client that waited for the connection to close
  // instead of counting to the Content-Length would hang here.
  r.stall_after = std::string("hello world").size();
  server.serve("/held", r);
  Response empty = test::bytes_response("");
  // The same with a length of 0: the download must finish on the head alone.
  empty.stall_before_body = true;
  server.serve("/empty", empty);
  auto d = run_download(server.url("/held"), dir.path() / "held", std::string(k_hello_sha256), true);
  ASSERT_TRUE(d.status) << d.status.error().full();
  EXPECT_EQ(dir.read(dir.path() / "held"), "hello world");
  auto e = run_download(server.url("/empty"), dir.path() / "empty", std::string(k_empty_sha256), true);
  ASSERT_TRUE(e.status) << e.status.error().full();
  EXPECT_EQ(dir.read(dir.path() / "empty"), "");
  // Lets the held responses go once both downloads have been checked; releasing them earlier would
  // hide a client that waits for the close.
  server.release_stalls();
}

TEST(HttpDownload, RequestCarriesExactlyTheNoCacheHeaders) {
  test::ScopedNoProxy env;
  LoopbackHttpServer server;
  TempDir dir;
  server.serve_bytes("/f", "x");
  ASSERT_TRUE(run_download(server.url("/f"), dir.path() / "f", std::nullopt).status);
  ASSERT_TRUE(run_fetch(server.url("/f")));
  auto seen = server.requests_for("/f");
  // One request from the file download and one from the in-memory fetch, so the header checks
  // cover both ways in.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& req : seen) {
    EXPECT_EQ(req.method, "GET");
    // Counted as well as compared, since a header sent twice could still show the right value.
    EXPECT_EQ(req.header_count("Cache-Control"), 1u);
    EXPECT_EQ(req.header("Cache-Control"), "no-cache, no-store, max-age=0");
    EXPECT_EQ(req.header_count("Pragma"), 1u);
    EXPECT_EQ(req.header("Pragma"), "no-cache");
    // value_or turns a missing header into a failed expectation instead of access to an empty
    // optional.
    EXPECT_TRUE(req.header("User-Agent").value_or("").starts_with("libcurl/"));
    // No compression is asked for and no credentials are sent, so these headers must be absent,
    // not merely empty.
    EXPECT_FALSE(req.header("Accept-Encoding"));
    EXPECT_FALSE(req.header("Authorization"));
  }
}

TEST(HttpDownload, DigestIsCheckedAgainstLowerCaseHex) {
  test::ScopedNoProxy env;
  LoopbackHttpServer server;
  TempDir dir;
  server.serve_bytes("/hello", "hello world");
  server.serve_bytes("/empty", "");
  std::string upper = k_hello_sha256;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The plain function compares the digest as given with lower-case hex, so an upper-case one
  // fails even though the bytes match. The verified function accepts the same digest.
  struct Case {
    const char* name;
    const char* path;
    std::optional<std::string> digest;
    bool verified;
    bool ok;
    std::string content;
  } cases[] = {
      {"matching", "/hello", k_hello_sha256, false, true, "hello world"},
      {"upper case through verified", "/hello", upper, true, true, "hello world"},
      {"upper case passed directly", "/hello", upper, false, false, ""},
      {"empty body without digest", "/empty", std::nullopt, false, true, ""},
      {"empty body with digest of nothing", "/empty", k_empty_sha256, false, true, ""},
      {"empty body with other digest", "/empty", k_hello_sha256, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory per case, so the check for leftovers sees nothing but this download's files.
    TempDir sub;
    auto dest = sub.path() / "out.bin";
    auto d = run_download(server.url(c.path), dest, c.digest, c.verified);
    if (c.ok) {
      ASSERT_TRUE(d.status) << d.status.error().full();
      EXPECT_TRUE(fs::is_regular_file(dest));
      EXPECT_EQ(sub.read(dest), c.content);
    } else {
      ASSERT_FALSE(d.status);
      std::string actual = std::string(c.path) == "/hello" ? k_hello_sha256 : k_empty_sha256;
      // The expected digest is quoted in the caller's spelling, which for the upper-case case
      // shows two values that differ in letter case alone.
      EXPECT_EQ(d.status.error().full(), "SHA-256 mismatch!\n  Expected: " + *c.digest + "\n  Actual:   " + actual);
      EXPECT_TRUE(names_in(sub.path()).empty());
    }
  }
}

TEST(HttpDownload, FailureLeavesExistingDestinationUntouched) {
  test::ScopedNoProxy env;
  LoopbackHttpServer server;
  TempDir dir;
  server.serve_bytes("/missing", "gone", 404);
  server.serve_bytes("/hello", "hello world");
  Response short_body = test::bytes_response("only a part");
  // Promises 1000 bytes and sends 11, so the connection ends with the body incomplete.
  short_body.content_length = "1000";
  server.serve("/short", short_body);
  auto dest = dir.write("keep.bin", "previous bytes");
  // The three cases fail at different stages: at the status, after a complete body, and in the
  // middle of one. In the second the new bytes have all arrived, so the digest has to be checked
  // before the old file is replaced.
  struct Case {
    const char* path;
    std::optional<std::string> digest;
    std::string error;
  } cases[] = {
      {"/missing", std::nullopt, "Download failed for " + server.url("/missing") + ": http status: 404"},
      {"/hello", std::string(k_empty_sha256),
       std::string("SHA-256 mismatch!\n  Expected: ") + k_empty_sha256 + "\n  Actual:   " + k_hello_sha256},
      // The body ends early: the transport's own error, without context.
      {"/short", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto d = run_download(server.url(c.path), dest, c.digest);
    ASSERT_FALSE(d.status);
    // An empty error stands for the transport's own wording, which is not pinned down; the test
    // then just checks that no download prefix was added.
    if (!c.error.empty())
      EXPECT_EQ(d.status.error().full(), c.error);
    else
      EXPECT_FALSE(d.status.error().full().starts_with("Download failed")) << d.status.error().full();
    EXPECT_EQ(dir.read(dest), "previous bytes");
    // Listing the directory also catches a partial download left beside the untouched file.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keep.bin"});
  }
}

TEST(HttpDownload, MissingDirectoriesAreCreatedAndKeptOnFailure) {
  test::ScopedNoProxy env;
  LoopbackHttpServer server;
  TempDir dir;
  server.serve_bytes("/ok", "data");
  auto ok_dest = dir.path() / "a" / "b" / "file";
  ASSERT_TRUE(run_download(server.url("/ok"), ok_dest, std::nullopt).status);
  EXPECT_EQ(dir.read(ok_dest), "data");

  // The server has no such path, so the request fails after c/d was made. The directories stay,
  // but no partial file may remain in them.
  auto bad_dest = dir.path() / "c" / "d" / "file";
  auto d = run_download(server.url("/nothing-here"), bad_dest, std::nullopt);
  ASSERT_FALSE(d.status);
  EXPECT_TRUE(fs::is_directory(bad_dest.parent_path()));
  EXPECT_TRUE(names_in(bad_dest.parent_path()).empty());
}

TEST(HttpDownload, CancellationBeforeTheCallSendsNothing) {
  test::ScopedNoProxy env;
  LoopbackHttpServer server;
  TempDir dir;
  server.serve_bytes("/f", "x");
  auto [tx, rx] = event_channel();
  TaskContext ctx(tx);
  // Cancelled before the call, which run_download cannot do because it creates its context itself;
  // hence the coroutine is driven directly here.
  ctx.cancel.cancel();
  Status st;
  auto dest = dir.path() / "sub" / "f";
  test::run_async([&]() -> boost::asio::awaitable<void> {
    st = co_await download_url_to_file(server.url("/f"), dest, std::nullopt, ctx.clone());
  }());
  ASSERT_FALSE(st);
  // The wording differs from "Download cancelled.", which is given once a transfer is under way.
  // The check comes before any work: no directory is made and no request reaches the server.
  EXPECT_EQ(st.error().full(), "Operation cancelled.");
  EXPECT_FALSE(fs::exists(dest.parent_path()));
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST(HttpDownload, CancellationIsSeenWhileTheNetworkIsSilent) {
  test::ScopedNoProxy env;
  LoopbackHttpServer server;
  TempDir dir;
  Response slow_head = test::bytes_response("never");
  // Far longer than the 10 seconds allowed below, so a client that noticed the cancellation only
  // when data arrived would fail.
  slow_head.head_delay = 60s;
  server.serve("/slow-head", slow_head);
  Response stalled = test::bytes_response(pattern_bytes(200000));
  // Half of the 200000 bytes are sent, then silence, so the cancellation falls in the middle of
  // the body.
  stalled.stall_after = 100000;
  server.serve("/stalled", stalled);
  auto dest = dir.write("target", "old");

  struct Case {
    const char* path;
    std::uint64_t before_progress;  // progress to wait for before cancelling
  } cases[] = {{"/slow-head", 0}, {"/stalled", 100000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto started = std::chrono::steady_clock::now();
    auto d = run_download(server.url(c.path), dest, std::nullopt, false, {},
                          [&](const TaskContext& ctx, const std::function<std::uint64_t()>& done_so_far) {
                            // The server has the request and, when stalling, the
                            // client has counted its first part.
                            EXPECT_TRUE(test::wait_for([&] {
                              // Asks for exactly 100000 when stalled. Progress is rate-limited, so
                              // a count held back by the limit has to be sent even though no
                              // further bytes arrive to trigger it.
                              return server.request_count(c.path) > 0 && done_so_far() == c.before_progress;
                            }));
                            // Runs even if the wait above timed out, which is why that check is an
                            // EXPECT: an ASSERT would leave the lambda early and the download
                            // would go on uncancelled.
                            ctx.cancel.cancel();
                          });
    ASSERT_FALSE(d.status);
    EXPECT_EQ(d.status.error().full(), "Download cancelled.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    if (c.before_progress) {
      ASSERT_FALSE(d.progress.empty());
      EXPECT_EQ(d.progress.back().done, c.before_progress);
    }
    // Cancellation follows the same rule as other failures: the old file is intact and nothing
    // lies beside it.
    EXPECT_EQ(dir.read(dest), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
  }
}

// Covers both places where a server can go quiet: before the head and after the first byte of the
// body. Nobody cancels here, so the time limit alone has to end the transfer.
TEST(HttpDownload, StalledTransferEndsAtTheLowSpeedLimit) {
  test::ScopedNoProxy env;
  LoopbackHttpServer server;
  TempDir dir;
  Response stalled = test::bytes_response(pattern_bytes(50000));
  stalled.stall_after = 1;
  server.serve("/stalled", stalled);
  Response silent = test::bytes_response("x");
  silent.head_delay = 60s;
  server.serve("/silent", silent);
  HttpTimeouts quick;
  // Shortened to one second so that the test does not have to sit through the default window.
  quick.low_speed_window = 1s;
  for (const char* path : {"/stalled", "/silent"}) {
    SCOPED_TRACE(path);
    auto dest = dir.path() / "f";
    auto d = run_download(server.url(path), dest, std::nullopt, false, quick);
    ASSERT_FALSE(d.status);
    // Before the head it is a failed request; during the body, the transport's own error.
    if (std::string(path) == "/silent")
      EXPECT_EQ(d.status.error().plain(), "Download failed for " + server.url(path));
    else
      EXPECT_EQ(d.status.error().chain().size(), 1u);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
}

// hop1 leads to the target and every later hop to the one before it, so /hopN takes N redirects:
// hop10 just reaches the limit and hop11 exceeds it.
TEST(HttpRedirects, FollowsTenAndRefusesEleven) {
  test::ScopedNoProxy env;
  LoopbackHttpServer server;
  TempDir dir;
  server.serve_bytes("/target", "arrived");
  for (int i = 1; i <= 11; ++i)
    server.redirect("/hop" + std::to_string(i), i == 1 ? "/target" : "/hop" + std::to_string(i - 1));
  auto ten = run_fetch(server.url("/hop10"));
  ASSERT_TRUE(ten) << ten.error().full();
  EXPECT_EQ(*ten, "arrived");

  auto eleven = run_fetch(server.url("/hop11"));
  ASSERT_FALSE(eleven);
  // The address named is the one asked for, not the hop at which following stopped.
  EXPECT_EQ(eleven.error().full(), "HTTP GET failed for " + server.url("/hop11") + ": too many redirects");

  auto d = run_download(server.url("/hop11"), dir.path() / "f", std::nullopt);
  ASSERT_FALSE(d.status);
  EXPECT_EQ(d.status.error().full(), "Download failed for " + server.url("/hop11") + ": too many redirects");
  // A short chain shows that file downloads follow redirects too and store the target's body.
  d = run_download(server.url("/hop3"), dir.path() / "g", std::nullopt);
  ASSERT_TRUE(d.status);
  EXPECT_EQ(dir.read("g"), "arrived");
}

TEST(HttpFetch, ReturnsBodyOrWrappedError) {
  test::ScopedNoProxy env;
  LoopbackHttpServer server;
  server.serve_bytes("/doc", "{\"a\":1}");
  server.serve_bytes("/broken", "oops", 500);
  Response empty = test::bytes_response("");
  // A chunked response with no data is a success with an empty string, not an error.
  empty.framing = Framing::chunked;
  server.serve("/empty", empty);

  auto doc = run_fetch(server.url("/doc"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, "{\"a\":1}");
  auto none = run_fetch(server.url("/empty"));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  auto broken = run_fetch(server.url("/broken"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().full(), "HTTP GET failed for " + server.url("/broken") + ": http status: 500");

  // Nothing listens on the port of a server that has gone.
  std::string dead;
  {
    // The inner scope ends the server and keeps its address, which gives a port that refuses
    // connections.
    LoopbackHttpServer gone;
    dead = gone.url("/x");
  }
  auto refused = run_fetch(dead);
  ASSERT_FALSE(refused);
  // Two links, the context and the transport's reason. The reason's wording depends on the system,
  // so only the context is compared.
  EXPECT_EQ(refused.error().chain().size(), 2u);
  EXPECT_EQ(refused.error().plain(), "HTTP GET failed for " + dead);
  auto bad = run_fetch("not a url at all");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().plain(), "HTTP GET failed for not a url at all");
}

// The limit is on the body as it is received. Neither framing announces a length, so the size
// cannot be refused from a header.
TEST(HttpFetch, BodiesInMemoryStopAt64MiB) {
  test::ScopedNoProxy env;
  LoopbackHttpServer server;
  for (Framing framing : {Framing::chunked, Framing::close}) {
    SCOPED_TRACE(static_cast<int>(framing));
    // A block of 1 MiB sent over and over, so the transfer ends only if the client stops it.
    Response endless = test::bytes_response(std::string(1 << 20, '['));
    endless.endless = true;
    endless.framing = framing;
    server.serve("/endless", endless);
    auto r = run_fetch(server.url("/endless"));
    ASSERT_FALSE(r);
    // The limit has its own message, without the "HTTP GET failed" context that other failures
    // carry.
    EXPECT_EQ(r.error().full(), "Response body exceeds 64 MiB.");
  }
  // Exactly 64 MiB still fits.
  server.serve_bytes("/full", std::string(64u << 20, 'x'));
  auto full = run_fetch(server.url("/full"));
  ASSERT_TRUE(full) << full.error().full();
  // 64 << 20 is 67108864 bytes. With the endless case this fixes the limit as inclusive.
  EXPECT_EQ(full->size(), 64u << 20);
}

TEST(HttpProxy, TakesTheFirstValidVariableAndHonoursNoProxy) {
  test::ScopedNoProxy env;
  LoopbackHttpServer proxy;
  proxy.serve_bytes("/via-proxy", "proxied");
  LoopbackHttpServer direct;
  direct.serve_bytes("/direct", "direct");
  // Address of a server that no longer runs. Used as a proxy, it makes a request fail if the
  // client goes through it.
  std::string dead;
  {
    LoopbackHttpServer gone;
    dead = gone.base_url();
  }

  {
    // An address that does not parse is passed over for the next variable.
    test::ScopedEnv all("ALL_PROXY", "http://[broken");
    test::ScopedEnv https("https_proxy", proxy.base_url().c_str());
    // Set to the dead address to prove the order: https_proxy has to win over HTTP_PROXY, even
    // though the address fetched below is plain http.
    test::ScopedEnv http("HTTP_PROXY", dead.c_str());
    EXPECT_EQ(proxy_from_environment(), proxy.base_url());
    // Names under .invalid never resolve, so the fetch can succeed only if the proxy is given the
    // name and answers itself.
    auto r = run_fetch("http://kivo-release.invalid/via-proxy");
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(*r, "proxied");
    auto seen = proxy.requests_for("/via-proxy");
    ASSERT_EQ(seen.size(), 1u);
    // A proxy is sent the whole address as the request target, where a direct request would carry
    // just the path.
    EXPECT_EQ(seen[0].target, "http://kivo-release.invalid/via-proxy");
  }
  {
    test::ScopedEnv http("http_proxy", dead.c_str());
    // Exempts the loopback address, so the dead proxy is bypassed and the server is reached
    // directly.
    test::ScopedEnv no("NO_PROXY", "127.0.0.1");
    auto r = run_fetch(direct.url("/direct"));
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(*r, "direct");
  }
  {
    test::ScopedEnv http("http_proxy", dead.c_str());
    auto r = run_fetch(direct.url("/direct"));
    // The same request without NO_PROXY fails at the dead proxy, which shows that the exemption
    // made the previous block succeed.
    EXPECT_FALSE(r);
  }
  // The scoped variables are gone again, so no proxy setting leaks into later tests.
  EXPECT_EQ(proxy_from_environment(), std::nullopt);
}

}  // namespace
}  // namespace kivo
