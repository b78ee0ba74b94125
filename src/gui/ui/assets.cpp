/*
 * Holds the window's icons as SVG texts compiled into the program, so showing one needs no file on
 * disk. An icon is found in two steps: icon_path() turns an Icon into a path, and load() looks
 * that path up in k_assets. The path text is the only link between the two, so it must be spelled
 * the same in both. A new icon needs a table entry, a larger array size and a case in icon_path().
 */
#include "gui/ui/assets.hpp"

#include <array>
#include <utility>

namespace kivo::gui {

namespace {

// One line each: 24 × 24 outline glyphs stroked in the current colour.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> k_assets = {{
    {"icons/x.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M18 6 6 18"/><path d="m6 6 12 12"/></svg>)svg"},
    {"icons/copy.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><rect width="14" height="14" x="8" y="8" rx="2" ry="2"/><path d="M4 16c-1.1 0-2-.9-2-2V4c0-1.1.9-2 2-2h10c1.1 0 2 .9 2 2"/></svg>)svg"},
    {"icons/plus.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12h14"/><path d="M12 5v14"/></svg>)svg"},
    {"icons/code.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><polyline points="16 18 22 12 16 6"/><polyline points="8 6 2 12 8 18"/></svg>)svg"},
    {"icons/play.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><polygon points="6 3 20 12 6 21 6 3"/></svg>)svg"},
    {"icons/minus.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12h14"/></svg>)svg"},
    {"icons/check.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M20 6 9 17l-5-5"/></svg>)svg"},
    {"icons/square.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><rect width="18" height="18" x="3" y="3" rx="2"/></svg>)svg"},
    {"icons/folder.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M20 20a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.69-.9L9.6 3.9A2 2 0 0 0 7.93 3H4a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2Z"/></svg>)svg"},
    {"icons/settings.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M12.22 2h-.44a2 2 0 0 0-2 2v.18a2 2 0 0 1-1 1.73l-.43.25a2 2 0 0 1-2 0l-.15-.08a2 2 0 0 0-2.73.73l-.22.38a2 2 0 0 0 .73 2.73l.15.1a2 2 0 0 1 1 1.72v.51a2 2 0 0 1-1 1.74l-.15.09a2 2 0 0 0-.73 2.73l.22.38a2 2 0 0 0 2.73.73l.15-.08a2 2 0 0 1 2 0l.43.25a2 2 0 0 1 1 1.73V20a2 2 0 0 0 2 2h.44a2 2 0 0 0 2-2v-.18a2 2 0 0 1 1-1.73l.43-.25a2 2 0 0 1 2 0l.15.08a2 2 0 0 0 2.73-.73l.22-.39a2 2 0 0 0-.73-2.73l-.15-.08a2 2 0 0 1-1-1.74v-.5a2 2 0 0 1 1-1.74l.15-.09a2 2 0 0 0 .73-2.73l-.22-.38a2 2 0 0 0-2.73-.73l-.15.08a2 2 0 0 1-2 0l-.43-.25a2 2 0 0 1-1-1.73V4a2 2 0 0 0-2-2z"/><circle cx="12" cy="12" r="3"/></svg>)svg"},
    {"icons/terminal.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><polyline points="4 17 10 11 4 5"/><line x1="12" x2="20" y1="19" y2="19"/></svg>)svg"},
    {"icons/sparkles.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M9.937 15.5A2 2 0 0 0 8.5 14.063l-6.135-1.582a.5.5 0 0 1 0-.962L8.5 9.936A2 2 0 0 0 9.937 8.5l1.582-6.135a.5.5 0 0 1 .963 0L14.063 8.5A2 2 0 0 0 15.5 9.937l6.135 1.581a.5.5 0 0 1 0 .964L15.5 14.063a2 2 0 0 0-1.437 1.437l-1.582 6.135a.5.5 0 0 1-.963 0z"/><path d="M20 3v4"/><path d="M22 5h-4"/><path d="M4 17v2"/><path d="M5 18H3"/></svg>)svg"},
    {"icons/chevron-up.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="m18 15-6-6-6 6"/></svg>)svg"},
    {"icons/folder-open.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="m6 14 1.5-2.9A2 2 0 0 1 9.24 10H20a2 2 0 0 1 1.94 2.5l-1.54 6a2 2 0 0 1-1.95 1.5H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h3.9a2 2 0 0 1 1.69.9l.81 1.2a2 2 0 0 0 1.67.9H18a2 2 0 0 1 2 2v2"/></svg>)svg"},
    {"icons/chevron-down.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="m6 9 6 6 6-6"/></svg>)svg"},
    {"icons/chevron-right.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="m9 18 6-6-6-6"/></svg>)svg"},
}};

}  // namespace

// Compares the whole path, folder and extension included, with each entry in turn:
// "icons/check.svg" is found, while "check.svg" or a different letter case gives nullopt. The
// names are unique, so the order of the table does not affect the result. With 16 entries a plain
// scan is enough.
std::optional<std::string_view> EmbeddedAssets::load(std::string_view path) {
  for (const auto& [name, data] : k_assets)
    if (name == path) return data;
  // An unknown path is an ordinary result and not an error here; the caller has to test the
  // optional before using the text.
  return std::nullopt;
}

// The argument is ignored and the list is empty for every path, even "icons". The embedded icons
// therefore cannot be discovered by listing; a caller must know the full path and ask load() for
// it.
std::vector<std::string> EmbeddedAssets::list(std::string_view) { return {}; }

// The returned view points at a string literal, so it stays valid for the whole run and can be
// stored without a copy. The same holds for the SVG text from load(). For example,
// Icon::folder_open gives "icons/folder-open.svg", which load() finds as the fourteenth entry.
std::string_view icon_path(Icon icon) {
  // There is no default case, so compilers that check switches over enums can warn when an Icon
  // has no path yet.
  switch (icon) {
    case Icon::square: return "icons/square.svg";
    case Icon::copy: return "icons/copy.svg";
    case Icon::x: return "icons/x.svg";
    // The file names use a hyphen where the enumerators have an underscore, so a path cannot be
    // made by just adding the folder and extension to the enumerator's name.
    case Icon::chevron_down: return "icons/chevron-down.svg";
    case Icon::chevron_up: return "icons/chevron-up.svg";
    case Icon::chevron_right: return "icons/chevron-right.svg";
    case Icon::check: return "icons/check.svg";
    case Icon::folder: return "icons/folder.svg";
    case Icon::folder_open: return "icons/folder-open.svg";
    case Icon::plus: return "icons/plus.svg";
    case Icon::settings: return "icons/settings.svg";
    case Icon::code: return "icons/code.svg";
    case Icon::terminal: return "icons/terminal.svg";
    case Icon::sparkles: return "icons/sparkles.svg";
    case Icon::play: return "icons/play.svg";
  }
  // Reached only for a value that none of the cases lists. The empty path matches no entry in
  // k_assets, so load() answers it with nullopt.
  return {};
}

}  // namespace kivo::gui
