// Programs appending to one file at once lose nothing: every row of
// each ends up in the file exactly once, with a consistent header.
#include "DbfFixture.h"

#include "phonebook/ContactTable.h"

#include "dbengine/xbase/CodePage.h"
#include "dbengine/xbase/DbfFile.h"
#include "dbengine/xbase/XbaseTable.h"

#include <QBitArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <functional>
#include <utility>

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
  for (int i = 0; i < kRows; ++i) EXPECT_TRUE(names.contains(QStringLiteral("right-%1").arg(i))) << i;

  const QByteArray file = readFile("tab1.dbf");
  EXPECT_EQ(file.size(), 32 + 2 * 32 + 1 + 3 * kRows * 141 + 1);
  EXPECT_EQ(file.back(), char(0x1A));
}

// The header's count goes to the disk after the records it counts, so a
// table that reads the header before the file's size never finds the count
// ahead of the file, whenever another program appends between the two.
// Here the other program appends a row just after the first size is taken.
class AppendAfterSize final : public dbengine::xbase::DbfFile {
 public:
  AppendAfterSize(std::unique_ptr<DbfFile> file, std::function<void()> append)
      : file_(std::move(file)), append_(std::move(append)) {}
  const QString& path() const override { return file_->path(); }
  bool writable() const override { return file_->writable(); }
  Status status() override {
    const Status status = file_->status();
    if (append_) std::exchange(append_, {})();
    return status;
  }
  qint64 readAt(qint64 offset, char* buffer, qint64 size) override { return file_->readAt(offset, buffer, size); }
  void writeAt(qint64 offset, const char* data, qint64 size) override { file_->writeAt(offset, data, size); }
  void sync() override { file_->sync(); }
  void truncate(qint64 size) override { file_->truncate(size); }
  bool tryLockExclusive() override { return file_->tryLockExclusive(); }
  bool tryLockShared() override { return file_->tryLockShared(); }
  void unlock() override { file_->unlock(); }

 private:
  std::unique_ptr<DbfFile> file_;
  std::function<void()> append_;
};

TEST_F(DbfTest, ATableOpenedWhileAnotherProgramAppendsOpensWhole) {
  ASSERT_TRUE(driver_->createTable(alias(), "tab1", phonebook::contactTableDescription()));
  auto other = open();
  QBitArray assigned(int(other->fields().size()));
  assigned.setBit(0);
  const auto append = [&] { other->insert({QStringLiteral("Иванов"), QString()}, assigned); };
  append();
  auto file = std::make_unique<AppendAfterSize>(dbengine::xbase::DbfFile::open(path("tab1.dbf")), append);
  std::unique_ptr<dbengine::TableStore> table;
  ASSERT_NO_THROW(table = std::make_unique<dbengine::xbase::XbaseTable>(QStringLiteral("tab1"), std::move(file),
                                                                        *dbengine::xbase::CodePage::byName("cp1251")));
  EXPECT_GE(table->count({}), 1);
  EXPECT_EQ(table->count({}), 2);  // the row appended meanwhile, at the next read
}

// A whole-table read (a backup, an export) of a large file keeps no writer
// out for its length: a window's Add and edit, made while the read goes on,
// are stored at once, and the read gives the records counted as it began,
// each whole.
TEST_F(DbfTest, AWholeTableReadLetsWritersInAndGivesTheRowsItBeganWith) {
  ASSERT_TRUE(driver_->createTable(alias(), "tab1", phonebook::contactTableDescription()));
  auto table = open();
  constexpr int kRows = 30000;  // a few blocks of records
  {
    QBitArray all(2, true);
    const std::unique_ptr<dbengine::BulkInsert> load = table->beginBulkInsert(all, dbengine::LoadAccess::Exclusive);
    for (int i = 0; i < kRows; ++i) load->append({QStringLiteral("n%1").arg(i), QStringLiteral("tel%1").arg(i)});
    load->commit();
  }
  auto window = open();
  QBitArray both(2, true);
  const dbengine::Row last = window->fetch({}, dbengine::Seek{dbengine::Direction::Backward, std::nullopt, 0}, 1).at(0);
  int visited = 0;
  QElapsedTimer writes;
  qint64 slowest = 0;
  table->readAll([&](const QList<QVariant>& values) {
    if (visited == 1 || visited == kRows / 2) {
      writes.start();
      window->insert({QStringLiteral("added %1").arg(visited), QStringLiteral("1")}, both);
      if (visited == 1) window->update(last, {QStringLiteral("edited"), QStringLiteral("2")}, both);
      slowest = std::max(slowest, writes.elapsed());
    }
    EXPECT_EQ(values.value(0).toString(),
              visited == kRows - 1 ? QStringLiteral("edited") : QStringLiteral("n%1").arg(visited));
    ++visited;
    return true;
  });
  EXPECT_EQ(visited, kRows) << "the rows appended meanwhile are left out";
  EXPECT_LT(slowest, 2000) << "a write waited for the read";
  EXPECT_EQ(window->count({}), kRows + 2);
}

}  // namespace
