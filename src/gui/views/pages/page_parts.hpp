#pragma once

// Small pieces the workspace pages share: split-button halves, label and variant updates of
// toolkit buttons, a dot that is either still or pulsing, a header rule and an anchored popover.

#include <functional>
#include <string>
#include <string_view>

#include <QWidget>

#include "gui/theme.hpp"
#include "gui/ui/box.hpp"
#include "gui/ui/builders.hpp"

namespace kivo::gui {

class OverlayLayer;
class PopupHost;
class PulsingDot;
class StatusDot;

namespace pages {

// One half of a split button: a box whose fill and hover are rounded on one side only.
class SplitPart : public Box {
  Q_OBJECT

 public:
  enum class Side { left, right };
  SplitPart(Side side, QWidget* parent = nullptr);
  // Draw a 1 px line in `colour` along the left edge (the divider of a right half).
  void set_left_border(std::optional<Slot> colour);
  // The click (null: inert, without hover look or pointer).
  void set_click(std::function<void()> on_click);
  bool is_clickable() const { return m_clickable; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Side m_side;
  std::optional<Slot> m_left_border;
  bool m_clickable = false;
};

// The label of a toolkit button (or of a card header), replaced when it differs.
void set_label_text(QWidget* owner, std::string_view text);
// Change a toolkit button's variant (colours and the "variant" property).
void set_button_variant(Box* button, ButtonVariant variant);

// A 6 px status dot that is still or pulsing (id `pulse_id` while pulsing).
class StatusIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit StatusIndicator(std::string pulse_id, QWidget* parent = nullptr);
  void set(Slot colour, bool pulsing);
  StatusDot* still() const { return m_still; }
  PulsingDot* pulsing() const { return m_pulsing; }

 private:
  std::string m_pulse_id;
  StatusDot* m_still;
  PulsingDot* m_pulsing = nullptr;
};

// A column of `header` then a 1 px bottom border in `border` and a margin.
QWidget* with_bottom_rule(QWidget* header, int padding_below, int margin_below);

// A popover anchored at the right edge of `anchor`, `offset` px below its top, in `layer`.
class AnchoredPopover {
 public:
  AnchoredPopover(OverlayLayer* layer, QWidget* anchor, std::string anim_id, int offset, bool right_align = true);
  ~AnchoredPopover();
  // Open it with the panel `make()` builds, or keep the open one; then place it.
  void open(const std::function<QWidget*()>& make);
  void close();
  void place();
  // The panel's size (default: its size hint).
  void set_size_function(std::function<QSize()> size) { m_size = std::move(size); }
  bool is_open() const { return m_host != nullptr; }
  QWidget* panel() const;
  PopupHost* host() const { return m_host; }

 private:
  OverlayLayer* m_layer;
  QWidget* m_anchor;
  std::string m_anim_id;
  int m_offset;
  bool m_right_align;
  std::function<QSize()> m_size;
  PopupHost* m_host = nullptr;
};

}  // namespace pages
}  // namespace kivo::gui
