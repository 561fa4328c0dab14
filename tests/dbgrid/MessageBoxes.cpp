/*
 * Finds the message box that a test's action brings up, records what it shows and answers it. The
 * BoxAnswerer constructor starts a chain of single-shot timers, which fire inside the box's own
 * event loop while the test is held in the call that opened it. The chain shares the record and
 * the stop flag with the BoxAnswerer by shared pointer, so a timer that fires after the destructor
 * still has valid memory and just ends.
 */
#include "MessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTimer>

namespace {

QMessageBox* visibleBox() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
  return nullptr;
}

void poll(std::shared_ptr<SeenBox> seen, std::shared_ptr<bool> stop, QMessageBox::StandardButton answer) {
  if (*stop) return;
  if (QMessageBox* box = visibleBox()) {
    // Recorded before the answer, as the box may be gone once it is closed.
    seen->seen = true;
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->icon = box->icon();
    seen->buttons = box->standardButtons();
    for (QAbstractButton* button : box->buttons()) seen->buttonTexts << button->text();
    if (QAbstractButton* button = box->button(answer))
      button->click();
    else
      box->reject();
    return;
  }
  // Reached while no box is visible; an answered box ends the chain, so one BoxAnswerer answers
  // one box.
  QTimer::singleShot(10, [=] { poll(seen, stop, answer); });
}

}  // namespace

BoxAnswerer::BoxAnswerer(QMessageBox::StandardButton answer)
    : seen_(std::make_shared<SeenBox>()), stop_(std::make_shared<bool>(false)) {
  QTimer::singleShot(0, [seen = seen_, stop = stop_, answer] { poll(seen, stop, answer); });
}

BoxAnswerer::~BoxAnswerer() { *stop_ = true; }

bool messageBoxShowing() { return visibleBox() != nullptr; }

void typeText(QWidget* widget, const QString& text) {
  for (const QChar ch : text) {
    // Like a keyboard, each key goes to the focus, which the first key may
    // have moved into a cell editor.
    QWidget* target = widget ? widget : QApplication::focusWidget();
    // Qt's codes for Latin letters are those of the capitals: 'a' gives 0x41, Qt::Key_A, while the
    // event's text stays "a".
    const Qt::Key key = Qt::Key(ch.toUpper().unicode());
    QTest::sendKeyEvent(QTest::Press, target, key, QString(ch), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, target, key, QString(ch), Qt::NoModifier);
  }
}
