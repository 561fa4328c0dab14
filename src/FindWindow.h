// The find window of the phone book: a small window of its own beside the
// main one, with a box for any part of a name or a number, the matching
// contacts best first as they are found, and a line that says how many
// (or what to type instead), and one more when the store has no index.
//
// Ctrl+F and "Найти…" in the grid's context menu open it; Enter in its box
// or a double click on a contact makes that contact the grid's current
// row (clearing a search that hides it); Up and Down choose in the list
// from the box; Esc closes it. F3 and Shift+F3, in either window, go to
// the next and the previous contact of the list. The main window stays
// usable all the while, its design untouched.
//
// Owned by the main window; everything runs on the window's thread, the
// store's reads on the session's and the locator's threads.
#pragma once

#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QTableView;
namespace dataset {
class Table;
}
namespace find {
class FindSession;
class MatchModel;
class RowLocator;
}  // namespace find

class FindWindow : public QWidget {
  Q_OBJECT

 public:
  // Finds in `table`, which the grid of `form` shows; `search` is the
  // form's search box, emptied when a find switches the search off.
  // `table` has its alias and table name set.
  FindWindow(QWidget* form, dataset::Table* table, QLineEdit* search);
  ~FindWindow() override;

  // "Найти…" (Ctrl+F), for the grid's context menu.
  QAction* openAction() const { return open_; }

  // Shows the window, or brings it forward, with its box focused.
  void openFind();
  // F3 and Shift+F3: the next or previous contact of the list becomes the
  // grid's current row; with no list yet, the window opens.
  void findNext();
  void findPrevious();

  QLineEdit* queryBox() const { return query_; }
  QTableView* matchList() const { return list_; }
  QLabel* statusLine() const { return status_; }
  QLabel* readingLine() const { return reading_; }
  find::FindSession* session() const { return session_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void matchesChanged();
  void statusChanged();
  void choose(int row);
  void step(int by);
  int currentRow() const;

  QLineEdit* search_;
  find::FindSession* session_;
  find::MatchModel* model_;
  find::RowLocator* locator_;
  QLineEdit* query_;
  QTableView* list_;
  QLabel* status_;
  QLabel* reading_;
  QAction* open_;
  QAction* next_;
  QAction* previous_;
  // The list's current match, kept across its resets by its row id.
  QVariant currentId_;
  // Whether a contact was chosen since the query changed: F3 then steps on
  // from it, else it takes the current one.
  bool chosenSinceQuery_ = false;
  QString gone_;  // said once the chosen contact was found gone
};
