#pragma once

// Qt's own texts (the folder picker's "Look in", "Choose", ...) in the window's language.

#include "service/settings.hpp"

namespace kivo::gui {

// Install Qt's Chinese translations for zhCn and remove them for enUs; a missing translation
// file leaves Qt in English. Cheap when the locale did not change.
void use_qt_translations(Locale locale);

}  // namespace kivo::gui
