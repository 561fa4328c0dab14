// dbadmin's index and find, and the find index in its list of aliases, as
// the real program on every kind of store.
#include "StoreTest.h"

#include <QProcess>

namespace {

// An exitCode of -1 stands for a run that gave no status of its own, so it can't pass for the 0 or
// 1 the tests expect.
struct Result {
  int exitCode = -1;
  QString out;
  QString err;
};

Result dbadmin(const QStringList& args) {
  QProcess process;
  process.start(DBADMIN_PATH, args);
  Result result;
  // False when the program can't be started as well as after two minutes; either way the caller
  // gets -1 and empty output, and its own expectations fail.
  if (!process.waitForFinished(120000)) return result;
  // After a crash exitCode() means nothing, so only a normal exit passes it on.
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = QString::fromUtf8(process.readAllStandardOutput());
  result.err = QString::fromUtf8(process.readAllStandardError());
  return result;
}

class DbadminFindTest : public testsupport::StoreTest {};

TEST_P(DbadminFindTest, MakesTheIndexFindsAndTellsOfIt) {
  // The third row has a tab in its name to show how find prints it; the fourth matches none of the
  // queries below.
  addRows({{"Иванов Сергей Петрович", "+7 (916) 700-80-90"},
           {"ИВАНОВА Анна", "8 916 700 80 91"},
           {"Петров\tТаб", "916 00"},
           {"Сидоров", "123"}});
  const bool canIndex = kind().driver != "xbase";
  Result listed = dbadmin({"aliases"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
  EXPECT_TRUE(listed.out.contains(canIndex ? "find index: none (dbadmin index dbf makes it)"
                                           : "find index: not possible, a .dbf file has no place for one"))
      << listed.out.toStdString();

  const Result made = dbadmin({"index", "dbf"});
  if (canIndex) {
    EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
    EXPECT_TRUE(made.out.contains("Made the find index of table 'tab1' in alias 'dbf'")) << made.out.toStdString();
    listed = dbadmin({"aliases"});
    EXPECT_TRUE(listed.out.contains("find index: built (NAME, TEL)", Qt::CaseInsensitive)) << listed.out.toStdString();
  } else {
    EXPECT_EQ(made.exitCode, 1);
    EXPECT_TRUE(made.err.contains("a .dbf file has no place for one")) << made.err.toStdString();
  }

  // Best first, one per line: the name, a tab, the number as stored; a
  // tab in a name comes out as a space.
  const struct {
    // Words are passed as separate arguments. The digits of 8 916 700-80-90 find the number stored
    // with +7, as the leading 8 and +7 count as the same, but not the one ending in 91.
    QStringList query;
    QString out;
  } cases[] = {
      {{"иванов"}, "Иванов Сергей Петрович\t+7 (916) 700-80-90\nИВАНОВА Анна\t8 916 700 80 91\n"},
      {{"8", "916", "700-80-90"}, "Иванов Сергей Петрович\t+7 (916) 700-80-90\n"},
      {{"916"}, "Иванов Сергей Петрович\t+7 (916) 700-80-90\nИВАНОВА Анна\t8 916 700 80 91\nПетров Таб\t916 00\n"},
      {{"нет", "такого"}, ""},
  };
  for (const auto& c : cases) {
    const Result found = dbadmin(QStringList{"find", "dbf"} + c.query);
    EXPECT_EQ(found.exitCode, 0) << found.err.toStdString();
    EXPECT_EQ(found.out, c.out) << c.query.join(u' ').toStdString();
    EXPECT_EQ(found.err, "");
  }
  // No query: the hint, on standard error, and status 0 all the same.
  const Result hint = dbadmin({"find", "dbf", "и"});
  EXPECT_EQ(hint.exitCode, 0);
  EXPECT_EQ(hint.out, "");
  EXPECT_EQ(hint.err, "dbadmin: Введите хотя бы две буквы имени или три цифры номера\n");

  if (canIndex) {
    const Result dropped = dbadmin({"index", "--drop", "dbf"});
    EXPECT_EQ(dropped.exitCode, 0);
    EXPECT_TRUE(dropped.out.contains("Dropped the find index")) << dropped.out.toStdString();
    // Dropping an index that isn't there is reported and changes nothing.
    EXPECT_TRUE(dbadmin({"index", "--drop", "dbf"}).out.contains("has no find index; left unchanged"));
    // With the index gone, find still gives both rows, one newline each.
    EXPECT_EQ(dbadmin({"find", "dbf", "иванов"}).out.count(u'\n'), 2);
  }
}

TEST_P(DbadminFindTest, RefusesABadCommandLine) {
  // Each list lacks an alias, a query or an option's value, or has one argument too many. The last
  // may get the "needs a value" message in place of the usage.
  for (const QStringList& args :
       {QStringList{"find", "dbf"}, QStringList{"find"}, QStringList{"index"}, QStringList{"index", "--drop"},
        QStringList{"index", "dbf", "tab1", "more"}, QStringList{"find", "--table"}}) {
    const Result result = dbadmin(args);
    EXPECT_EQ(result.exitCode, 1) << args.join(u' ').toStdString();
    EXPECT_TRUE(result.err.startsWith("dbadmin: Usage: dbadmin") || result.err.contains("needs a value"))
        << result.err.toStdString();
  }
  // This command line is well formed; it fails because the table doesn't exist.
  const Result missing = dbadmin({"find", "--table", "nope", "dbf", "иванов"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_FALSE(missing.err.isEmpty());
}

STORE_TEST_SUITE(DbadminFindTest);

}  // namespace
