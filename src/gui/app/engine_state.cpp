/*
 * Folds each event into the engine state by its type, moving the payload out of the event.
 */
#include "gui/app/engine_state.hpp"

#include <utility>

namespace kivo::gui {

void EngineState::apply(EngineEvent event) {
  std::visit(
      [this](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, engine_event::ConfigLoaded>) {
          config = std::move(e.config);
        } else if constexpr (std::is_same_v<E, engine_event::MetaLoaded>) {
          meta = std::move(e.meta);
        } else if constexpr (std::is_same_v<E, engine_event::Busy>) {
          // The manifest is kept, so earlier choices remain during a fetch.
          busy = true;
          error.reset();
        } else if constexpr (std::is_same_v<E, engine_event::ManifestFetched>) {
          manifest = std::move(e.manifest);
          busy = false;
          error.reset();
        } else {
          // Only `Failed` is left for this branch; the last manifest stays beside the error.
          busy = false;
          error = std::move(e.message);
        }
      },
      std::move(event));
}

}  // namespace kivo::gui
