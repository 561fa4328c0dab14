// Programs appending to one file at once lose nothing: every row of
// each ends up in the file exactly once, with a consistent header.
#include "DbfFixture.h"

#include "phonebook/ContactTable.h"

#include <QProcess>
#include <QSet>

using namespace xbasetest;

namespace {

TEST_F(DbfTest, ProgramsAppendingAtOnceLoseNothing) {
  ASSERT_TRUE(driver_->createTable(alias(), "tab1", phonebook::contactTableDescription()));
  constexpr int kRows = 150;
  QList<QProcess*> writers;
  for (const char* tag : {"left", "right", "third"}) {
    auto* p = new QProcess;
    p->start(QStringLiteral(XBASE_APPEND_HELPER), {dir_.path(), QLatin1String(tag), QString::number(kRows)});
    writers.append(p);
  }
  for (QProcess* p : writers) {
    ASSERT_TRUE(p->waitForFinished(60000));
    EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    delete p;
  }

  auto table = open();
  const QList<dbengine::Row> rows = table->fetch({}, {}, 10 * kRows);
  ASSERT_EQ(rows.size(), 3 * kRows);
  QSet<QString> names;
  for (const dbengine::Row& r : rows) names.insert(r.values[0].toString());
  EXPECT_EQ(names.size(), 3 * kRows);
  for (int i = 0; i < kRows; ++i)
    EXPECT_TRUE(names.contains(QStringLiteral("right-%1").arg(i))) << i;

  const QByteArray file = readFile("tab1.dbf");
  EXPECT_EQ(file.size(), 32 + 2 * 32 + 1 + 3 * kRows * 141 + 1);
  EXPECT_EQ(file.back(), char(0x1A));
}

}  // namespace
