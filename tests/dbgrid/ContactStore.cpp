/*
 * Sets up a throwaway SQLite phone book for a test and reads or changes it apart from the table
 * under test. The constructor must write the engine configuration first, because no engine is
 * kept: each later operation builds a new one from that path. Rows go in through add(), and rows()
 * reads them back, so a test can compare what is stored with what the grid shows. A second class
 * swaps an environment variable and restores it.
 */
#include "ContactStore.h"

#include "StoreKinds.h"
#include "dbengine/Engine.h"
#include "dbengine/TableStore.h"
#include "phonebook/ContactTable.h"

#include <QFile>
#include <stdexcept>

namespace {

const QString kAlias = QStringLiteral("dbf");
const QString kTable = QStringLiteral("tab1");

}  // namespace

ContactStore::ContactStore(const QList<QStringList>& rows, const QStringList& refused, const QString& phoneConstraint) {
  QFile config(configPath());
  if (!config.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the engine configuration");
  config.write("[dbf]\ndriver = sqlite\npath = phonebook.db\n");
  // Closing flushes the buffered text to disk; the engine on the next line reads the file by its
  // path.
  config.close();
  const dbengine::Engine engine(configPath());
  if (refused.isEmpty() && phoneConstraint.isEmpty()) {
    engine.createTable(kAlias, kTable, phonebook::contactTableDescription());
  } else {
    QStringList quoted;
    // The copy is deliberate, since replace() changes it in place. A quote inside a name is
    // doubled for SQL, so O'Neil becomes 'O''Neil'.
    for (QString name : refused) quoted << u'\'' + name.replace(u'\'', QStringLiteral("''")) + u'\'';
    const QString check =
        refused.isEmpty() ? QString() : QStringLiteral("CHECK (NAME NOT IN (%1))").arg(quoted.join(u','));
    QString skip;
    testsupport::sqliteKind().createTable(
        engine.alias(kAlias), kTable,
        {{QStringLiteral("NAME"), 40, check}, {QStringLiteral("TEL"), 20, phoneConstraint}}, skip);
  }
  if (!rows.isEmpty()) add(rows);
}

QString ContactStore::configPath() const { return dir_.filePath(QStringLiteral("aliases.ini")); }

dataset::StoreOpener ContactStore::opener() const { return dataset::engineOpener(configPath()); }

void ContactStore::add(const QList<QStringList>& rows) {
  const dbengine::Engine engine(configPath());
  testsupport::sqliteKind().fill(engine.alias(kAlias), kTable, rows);
}

void ContactStore::addNumbered(int count) {
  QList<QStringList> rows;
  rows.reserve(count);
  // For i = 42 this gives "n000042" and "tel42". The zero padding keeps text order equal to number
  // order up to 999999.
  for (int i = 0; i < count; ++i)
    rows.append({QStringLiteral("n%1").arg(i, 6, 10, QLatin1Char('0')), QStringLiteral("tel%1").arg(i)});
  add(rows);
}

void ContactStore::remove(const QString& name) {
  const auto table = dbengine::Engine(configPath()).openTable(kAlias, kTable);
  for (const dbengine::Row& row : table->fetch({0, name, false}, {}, 1 << 20)) table->remove(row);
}

QList<QStringList> ContactStore::rows() const {
  const auto table = dbengine::Engine(configPath()).openTable(kAlias, kTable);
  QList<QStringList> result;
  const QList<dbengine::Row> stored = table->fetch({}, {}, 1 << 20);
  for (const dbengine::Row& row : stored)
    result.append({row.values.value(0).toString(), row.values.value(1).toString()});
  return result;
}

EngineConfiguration::EngineConfiguration(const QString& configPath) : previous_(qgetenv("DBENGINE_CONFIG")) {
  qputenv("DBENGINE_CONFIG", configPath.toUtf8());
}

EngineConfiguration::~EngineConfiguration() {
  // qgetenv() returns an empty array both for an unset variable and for an empty one, so both end
  // up unset here.
  if (previous_.isEmpty())
    qunsetenv("DBENGINE_CONFIG");
  else
    qputenv("DBENGINE_CONFIG", previous_);
}
