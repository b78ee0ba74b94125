/*
 * Builds the dialog's two setting rows and its Done button, and keeps what they show in step with
 * the app. The constructor creates the widgets without texts or options, and sync() fills them
 * from the app's settings and open_popup. Clicks go the other way: the callbacks hand each toggle
 * or pick to the app's actions and change no widget themselves. A new setting or popup state
 * therefore shows only at the next sync().
 */
#include "gui/dialogs/settings_dialog.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/app/devtool_app.hpp"
#include "gui/app/dialogs/settings_actions.hpp"
#include "gui/base/platform.hpp"
#include "gui/dialogs/dialog_parts.hpp"
#include "gui/dialogs/dialog_texts.hpp"
#include "gui/dialogs/modal_frame.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/overlay.hpp"
#include "gui/ui/select.hpp"

namespace kivo::gui {

namespace {

struct ThemeOption {
  ThemeSetting setting;
  Text label;
};

// The order here is the order in the list. The plain names are given twice because they read the
// same in both languages; only the system entry has a translated text.
constexpr ThemeOption k_themes[] = {
    {ThemeSetting::system, dialog_texts::theme_system},
    {ThemeSetting::light, {"Light", "Light"}},
    {ThemeSetting::dark, {"Dark", "Dark"}},
    {ThemeSetting::solarized_light, {"Solarized Light", "Solarized Light"}},
    {ThemeSetting::one_dark, {"One Dark", "One Dark"}},
};

struct LocaleOption {
  Locale locale;
  std::string_view label;  // each language in its own script
};

constexpr LocaleOption k_locales[] = {{Locale::zh_cn, "简体中文"}, {Locale::en_us, "English"}};

}  // namespace

SettingsDialog::SettingsDialog(DevtoolApp& app, QWidget* dialog_layer, OverlayLayer* popup_layer) : m_app(app) {
  auto* body = new Box(Box::Direction::column, BoxStyle{});
  m_theme_label = new TextLabel({}, 13, 400, Slot::foreground);
  m_theme = new Select("dlg-theme-select", k_select_width, true, popup_layer);
  m_theme->set_on_toggle([this] { on_theme_select_toggle(m_app); });
  body->add(build_setting_row(m_theme_label, m_theme, 44, 6));
  m_locale_label = new TextLabel({}, 13, 400, Slot::foreground);
  m_locale = new Select("dlg-locale-select", k_select_width, true, popup_layer);
  m_locale->set_on_toggle([this] { on_locale_select_toggle(m_app); });
  body->add(build_setting_row(m_locale_label, m_locale, 44, 6));

  auto* footer = new QWidget;
  auto* buttons = new QHBoxLayout(footer);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  m_done = build_button("dlg-settings-done", "", ButtonVariant::secondary, ButtonSize::medium);
  m_done->set_on_click([this] { m_app.on_close_dialog_click(); });
  buttons->addWidget(m_done);

  m_frame = new ModalFrame(app, k_instance, body, footer, dialog_layer);
  // Comes last because sync() uses the frame, both labels, both selects and the button, which must
  // all exist by now.
  sync();
}

SettingsDialog::~SettingsDialog() {
  // The selects' popups live in the popup layer; closing them first keeps none behind.
  m_theme->sync({}, false, "dlg-theme-opt", {});
  m_locale->sync({}, false, "dlg-locale-opt", {});
  // deleteLater() destroys the frame only once control is back in the event loop, so it is hidden
  // here to vanish at once.
  m_frame->hide();
  m_frame->deleteLater();
}

void SettingsDialog::sync() {
  const Locale locale = m_app.settings.locale;
  m_frame->set_title(tr(dialog_texts::settings_title, locale));
  m_theme_label->set_text(std::string(tr(dialog_texts::theme, locale)));
  m_locale_label->set_text(std::string(tr(dialog_texts::language, locale)));
  set_button_label(m_done, tr(dialog_texts::done, locale));

  std::vector<SelectOption> themes;
  std::string_view theme_value;
  for (const auto& option : k_themes) {
    const bool selected = option.setting == m_app.settings.theme;
    // Stays empty if no entry matches the stored setting, so a new ThemeSetting needs a row in
    // k_themes too.
    if (selected) theme_value = tr(option.label, locale);
    themes.push_back({std::string(tr(option.label, locale)), selected, [this, setting = option.setting] {
                        // The appearance is asked for at the click, not when the list is built, so
                        // picking the system theme uses the state of that moment.
                        Appearance appearance = make_palette_appearance()->appearance(m_frame->window());
                        on_theme_option_click(m_app, setting, appearance);
                      }});
  }
  m_theme->sync(theme_value, m_app.open_popup == popup::theme_select, "dlg-theme-opt", themes);

  std::vector<SelectOption> locales;
  for (const auto& option : k_locales) {
    locales.push_back({std::string(option.label), option.locale == locale,
                       [this, value = option.locale] { on_locale_option_click(m_app, value); }});
  }
  // The shown value is spelled out here apart from k_locales, so both places must change together
  // when a language is added.
  m_locale->sync(locale == Locale::en_us ? "English" : "简体中文", m_app.open_popup == popup::language_select,
                 "dlg-locale-opt", locales);
}

}  // namespace kivo::gui
