#pragma once

// The element builders every page and dialog is assembled from, so that spacing, colours and
// feedback are the same everywhere. Each returns a new widget (parent it yourself); the caller
// adds children, an id where the builder sets none, and click handlers (Box::set_on_click).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QWidget>

#include "gui/theme.hpp"
#include "gui/ui/assets.hpp"
#include "gui/ui/box.hpp"

class QVariantAnimation;

namespace kivo::gui {

enum class ButtonVariant : std::uint8_t { primary, secondary, destructive, ghost };
enum class ButtonSize : std::uint8_t { small, medium };

// Height, horizontal padding and text size of a button size.
struct ButtonMetrics {
  int height, padding, text_size;
  bool operator==(const ButtonMetrics&) const = default;
};
ButtonMetrics button_metrics(ButtonSize size);
// Fill (absent: transparent), fill under the pointer and text of a button variant.
struct ButtonColours {
  std::optional<Slot> fill;
  Slot hover;
  Slot text;
  bool operator==(const ButtonColours&) const = default;
};
ButtonColours button_colours(ButtonVariant variant);
// The names the "variant" and "size" properties carry ("primary", "small").
std::string_view variant_name(ButtonVariant variant);
std::string_view size_name(ButtonSize size);

// A card: a column with the card fill and outline.
Box* build_card();
// A card's header: the title and, at the right end, an optional trailing widget.
Box* build_card_header(std::string_view title, QWidget* trailing = nullptr);
// A row of a card, separated from the one above by a hairline.
Box* build_card_row();
// A recessed column inside a card.
Box* build_inset_panel();
// A small grey badge with a text.
Box* build_status_badge(std::string text);

// A 6 × 6 dot in a Theme colour that pulses without end (animation named `id`).
class PulsingDot : public QWidget {
  Q_OBJECT

 public:
  PulsingDot(std::string_view id, Slot colour, QWidget* parent = nullptr);
  void set_colour(Slot colour);
  Slot colour() const { return m_colour; }
  QVariantAnimation* animation() const { return m_animation; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Slot m_colour;
  QVariantAnimation* m_animation;
};
PulsingDot* build_pulsing_status_dot(std::string_view id, Slot colour);

// A popup panel (a column) that keeps the popup open when pressed.
Box* build_dropdown_panel(std::string_view id, int min_width);
// A caption inside a popup.
TextLabel* build_dropdown_section_label(std::string_view text);
// A separator line inside a popup.
QWidget* build_dropdown_separator();

// An option row of a popup, "name-index"; selected rows show a check mark.
class OptionRow : public Box {
  Q_OBJECT

 public:
  OptionRow(std::string_view name, std::uint64_t index, std::string_view label, bool selected);
  bool is_selected() const { return m_selected; }
  void set_selected(bool selected);
  void set_label(std::string_view label);

 private:
  TextLabel* m_label;
  IconWidget* m_check;
  bool m_selected = false;
};
OptionRow* build_dropdown_option(std::string_view name, std::uint64_t index, std::string_view label, bool selected);

// An icon in a Theme colour.
IconWidget* build_icon(Icon icon, int size, Slot colour);
// A text button of a variant and size.
Box* build_button(std::string_view id, std::string_view label, ButtonVariant variant, ButtonSize size);
// A 26 × 26 transparent button holding an icon.
Box* build_icon_button(std::string_view id, Icon icon);

// A 4 px track filled to a fraction (above 1 counts as 1).
class ProgressBar : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressBar(float fraction, QWidget* parent = nullptr);
  void set_fraction(float fraction);
  float fraction() const { return m_fraction; }
  // The width of the fill in pixels.
  int fill_width() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  float m_fraction;
};
ProgressBar* build_progress_bar(float fraction);

}  // namespace kivo::gui
