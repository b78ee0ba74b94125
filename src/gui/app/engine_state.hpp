#pragma once

// What the window knows of the open project's engine: its configuration, its
// store record and the fetched release manifest. Changed only by `apply`.

#include <optional>
#include <string>
#include <variant>

#include "service/engine/manifest.hpp"
#include "service/engine/store.hpp"

namespace kivo::gui {

namespace engine_event {
struct ConfigLoaded {
  EngineConfig config;
};
struct MetaLoaded {
  EngineMeta meta;
};
struct Busy {};
struct ManifestFetched {
  VersionsJson manifest;
};
struct Failed {
  std::string message;
};
}  // namespace engine_event

using EngineEvent = std::variant<engine_event::ConfigLoaded, engine_event::MetaLoaded, engine_event::Busy,
                                 engine_event::ManifestFetched, engine_event::Failed>;

struct EngineState {
  std::optional<VersionsJson> manifest;
  EngineConfig config;  // the built-in manifest address, "stable", no pinned version
  EngineMeta meta;
  std::optional<std::string> error;  // the last manifest-fetch error
  bool busy = false;                 // a manifest fetch is running

  // Apply one event; fields the event does not name stay.
  void apply(EngineEvent event);
};

}  // namespace kivo::gui
