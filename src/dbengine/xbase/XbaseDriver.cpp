// The "xbase" driver: tables are .dbf files in the folder of the alias's
// `path` key. Keys:
//   path      the folder (relative paths resolve against the configuration
//             file's folder)
//   codepage  the code page of files whose header names none; cp1251 when
//             absent
#include "dbengine/xbase/XbaseDriver.h"
#include "dbengine/xbase/XbaseCards.h"

#include "dbengine/Error.h"
#include "dbengine/FileIdentity.h"
#include "dbengine/xbase/CodePage.h"
#include "dbengine/xbase/DbfFile.h"
#include "dbengine/xbase/XbaseTable.h"

#include <QDir>
#include <QRegularExpression>

namespace dbengine {

namespace {

using xbase::CodePage;
using xbase::DbfFile;

const QString kDefaultCodePage = QStringLiteral("cp1251");

[[noreturn]] void fail(const Alias& alias, const QString& message) {
  throw EngineError(QStringLiteral("Alias '%1': %2").arg(alias.name, message));
}

QDir folderOf(const Alias& alias) {
  const QString path = alias.path(QStringLiteral("path"));
  if (path.isEmpty()) fail(alias, QStringLiteral("the key 'path' naming the folder of its tables is missing"));
  return QDir(path);
}

void checkTableName(const Alias& alias, const QString& table) {
  if (table.isEmpty() || table.contains(u'/') || table.contains(u'\\') || table.contains(QChar(0)) || table == u"." ||
      table == u"..")
    fail(alias, QStringLiteral("'%1' is not a table name").arg(table));
}

const CodePage& fallbackPage(const Alias& alias) {
  const QString name = alias.value(QStringLiteral("codepage"));
  if (const CodePage* page = CodePage::byName(name.isEmpty() ? kDefaultCodePage : name)) return *page;
  fail(alias, QStringLiteral("unknown code page '%1' (known: cp437, cp850, cp852, cp866, cp1250, "
                             "cp1251, cp1252)")
                  .arg(name));
}

// The file of `table` in the folder: table.dbf in any letter case. An exact
// match wins; two others (Tab1.dbf and TAB1.DBF) are ambiguous.
QString findTableFile(const Alias& alias, const QDir& folder, const QString& table) {
  const QString wanted = table + QStringLiteral(".dbf");
  QStringList matches;
  for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
    if (entry == wanted) return folder.filePath(entry);
    if (entry.compare(wanted, Qt::CaseInsensitive) == 0) matches.append(entry);
  }
  if (matches.size() > 1)
    fail(alias, QStringLiteral("table '%1' is ambiguous: %2 are all in %3")
                    .arg(table, matches.join(QStringLiteral(", ")), folder.path()));
  return matches.isEmpty() ? QString() : folder.filePath(matches.first());
}

// The C field for `field`: a name of at most 10 ASCII letters, digits and
// underscores, starting with a letter, and 1 to 254 characters.
xbase::FieldDescriptor characterField(const Alias& alias, const QString& table, const FieldDesc& field) {
  static const QRegularExpression validName(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{0,9}$"));
  if (!validName.match(field.name).hasMatch())
    fail(alias, QStringLiteral("table '%1': '%2' cannot name a field of a .dbf file (at most 10 letters, digits "
                               "and '_', starting with a letter)")
                    .arg(table, field.name));
  if (field.width < 1 || field.width > xbase::kMaxCharacterWidth)
    fail(alias, QStringLiteral("table '%1': field '%2' needs a width of 1 to %3 characters in a .dbf file")
                    .arg(table, field.name, QString::number(xbase::kMaxCharacterWidth)));
  return {field.name.toUpper().toLatin1(), 'C', 0, field.width, 0};
}

class XbaseDriver final : public Driver {
 public:
  QString name() const override { return QStringLiteral("xbase"); }

  std::unique_ptr<TableStore> openTable(const Alias& alias, const QString& table) override {
    checkTableName(alias, table);
    const QDir folder = folderOf(alias);
    if (!folder.exists()) fail(alias, QStringLiteral("the folder %1 does not exist").arg(folder.path()));
    const CodePage& fallback = fallbackPage(alias);
    const QString path = findTableFile(alias, folder, table);
    if (path.isEmpty())
      fail(alias, QStringLiteral("table '%1' not found: there is no file %1.dbf in %2").arg(table, folder.path()));
    const QString context = QStringLiteral("Alias '%1': table '%2' (%3)").arg(alias.name, table, path);
    try {
      return std::make_unique<xbase::XbaseTable>(table, DbfFile::open(path), fallback, context);
    } catch (const EngineError& e) {
      throw EngineError(QStringLiteral("%1: %2").arg(context, e.message()));
    }
  }

  // Nothing to add: a .dbf table is served read-only (XbaseCards.h).
  bool enableCards(const Alias& alias, const QString& table) override {
    openTable(alias, table);
    return false;
  }
  bool disableCards(const Alias& alias, const QString& table) override {
    openTable(alias, table);
    return false;
  }
  std::unique_ptr<CardStore> openCards(const Alias& alias, const QString& table, const Login&) override {
    return xbase::openCards(openTable(alias, table));
  }

  // Every .dbf file of the folder is a table.
  bool holdsFile(const Alias& alias, const QString& file) override {
    const QString path = alias.path(QStringLiteral("path"));
    if (path.isEmpty()) return false;
    const QDir folder(path);
    for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
      if (entry.endsWith(QLatin1String(".dbf"), Qt::CaseInsensitive) && fileIdentity(folder.filePath(entry)) == file)
        return true;
    return false;
  }

  // A dBase III file in cp1251, a C field per field. No index file is made
  // for the search field: other programs would have to keep it up to date.
  bool createTable(const Alias& alias, const QString& table, const TableDescription& description) override {
    checkTableName(alias, table);
    QList<xbase::FieldDescriptor> fields;
    for (const FieldDesc& field : description.fields) fields.append(characterField(alias, table, field));
    const QDir folder = folderOf(alias);
    if (!folder.exists() && !QDir().mkpath(folder.path()))
      fail(alias, QStringLiteral("cannot create the folder %1").arg(folder.path()));
    if (!findTableFile(alias, folder, table).isEmpty()) return false;
    const CodePage& page = *CodePage::byName(kDefaultCodePage);
    const QByteArray content =
        xbase::buildHeader(0x03, page.languageDriver(), fields, QDate::currentDate()) + xbase::kEndOfFile;
    return DbfFile::createNew(folder.filePath(table + QStringLiteral(".dbf")), content);
  }
};

}  // namespace

std::unique_ptr<Driver> makeXbaseDriver() { return std::make_unique<XbaseDriver>(); }

}  // namespace dbengine
