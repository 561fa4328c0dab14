// Answering the modal message boxes a test provokes.
//
// A modal box runs its own event loop, so the test arranges beforehand for
// the box to be found among the top-level widgets and answered.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <memory>

struct SeenBox {
  bool seen = false;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QStringList buttonTexts;  // as the buttons read, in the box's order
};

// Watches for the next visible message box and presses `answer` in it.
// Read the result once the action that shows the box has returned.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok);
  ~BoxAnswerer();
  const SeenBox& box() const { return *seen_; }

 private:
  std::shared_ptr<SeenBox> seen_;
  std::shared_ptr<bool> stop_;
};

// Whether a message box is showing now.
bool messageBoxShowing();

// Types `text` into `widget` (nullptr: wherever the focus is) one key at a
// time; unlike QTest::keyClicks it takes any character, Cyrillic included.
void typeText(QWidget* widget, const QString& text);
