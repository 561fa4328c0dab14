// Every configuration example of the README and docs/ works as written:
// each ```ini block parses as the engine's alias file, names a driver the
// engine has, and opens where it can be opened here: the sqlite and xbase
// aliases with their paths moved into a temporary folder, the postgres ones
// checked key by key against libpq's connection keywords (their servers are
// not reachable from here). Blocks fenced as ```ini pg_service are libpq's
// connection service file, checked the same way.
#include "dbengine/AliasFile.h"
#include "dbengine/Driver.h"
#include "dbengine/Error.h"
#include "phonebook/ContactTable.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

namespace {

struct Example {
  QString where;  // "docs/xbase.md:14"
  QString info;   // the fence's info string: "ini"
  QByteArray text;
};

// The fenced blocks whose info string begins with "ini".
QList<Example> examplesIn(const QString& relativePath) {
  QFile file(QStringLiteral(PHONEBOOK_SOURCE_DIR "/") + relativePath);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relativePath.toStdString();
  const QList<QByteArray> lines = file.readAll().split('\n');
  QList<Example> examples;
  for (int i = 0; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    if (!line.startsWith("```ini")) continue;
    Example example{QStringLiteral("%1:%2").arg(relativePath).arg(i + 1), QString::fromUtf8(line.mid(3)), {}};
    for (++i; i < lines.size() && !lines[i].trimmed().startsWith("```"); ++i) example.text += lines[i] + '\n';
    examples.append(example);
  }
  return examples;
}

QList<Example> allExamples() {
  QList<Example> examples = examplesIn(QStringLiteral("README.md"));
  const QDir docs(QStringLiteral(PHONEBOOK_SOURCE_DIR "/docs"));
  for (const QString& name : docs.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name))
    examples += examplesIn(QStringLiteral("docs/") + name);
  return examples;
}

QSet<QString> libpqKeywords() {
  QSet<QString> keywords;
  PQconninfoOption* options = PQconndefaults();
  for (const PQconninfoOption* o = options; o && o->keyword; ++o) keywords.insert(QString::fromLatin1(o->keyword));
  PQconninfoFree(options);
  return keywords;
}

// The key=value lines of a libpq service file, section headers and comments
// aside.
QStringList serviceFileKeys(const QByteArray& text) {
  QStringList keys;
  for (const QByteArray& raw : text.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.isEmpty() || line.startsWith('#') || line.startsWith('[')) continue;
    keys << QString::fromUtf8(line.left(line.indexOf('='))).trimmed();
  }
  return keys;
}

// Opens the alias's contact table with every path key pointing into `dir`.
void openMoved(dbengine::Alias alias, const QTemporaryDir& dir) {
  dbengine::Driver* driver = dbengine::findDriver(alias.driver);
  ASSERT_NE(driver, nullptr);
  alias.configFile = dir.filePath(QStringLiteral("aliases.ini"));
  alias.keys[QStringLiteral("path")] =
      dir.filePath(alias.driver == QLatin1String("sqlite") ? QStringLiteral("phonebook.db") : QStringLiteral("PHONES"));
  ASSERT_TRUE(driver->createTable(alias, QStringLiteral("tab1"), phonebook::contactTableDescription()));
  EXPECT_EQ(driver->openTable(alias, QStringLiteral("tab1"))->fields().size(), 2);
}

TEST(DocExamples, EveryIniBlockWorksAsWritten) {
  const QList<Example> examples = allExamples();
  const QSet<QString> keywords = libpqKeywords();
  ASSERT_TRUE(keywords.contains(QStringLiteral("sslmode")));
  QSet<QString> drivers;
  for (const Example& example : examples) {
    SCOPED_TRACE(example.where.toStdString());
    if (example.info == QLatin1String("ini pg_service")) {
      for (const QString& key : serviceFileKeys(example.text))
        EXPECT_TRUE(keywords.contains(key)) << "not a libpq keyword: " << key.toStdString();
      continue;
    }
    ASSERT_EQ(example.info, QStringLiteral("ini")) << "an alias file is fenced as ```ini";
    QList<dbengine::Alias> aliases;
    try {
      aliases = dbengine::parseAliasFile(example.text, example.where);
    } catch (const dbengine::EngineError& e) {
      ADD_FAILURE() << e.message().toStdString() << "\n" << example.text.toStdString();
      continue;
    }
    ASSERT_FALSE(aliases.isEmpty());
    for (const dbengine::Alias& alias : aliases) {
      drivers.insert(alias.driver);
      if (alias.driver == QLatin1String("postgres")) {
        for (auto it = alias.keys.cbegin(); it != alias.keys.cend(); ++it)
          EXPECT_TRUE(it.key() == QLatin1String("schema") || keywords.contains(it.key()))
              << "not a libpq keyword: " << it.key().toStdString();
        continue;
      }
      QTemporaryDir dir;
      try {
        openMoved(alias, dir);
      } catch (const dbengine::EngineError& e) {
        ADD_FAILURE() << e.message().toStdString() << "\n" << example.text.toStdString();
      }
    }
  }
  // The extraction itself works: the README alone shows all three drivers.
  EXPECT_GE(examples.size(), 9);
  EXPECT_EQ(drivers, QSet<QString>({"sqlite", "postgres", "xbase"}));
}

}  // namespace
