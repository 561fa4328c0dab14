/*
 * Times moving a whole contact table in or out through the exchange's vCard code, or through the
 * store's own loader for comparison. A preparation step first writes the cards an import will
 * read; each timed run then counts the table's rows, does its setup, starts the clock, moves the
 * rows and stops the clock before cleaning up. The two steps share no variables, only a file whose
 * name both derive from the alias, so preparation must come before an import or reimport through
 * the exchange. A run whose moved count differs from the row count throws instead of returning a
 * time.
 */
#include "Transfer.h"

#include "Contacts.h"
#include "Dbf.h"
#include "Load.h"
#include "PgConnect.h"

#include "dbengine/Engine.h"
#include "exchange/Exchange.h"
#include "phonebook/ContactTable.h"

#include <sqlite3.h>
#include <QDir>
#include <QFile>
#include <chrono>
#include <stdexcept>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// Reserved for these runs: freshTable() drops whatever table has this name in the store.
const QString kFreshTable = QStringLiteral("imp");

// The alias name keeps the warm-up table's file apart from the measured one's, as both are
// prepared before the first run.
QString vcardPath(const QString& workDir, const Target& where) {
  return QDir(workDir).filePath(QStringLiteral("contacts-%1.vcf").arg(where.alias.name));
}

std::int64_t rowsOf(const Target& where) {
  return dbengine::Engine().openTable(where.alias.name, where.table)->count({});
}

// The fresh table of a run, as the engine makes a contact table.
Target freshTable(const Target& where) {
  // Clears what a run that threw before its own drop may have left, since createTable() returning
  // false ends the run.
  dropTable(where, kFreshTable);
  if (!dbengine::Engine().createTable(where.alias.name, kFreshTable, phonebook::contactTableDescription()))
    throw std::runtime_error("the table imp is there already");
  return {where.alias, kFreshTable};
}

}  // namespace

void dropTable(const Target& where, const QString& table) {
  const QString driver = where.alias.driver;
  if (driver == QLatin1String("xbase")) {
    QFile::remove(dbf::tablePath(where.alias.path(QStringLiteral("path")), table));
  } else if (driver == QLatin1String("sqlite")) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(where.alias.path(QStringLiteral("path")).toUtf8().constData(), &db, SQLITE_OPEN_READWRITE,
                        nullptr) == SQLITE_OK)
      sqlite3_exec(db, ("DROP TABLE IF EXISTS \"" + table.toStdString() + "\"").c_str(), nullptr, nullptr, nullptr);
    // Needed after a failed open too, as SQLite usually hands back a handle even then; closing a
    // null one does nothing.
    sqlite3_close(db);
  } else if (driver == QLatin1String("postgres")) {
    PGconn* conn = connectAlias(where.alias);
    // PostgreSQL takes a quoted name letter for letter, so the name is lowered first to match a
    // table stored in lower case.
    PQclear(PQexec(conn, ("DROP TABLE IF EXISTS \"" + table.toLower().toStdString() + "\"").c_str()));
    PQfinish(conn);
  }
}

// A name added here needs its own branch in runTransfer(), whose last else takes any other name
// for an export.
bool isTransferCase(const QString& name) {
  return name == QLatin1String("import") || name == QLatin1String("reimport") || name == QLatin1String("export");
}

void prepareTransfer(const QString& name, const Target& where, std::uint64_t seed, const QString& workDir) {
  if (name != QLatin1String("import") && name != QLatin1String("reimport")) return;
  QFile file(vcardPath(workDir, where));
  if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + file.fileName().toStdString());
  exchange::VCardWriter writer(file, exchange::VCardVersion::V30);
  if (name == QLatin1String("reimport")) {
    // The rows as they are now (earlier cases of a run may have added or
    // deleted some), a card each.
    auto table = dbengine::Engine().openTable(where.alias.name, where.table);
    const exchange::ContactFields fields = exchange::contactFields(*table);
    table->readAll([&](const QList<QVariant>& values) {
      writer.write(values.value(fields.name).toString(), values.value(fields.phone).toString());
      return true;
    });
    writer.flush();
    return;
  }
  // One card per existing row, from the same seed and count the raw loaders are given, so that the
  // import's total can equal the table's.
  const std::int64_t rows = rowsOf(where);
  ContactGenerator generator(seed, rows);
  for (std::int64_t i = 0; i < rows; ++i) {
    const Contact c = generator.next();
    writer.write(QString::fromUtf8(c.name), QString::fromUtf8(c.phone));
  }
  writer.flush();
}

std::pair<double, std::int64_t> runTransfer(const QString& name, const QString& variant, const Target& where,
                                            std::uint64_t seed, const QString& workDir) {
  const std::int64_t rows = rowsOf(where);
  double seconds = 0;
  std::int64_t moved = 0;
  // Tested before the case name, so import, reimport and export all have the same raw figure: a
  // bulk load into a fresh table.
  if (variant == QLatin1String("raw")) {
    const Target fresh = freshTable(where);
    const auto start = Clock::now();
    if (where.alias.driver == QLatin1String("sqlite"))
      loadSqlite(fresh, rows, seed);
    else if (where.alias.driver == QLatin1String("postgres"))
      loadPostgres(fresh, rows, seed);
    else
      loadXbase(fresh, rows, seed);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    moved = rows;
    dropTable(where, kFreshTable);
  } else if (name == QLatin1String("import")) {
    const Target fresh = freshTable(where);
    QFile file(vcardPath(workDir, where));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + file.fileName().toStdString());
    const auto start = Clock::now();
    auto table = dbengine::Engine().openTable(fresh.alias.name, fresh.table);
    exchange::ImportOptions options;
    options.access = dbengine::LoadAccess::Exclusive;  // as dbadmin import loads
    moved = exchange::importContacts(file, file.fileName(), *table, options).rows;
    // Closing the table is part of the timed work, so it comes before the clock is read.
    table.reset();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    dropTable(where, kFreshTable);
  } else if (name == QLatin1String("reimport")) {
    // Into the table that holds the file's rows: every one is left out.
    QFile file(vcardPath(workDir, where));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + file.fileName().toStdString());
    const auto start = Clock::now();
    auto table = dbengine::Engine().openTable(where.alias.name, where.table);
    const exchange::ImportSummary summary =
        exchange::importContacts(file, file.fileName(), *table, exchange::ImportOptions{});
    table.reset();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (summary.rows != 0) throw std::runtime_error("reimport stored " + std::to_string(summary.rows) + " rows");
    // With 1000 rows in the table, a good run stores 0 and skips 1000, which passes the check
    // below.
    moved = summary.alreadyThere;
  } else {
    QFile file(QDir(workDir).filePath(QStringLiteral("export-%1.vcf").arg(where.alias.name)));
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + file.fileName().toStdString());
    const auto start = Clock::now();
    auto table = dbengine::Engine().openTable(where.alias.name, where.table);
    moved = exchange::exportContacts(*table, file, exchange::ExportOptions{});
    // Counts the handing of buffered bytes to the system in the export's time.
    file.flush();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    file.remove();
  }
  if (moved != rows)
    throw std::runtime_error(name.toStdString() + " moved " + std::to_string(moved) + " of " + std::to_string(rows) +
                             " rows");
  return {seconds, moved};
}

}  // namespace bench
