// Faults of the store's files while a client works on them: read-only files
// and folders, a full disk, the file removed or replaced. In each case every
// step either does its work, which is then in the store at its path, or
// fails with a clear engine message and leaves the pending row pending;
// nothing stored before is lost and the client goes on working.
#include "FaultTest.h"
#include "StoreChecks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace faults {

namespace {

const QList<QStringList> kBefore = {{"Иванов Иван", "111"}, {"Петров Пётр", "222"}};
const QString kAdd = QStringLiteral("add\tСидоров Сидор\t333");
const QStringList kAdded = {"Сидоров Сидор", "333"};

bool succeeded(const QStringList& answer) { return answer.value(0) == QLatin1String("ok"); }

class StoreFaultTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (storeFile(alias()).isEmpty()) GTEST_SKIP() << "the store's files belong to its server";
    addRows(kBefore);
  }

  QString file() { return storeFile(alias()); }
  QString folder() { return QFileInfo(file()).absolutePath(); }

  // A refusal users can act on: the engine's error with a message, never a
  // crash, a stray exception or an empty text.
  void expectClearRefusal(const QStringList& answer, const char* what) {
    EXPECT_EQ(answer.value(0), "error") << what;
    EXPECT_EQ(answer.value(1), "EngineError") << what << ": " << answer.join(' ').toStdString();
    EXPECT_FALSE(answer.value(2).trimmed().isEmpty()) << what;
    RecordProperty(what, answer.value(2).toStdString());
  }

  // After a refused add: the row stays pending with its values, and the
  // client drops it and goes on browsing what is stored.
  void expectPendingAndUsable(ChildProcess& client, qint64 storedRows) {
    EXPECT_EQ(step(client, "state"), (QStringList{"ok", "insert"}));
    EXPECT_EQ(step(client, "cancel"), QStringList{"ok"});
    EXPECT_EQ(step(client, "count"), (QStringList{"ok", QString::number(storedRows)}));
  }

  void expectStored(const QList<QStringList>& rows) {
    EXPECT_EQ(independentRows(alias()), rows);
    const QString problem = integrityProblem(alias());
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
  }
};

// --- read-only files and folders ----------------------------------------------

struct ReadOnlyCase {
  const char* name;
  QFile::Permissions folder;
  QFile::Permissions file;
  bool beforeOpen;  // made read-only before the client opens, else between open and Post
};

constexpr QFile::Permissions kReadable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
constexpr QFile::Permissions kWritable = kReadable | QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
constexpr QFile::Permissions kEnterable = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

TEST_P(StoreFaultTest, AReadOnlyFileOrFolderRefusesWritesAndLosesNothing) {
  allowUnprivileged();
  const QList<ReadOnlyCase> cases = {
      {"read-only file, before open", kWritable | kEnterable, kReadable, true},
      {"read-only folder, before open", kReadable | kEnterable, kWritable, true},
      {"read-only file and folder, before open", kReadable | kEnterable, kReadable, true},
      {"read-only file, after open", kWritable | kEnterable, kReadable, false},
      {"read-only file and folder, after open", kReadable | kEnterable, kReadable, false},
  };
  QList<QStringList> stored = kBefore;
  for (const ReadOnlyCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto makeReadOnly = [&] {
      QFile::setPermissions(folder(), c.folder);
      QFile::setPermissions(file(), c.file);
    };
    QFile::setPermissions(folder(), kWritable | kEnterable);
    QFile::setPermissions(file(), kWritable);
    auto client = startClient({"steps"}, true);
    if (c.beforeOpen) makeReadOnly();
    const QStringList opened = step(*client, "open");
    if (!succeeded(opened)) {
      expectClearRefusal(opened, c.name);
    } else {
      if (!c.beforeOpen) makeReadOnly();
      const QStringList added = step(*client, kAdd);
      if (succeeded(added)) {
        // A file already open for writing stays writable: the row is stored.
        stored << kAdded;
      } else {
        expectClearRefusal(added, c.name);
        expectPendingAndUsable(*client, stored.size());
      }
    }
    client.reset();
    QFile::setPermissions(folder(), kWritable | kEnterable);
    QFile::setPermissions(file(), kWritable);
    expectStored(stored);
  }
}

// --- a full disk ----------------------------------------------------------------

TEST_P(StoreFaultTest, AFullDiskRefusesThePostAndThePostWorksOnceThereIsRoom) {
  // The limit on the size of any file the client writes; 0 refuses every
  // write, the file's size refuses growing it.
  const QList<std::pair<const char*, qint64>> limits = {
      {"no room at all", 0},
      {"no room to grow", QFileInfo(file()).size()},
  };
  QList<QStringList> stored = kBefore;
  for (const auto& [name, bytes] : limits) {
    SCOPED_TRACE(name);
    auto client = startClient({"steps"});
    ASSERT_EQ(step(*client, "open"), QStringList{"ok"});
    ASSERT_EQ(step(*client, QStringLiteral("limit\t%1").arg(bytes)), QStringList{"ok"});
    const QStringList added = step(*client, kAdd);
    if (succeeded(added)) {
      EXPECT_NE(bytes, 0) << "a write past the limit cannot have succeeded";
      stored << kAdded;
    } else {
      expectClearRefusal(added, name);
      EXPECT_EQ(step(*client, "state"), (QStringList{"ok", "insert"}));
      expectStored(stored);
      // Room again: the very row the user typed goes in.
      ASSERT_EQ(step(*client, "unlimit"), QStringList{"ok"});
      EXPECT_EQ(step(*client, "post"), QStringList{"ok"});
      stored << kAdded;
    }
    client.reset();
    expectStored(stored);
  }
}

// --- the file removed or replaced ---------------------------------------------------

// A step that reports success must have written the file that now stands at
// the store's path, not the one the client opened before it was replaced.
// The replacement keeps the rows it came with; rows the client had written
// just before may join them from SQLite's write-ahead log, which stays
// behind under the file's name.
TEST_P(StoreFaultTest, AReplacedFileIsNeverWrittenBlindly) {
  const QString backup = file() + QStringLiteral(".backup");
  ASSERT_TRUE(QFile::copy(file(), backup));
  auto client = startClient({"steps"});
  ASSERT_EQ(step(*client, "open"), QStringList{"ok"});
  const QStringList before = {"Кузнецов", "444"};
  ASSERT_EQ(step(*client, "add\t" + before.join('\t')), QStringList{"ok"});
  // The user restores yesterday's backup while the program runs.
  ASSERT_EQ(std::rename(backup.toLocal8Bit().constData(), file().toLocal8Bit().constData()), 0);

  const QStringList added = step(*client, kAdd);
  if (!succeeded(added)) {
    expectClearRefusal(added, "replaced file");
    expectPendingAndUsable(*client, 3);
  }
  // Opened again, the table works on the new file.
  EXPECT_EQ(step(*client, "close"), QStringList{"ok"});
  EXPECT_EQ(step(*client, "open"), QStringList{"ok"});
  const QStringList after = {"Васильев", "555"};
  EXPECT_EQ(step(*client, "add\t" + after.join('\t')), QStringList{"ok"});

  expectStored(programRows());
  QList<QStringList> rows = programRows();
  EXPECT_EQ(rows.mid(0, kBefore.size()), kBefore) << "the replacement's own rows";
  rows = rows.mid(kBefore.size());
  rows.removeAll(before);
  const QList<QStringList> expected = succeeded(added) ? QList<QStringList>{kAdded, after} : QList<QStringList>{after};
  EXPECT_EQ(rows, expected) << "every row reported stored since the replacement, in the new file";
}

TEST_P(StoreFaultTest, ARemovedFileRefusesWritesAndTheTableWorksOnceItIsBack) {
  auto client = startClient({"steps"});
  ASSERT_EQ(step(*client, "open"), QStringList{"ok"});
  const QString saved = dir() + QStringLiteral("/saved");
  ASSERT_TRUE(QFile::copy(file(), saved));
  ASSERT_TRUE(QFile::remove(file()));

  const QStringList added = step(*client, kAdd);
  // Nothing stands at the path to hold the row, so it cannot be stored.
  expectClearRefusal(added, "removed file");
  expectPendingAndUsable(*client, kBefore.size());
  EXPECT_FALSE(QFile::exists(file())) << "a write made the file anew";

  ASSERT_TRUE(QFile::rename(saved, file()));
  EXPECT_EQ(step(*client, "close"), QStringList{"ok"});
  EXPECT_EQ(step(*client, "open"), QStringList{"ok"});
  EXPECT_EQ(step(*client, kAdd), QStringList{"ok"});
  expectStored(kBefore + QList<QStringList>{kAdded});
}

STORE_TEST_SUITE(StoreFaultTest);

}  // namespace

}  // namespace faults
