#pragma once

// The lines every prompt shares: the title line in each state and the bars.

#include <string>
#include <string_view>
#include <vector>

#include "cli/ui/frame.hpp"
#include "cli/ui/style.hpp"

namespace kivo::cli::ui {

enum class PromptState { active, invalid, submitted, cancelled };

struct PromptLook {
  bool colour = false;

  // The title line: the state's symbol and the title. Titles and answers may
  // quote peer values (a version from a manifest): they are made visible here.
  std::string title(PromptState state, std::string_view title_text) const {
    std::string text = visible_text(title_text);
    switch (state) {
      case PromptState::active: return paint(k_step_active, k_cyan, colour) + "  " + std::string(text);
      case PromptState::invalid: return paint(k_step_invalid, k_yellow, colour) + "  " + std::string(text);
      case PromptState::submitted: return paint(k_step_submitted, k_green, colour) + "  " + std::string(text);
      case PromptState::cancelled: return paint(k_step_cancelled, k_red, colour) + "  " + std::string(text);
    }
    return text;
  }
  // A body line: the bar and `text`.
  std::string body(std::string_view text) const {
    return paint(k_frame_bar, k_gray, colour) + "  " + std::string(text);
  }
  std::string bar() const { return paint(k_frame_bar, k_gray, colour); }
  std::string end() const { return paint(k_frame_end, k_gray, colour); }

  // The closed prompt: title, the answer and a spacing bar.
  std::vector<std::string> closed(PromptState state, std::string_view title_text, std::string_view answer) const {
    Style style = state == PromptState::cancelled ? Style{.dim = true, .strike = true} : k_dim;
    return {title(state, title_text), body(paint(visible_text(answer), style, colour)), bar()};
  }
};

inline PromptLook prompt_look() { return PromptLook{colour_enabled()}; }

}  // namespace kivo::cli::ui
