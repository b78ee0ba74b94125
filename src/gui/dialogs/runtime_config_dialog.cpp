/*
 * Builds the long runtime settings form and keeps it in step with the app's runtime_dialog state.
 * The constructor creates the fixed rows and records the selects, switches and optional rows in
 * members; sync() then walks those members to set values and visibility. Font and cursor rows vary
 * in number, so they are rebuilt separately, and only when the set of rows has changed. Clicks go
 * to action functions on the app, and their effect appears with the next sync(). The order of the
 * select table, the order in which the constructor creates the selects and the indexes in
 * sync_selects() must agree.
 */
#include "gui/dialogs/runtime_config_dialog.hpp"

#include <array>
#include <string>
#include <string_view>

#include <QHBoxLayout>
#include <QPainter>

#include "gui/app/devtool_app.hpp"
#include "gui/app/dialogs/runtime_config_actions.hpp"
#include "gui/dialogs/config_modal_frame.hpp"
#include "gui/dialogs/dialog_parts.hpp"
#include "gui/dialogs/dialog_texts.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/select.hpp"
#include "gui/ui/switch.hpp"
#include "gui/ui/text_input_view.hpp"

namespace kivo::gui {

namespace {

using State = RuntimeConfigDialogState;

// The six fixed selects: trigger id, popup, option id, codes and field.
struct SelectSpec {
  std::string_view id;
  PopupId popup;
  std::string_view option_id;
  // The codes serve both as stored values and as the option texts shown, without translation.
  std::vector<std::string_view> codes;
  // A pointer to the state's field lets one loop read the current value and tell the click action
  // which field to set.
  std::string State::*field;
};

// The position in this table is the number the constructor passes to its select helper, and
// sync_selects() pairs m_selects[i] with entry i. A new entry or a changed order has to be carried
// through to those calls.
const std::array<SelectSpec, 6>& select_specs() {
  static const std::array<SelectSpec, 6> specs = {{
      {"rt-ws-select", popup::window_state, "rt-ws-opt", {"idle", "maximized", "minimized", "fullscreen"},
       &State::window_state},
      {"rt-mrm-select", popup::multi_res_mode, "rt-mrm-opt", {"off", "auto", "fixed"}, &State::multi_res_mode},
      {"rt-mrp-select", popup::multi_res_policy, "rt-mrp-opt", {"quality", "balanced"}, &State::multi_res_policy},
      {"rt-ar-select", popup::autorun, "rt-ar-opt", {"all", "native-only"}, &State::autorun},
      {"rt-be-select", popup::rendering_backend, "rt-be-opt", {"auto", "vulkan", "metal", "dx12", "webgpu", "gles"},
       &State::rendering_backend},
      {"rt-pm-select", popup::present_mode, "rt-pm-opt", {"recommended", "autovsync", "autonovsync"},
       &State::present_mode},
  }};
  return specs;
}

struct KindOption {
  // The value kept in a font row's kind; the empty code stands for the automatic choice.
  std::string_view code;
  Text label;
};

constexpr std::array<KindOption, 3> k_kinds = {{
    {"", dialog_texts::font_auto},
    {"cjk", {"CJK", "CJK"}},
    {"western", {"Western", "Western"}},
}};

// Makes a text view of a fixed width, or, for a width of 0, one that takes what the row has left.
// In the second case the Ignored policy and zero minimum keep the view's own size hint from
// widening the row.
TextInputView* input_box(const InputPtr& input, int width) {
  auto* view = new TextInputView(input);
  if (width > 0) {
    view->setFixedWidth(width);
  } else {
    view->setMinimumWidth(0);
    view->setSizePolicy(QSizePolicy::Ignored, view->sizePolicy().verticalPolicy());
  }
  return view;
}

// Under the pointer the delete button shows the destructive colour at 14 % of its alpha.
class DeleteButton : public Box {
 public:
  DeleteButton() : Box(Box::Direction::row, BoxStyle{.radius = 4}) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (is_hovered()) {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      QColor colour = theme_color(Slot::destructive);
      // The inherited opacity is multiplied in so that the highlight fades with the dialog. An
      // opaque colour gets alpha 0.14 normally and 0.07 while the dialog is at half opacity.
      colour.setAlphaF(colour.alphaF() * 0.14f * inherited_opacity(this));
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    // The base class paints last, so that the highlight stays behind whatever it draws.
    Box::paintEvent(event);
  }
};

// A 26 px square delete button with the x icon in the destructive colour.
Box* delete_button(std::string_view name, std::uint64_t index, std::function<void()> on_click) {
  auto* button = new DeleteButton;
  set_element_id(button, name, index);
  button->setFixedSize(26, 26);
  button->set_centred(true);
  button->box_layout()->setAlignment(Qt::AlignCenter);
  button->add(build_icon(Icon::x, 13, Slot::destructive));
  button->set_on_click(std::move(on_click));
  return button;
}

}  // namespace

// Creates every fixed row through the small helpers below, which also register the controls that
// sync() must refresh. The font and cursor lists start empty and are filled by the sync() call at
// the end. Labels are translated here once, in the locale the dialog opens with.
RuntimeConfigDialog::RuntimeConfigDialog(DevtoolApp& app, QWidget* dialog_layer, OverlayLayer* popup_layer)
    : m_app(app), m_popup_layer(popup_layer) {
  namespace t = dialog_texts;
  const Locale locale = app.settings.locale;
  auto& s = app.runtime_dialog;
  auto* body = new Box(Box::Direction::column, BoxStyle{});
  body->set_gap(2);
  auto field = [&](const Text& label, const InputPtr& input) {
    return build_config_form_row(tr(label, locale), input_box(input, k_control_width));
  };
  // Appends the new control to m_selects, so the helper has to be called once for each table
  // entry, in the order 0 to 5. A skipped or swapped call would show one setting's value in
  // another's select.
  auto select = [&](const Text& label, std::size_t which) {
    const auto& spec = select_specs()[which];
    auto* control = new Select(spec.id, k_control_width, true, popup_layer);
    control->set_on_toggle([this, popup = spec.popup] { on_runtime_select_toggle(m_app, popup); });
    m_selects.push_back(control);
    return build_config_form_row(tr(label, locale), control);
  };
  // The value reader is a plain function pointer, so the lambdas passed for it cannot capture
  // anything. It is stored beside the switch, and sync() calls it to set the checked state again.
  auto toggle = [&](const Text& label, std::string_view id, bool (*value)(const DevtoolApp&),
                    std::function<void()> on_click) {
    auto* control = new Switch(id, value(m_app));
    control->set_on_click(std::move(on_click));
    m_switches.push_back({control, value});
    return build_config_form_row(tr(label, locale), control);
  };
  // Turns a pointer to a bool field into a click handler, so the simple switches can share one
  // action.
  auto flag = [this](bool State::*member) { return [this, member] { on_runtime_flag_toggle(m_app, member); }; };

  body->add(build_config_section_header(tr(t::window_basics, locale)));
  body->add(field(t::window_title, s.window_title));
  body->add(field(t::runtime_app_name, s.app_name));
  body->add(field(t::window_size, s.window_size));
  body->add(field(t::stage_size, s.stage_size));
  body->add(select(t::window_state, 0));
  body->add(toggle(t::resizable_window, "rt-toggle-resizable", [](const DevtoolApp& a) { return a.runtime_dialog.resizable; },
                   flag(&State::resizable)));
  body->add(field(t::background_color, s.background));

  auto* fonts = new Box(Box::Direction::column, BoxStyle{.top_border = Slot::border});
  fonts->setObjectName("rt-fonts");
  fonts->set_gap(6);
  fonts->set_padding(0, 6, 0, 6);
  auto* fonts_header = new Box(Box::Direction::row, BoxStyle{});
  fonts_header->set_spread(true);
  fonts_header->set_centred(true);
  fonts_header->add(new TextLabel(std::string(tr(t::fonts, locale)), 13, 400, Slot::foreground));
  Box* add_font = build_button("rt-add-font", fmt::format("+ {}", tr(t::add_font, locale)), ButtonVariant::secondary,
                               ButtonSize::small);
  add_font->set_on_click([this] { on_add_font_row(m_app); });
  fonts_header->add(add_font);
  fonts->add(fonts_header);
  m_font_list = new Box(Box::Direction::column, BoxStyle{});
  m_font_list->set_gap(6);
  fonts->add(m_font_list);
  body->add(fonts);

  body->add(build_config_section_header(tr(t::multi_res_assets, locale)));
  body->add(select(t::multi_res_mode, 1));
  // Kept in a member because the multi-resolution mode decides whether the row is visible; the
  // same goes for the two rows after it.
  m_fixed_row = field(t::fixed_scale, s.fixed_scale);
  body->add(m_fixed_row);
  m_scales_row = field(t::candidate_scales, s.scales);
  body->add(m_scales_row);
  m_policy_row = select(t::selection_policy, 2);
  body->add(m_policy_row);

  body->add(build_config_section_header(tr(t::features_platform, locale)));
  body->add(toggle(t::msaa, "rt-toggle-msaa", [](const DevtoolApp& a) { return a.runtime_dialog.multisampling; },
                   flag(&State::multisampling)));
  body->add(toggle(t::mipmaps, "rt-toggle-mipmaps", [](const DevtoolApp& a) { return a.runtime_dialog.mipmaps; },
                   flag(&State::mipmaps)));
  body->add(toggle(t::enable_gamepads, "rt-toggle-gamepads", [](const DevtoolApp& a) { return a.runtime_dialog.gamepads; },
                   flag(&State::gamepads)));
  body->add(toggle(t::skip_splash, "rt-toggle-splash", [](const DevtoolApp& a) { return a.runtime_dialog.skip_splash; },
                   flag(&State::skip_splash)));
  body->add(toggle(t::show_fps, "rt-toggle-fps", [](const DevtoolApp& a) { return a.runtime_dialog.show_fps; },
                   flag(&State::show_fps)));
  body->add(toggle(t::steam_integration, "rt-toggle-steam", [](const DevtoolApp& a) { return a.runtime_dialog.steam; },
                   flag(&State::steam)));
  // A braced list is evaluated from left to right, so these controls are created and registered in
  // the order they are shown.
  m_steam_rows = {field(t::steam_app_id, s.steam_app_id),
                  toggle(t::require_steam, "rt-toggle-steam-req",
                         [](const DevtoolApp& a) { return a.runtime_dialog.steam_required; }, flag(&State::steam_required)),
                  toggle(t::restart_through_client, "rt-toggle-steam-rst",
                         [](const DevtoolApp& a) { return a.runtime_dialog.steam_restart; }, flag(&State::steam_restart))};
  for (auto* row : m_steam_rows) body->add(row);
  // This switch has its own action instead of the shared flag handler.
  body->add(toggle(t::custom_cursor, "rt-toggle-cursor", [](const DevtoolApp& a) { return a.runtime_dialog.custom_cursor; },
                   [this] { on_custom_cursor_toggle(m_app); }));

  m_cursor_block = new Box(Box::Direction::column, BoxStyle{});
  m_cursor_block->set_gap(6);
  m_cursor_block->set_padding(0, 0, 0, 6);
  m_cursor_list = new Box(Box::Direction::column, BoxStyle{});
  m_cursor_list->set_gap(6);
  m_cursor_block->add(m_cursor_list);
  auto* add_row = new Box(Box::Direction::row, BoxStyle{});
  add_row->box_layout()->addStretch(1);
  Box* add_cursor = build_button("rt-add-cursor", fmt::format("+ {}", tr(t::add_state, locale)),
                                 ButtonVariant::secondary, ButtonSize::small);
  add_cursor->set_on_click([this] { on_add_cursor_state_click(m_app); });
  add_row->add(add_cursor);
  m_cursor_block->add(add_row);
  body->add(m_cursor_block);

  m_advanced = std::make_unique<DisclosureSlot>("rt-toggle-advanced", [this] {
    on_runtime_flag_toggle(m_app, &State::advanced_open);
  });
  body->add(m_advanced->holder());
  // Selects 3, 4 and 5 are created inside this braced list, whose left-to-right evaluation keeps
  // m_selects in table order. Function arguments would give no such guarantee.
  m_advanced_rows = {field(t::entry_script, s.entry_script), field(t::entry_redirect, s.entry_redirect),
                     select(t::autorun_mode, 3),            select(t::rendering_backend, 4),
                     select(t::present_mode, 5),            field(t::max_frame_latency, s.frame_latency),
                     field(t::custom_params, s.parameters)};
  for (auto* row : m_advanced_rows) body->add(row);

  auto* footer = new QWidget;
  auto* buttons = new QHBoxLayout(footer);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  Box* cancel = build_button("dlg-rt-cancel", tr(t::cancel, locale), ButtonVariant::secondary, ButtonSize::medium);
  cancel->set_on_click([this] { m_app.on_close_dialog_click(); });
  Box* save = build_button("dlg-rt-save", tr(t::save, locale), ButtonVariant::primary, ButtonSize::medium);
  save->set_on_click([this] { on_runtime_config_save(m_app); });
  buttons->addWidget(cancel);
  buttons->addWidget(save);

  m_frame = new ConfigModalFrame(app, k_instance, k_width, body, footer, dialog_layer);
  m_frame->set_title(tr(t::runtime_config_title, locale), "index.json");
  // Has to come last: sync() uses the lists, the optional rows, the disclosure and the frame, all
  // of which are set by now.
  sync();
}

RuntimeConfigDialog::~RuntimeConfigDialog() {
  // The lists live in the popup layer: close them before the frame goes.
  for (auto* s : m_selects) s->sync({}, false, "closed", {});
  // Cursor rows hold no select, so only the font rows have lists to close.
  for (auto& row : m_font_rows) row.kind->sync({}, false, "closed", {});
  m_frame->hide();
  // Deferred because the click that closes the dialog may still be running in one of the frame's
  // buttons.
  m_frame->deleteLater();
}

// Recreates the font rows only when rows were added, removed or reordered. Each row is identified
// by the address of its path input, which typing does not change, so the widgets and the keyboard
// focus survive ordinary edits. Deleting the first of rows A and B turns the keys from {A, B} into
// {B}; the rebuild then gives B index 0 in its callbacks. With no rows at first, both key lists
// are empty and nothing is built.
void RuntimeConfigDialog::rebuild_font_rows() {
  const auto& rows = m_app.runtime_dialog.font_rows;
  std::vector<const TextInput*> keys;
  for (const auto& r : rows) keys.push_back(r.path.get());
  if (keys == m_font_keys) return;
  // The stored pointers are only compared, not followed, so they may outlive the inputs they came
  // from.
  m_font_keys = keys;
  for (auto& view : m_font_rows) {
    // The row's list sits in the popup layer and would stay behind, so it is closed before the
    // select goes.
    view.kind->sync({}, false, "closed", {});
    m_font_list->box_layout()->removeWidget(view.row);
    view.row->hide();
    // The rebuild can follow a click on this row's own delete button, so the row is hidden now and
    // destroyed later.
    view.row->deleteLater();
  }
  m_font_rows.clear();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto* row = new Box(Box::Direction::row, BoxStyle{});
    row->set_centred(true);
    row->set_gap(6);
    row->add(input_box(rows[i].path, 0), 1);
    row->add(input_box(rows[i].alias, 110));
    auto* kind = new Select("rt-font-kind-" + std::to_string(i), 96, true, m_popup_layer);
    set_element_id(kind->trigger(), "rt-font-kind", i);
    // The captured index stays right because a change in the set or order of rows recreates them
    // all.
    kind->set_on_toggle([this, i] { on_font_kind_select_toggle(m_app, i); });
    row->add(kind);
    Box* remove = nullptr;
    // A single remaining row gets no delete button, so the list cannot be emptied from here; its
    // remove pointer stays null.
    if (rows.size() >= 2) {
      remove = delete_button("rt-font-del", i, [this, i] { on_font_row_delete(m_app, i); });
      row->add(remove);
    }
    m_font_list->add(row);
    m_font_rows.push_back({row, kind, remove});
  }
}

// Works like rebuild_font_rows(), with the name input's address as the key. There are no popups to
// close, and each row has a delete button even when it is the only one.
void RuntimeConfigDialog::rebuild_cursor_rows() {
  const auto& rows = m_app.runtime_dialog.cursor_rows;
  std::vector<const TextInput*> keys;
  for (const auto& r : rows) keys.push_back(r.name.get());
  if (keys == m_cursor_keys) return;
  m_cursor_keys = keys;
  for (auto* row : m_cursor_rows) {
    m_cursor_list->box_layout()->removeWidget(row);
    row->hide();
    row->deleteLater();
  }
  m_cursor_rows.clear();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto* row = new Box(Box::Direction::row, BoxStyle{});
    row->set_centred(true);
    row->set_gap(6);
    row->add(input_box(rows[i].name, 110));
    row->add(input_box(rows[i].source, 0), 1);
    row->add(input_box(rows[i].hotspot_x, 48));
    row->add(input_box(rows[i].hotspot_y, 48));
    row->add(delete_button("rt-cursor-del", i, [this, i] { on_cursor_row_delete(m_app, i); }));
    m_cursor_list->add(row);
    m_cursor_rows.push_back(row);
  }
}

// Gives every select its shown value, open state and a fresh set of options. It must run after
// rebuild_font_rows(), since the second loop uses an index into m_font_rows to read the state's
// font_rows, and the two have to be equally long.
void RuntimeConfigDialog::sync_selects() {
  const auto& s = m_app.runtime_dialog;
  for (std::size_t i = 0; i < m_selects.size(); ++i) {
    const auto& spec = select_specs()[i];
    const std::string& value = s.*spec.field;
    std::vector<SelectOption> options;
    for (auto code : spec.codes) {
      // The captured code is a view into a string literal of the static table, so it is still
      // valid when the option is clicked.
      options.push_back({std::string(code), code == value, [this, field = spec.field, code] {
                           on_runtime_option_click(m_app, field, std::string(code));
                         }});
    }
    m_selects[i]->sync(value, m_app.open_popup == spec.popup, spec.option_id, options);
  }
  const Locale locale = m_app.settings.locale;
  for (std::size_t i = 0; i < m_font_rows.size(); ++i) {
    const std::string& kind = s.font_rows[i].kind;
    std::vector<SelectOption> options;
    std::string shown(tr(dialog_texts::font_auto, locale));
    for (const auto& option : k_kinds) {
      // The label starts as the automatic one and is replaced only by a matching non-empty code.
      // For "cjk" the select shows CJK; an unknown kind shows the automatic label while no option
      // is marked as chosen.
      if (!option.code.empty() && option.code == kind) shown = std::string(tr(option.label, locale));
      options.push_back({std::string(tr(option.label, locale)), option.code == kind, [this, code = option.code, i] {
                           on_font_kind_option_click(m_app, std::string(code), i);
                         }});
    }
    Select* select = m_font_rows[i].kind;
    // All font rows share one popup id, so the row number decides which of them is open.
    const bool open = m_app.open_popup == popup::font_kind && m_app.open_popup_row == i;
    select->sync(shown, open, "rt-fk-opt", options);
    if (QWidget* panel = select->popup_panel()) {
      // The options of row i are numbered 10 × i + option, so rows never share an id.
      std::size_t j = 0;
      for (auto* child : panel->findChildren<QWidget*>()) {
        // With three kinds, row 0 gets 0, 1 and 2, and row 2 gets 20, 21 and 22. The prefix check
        // leaves the panel's other child widgets alone.
        if (child->objectName().startsWith("rt-fk-opt-")) set_element_id(child, "rt-fk-opt", 10 * i + j++);
      }
    }
  }
}

// Brings the whole form in line with the state. The variable rows are rebuilt first, because the
// selects inside them are refreshed right after and the final repaint has to reach their text
// views too.
void RuntimeConfigDialog::sync() {
  const auto& s = m_app.runtime_dialog;
  rebuild_font_rows();
  rebuild_cursor_rows();
  sync_selects();
  for (auto& view : m_switches) view.control->set_checked(view.value(m_app));
  // "fixed" shows only the scale row, "auto" shows the candidate scales and the policy, and "off"
  // hides all three.
  m_fixed_row->setVisible(s.multi_res_mode == "fixed");
  m_scales_row->setVisible(s.multi_res_mode == "auto");
  m_policy_row->setVisible(s.multi_res_mode == "auto");
  // Only visibility changes here; the Steam values stay in the state and return when the switch is
  // turned on again.
  for (auto* row : m_steam_rows) row->setVisible(s.steam);
  m_cursor_block->setVisible(s.custom_cursor);
  m_advanced->sync(tr(dialog_texts::runtime_advanced, m_app.settings.locale), s.advanced_open);
  for (auto* row : m_advanced_rows) row->setVisible(s.advanced_open);
  m_frame->set_error(s.error);
  // The inputs are shared with the app, so the views are repainted in case their text changed
  // elsewhere.
  for (auto* view : m_frame->findChildren<TextInputView*>()) view->update();
}

}  // namespace kivo::gui
