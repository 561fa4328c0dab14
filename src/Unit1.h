// The phone book's main window: two labelled boxes for a new contact, the
// Add and Delete buttons, the grid over the contact table, and the search
// box with its button. Its design (positions, texts, tab order, the grid's
// columns) is Unit1.ui; the window owns every component, Table1 included.
#pragma once

#include "phonebook/Commands.h"

#include <QList>
#include <QVariant>
#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class TableModel;
class DataGrid;
namespace dataset {
class Table;
}

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Loads the design, binds and opens Table1, then runs FormCreate. A table
  // that cannot be opened throws out of the constructor.
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  QLineEdit* Edit1;
  QLabel* Label1;
  QLabel* Label2;
  QLineEdit* Edit2;
  QPushButton* Button1;
  QPushButton* Button2;
  TableModel* DataSource1;
  dataset::Table* Table1 = nullptr;
  DataGrid* DBGrid1;
  QLineEdit* Edit3;
  QPushButton* Button3;

  // Add: the contact in Edit1 and Edit2 becomes a row; the boxes empty.
  void Button1Click(QObject* sender);
  // Empties the three boxes, which hold their design texts until then.
  void FormCreate(QObject* sender);
  // Delete: the current row goes, without a question.
  void Button2Click(QObject* sender);
  // Search: the rows narrow to the name in Edit3, or all show when empty.
  void Button3Click(QObject* sender);

  // Where a window of outer rectangle `window` stands on a screen whose
  // free area is `available`: where it is when it fits, else moved the
  // least distance that brings it whole onto the screen (its top-left
  // corner first, when it is larger than the screen).
  static QPoint placeOnScreen(const QRect& window, const QRect& available);

 protected:
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void placeAsDesigned();
  static QPoint placeFitted();
  void newRowStored(const QList<QVariant>& values);

  std::unique_ptr<Ui::TForm1> ui_;
  bool placed_ = false;
  // An Add did not finish: the row it began may still be pending.
  bool addUnfinished_ = false;
  // That row and the texts the Add set there, for the next Add to correct.
  phonebook::UnfinishedAdd unfinishedAdd_;
};

// The main window, for the whole run.
extern TForm1* Form1;
