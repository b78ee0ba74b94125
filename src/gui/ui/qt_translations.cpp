/*
 * Installs or removes one Chinese translator as the locale changes; it is loaded when first needed
 * and kept for later switches.
 */
#include "gui/ui/qt_translations.hpp"

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kivo::gui {

void use_qt_translations(Locale locale) {
  static std::optional<Locale> current;
  // Owned by the application, so it goes with it.
  static QTranslator* chinese = nullptr;
  QCoreApplication* application = QCoreApplication::instance();
  // Without an application nothing is recorded, so a later call can still take effect.
  if (current == locale || application == nullptr) return;
  // Set before the load, so repeated calls for the same locale do not retry a file that failed.
  current = locale;
  if (locale == Locale::zh_cn) {
    if (chinese == nullptr) {
      auto loaded = std::make_unique<QTranslator>();
      if (!loaded->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return;
      chinese = loaded.release();
      chinese->setParent(application);
    }
    QCoreApplication::installTranslator(chinese);
  } else if (chinese != nullptr) {
    QCoreApplication::removeTranslator(chinese);
  }
}

}  // namespace kivo::gui
