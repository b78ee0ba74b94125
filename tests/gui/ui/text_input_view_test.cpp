/*
 * Sends key, mouse and input method events to the widget and checks what they do to the text model
 * behind it. The widget and the test share one model, so results are read from the model rather
 * than from the screen. Mouse tests turn a byte offset of the displayed text into an x position,
 * which needs the line layout that painting leaves in the model. For this reason the form paints
 * the widget once before a test begins.
 */
#include "gui/ui/text_input_view.hpp"

#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include "support/widgets.hpp"

namespace kivo::gui {
namespace {

// One input with a button below it, so that a test can move the focus out of the input.
struct Form {
  QWidget window;
  std::shared_ptr<TextInput> input;
  TextInputView* view;
  QPushButton* button;
  explicit Form(std::string content = "", bool masked = false) {
    // The key bindings are installed before the view exists; without them the editing keys would
    // have nothing to trigger.
    install_text_input_key_bindings();
    input = std::make_shared<TextInput>(std::move(content), "hint", masked);
    auto* layout = new QVBoxLayout(&window);
    view = new TextInputView(input, nullptr, &window);
    button = new QPushButton("other", &window);
    layout->addWidget(view);
    layout->addWidget(button);
    window.resize(320, 100);
    window.show();
    kivo::test::process_events();
    view->grab();  // one paint: the line is shaped and kept for hit tests
  }
  // The x (in the view) of the boundary before the glyph at display byte `index`.
  int x_of(std::size_t index) const {
    // Adds the text's left edge to the glyph position. The cast drops the fraction, so the result
    // can be up to a pixel left of the boundary; clicks still resolve to it as the nearest one.
    return static_cast<int>(view->text_bounds().x + input->last_layout()->x_for_index(index));
  }
};

// The steps build on each other: two shift-lefts select "lo", Backspace leaves "hel", and Home
// with Delete leaves "el". At its end, Right has nowhere to go and the caret stays at 2.
TEST(TextInputView, TypingAndKeyBindings) {
  Form f;
  f.view->setFocus();
  QTest::keyClicks(f.view, "hello");
  EXPECT_EQ(f.input->content(), "hello");
  QTest::keyClick(f.view, Qt::Key_Left, Qt::ShiftModifier);
  QTest::keyClick(f.view, Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(f.input->selected_range(), (ByteRange{3, 5}));
  EXPECT_TRUE(f.input->selection_reversed());
  QTest::keyClick(f.view, Qt::Key_Backspace);
  EXPECT_EQ(f.input->content(), "hel");
  QTest::keyClick(f.view, Qt::Key_Home);
  QTest::keyClick(f.view, Qt::Key_Delete);
  EXPECT_EQ(f.input->content(), "el");
  QTest::keyClick(f.view, Qt::Key_End);
  QTest::keyClick(f.view, Qt::Key_Right);
  EXPECT_EQ(f.input->selected_range(), (ByteRange{2, 2}));
  // Enter is not the input's: it does not insert anything.
  QTest::keyClick(f.view, Qt::Key_Return);
  EXPECT_EQ(f.input->content(), "el");
}

TEST(TextInputView, SelectAllAndCopyThroughTheRealClipboardAndNothingOutsideAnInput) {
  Form f("copy me");
  // A window shortcut on the same keys does not take them from the focused input.
  int shortcut_fired = 0;
  auto* shortcut = new QShortcut(QKeySequence("Ctrl+A"), &f.window);
  QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcut_fired; });
  // A known text goes in first, so a copy that did nothing would show up as "before".
  QGuiApplication::clipboard()->setText("before");
  f.view->setFocus();
  QTest::keyClick(f.view, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(shortcut_fired, 0);
  QTest::keyClick(f.view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "copy me");
  // End drops the selection left by Ctrl+A; otherwise the paste would replace the text instead of
  // adding to it.
  QTest::keyClick(f.view, Qt::Key_End);
  QTest::keyClick(f.view, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(f.input->content(), "copy mecopy me");

  // With the caret at 3, a select-all that wrongly reached the input would show as {0, 14}.
  f.input->move_to(3);
  f.button->setFocus();
  QTest::keyClick(f.button, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(f.input->selected_range(), (ByteRange{3, 3}));
}

TEST(TextInputView, InputMethodPreeditAndCommitUpdateTheModel) {
  Form f("ab");
  f.view->setFocus();
  {
    // The cursor attribute places the caret after the first unit of the preedit text, not of the
    // whole content.
    QList<QInputMethodEvent::Attribute> attrs{{QInputMethodEvent::Cursor, 1, 1}};
    QInputMethodEvent preedit("n", attrs);
    QApplication::sendEvent(f.view, &preedit);
  }
  // The preedit text goes straight into the content and is told apart just by the marked range.
  EXPECT_EQ(f.input->content(), "abn");
  EXPECT_EQ(f.input->marked_range(), (ByteRange{2, 3}));
  {
    QList<QInputMethodEvent::Attribute> attrs{{QInputMethodEvent::Cursor, 2, 1}};
    QInputMethodEvent preedit("ni", attrs);
    QApplication::sendEvent(f.view, &preedit);
  }
  EXPECT_EQ(f.input->content(), "abni");
  EXPECT_EQ(f.view->grab().isNull(), false);  // paints the underline without trouble
  {
    QInputMethodEvent commit;
    // The commit replaces the marked "ni" with one 3-byte character, so the caret ends at 2 + 3 =
    // 5.
    commit.setCommitString("你");
    QApplication::sendEvent(f.view, &commit);
  }
  EXPECT_EQ(f.input->content(), "ab你");
  EXPECT_FALSE(f.input->marked_range());
  EXPECT_EQ(f.input->selected_range(), (ByteRange{5, 5}));
  {
    QInputMethodEvent preedit("x", {});
    QApplication::sendEvent(f.view, &preedit);
    // An event with neither preedit nor commit text cancels the composition, which takes the "x"
    // out again.
    QInputMethodEvent cancel;
    QApplication::sendEvent(f.view, &cancel);
  }
  EXPECT_EQ(f.input->content(), "ab你");
  EXPECT_FALSE(f.input->marked_range());
}

TEST(TextInputView, InputMethodQueryAnswersUtf16) {
  Form f("a\xF0\x9F\x98\x80" "b");  // a, U+1F600, b: 6 bytes, 4 UTF-16 units
  // The anchor is at byte 6, which is unit 4, and the caret at byte 1, which is unit 1. The
  // selection is the emoji and "b", or 2 + 1 units.
  f.input->move_to(6);
  f.input->select_to(1);
  EXPECT_EQ(f.view->inputMethodQuery(Qt::ImCursorPosition).toInt(), 1);
  EXPECT_EQ(f.view->inputMethodQuery(Qt::ImAnchorPosition).toInt(), 4);
  EXPECT_EQ(f.view->inputMethodQuery(Qt::ImSurroundingText).toString(), QString::fromUtf8("a\xF0\x9F\x98\x80" "b"));
  EXPECT_EQ(f.view->inputMethodQuery(Qt::ImCurrentSelection).toString().size(), 3);
  EXPECT_TRUE(f.view->inputMethodQuery(Qt::ImEnabled).toBool());
  const QRect caret = f.view->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  // Both sides are rounded to whole pixels, hence the tolerance of 1.
  EXPECT_NEAR(caret.x(), f.x_of(1), 1);
  Form secret("pw", true);
  // A masked field reports no surrounding text, so its content does not reach the input method.
  EXPECT_EQ(secret.view->inputMethodQuery(Qt::ImSurroundingText).toString(), "");
  EXPECT_TRUE(secret.view->inputMethodQuery(Qt::ImHints).toInt() & Qt::ImhHiddenText);
}

TEST(TextInputView, ClicksShiftClicksAndDrags) {
  Form f("abcdef");
  const int y = 15;
  QTest::mouseClick(f.view, Qt::LeftButton, {}, QPoint(f.x_of(2) + 2, y));  // over the third glyph, left half
  EXPECT_TRUE(f.view->hasFocus());
  EXPECT_EQ(f.input->selected_range(), (ByteRange{2, 2}));
  // Shift keeps the anchor from the click before, at 2, and extends to 5.
  QTest::mouseClick(f.view, Qt::LeftButton, Qt::ShiftModifier, QPoint(f.x_of(5), y));
  EXPECT_EQ(f.input->selected_range(), (ByteRange{2, 5}));
  EXPECT_FALSE(f.input->selection_reversed());

  // A press without Shift drops the old selection and sets a new anchor at 4. The move to 1 then
  // selects backwards while the button is still down.
  QTest::mousePress(f.view, Qt::LeftButton, {}, QPoint(f.x_of(4), y));
  QTest::mouseMove(f.view, QPoint(f.x_of(1), y));
  EXPECT_EQ(f.input->selected_range(), (ByteRange{1, 4}));
  EXPECT_TRUE(f.input->selection_reversed());
  EXPECT_TRUE(f.input->is_selecting());
  QTest::mouseRelease(f.view, Qt::LeftButton, {}, QPoint(f.x_of(1), y));
  EXPECT_FALSE(f.input->is_selecting());
}

TEST(TextInputView, MaskedFieldShowsBulletsAndMapsClicksToCharacters) {
  Form f("xyz", true);
  EXPECT_EQ(f.input->last_layout()->len, 9u);  // three "•"
  // Byte 6 of the displayed text is the boundary before the third "•", which is offset 2 in "xyz".
  QTest::mouseClick(f.view, Qt::LeftButton, {}, QPoint(f.x_of(6), 15));
  EXPECT_EQ(f.input->selected_range(), (ByteRange{2, 2}));
}

}  // namespace
}  // namespace kivo::gui
