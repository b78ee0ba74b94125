#include "service/http.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "service/util/fs.hpp"
#include "service/util/leftovers.hpp"
#include "service/util/runtime.hpp"
#include "service/util/text.hpp"
#include "service/util/unique_fd.hpp"

namespace kivo {

namespace {

constexpr long k_max_redirects = 10;
constexpr std::size_t k_chunk_size = 64 * 1024;
// Bodies read into memory are small documents; a server that sends more (or
// without end) must not exhaust the memory.
constexpr std::size_t k_max_body_in_memory = 64u << 20;
// How often a transfer that waits on the network looks at its cancellation flag.
constexpr int k_cancel_poll_ms = 100;
// A download's body leaves in blocks this large (to the file, the digest and
// whoever taps it) rather than in the network's small pieces; a transfer that
// waits on the network hands on what it holds at once. Larger blocks save
// little and are memory an install holds while it unpacks.
constexpr std::size_t k_write_block = 256u << 10;
// Progress is reported at most this often (and when a transfer waits or ends):
// a renderer needs a few updates a second, not one per network read.
constexpr auto k_progress_interval = std::chrono::milliseconds(100);

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim_ows(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_valid_proxy(std::string_view value) {
  if (value.empty()) return false;
  std::string text(value);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  if (ok) {
    char* scheme = nullptr;
    char* host = nullptr;
    ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
         curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    if (ok) {
      std::string_view s(scheme);
      ok = s == "http" || s == "https" || s == "socks4" || s == "socks4a" || s == "socks5" || s == "socks5h";
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

const char* first_env(std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (const char* v = std::getenv(n)) return v;
  return nullptr;
}

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One GET: the head is judged in the header callback, the body goes to `on_chunk`.
struct Transfer {
  std::string url;
  HttpTimeouts timeouts;
  const TaskContext* ctx = nullptr;  // cancellation, when the caller has a task
  std::function<Status(const std::optional<std::string>& content_length)> on_head;
  std::function<Status(const char* data, std::size_t size)> on_chunk;
  // Called when the transfer waits on the network with nothing arrived.
  std::function<Status()> on_idle;

  CURL* easy = nullptr;
  bool head_done = false;
  bool cancelled = false;
  std::optional<Error> failure;  // set inside a callback; wins over curl's code
  std::optional<std::string> content_length;
  bool saw_location = false;
  bool saw_transfer_encoding = false;
  // The body's end as the final head tells it: its length when that is a plain
  // number, else the end of the stream (chunked, or the connection's close).
  std::optional<std::uint64_t> body_length;
  std::uint64_t body_received = 0;
  bool body_complete = false;
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  bool cancel_requested() const { return ctx && ctx->is_cancelled(); }

  Status finish_head() {
    head_done = true;
    if (content_length && !saw_transfer_encoding) body_length = parse_content_length(*content_length);
    body_complete = body_length == std::uint64_t{0};
    if (on_head) return on_head(content_length);
    return {};
  }
};

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->content_length.reset();
    t->saw_location = false;
    t->saw_transfer_encoding = false;
    return n;
  }
  if (trim_ows(line).empty()) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    // Interim answers and redirects that curl follows are not the final head.
    if (code < 200 || (code >= 300 && code < 400 && t->saw_location)) return n;
    if (code >= 400 && code <= 599) {
      t->failure = Error("http status: " + std::to_string(code));
      return 0;
    }
    if (auto st = t->finish_head(); !st) {
      t->failure = std::move(st.error());
      return 0;
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  auto name = line.substr(0, colon);
  if (ascii_iequals(name, "content-length") && !t->content_length) {
    // The value without the line end and the optional white space around it.
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->content_length = std::string(value);
  } else if (ascii_iequals(name, "location")) {
    t->saw_location = true;
  } else if (ascii_iequals(name, "transfer-encoding")) {
    t->saw_transfer_encoding = true;
  }
  return n;
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t->failure) return 0;
  if (!t->head_done) {
    if (auto st = t->finish_head(); !st) {
      t->failure = std::move(st.error());
      return 0;
    }
  }
  if (t->cancel_requested()) {
    t->cancelled = true;
    return 0;
  }
  // Whatever a server sends past the length it announced is no part of the body.
  if (t->body_complete) return n;
  std::size_t take = n;
  if (t->body_length) take = static_cast<std::size_t>(std::min<std::uint64_t>(n, *t->body_length - t->body_received));
  if (auto st = t->on_chunk(data, take); !st) {
    t->failure = std::move(st.error());
    return 0;
  }
  t->body_received += take;
  if (t->body_length && t->body_received == *t->body_length) t->body_complete = true;
  return n;
}

int xferinfo_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel_requested()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

std::string user_agent() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return std::string("libcurl/") + (info && info->version ? info->version : LIBCURL_VERSION);
}

// Run the GET to its end. The error is the callbacks' own, "Download
// cancelled." for a cancellation, or curl's text.
Status perform(Transfer& t) {
  init_curl_once();
  std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("could not create an HTTP client");
  t.easy = easy.get();
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, CurlSlistDeleter> headers;
  curl_slist* list = nullptr;
  list = curl_slist_append(list, "Cache-Control: no-cache, no-store, max-age=0");
  list = curl_slist_append(list, "Pragma: no-cache");
  headers.reset(list);

  std::string agent = user_agent();
  curl_easy_setopt(h, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, k_max_redirects);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(k_chunk_size));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.errbuf.data());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(t.timeouts.connect.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, t.timeouts.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(t.timeouts.low_speed_window.count()));
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The body's length is judged here, not by curl: curl refuses a value such as
  // "-1" or a lone "+", reads "1e3" as one byte, and waits for the close after
  // a number beyond 64 bits; each of them only means that no total is known.
  curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_callback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, xferinfo_callback);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  // One proxy for every scheme, chosen here; an empty text keeps curl from
  // reading the environment by its own (different) rules.
  auto proxy = proxy_from_environment();
  curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  const char* no_proxy = first_env({"NO_PROXY", "no_proxy"});
  if (proxy && no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy);

  // The multi interface lets the loop look at the cancellation flag every
  // few milliseconds even while a read waits on the network.
  std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
  if (!multi) return fail("could not create an HTTP client");
  curl_multi_add_handle(multi.get(), h);
  CURLcode code = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      curl_multi_remove_handle(multi.get(), h);
      return fail(curl_multi_strerror(mc));
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        code = msg->data.result;
        done = true;
      }
    }
    // A body that has all the bytes its head announced is over, whether or not
    // the server closes the connection after it.
    if (t.body_complete && !t.failure && !t.cancelled) {
      code = CURLE_OK;
      done = true;
    }
    if (done || running == 0) break;
    if (t.cancel_requested()) {
      t.cancelled = true;
      break;
    }
    int events = 0;
    curl_multi_poll(multi.get(), nullptr, 0, k_cancel_poll_ms, &events);
    if (events == 0 && t.on_idle && !t.failure) {
      if (auto st = t.on_idle(); !st) {
        t.failure = std::move(st.error());
        break;
      }
    }
  }
  curl_multi_remove_handle(multi.get(), h);
  t.easy = nullptr;

  if (t.cancelled) return fail("Download cancelled.");
  if (t.failure) return fail(std::move(*t.failure));
  if (!done) return fail("transfer ended without a result");
  if (code == CURLE_OK) {
    if (!t.head_done) {
      if (auto st = t.finish_head(); !st) return st;
    }
    if (t.body_length && t.body_received < *t.body_length) {
      return fail("transfer closed with " + std::to_string(*t.body_length - t.body_received) +
                  " bytes remaining to read");
    }
    return {};
  }
  if (code == CURLE_TOO_MANY_REDIRECTS) return fail("too many redirects");
  std::string text = t.errbuf[0] ? std::string(t.errbuf.data()) : std::string(curl_easy_strerror(code));
  return fail(text);
}

class Sha256 {
 public:
  Sha256() : m_ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(m_ctx); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const char* data, std::size_t n) { EVP_DigestUpdate(m_ctx, data, n); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(m_ctx, md, &len);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
      out += digits[md[i] >> 4];
      out += digits[md[i] & 0xF];
    }
    return out;
  }

 private:
  EVP_MD_CTX* m_ctx;
};

Status write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno());
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

Result<std::string> fetch_url_bytes_blocking(std::string url, HttpTimeouts timeouts) {
  std::string body;
  Transfer t;
  t.url = url;
  t.timeouts = timeouts;
  t.on_chunk = [&](const char* data, std::size_t n) -> Status {
    if (n > k_max_body_in_memory - body.size()) return fail("Response body exceeds 64 MiB.");
    body.append(data, n);
    return {};
  };
  auto st = perform(t);
  if (!st) {
    if (!t.head_done) return fail(std::move(st.error()).context("HTTP GET failed for " + url));
    return fail(std::move(st.error()));
  }
  return body;
}

using Tap = std::function<void(std::string_view)>;

// The destination's folder, made when missing.
Status make_parent_folder(const fs::path& destination) {
  const fs::path parent = destination.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(ec);
  return {};
}

// Where a download's body goes: the file, the digest, whoever taps it, and the
// task's progress. The body goes to a fresh file beside the destination and
// replaces it only when complete and verified, so a failed download leaves no
// partial file and an existing destination stays as it was.
class BodySink {
 public:
  BodySink(const fs::path& destination, const std::optional<std::string>& expected_sha256, TaskContext& ctx,
           const Tap& tap)
      : m_destination(destination),
        m_expected_sha256(expected_sha256),
        m_ctx(ctx),
        m_tap(tap),
        m_partial(destination.parent_path() / ("." + destination.filename().string() + ".part-" + new_uuid())) {}
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;

  // The final head has come: the partial file is made.
  Status open(const std::optional<std::string>& content_length) {
    if (content_length) m_total = parse_content_length(*content_length);
    // Held while it lives, so that a later run removes it only once this process is gone.
    auto held = create_held_file(m_partial);
    if (!held) return fail(std::move(held.error()).context("Failed to write " + m_destination.string()));
    m_file.reset(*held);
    m_cleanup.emplace(m_partial);
    if (m_expected_sha256) m_sha.emplace();
    return {};
  }

  // A piece of the body as the network hands it over.
  Status take(const char* data, std::size_t n) {
    m_received += n;
    // The block never grows past its size: what would not fit goes on first.
    if (!m_block.empty() && m_block.size() + n > k_write_block)
      if (auto st = flush(); !st) return st;
    if (m_block.empty() && n >= k_write_block) {
      if (auto st = hand_on(data, n); !st) return st;
    } else {
      if (m_block.capacity() < k_write_block) m_block.reserve(k_write_block);
      m_block.append(data, n);
      if (m_block.size() >= k_write_block)
        if (auto st = flush(); !st) return st;
    }
    report(false);
    return {};
  }

  // The transfer waits on the network: what is held goes on now.
  Status idle() {
    auto st = flush();
    report(true);
    return st;
  }

  // The transfer ended well: the rest of the block goes on.
  Status finish_body() { return m_file ? flush() : Status{}; }

  // The body is all here: checked, and moved over the destination.
  Status commit() {
    report(true);
    if (m_sha) {
      std::string actual = m_sha->hex();
      if (actual != *m_expected_sha256)
        return fail("SHA-256 mismatch!\n  Expected: " + *m_expected_sha256 + "\n  Actual:   " + actual);
    }
    if (::close(m_file.release()) != 0)
      return fail(Error::from_errno().context("Failed to write " + m_destination.string()));
    if (::rename(m_partial.c_str(), m_destination.c_str()) != 0)
      return fail(Error::from_errno().context("Failed to write " + m_destination.string()));
    m_cleanup->release();
    return {};
  }

 private:
  Status hand_on(const char* data, std::size_t n) {
    auto st = write_all(m_file.get(), data, n);
    if (!st) return fail(std::move(st.error()).context("Failed to write " + m_destination.string()));
    if (m_sha) m_sha->update(data, n);
    if (m_tap) m_tap(std::string_view(data, n));
    return {};
  }

  Status flush() {
    if (m_block.empty()) return {};
    auto st = hand_on(m_block.data(), m_block.size());
    m_block.clear();
    return st;
  }

  void report(bool now) {
    auto at = std::chrono::steady_clock::now();
    if (m_received == m_reported || (!now && at - m_last_report < k_progress_interval)) return;
    m_ctx.progress(m_received, m_total);
    m_reported = m_received;
    m_last_report = at;
  }

  const fs::path& m_destination;
  const std::optional<std::string>& m_expected_sha256;
  TaskContext& m_ctx;
  const Tap& m_tap;
  const fs::path m_partial;
  // Declared before the file, so that a failed download closes the file before removing it.
  std::optional<ScopedRemove> m_cleanup;
  UniqueFd m_file;
  std::optional<Sha256> m_sha;
  std::optional<std::uint64_t> m_total;
  std::uint64_t m_received = 0;
  std::uint64_t m_reported = 0;
  std::chrono::steady_clock::time_point m_last_report{};
  std::string m_block;
};

Status download_url_to_file_blocking(std::string url, fs::path destination,
                                     std::optional<std::string> expected_sha256, TaskContext ctx,
                                     HttpTimeouts timeouts, const Tap& tap) {
  if (auto st = make_parent_folder(destination); !st) return st;
  BodySink sink(destination, expected_sha256, ctx, tap);
  Transfer t;
  t.url = url;
  t.timeouts = timeouts;
  t.ctx = &ctx;
  t.on_head = [&sink](const std::optional<std::string>& content_length) { return sink.open(content_length); };
  t.on_chunk = [&sink](const char* data, std::size_t n) { return sink.take(data, n); };
  t.on_idle = [&sink] { return sink.idle(); };

  auto st = perform(t);
  if (st) st = sink.finish_body();
  if (!st) {
    if (!t.head_done && !t.cancelled) return fail(std::move(st.error()).context("Download failed for " + url));
    return st;
  }
  return sink.commit();
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return std::nullopt;
  }
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<std::string> proxy_from_environment() {
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    const char* v = std::getenv(name);
    if (v && is_valid_proxy(v)) return std::string(v);
  }
  return std::nullopt;
}

boost::asio::awaitable<Result<std::string>> fetch_url_bytes(std::string url, HttpTimeouts timeouts) {
  auto job = [url = std::move(url), timeouts]() { return fetch_url_bytes_blocking(url, timeouts); };
  auto r = co_await run_blocking(std::move(job));
  co_return r;
}

namespace {

boost::asio::awaitable<Status> download_job(std::string url, fs::path destination,
                                            std::optional<std::string> expected_sha256, TaskContext ctx,
                                            HttpTimeouts timeouts, Tap tap) {
  if (ctx.is_cancelled()) co_return fail("Operation cancelled.");
  auto job = [url = std::move(url), destination = std::move(destination), expected = std::move(expected_sha256),
              ctx = ctx.clone(), timeouts, tap = std::move(tap)]() mutable {
    return download_url_to_file_blocking(std::move(url), std::move(destination), std::move(expected),
                                         std::move(ctx), timeouts, tap);
  };
  auto r = co_await run_blocking(std::move(job));
  co_return r;
}

}  // namespace

boost::asio::awaitable<Status> download_url_to_file(std::string url, fs::path destination,
                                                    std::optional<std::string> expected_sha256, TaskContext ctx,
                                                    HttpTimeouts timeouts) {
  auto r = co_await download_job(std::move(url), std::move(destination), std::move(expected_sha256), std::move(ctx),
                                 timeouts, Tap{});
  co_return r;
}

boost::asio::awaitable<Status> download_url_to_file_verified(std::string url, fs::path destination,
                                                             std::string expected_sha256, TaskContext ctx,
                                                             HttpTimeouts timeouts) {
  auto r = co_await download_url_to_file(std::move(url), std::move(destination),
                                         ascii_lower(expected_sha256), std::move(ctx), timeouts);
  co_return r;
}

boost::asio::awaitable<Status> download_url_to_file_tapped(std::string url, fs::path destination,
                                                          std::string expected_sha256, TaskContext ctx,
                                                          std::function<void(std::string_view)> tap,
                                                          HttpTimeouts timeouts) {
  auto r = co_await download_job(std::move(url), std::move(destination), ascii_lower(expected_sha256),
                                 std::move(ctx), timeouts, std::move(tap));
  co_return r;
}

}  // namespace kivo
