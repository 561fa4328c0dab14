// A temporary directory with an engine configuration whose alias "dbf"
// points at an SQLite file there, and raw SQL on that file for setting up
// what the driver must cope with.
#pragma once

#include "dbengine/Engine.h"
#include "dbengine/Error.h"
#include "dbengine/TableStore.h"
#include "dbengine/sqlite/SqliteTable.h"
#include "phonebook/ContactTable.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QBitArray>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

// Runs SQL on its own connection to `path`, creating the file if needed.
inline void execSql(const QString& path, const QString& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

class SqliteFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    configPath = dir.filePath("aliases.ini");
    dbPath = dir.filePath("phonebook.db");
    writeConfig("[dbf]\ndriver = sqlite\npath = phonebook.db\n");
  }

  void writeConfig(const QByteArray& text) {
    QFile file(configPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }

  dbengine::Engine engine() const { return dbengine::Engine(configPath); }

  // The contact table as the admin command creates it.
  std::unique_ptr<dbengine::TableStore> contactTable(const QString& table = "tab1") {
    engine().createTable("dbf", table, phonebook::contactTableDescription());
    return engine().openTable("dbf", table);
  }

  std::unique_ptr<dbengine::TableStore> open(const QString& table = "tab1") { return engine().openTable("dbf", table); }

  static dbengine::sqlite::SqliteTable& sqliteOf(dbengine::TableStore& store) {
    return dynamic_cast<dbengine::sqlite::SqliteTable&>(store);
  }

  QTemporaryDir dir;
  QString configPath;
  QString dbPath;
};

// Every field assigned.
inline QBitArray allFields(qsizetype count) { return QBitArray(count, true); }

inline dbengine::Row insertRow(dbengine::TableStore& store, const QList<QVariant>& values) {
  return store.insert(values, allFields(values.size()));
}

// The first field of each row.
inline QStringList names(const QList<dbengine::Row>& rows) {
  QStringList list;
  for (const dbengine::Row& row : rows) list << row.values.value(0).toString();
  return list;
}

// The message of the EngineError that `call` throws; fails the test when it
// throws none.
template <typename Call>
QString engineError(Call&& call) {
  try {
    call();
  } catch (const dbengine::EngineError& e) {
    return e.message();
  }
  ADD_FAILURE() << "no EngineError was thrown";
  return {};
}
