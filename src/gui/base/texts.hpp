#pragma once

// The window's texts in both languages, picked by the locale setting when they are drawn.
// Messages of actions and log lines are English in both locales and stay at their call sites.

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "service/settings.hpp"

namespace kivo::gui {

// One text in English and Simplified Chinese.
struct Text {
  std::string_view en;
  std::string_view zh;
};

// The text for `locale`.
constexpr std::string_view tr(const Text& text, Locale locale) { return locale == Locale::en_us ? text.en : text.zh; }

// The text for `locale` with its {} placeholders filled.
template <class... Args>
std::string tr_format(const Text& text, Locale locale, Args&&... args) {
  return fmt::format(fmt::runtime(tr(text, locale)), std::forward<Args>(args)...);
}

namespace texts {
// The log list while it holds no line.
inline constexpr Text log_empty{"No log entries yet", "暂无日志输出"};
// Placeholders of the application's own inputs.
inline constexpr Text project_name_placeholder{"e.g. my-visual-novel", "例如 my-visual-novel"};
inline constexpr Text parent_directory_placeholder{"Parent Directory", "父目录"};
inline constexpr Text signing_password_placeholder{"Release signing password", "Release 签名密码（debug 留空）"};
inline constexpr Text js_eval_placeholder{"Evaluate JS (e.g. 1 + 1)", "输入 JS 表达式（例如 1 + 1）"};
}  // namespace texts

}  // namespace kivo::gui
