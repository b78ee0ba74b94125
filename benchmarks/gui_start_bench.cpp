// The window's start as users meet it: `kivo-devtool` with no argument, started as a process under
// a real X server (Xvfb), timed from the fork to the moment its first frame is on the screen,
// against a minimal Qt 6 window of the same size (probes/minimal_qt_window.cpp). The frame is
// seen from outside: this program watches the X server for the new window and reads the screen
// under it until the window's pixels are painted, so nothing in the measured program knows it is
// measured. The resident memory of the process is read at that moment.
//
// Rounds interleave the contestants (the window reopening a project, the window on a first
// start with no project, both again in English, the minimal window, and the minimal window with
// one line of English and Chinese text, which shows what the font database and a CJK font cost
// any window with text). Prints the median, the quartiles and the range of each, the resident
// memory and processor time of all its threads at that moment, and the ratios of the medians
// to the minimal window and to the one with text.
//
//   gui_start_bench [rounds] [path/to/kivo-devtool]   (default 21 rounds, the build's binary;
//                                                     needs Xvfb: benchmarks/setup_bench_tools.sh)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A child process in its own process group, killed with the group at the end.
struct Child {
  pid_t pid = -1;
  ~Child() { stop(); }
  void stop() {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  execve(args[0], args.data(), envp.data());
  _exit(127);
}

// Xvfb on a display number it picks itself (-displayfd), black root, 1920 × 1080 × 24.
std::optional<std::string> start_xvfb(Child& xvfb) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    close(fds[0]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-br",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  xvfb.pid = pid;
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return std::nullopt;
  return ":" + number;
}

long resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The processor time all threads of `pid` have run so far (the scheduler's own count, in
// nanoseconds), in ms: unlike the time to the frame, it hardly grows when other work shares the
// machine, so it tells a change of the work done from a change of the load.
double cpu_ms(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream stat(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (stat >> ns) total += static_cast<double>(ns) / 1e6;
  }
  return total;
}

class Screen {
 public:
  explicit Screen(const std::string& display) {
    m_conn = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(m_conn)) return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_conn, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_conn);
    m_ok = true;
  }
  ~Screen() { xcb_disconnect(m_conn); }
  bool ok() const { return m_ok; }

  // The next top-level window that gets mapped, with its geometry; absent after `limit`.
  std::optional<xcb_rectangle_t> wait_for_map(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(m_conn)) {
        const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
        xcb_window_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
        std::free(event);
        if (!mapped) continue;
        auto* geometry = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, window), nullptr);
        if (geometry == nullptr) continue;
        xcb_rectangle_t r{geometry->x, geometry->y, geometry->width, geometry->height};
        std::free(geometry);
        if (r.width > 100 && r.height > 100) return r;  // not a helper window of the toolkit
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return std::nullopt;
  }

  // True when neither the centre of `r` nor a point by its far corner is the black of the root:
  // the window's whole frame is on the screen (its image is written top to bottom).
  bool painted(const xcb_rectangle_t& r) { return !black(centre(r)) && !black(corner(r)); }
  // True when the screen under `r` is the root's black again (the last window is gone).
  bool cleared(const xcb_rectangle_t& r) { return black(centre(r)) && black(corner(r)); }

 private:
  struct Point {
    int x, y;
  };
  static Point centre(const xcb_rectangle_t& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }
  static Point corner(const xcb_rectangle_t& r) { return {r.x + r.width - 4, r.y + r.height - 4}; }
  bool black(Point p) {
    auto cookie = xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, static_cast<std::int16_t>(p.x),
                                static_cast<std::int16_t>(p.y), 1, 1, ~0u);
    auto* reply = xcb_get_image_reply(m_conn, cookie, nullptr);
    if (reply == nullptr) return true;
    const std::uint8_t* data = xcb_get_image_data(reply);
    const int n = xcb_get_image_data_length(reply);
    bool zero = true;
    for (int i = 0; i < std::min(n, 3); ++i) zero = zero && data[i] == 0;
    std::free(reply);
    return zero;
  }
  xcb_connection_t* m_conn = nullptr;
  xcb_window_t m_root = 0;
  bool m_ok = false;
};

struct Sample {
  double ms;
  double rss_mb;
  double cpu_ms;
};

// Start `argv`, wait for its window's first frame, read its memory, then stop it.
std::optional<Sample> run_once(Screen& screen, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                               std::optional<xcb_rectangle_t>& last) {
  if (last) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (!screen.cleared(*last) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Child child;
  const auto start = Clock::now();
  child.pid = spawn(argv, env);
  auto window = screen.wait_for_map(std::chrono::seconds(20));
  if (!window) return std::nullopt;
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (!screen.painted(*window)) {
    if (Clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto seen = Clock::now();
  Sample s{std::chrono::duration<double, std::milli>(seen - start).count(),
           static_cast<double>(resident_kb(child.pid)) / 1024.0, cpu_ms(child.pid)};
  child.stop();
  last = window;
  return s;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const double pos = q * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(pos);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  // The window's module is found beside the binary, so another build's pair can be compared.
  const std::string devtool = argc > 2 ? argv[2] : KIVO_DEVTOOL_BIN;
  Child xvfb;
  auto display = start_xvfb(xvfb);
  if (!display) {
    std::fprintf(stderr, "Xvfb did not start (benchmarks/setup_bench_tools.sh installs it)\n");
    return 1;
  }
  Screen screen(*display);
  if (!screen.ok()) {
    std::fprintf(stderr, "cannot connect to Xvfb at %s\n", display->c_str());
    return 1;
  }

  // Four homes: settings that reopen a project and those of a first start, each in the default
  // language (Chinese, whose texts take the CJK font) and in English.
  kivo::test::TempDir with_project, first_start, with_project_en, first_start_en, runtime_dir;
  fs::permissions(runtime_dir.path(), fs::perms::owner_all);
  for (auto* home : {&with_project, &with_project_en}) {
    const fs::path project = home->write("games/demo/index.json", R"({"windowTitle": "Demo"})").parent_path();
    home->write("games/demo/package.json", R"({"name": "demo", "scripts": {"dev": "vite"}})");
    home->write("games/demo/assets/bg.png", "x");
    const std::string locale = home == &with_project_en ? R"(, "locale": "enUs")" : "";
    home->write(".kivo/devtool.json", R"({"recentProjects": [")" + project.string() + R"("])" + locale + "}");
  }
  first_start_en.write(".kivo/devtool.json", R"({"locale": "enUs"})");
  auto env_for = [&](const fs::path& home) {
    const char* path = std::getenv("PATH");
    return std::vector<std::string>{"DISPLAY=" + *display, "HOME=" + home.string(),
                                    "XDG_RUNTIME_DIR=" + runtime_dir.path().string(),
                                    std::string("PATH=") + (path ? path : "/usr/bin:/bin"), "LANG=C.UTF-8"};
  };

  struct Contestant {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::vector<double> ms, rss, cpu;
  };
  std::vector<Contestant> all{
      {"kivo (project)", {devtool}, env_for(with_project.path()), {}, {}, {}},
      {"kivo (first)", {devtool}, env_for(first_start.path()), {}, {}, {}},
      {"kivo en (proj.)", {devtool}, env_for(with_project_en.path()), {}, {}, {}},
      {"kivo en (first)", {devtool}, env_for(first_start_en.path()), {}, {}, {}},
      {"Qt with text", {KIVO_MINIMAL_QT_WINDOW, "--text"}, env_for(first_start.path()), {}, {}, {}},
      {"minimal Qt", {KIVO_MINIMAL_QT_WINDOW}, env_for(first_start.path()), {}, {}, {}},
  };
  std::optional<xcb_rectangle_t> last;
  // One unmeasured round first: the page cache and the font cache warm up for everyone.
  for (auto& c : all) (void)run_once(screen, c.argv, c.env, last);
  for (int round = 0; round < rounds; ++round) {
    for (auto& c : all) {
      auto sample = run_once(screen, c.argv, c.env, last);
      if (!sample) {
        std::fprintf(stderr, "%s showed no frame\n", c.name);
        return 1;
      }
      c.ms.push_back(sample->ms);
      c.rss.push_back(sample->rss_mb);
      c.cpu.push_back(sample->cpu_ms);
    }
  }
  std::printf("window start to first frame under Xvfb, %d interleaved rounds\n", rounds);
  std::printf("  %-15s %8s %17s %17s %9s %9s\n", "", "median", "quartiles", "range", "RSS", "CPU");
  for (const auto& c : all)
    std::printf("  %-15s %6.1f ms  %6.1f – %6.1f ms  %6.1f – %6.1f ms  %5.1f MB  %5.1f ms\n", c.name,
                quantile(c.ms, 0.5), quantile(c.ms, 0.25), quantile(c.ms, 0.75), quantile(c.ms, 0),
                quantile(c.ms, 1), quantile(c.rss, 0.5), quantile(c.cpu, 0.5));
  const double peer = quantile(all.back().ms, 0.5);
  for (std::size_t i = 0; i + 1 < all.size(); ++i)
    std::printf("  %s / minimal Qt = %.2fx time, %.2fx memory\n", all[i].name, quantile(all[i].ms, 0.5) / peer,
                quantile(all[i].rss, 0.5) / quantile(all.back().rss, 0.5));
  // The window against the peer that draws text too: what the window adds beyond any window with text.
  const Contestant& text_peer = all[all.size() - 2];
  for (std::size_t i = 0; i + 2 < all.size(); ++i)
    std::printf("  %s / Qt with text = %.2fx time, %.2fx CPU, %+.1f MB\n", all[i].name,
                quantile(all[i].ms, 0.5) / quantile(text_peer.ms, 0.5),
                quantile(all[i].cpu, 0.5) / quantile(text_peer.cpu, 0.5),
                quantile(all[i].rss, 0.5) - quantile(text_peer.rss, 0.5));
  return 0;
}
