/*
 * Looks up widgets by object name, optionally narrowed by a key stored as a dynamic property, and
 * writes grabbed pictures to disk. The searches test the root first and then its descendants,
 * because Qt's findChildren leaves the root out.
 */
#include "support/widgets.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QVariant>

#include "gui/ui/element.hpp"

namespace kivo::test {

namespace {

bool matches(const QWidget* w, const QString& id, std::optional<std::uint64_t> key) {
  if (w->objectName() != id) return false;
  if (!key) return true;
  const QVariant v = w->property(kivo::gui::k_key_property);
  // The validity check keeps unkeyed widgets from matching key 0, since an invalid QVariant
  // converts to 0.
  return v.isValid() && v.toULongLong() == *key;
}

}  // namespace

QWidget* find_widget(QWidget* root, std::string_view id, std::optional<std::uint64_t> key) {
  // The length is passed along because a string_view need not end in a null character.
  const QString name = QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size()));
  if (matches(root, name, key)) return root;
  for (QWidget* w : root->findChildren<QWidget*>())
    if (matches(w, name, key)) return w;
  return nullptr;
}

QList<QWidget*> find_widgets(QWidget* root, std::string_view id) {
  const QString name = QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size()));
  QList<QWidget*> found;
  if (root->objectName() == name) found.push_back(root);
  found += root->findChildren<QWidget*>(name);
  return found;
}

std::filesystem::path save_picture(QWidget* widget, std::string_view name) {
  const std::filesystem::path dir = KIVO_GUI_PICTURE_DIR;
  std::filesystem::create_directories(dir);
  // The name alone decides the file, so a second picture with the same name replaces the first.
  const std::filesystem::path file = dir / (std::string(name) + ".png");
  // A picture is the test's record for a reviewer: one that was not written, or does not read
  // back as the widget's image, fails the test that took it.
  const QPixmap grabbed = widget->grab();
  EXPECT_FALSE(grabbed.isNull()) << "nothing to grab for " << name;
  EXPECT_TRUE(grabbed.save(QString::fromStdString(file.string()), "PNG")) << "could not write " << file;
  const QImage written(QString::fromStdString(file.string()));
  EXPECT_EQ(written.size(), grabbed.size()) << file << " does not read back as the picture taken";
  return file;
}

void process_events() {
  // Handling one event may post others; the further passes pick those up, and the fixed count
  // keeps a widget that posts endlessly from hanging the test.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

}  // namespace kivo::test
