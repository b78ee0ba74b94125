#pragma once

// An app on the test executor with the fake services and, when asked, an open project.

#include <gtest/gtest.h>

#include "gui/app/devtool_app.hpp"
#include "gui/support/app_harness.hpp"
#include "app/actions/fake_services.hpp"

namespace kivo::gui::test {

struct ActionsFixture {
  ActionsFixture() {
    h.start();
    app().services().backend = fake;
    fake->temp = h.root.path() / "tmp";
    fs::create_directories(fake->temp);
    h.settle();
  }
  DevtoolApp& app() { return *h.app; }
  fs::path open_project(const std::string& name = "game") {
    auto dir = h.make_project(name);
    app().open_project(dir);
    h.settle();
    return dir;
  }
  // Drain the UI queue until `done`; fails the test on time-out.
  void until(const std::function<bool()>& done) { ASSERT_TRUE(h.drain_until(done)); }
  // Let queued results and the runtime's short hops settle.
  void idle() {
    for (int i = 0; i < 20; ++i) {
      h.foreground->run_until_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    h.foreground->run_until_idle();
  }
  // The log lines from index `from` on.
  std::vector<std::string> log_from(std::size_t from) const {
    auto all = h.log();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }
  std::size_t log_size() const { return h.log().size(); }

  AppHarness h;
  std::shared_ptr<FakeServices> fake = std::make_shared<FakeServices>();
};

}  // namespace kivo::gui::test
