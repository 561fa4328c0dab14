// The key of a phone book: one for every way of naming the same table of
// the same store, another for anything else. Read from real configuration
// files, as the launcher reads them.
#include "dbengine/Engine.h"
#include "instance/PhoneBookKey.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

class PhoneBookKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The folder data/sub has to exist for data/sub/../phonebook.db to lead through real folders.
    // The link made next points at data, so link/phonebook.db is a second path to the same place.
    // The database file itself is not made here.
    QDir(dir_.path()).mkpath(QStringLiteral("data/sub"));
    QFile::link(dir_.filePath(QStringLiteral("data")), dir_.filePath(QStringLiteral("link")));
  }

  // The key of alias "dbf" in a configuration file holding `section`.
  QString keyOf(const QString& file, const QString& section, const QString& table = QStringLiteral("tab1")) {
    // Each call rewrites the file and reads it with a new Engine, so calls that share a file name
    // see only their own section. The folder is made first for names such as other/aliases.ini.
    const QString path = dir_.filePath(file);
    QDir().mkpath(QFileInfo(path).path());
    QFile config(path);
    EXPECT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(section.toUtf8());
    config.close();
    return instance::phoneBookKey(dbengine::Engine(path).alias(QStringLiteral("dbf")), table);
  }

  // A new fixture is built for each test and this folder goes with it, so no configuration carries
  // over from one test to the next.
  QTemporaryDir dir_;
};

TEST_F(PhoneBookKeyTest, OneStoreHasOneKeyHoweverItIsNamed) {
  const QString absolute = dir_.filePath(QStringLiteral("data/phonebook.db"));
  const QString key = keyOf(QStringLiteral("aliases.ini"), "[dbf]\ndriver = sqlite\npath = " + absolute + "\n");
  EXPECT_EQ(key.size(), 32);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]+$")).match(key).hasMatch()) << key.toStdString();
  // Relative paths count from the configuration file's folder: ../data/sub/../phonebook.db seen
  // from other/ comes out as data/phonebook.db. The remaining entries vary letter case, go through
  // the link with the keywords reordered after a comment, and write the table name in capitals.
  const QString same[] = {
      keyOf(QStringLiteral("aliases.ini"), "[dbf]\ndriver = sqlite\npath = data/phonebook.db\n"),
      keyOf(QStringLiteral("other/aliases.ini"), "[dbf]\ndriver = sqlite\npath = ../data/sub/../phonebook.db\n"),
      keyOf(QStringLiteral("aliases.ini"), "[DBF]\ndriver = SQLite\npath = " + absolute + "\n"),
      keyOf(QStringLiteral("aliases.ini"), "; a comment\n[dbf]\npath = link/phonebook.db\ndriver = sqlite\n"),
      keyOf(QStringLiteral("aliases.ini"), "[dbf]\ndriver = sqlite\npath = " + absolute + "\n", QStringLiteral("TAB1")),
  };
  // The pointer difference prints the index of the spelling that failed, counted from 0.
  for (const QString& other : same) EXPECT_EQ(other, key) << &other - same;
}

TEST_F(PhoneBookKeyTest, AnotherStoreOrTableHasAnotherKey) {
  const QString key = keyOf(QStringLiteral("aliases.ini"), "[dbf]\ndriver = sqlite\npath = data/phonebook.db\n");
  // The first three entries differ from the base in one thing each: the file, the driver, the
  // table. The last is a store of another kind.
  const QString others[] = {
      keyOf(QStringLiteral("aliases.ini"), "[dbf]\ndriver = sqlite\npath = data/other.db\n"),
      keyOf(QStringLiteral("aliases.ini"), "[dbf]\ndriver = xbase\npath = data/phonebook.db\n"),
      keyOf(QStringLiteral("aliases.ini"), "[dbf]\ndriver = sqlite\npath = data/phonebook.db\n",
            QStringLiteral("tab2")),
      keyOf(QStringLiteral("aliases.ini"), "[dbf]\ndriver = postgres\nhost = a\ndbname = phonebook\n"),
  };
  for (const QString& other : others) EXPECT_NE(other, key);
  // A server's store is its connection keywords, each of them.
  EXPECT_NE(keyOf(QStringLiteral("aliases.ini"), "[dbf]\ndriver = postgres\nhost = a\ndbname = phonebook\n"),
            keyOf(QStringLiteral("aliases.ini"), "[dbf]\ndriver = postgres\nhost = b\ndbname = phonebook\n"));
  // The order of the keywords in the section must not count, only their names and values.
  EXPECT_EQ(keyOf(QStringLiteral("aliases.ini"), "[dbf]\ndriver = postgres\nhost = a\ndbname = phonebook\n"),
            keyOf(QStringLiteral("aliases.ini"), "[dbf]\ndbname = phonebook\ndriver = postgres\nhost = a\n"));
}

}  // namespace
