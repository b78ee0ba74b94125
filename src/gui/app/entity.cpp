#include "gui/app/entity.hpp"

#include <utility>
#include <vector>

namespace kivo::gui {

struct Entity::State {
  struct Sync {
    std::size_t id;
    std::function<void()> fn;
  };
  std::vector<std::shared_ptr<Sync>> syncs;
  std::size_t next_id = 1;
  bool pending = false;
  std::uint64_t count = 0;

  void run() {
    pending = false;  // a notify from inside a sync asks for the next turn's sync
    ++count;
    // Copied, so a sync may add or remove syncs while the round runs; a removed one is skipped.
    std::vector<std::shared_ptr<Sync>> round = syncs;
    for (auto& sync : round)
      if (sync->fn) sync->fn();
  }
};

Entity::Entity(ForegroundExecutor& executor) : m_executor(executor), m_state(std::make_shared<State>()) {}

Entity::~Entity() = default;

void Entity::notify() {
  if (m_state->pending) return;
  m_state->pending = true;
  post_guarded(m_executor, std::weak_ptr<State>(m_state), [](State& state) {
    if (state.pending) state.run();
  });
}

std::size_t Entity::add_sync(std::function<void()> sync) {
  std::size_t id = m_state->next_id++;
  m_state->syncs.push_back(std::make_shared<State::Sync>(State::Sync{id, std::move(sync)}));
  return id;
}

void Entity::remove_sync(std::size_t id) {
  std::erase_if(m_state->syncs, [id](const auto& s) {
    if (s->id != id) return false;
    s->fn = nullptr;
    return true;
  });
}

void Entity::sync_now() { m_state->run(); }

bool Entity::is_sync_pending() const { return m_state->pending; }

std::uint64_t Entity::sync_count() const { return m_state->count; }

}  // namespace kivo::gui
