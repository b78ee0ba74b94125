#pragma once

// Finding widgets by element id and key, and saving pictures of them for review.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <QWidget>

namespace kivo::test {

// The first widget under `root` (or `root` itself) named `id`, with key `key` when given.
QWidget* find_widget(QWidget* root, std::string_view id, std::optional<std::uint64_t> key = std::nullopt);
// Every widget under `root` named `id`, in creation order.
QList<QWidget*> find_widgets(QWidget* root, std::string_view id);
// The same as find_widget, cast to T (null when missing or of another type).
template <class T>
T* find_as(QWidget* root, std::string_view id, std::optional<std::uint64_t> key = std::nullopt) {
  return qobject_cast<T*>(find_widget(root, id, key));
}

// Grab `widget` and save it as <build>/gui-pictures/<name>.png; the file written.
std::filesystem::path save_picture(QWidget* widget, std::string_view name);

// Let queued calls and posted events run (one round of the event loop).
void process_events();

}  // namespace kivo::test
