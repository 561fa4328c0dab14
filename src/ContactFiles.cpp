#include "ContactFiles.h"

#include "ContactActions.h"
#include "app/Application.h"
#include "app/Language.h"
#include "dataset/Table.h"
#include "dbengine/Engine.h"
#include "dbengine/Error.h"
#include "dbgrid/DataGrid.h"
#include "dbgrid/TableModel.h"
#include "eventguard/EventGuard.h"
#include "exchange/Exchange.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QSaveFile>
#include <QUrl>

namespace {

const QString kImport = QStringLiteral("Импорт…");
const QString kExport = QStringLiteral("Экспорт…");
const QString kCancel = QStringLiteral("Отмена");
// The progress dialog shows only for work that lasts longer than this.
constexpr int kProgressAfterMs = 400;
constexpr int kSteps = 1000;

// What the window says when an import or an export ends: an information box
// captioned as the boxes that only tell are. It is window-modal but does not
// wait for its answer, so that the source of a drop (a file manager) is let
// go at once and a caller's work goes on.
void tell(QWidget* window, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Information, app::Application::dialogTitle(), text, QMessageBox::Ok, window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

QString fileNames(const QStringList& paths) {
  QStringList names;
  for (const QString& path : paths) names << QFileInfo(path).fileName();
  return names.join(QStringLiteral(", "));
}

// The local .vcf and .csv files of a drag.
QStringList contactFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() && exchange::formatOfFile(url.toLocalFile())) files << url.toLocalFile();
  return files;
}

// A progress dialog over the window for `command`, told by the exchange's
// progress.
class Progress {
 public:
  Progress(QWidget* window, const QString& command, const QString& text) : dialog_(text, kCancel, 0, kSteps, window) {
    dialog_.setWindowTitle(app::Application::dialogTitle(command));
    dialog_.setWindowModality(Qt::WindowModal);
    dialog_.setMinimumDuration(kProgressAfterMs);
    dialog_.setAutoClose(false);
    dialog_.setAutoReset(false);
    dialog_.setValue(0);
  }
  exchange::ProgressFn function() {
    return [this](const exchange::Progress& p) {
      if (p.total > 0) dialog_.setValue(int(std::min<qint64>(kSteps - 1, p.done * kSteps / p.total)));
      dialog_.setLabelText(
          QStringLiteral("%1: %2").arg(dialog_.labelText().section(u':', 0, 0), app::russianNumber(p.rows)));
      QCoreApplication::processEvents();
      return !dialog_.wasCanceled();
    };
  }

 private:
  QProgressDialog dialog_;
};

}  // namespace

ContactFiles::ContactFiles(DataGrid* grid, dataset::Table* table, QObject* parent)
    : QObject(parent), grid_(grid), table_(table), actions_(new ContactActions(grid, table, this)) {
  setObjectName(QStringLiteral("ContactFiles"));
  grid_->installEventFilter(this);
  grid_->viewport()->installEventFilter(this);
  grid_->viewport()->setAcceptDrops(true);
}

bool ContactFiles::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ContextMenu: {
      // From the viewport (a click) or the grid itself (the Menu key).
      const auto* menuEvent = static_cast<QContextMenuEvent*>(event);
      showMenu(menuEvent->reason() == QContextMenuEvent::Mouse
                   ? menuEvent->globalPos()
                   : grid_->viewport()->mapToGlobal(grid_->visualRect(grid_->currentIndex()).center()));
      return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
      if (watched == grid_->viewport()) {
        auto* drag = static_cast<QDropEvent*>(event);
        if (contactFiles(drag->mimeData()).isEmpty()) {
          drag->ignore();
        } else {
          drag->setDropAction(Qt::CopyAction);
          drag->accept();
        }
        return true;
      }
      break;
    case QEvent::Drop:
      if (watched == grid_->viewport()) {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList files = contactFiles(drop->mimeData());
        if (files.isEmpty()) return false;
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        eventguard::guardEvent([&] { importFiles(files); });
        return true;
      }
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void ContactFiles::addMenuAction(QAction* action) { menuActions_.append(action); }

void ContactFiles::showMenu(const QPoint& globalPos) {
  QMenu menu(grid_);
  menu.addActions(actions_->menuActions());
  menu.addSeparator();
  QAction* import = menu.addAction(kImport);
  QAction* exportAction = menu.addAction(kExport);
  if (!menuActions_.isEmpty()) menu.addSeparator();
  menu.addActions(menuActions_);
  QAction* chosen = menu.exec(globalPos);
  eventguard::guardEvent([&] {
    if (chosen == import) chooseAndImport();
    if (chosen == exportAction) chooseAndExport();
  });
}

QString ContactFiles::startFolder() const {
  if (!lastFolder_.isEmpty() && QFileInfo(lastFolder_).isDir()) return lastFolder_;
  return QDir::homePath();
}

void ContactFiles::chooseAndImport() {
  const QString file = QFileDialog::getOpenFileName(
      grid_->window(), app::Application::dialogTitle(kImport.chopped(1)), startFolder(),
      QStringLiteral("Контакты (*.vcf *.vcard *.csv);;vCard (*.vcf *.vcard);;CSV (*.csv)"));
  if (file.isEmpty()) return;
  lastFolder_ = QFileInfo(file).absolutePath();
  importFile(file);
}

// The dialog adds the chosen kind's extension to a name typed without one
// before it looks for an existing file, so that it asks about the file that
// is written. A name with another extension, or a platform's dialog that
// adds none, gets it here, and the question with it.
void ContactFiles::chooseAndExport() {
  const QString vcard = QStringLiteral("vCard (*.vcf)"), csv = QStringLiteral("CSV (*.csv)");
  // Russian spreadsheets read ';' between fields, ',' being the decimal mark.
  const QString spreadsheet = QStringLiteral("CSV для таблиц, через «;» (*.csv)");
  const auto suffixOf = [vcard](const QString& filter) {
    return filter == vcard ? QStringLiteral("vcf") : QStringLiteral("csv");
  };
  QFileDialog dialog(grid_->window(), app::Application::dialogTitle(kExport.chopped(1)), startFolder());
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters({vcard, csv, spreadsheet});
  dialog.setDefaultSuffix(suffixOf(vcard));
  connect(&dialog, &QFileDialog::filterSelected, &dialog,
          [&dialog, suffixOf](const QString& filter) { dialog.setDefaultSuffix(suffixOf(filter)); });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  QString file = dialog.selectedFiles().constFirst();
  lastFolder_ = QFileInfo(file).absolutePath();
  if (!exchange::formatOfFile(file)) {
    file += u'.' + suffixOf(dialog.selectedNameFilter());
    if (QFileInfo::exists(file) &&
        QMessageBox::warning(
            grid_->window(), dialog.windowTitle(),
            QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(file).fileName()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
      return;
  }
  exportFile(file, dialog.selectedNameFilter() == spreadsheet ? ';' : ',');
}

void ContactFiles::importFiles(const QStringList& paths) {
  Totals totals;
  std::optional<qint64> firstNew;
  try {
    for (const QString& path : paths) {
      const exchange::ImportSummary summary = importOne(path);
      if (summary.cancelled) break;
      totals.files << path;
      totals.contacts += summary.contacts;
      totals.rows += summary.rows;
      totals.alreadyThere += summary.alreadyThere;
      totals.withoutNumber += summary.withoutNumber;
      if (!firstNew && summary.rows > 0) firstNew = summary.rowsBefore;
      if (summary.cancelTooLate) {
        totals.cancelTooLate = true;
        break;
      }
    }
  } catch (...) {
    showImported(totals, firstNew);
    throw;
  }
  showImported(totals, firstNew);
}

// The new rows in the grid, the first of them current (unless a search
// narrows the list, which they may not be in), then the box.
void ContactFiles::showImported(const Totals& totals, std::optional<qint64> firstNew) {
  if (totals.files.isEmpty()) return;
  table_->refresh();
  if (firstNew && !table_->Filtered()) table_->setCurrentRow(*firstNew);
  QString text =
      QStringLiteral("Импорт из %1 завершён.\n\nКонтактов: %2\nСтрок: %3\nУже были в таблице: %4\nБез номера: %5")
          .arg(fileNames(totals.files), app::russianNumber(totals.contacts), app::russianNumber(totals.rows),
               app::russianNumber(totals.alreadyThere), app::russianNumber(totals.withoutNumber));
  if (totals.cancelTooLate)
    text += QStringLiteral("\n\nОтмена пришла слишком поздно: строки уже сохранялись, и сохранены все.");
  tell(grid_->window(), text);
}

exchange::ImportSummary ContactFiles::importOne(const QString& path) {
  exchange::ImportOptions options;
  const auto format = exchange::formatOfFile(path);
  if (!format)
    throw dbengine::DatabaseError(QStringLiteral("%1 is neither a vCard (.vcf) nor a CSV (.csv) file").arg(path));
  options.format = *format;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw dbengine::DatabaseError(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
  auto store = table_->storeOpener()(table_->DatabaseName(), table_->TableName());
  Progress progress(grid_->window(), kImport.chopped(1), QStringLiteral("Импорт %1").arg(QFileInfo(path).fileName()));
  return exchange::importContacts(file, QFileInfo(path).fileName(), *store, options, progress.function());
}

void ContactFiles::exportFile(const QString& path, char delimiter) {
  // Never over a store the engine knows, whatever the dialog was told.
  if (const std::optional<dbengine::Alias> alias = dbengine::Engine().aliasStoringFile(path))
    throw dbengine::DatabaseError(
        QStringLiteral("%1 is part of the store of alias '%2'; choose another file").arg(path, alias->name));
  exchange::ExportOptions options;
  options.format = exchange::formatOfFile(path).value_or(exchange::Format::Csv);
  options.delimiter = delimiter;
  options.region = regionOf(table_->DatabaseName());
  auto store = table_->storeOpener()(table_->DatabaseName(), table_->TableName());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    throw dbengine::DatabaseError(QStringLiteral("Cannot create %1: %2").arg(path, file.errorString()));
  qint64 rows = 0, cards = 0;
  {
    Progress progress(grid_->window(), kExport.chopped(1),
                      QStringLiteral("Экспорт %1").arg(QFileInfo(path).fileName()));
    rows = exchange::exportContacts(*store, file, options, progress.function(), &cards);
  }
  if (rows < 0) {
    file.cancelWriting();
    return;
  }
  if (!file.commit())
    throw dbengine::DatabaseError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
  QString text = QStringLiteral("Экспорт в %1 завершён.\n\n").arg(QDir::toNativeSeparators(path));
  if (options.format == exchange::Format::VCard)
    text += QStringLiteral("Контактов: %1\nСтрок: %2").arg(app::russianNumber(cards), app::russianNumber(rows));
  else
    text += QStringLiteral("Строк: %1").arg(app::russianNumber(rows));
  tell(grid_->window(), text);
}

// The region the engine's configuration names for the alias, if any.
QString ContactFiles::regionOf(const QString& alias) {
  try {
    return dbengine::Engine().alias(alias).value(QStringLiteral("region"));
  } catch (const dbengine::DatabaseError&) {
    return QString();  // an alias the engine does not resolve (a test's own opener): the default
  }
}
