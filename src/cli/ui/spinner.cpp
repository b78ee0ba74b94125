/*
 * Shows a message while work goes on: a ticking line on a terminal, cleared on destruction, or
 * else a single info line. A null bar marks the second case for the destructor.
 */
#include <memory>

#include "cli/ui/progress.hpp"
#include "cli/ui/style.hpp"
#include "cli/ui/terminal.hpp"

namespace kivo::cli {

struct Spinner::State {
  std::unique_ptr<ui::ProgressBar> bar;
};

Spinner::Spinner(std::string text) : m_state(new State) {
  std::string message = ui::visible_text(text);
  if (!stderr_is_terminal()) {
    ui::write_stderr("info: " + message + "\n");
    return;
  }
  m_state->bar = std::make_unique<ui::ProgressBar>();
  // Look and message come before the tick, which draws as soon as it is enabled.
  m_state->bar->set_look(ui::BarLook::spinner);
  m_state->bar->set_message(std::move(message));
  m_state->bar->enable_steady_tick(ui::k_tick_interval);
}

Spinner::~Spinner() {
  if (m_state->bar) m_state->bar->finish_and_clear();
  delete m_state;
}

}  // namespace kivo::cli
