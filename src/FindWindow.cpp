/*
 * Joins a search session, the model of its matches and a row locator into one tool window. Typed
 * text goes to the session; the model's resets come back through matchesChanged, which picks a
 * current row again, and the session's and the locator's news end in statusChanged. Moving in the
 * list only changes the current match, while choose, reached by Enter, activation or a step, is
 * what sends the locator to a contact. currentId_, chosenSinceQuery_ and gone_ carry the state
 * between these paths.
 */
#include "FindWindow.h"

#include "dataset/Table.h"
#include "eventguard/EventGuard.h"
#include "find/FindSession.h"
#include "find/MatchModel.h"
#include "find/RowLocator.h"

#include <QAction>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

constexpr QSize kSize(460, 340);
constexpr int kGap = 8;     // between the main window and this one
constexpr int kMargin = 8;  // around the box and the list (bench/ui_probe finds the box there)

QAction* shortcutAction(const QString& text, const QKeySequence& keys, QObject* parent) {
  auto* action = new QAction(text, parent);
  action->setShortcut(keys);
  action->setShortcutContext(Qt::WindowShortcut);
  return action;
}

}  // namespace

FindWindow::FindWindow(QWidget* form, dataset::Table* table, QLineEdit* search)
    : QWidget(form, Qt::Tool), search_(search) {
  setObjectName(QStringLiteral("FindWindow"));
  setWindowTitle(QStringLiteral("Найти"));
  session_ = new find::FindSession(table->storeOpener(), table->DatabaseName(), table->TableName(), this);
  model_ = new find::MatchModel(session_, this);
  locator_ = new find::RowLocator(table, this);

  query_ = new QLineEdit(this);
  query_->setPlaceholderText(QStringLiteral("Часть имени или номера"));
  query_->setAccessibleName(QStringLiteral("Найти"));
  query_->setClearButtonEnabled(true);
  list_ = new QTableView(this);
  list_->setModel(model_);
  list_->setAccessibleName(QStringLiteral("Найденные контакты"));
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the list for the next widget instead of walking through its cells.
  list_->setTabKeyNavigation(false);
  list_->setWordWrap(false);
  list_->verticalHeader()->hide();
  // One fixed height for all rows, which the Page Up and Page Down step in eventFilter divides by.
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  list_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  list_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  status_ = new QLabel(this);
  reading_ = new QLabel(this);
  reading_->setWordWrap(true);
  reading_->hide();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->addWidget(query_);
  layout->addWidget(list_, 1);
  layout->addWidget(status_);
  layout->addWidget(reading_);
  resize(kSize);

  open_ = shortcutAction(QStringLiteral("Найти…"), QKeySequence(Qt::CTRL | Qt::Key_F), this);
  next_ = shortcutAction(QStringLiteral("Найти далее"), QKeySequence(Qt::Key_F3), this);
  previous_ = shortcutAction(QStringLiteral("Найти назад"), QKeySequence(Qt::SHIFT | Qt::Key_F3), this);
  form->addActions({open_, next_, previous_});
  addActions({next_, previous_});
  // Added to this window alone, so Esc pressed in the main window does not close it.
  auto* close = shortcutAction(QStringLiteral("Закрыть"), QKeySequence(Qt::Key_Escape), this);
  addAction(close);
  connect(open_, &QAction::triggered, this, [this] { openFind(); });
  connect(next_, &QAction::triggered, this, [this] { findNext(); });
  connect(previous_, &QAction::triggered, this, [this] { findPrevious(); });
  connect(close, &QAction::triggered, this, &QWidget::close);

  query_->installEventFilter(this);
  connect(query_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The next F3 then takes the current row itself instead of stepping past it.
    chosenSinceQuery_ = false;
    // Emptied because statusChanged prefers gone_: a message left over would hide the new query's
    // status.
    gone_.clear();
    session_->setQuery(text);
  });
  connect(list_, &QAbstractItemView::activated, this, [this](const QModelIndex& index) { choose(index.row()); });
  // Connected after setModel, which gives the view its selection model. An index without a match
  // leaves currentId_ alone, so the id survives an emptied list.
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
    if (const find::Match* match = model_->matchAt(index.row())) currentId_ = match->id;
  });
  // The view connected its own reset in setModel, and slots run in the order of connection, so
  // matchesChanged sets the current row after that reset; the other way round the reset would drop
  // it.
  connect(model_, &QAbstractItemModel::modelReset, this, &FindWindow::matchesChanged);
  connect(session_, &find::FindSession::statusChanged, this, &FindWindow::statusChanged);
  connect(locator_, &find::RowLocator::searchCleared, this, [this] { search_->clear(); });
  connect(locator_, &find::RowLocator::located, this, [this](bool found) {
    gone_ = found ? QString() : QStringLiteral("Этого контакта больше нет в книжке");
    statusChanged();
  });
  statusChanged();
}

FindWindow::~FindWindow() = default;

void FindWindow::openFind() {
  session_->prepare();
  if (!isVisible()) {
    // Beside the main window, on its screen, where the grid stays in view.
    const QRect main = parentWidget()->frameGeometry();
    QScreen* screen = parentWidget()->screen();
    const QRect free = screen ? screen->availableGeometry() : QRect();
    QPoint at(main.right() + kGap, main.top());
    if (!free.isEmpty()) {
      // Without room on the right it goes to the left, but not past the screen's edge. With the
      // main window at x 356 to 1060 on a screen 0 to 1365, 1068 + 460 is too far, and 356 - 8 -
      // 460 = -112 becomes 0.
      if (at.x() + width() > free.right()) at.setX(std::max(free.left(), main.left() - kGap - width()));
      // The inner max keeps the upper bound from falling below the lower one on a screen shorter
      // than this window; std::clamp requires that.
      at.setY(std::clamp(at.y(), free.top(), std::max(free.top(), free.bottom() - height())));
    }
    move(at);
    show();
  }
  const auto focus = [this] {
    raise();
    activateWindow();
    query_->setFocus(Qt::ShortcutFocusReason);
    query_->selectAll();
  };
  focus();
  // Opened from a menu, the window gets the focus once the menu has given
  // it back to the main window.
  QTimer::singleShot(0, this, focus);
}

void FindWindow::findNext() { step(1); }

void FindWindow::findPrevious() { step(-1); }

int FindWindow::currentRow() const {
  const QModelIndex index = list_->currentIndex();
  return index.isValid() ? index.row() : -1;
}

void FindWindow::step(int by) {
  const int rows = model_->rowCount();
  if (rows == 0) {
    openFind();
    return;
  }
  int row = currentRow();
  // The first step after a new query goes to the contact shown first.
  if (row < 0)
    row = by > 0 ? 0 : rows - 1;
  else if (chosenSinceQuery_)
    row = (row + by + rows) % rows;
  choose(row);
}

void FindWindow::choose(int row) {
  const find::Match* match = model_->matchAt(row);
  if (!match) return;
  chosenSinceQuery_ = true;
  // Cleared before locate, so that an answer arriving during the call is not wiped out.
  gone_.clear();
  list_->setCurrentIndex(model_->index(row, 0));
  const find::Match chosen = *match;
  eventguard::guardEvent([&] { locator_->locate(chosen); });
  statusChanged();
}

// The list starts again as matches come: the contact that was current
// stays current, else the first is.
void FindWindow::matchesChanged() {
  // Falling back to row 0 also makes that row's id the remembered one, through currentChanged.
  // With no rows nothing is set and the old id stays for the next reset. The grid does not move
  // here.
  int row = currentId_.isValid() ? model_->rowOf(currentId_) : -1;
  if (row < 0 && model_->rowCount() > 0) row = 0;
  if (row >= 0) list_->setCurrentIndex(model_->index(row, 0));
}

void FindWindow::statusChanged() {
  status_->setText(gone_.isEmpty() ? session_->status() : gone_);
  const QString note = session_->readingNote();
  reading_->setText(note);
  // Hidden when empty, so the layout leaves its space to the list.
  reading_->setVisible(!note.isEmpty());
}

bool FindWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == query_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const int rows = model_->rowCount();
    // Whole rows that fit in the view, at least one: a viewport 230 high with rows of 22 gives 10.
    const int page =
        std::max(1, list_->viewport()->height() / std::max(1, list_->verticalHeader()->defaultSectionSize()));
    int move = 0;
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // Enter with no current row tries the first; choose ignores a row without a match.
        choose(currentRow() >= 0 ? currentRow() : 0);
        return true;
      case Qt::Key_Down:
        move = 1;
        break;
      case Qt::Key_Up:
        move = -1;
        break;
      case Qt::Key_PageDown:
        move = page;
        break;
      case Qt::Key_PageUp:
        move = -page;
        break;
      default:
        // Other keys stay with the box, so typing and editing go on as usual.
        return QWidget::eventFilter(watched, event);
    }
    // Stops at the ends, where F3 wraps round: from row 3 of 5 a page of 10 lands on row 4. With
    // no current row, -1 + 1 makes Down start at row 0.
    if (rows > 0) list_->setCurrentIndex(model_->index(std::clamp(currentRow() + move, 0, rows - 1), 0));
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
