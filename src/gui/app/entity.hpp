#pragma once

// The link between the widget-free state and its widgets: a handler changes the state and
// calls notify(); every notify of one event-loop turn ends in a single sync of the views.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "gui/app/foreground_executor.hpp"

namespace kivo::gui {

class Entity {
 public:
  explicit Entity(ForegroundExecutor& executor);
  ~Entity();
  Entity(const Entity&) = delete;
  Entity& operator=(const Entity&) = delete;

  // Ask for a sync at the executor's next turn; further calls before it runs add nothing.
  void notify();
  // Register a view's sync; it runs once per coalesced burst of notifies. Returns its id.
  std::size_t add_sync(std::function<void()> sync);
  // Unregister the sync with `id`.
  void remove_sync(std::size_t id);
  // Run every registered sync now, whether or not one is pending.
  void sync_now();
  // True while a notify waits for its sync.
  bool is_sync_pending() const;
  // How many syncs have run.
  std::uint64_t sync_count() const;

 private:
  struct State;
  ForegroundExecutor& m_executor;
  std::shared_ptr<State> m_state;
};

}  // namespace kivo::gui
