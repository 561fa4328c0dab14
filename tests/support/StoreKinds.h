// The kinds of store the table component and the commands are tested on.
//
// Every kind is listed once, in storeKinds(); a test suite written with
// STORE_TEST_SUITE runs on each. A kind prepares an empty store in a fresh
// folder and writes its alias section; a kind whose server or driver is
// missing here gives the reason, and its tests are skipped.
//
// Adding a kind: write its prepare (and, when the store can hold them,
// createTable and fill) in a file of this folder and add one line to the list
// in StoreKinds.cpp.
#pragma once

#include "dbengine/Alias.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace testsupport {

// A text column of a table made for a test.
struct Column {
  QString name = {};
  int width = 0;            // characters; 0 for unlimited text
  QString constraint = {};  // an SQL column constraint: "NOT NULL", "UNIQUE", "CHECK (NAME <> 'x')"
};

struct StoreKind {
  QString name;  // also the test name suffix: "sqlite"
  QString driver;
  // Prepares an empty store in `dir` and returns the alias section's keys
  // after the driver line ("path = store.db\n"). Sets `skip` instead when
  // the store cannot run here.
  std::function<QString(const QString& dir, QString& skip)> prepare;
  // Creates `table` with `columns` in the alias's store. Sets `skip` when
  // the kind cannot make such a table (a constraint its format lacks).
  std::function<void(const dbengine::Alias& alias, const QString& table, const QList<Column>& columns, QString& skip)>
      createTable;
  // Stores many rows at once, faster than one durable write each; each row
  // holds one text per column. May be empty: rows then go through the engine.
  std::function<void(const dbengine::Alias& alias, const QString& table, const QList<QStringList>& rows)> fill;
  // Whether the store holds every Unicode character. One that keeps text in
  // an 8-bit code page refuses the others, and the tests accept that refusal
  // (the row stays pending) from it alone.
  bool anyCharacter = true;
};

// Every kind, in a fixed order.
const std::vector<StoreKind>& storeKinds();

// The kinds' SQLite member, for the few checks that are about SQLite.
StoreKind sqliteKind();
// Its PostgreSQL member: a database on the test cluster.
StoreKind postgresKind();
// Its xBase member: .dbf files in a folder, text in cp1251.
StoreKind xbaseKind();

}  // namespace testsupport
