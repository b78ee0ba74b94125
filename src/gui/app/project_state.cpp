/*
 * Moves an event's payload into the one field it belongs to and leaves the other field unchanged.
 */
#include "gui/app/project_state.hpp"

#include <utility>

namespace kivo::gui {

void ProjectState::apply(ProjectEvent event) {
  if (auto* loaded = std::get_if<project_event::Loaded>(&event)) {
    info = std::move(loaded->info);
  } else {
    asset_report = std::move(std::get<project_event::AssetReport>(event).report);
  }
}

}  // namespace kivo::gui
