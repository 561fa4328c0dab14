// The window's thread while its store keeps it waiting: a write that waits
// for another program's lock, and a change check on a folder that hangs,
// leave the thread answering (its timers run, what other threads post
// arrives) and the table as the operation leaves it.
#include "OtherProgramsLock.h"
#include "StoreTest.h"
#include "dataset/Table.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using testsupport::OtherProgramsLock;

// Ticks on the thread under test, each one's time kept.
class Ticks {
 public:
  explicit Ticks(std::function<void(int)> onTick = {}) : onTick_(std::move(onTick)) {
    clock_.start();
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      times_.push_back(clock_.elapsed());
      if (onTick_) onTick_(int(times_.size()));
    });
    timer_.start();
  }
  int count() const { return int(times_.size()); }
  // Whether a tick came in the second before `ms` (on this clock).
  bool tickedWithinSecondBefore(qint64 ms) const {
    for (const qint64 at : times_)
      if (at >= ms - 1000 && at < ms) return true;
    return false;
  }
  qint64 now() const { return clock_.elapsed(); }

 private:
  std::function<void(int)> onTick_;
  QElapsedTimer clock_;
  QTimer timer_;
  std::vector<qint64> times_;
};

class AnsweringTest : public testsupport::StoreTest {
 protected:
  QString dbfFile() const { return QDir(alias().path(QStringLiteral("path"))).filePath(QStringLiteral("tab1.dbf")); }
};

void insertContact(dataset::Table& table, const QString& name, const QString& phone) {
  table.Insert();
  table.FieldByName(QStringLiteral("NAME")).setAsString(name);
  table.FieldByName(QStringLiteral("TEL")).setAsString(phone);
}

// The Post waits until the other program lets its lock go, which it does
// only when the thread's timer has ticked for a while meanwhile: a thread
// stuck in the store's wait would never get there, and the Post would give
// up or outwait the other program's hold.
TEST_P(AnsweringTest, AWriteWaitingForAnotherProgramsLockLeavesTheThreadAnswering) {
  addRows({{QStringLiteral("Иванов Иван"), QStringLiteral("111")}});
  const auto table = openTable();
  ASSERT_EQ(table->recordCount(), 1);
  OtherProgramsLock other(kind(), alias());
  ASSERT_TRUE(other.held()) << other.failure().toStdString();

  constexpr int kTicksHeld = 30;
  bool posted = false;
  bool letGoBeforePosted = false;
  const Ticks ticks([&](int tick) {
    if (tick != kTicksHeld) return;
    letGoBeforePosted = !posted;
    other.letGo();
  });
  insertContact(*table, QStringLiteral("Петров Пётр"), QStringLiteral("222"));
  table->Post();
  posted = true;
  EXPECT_TRUE(letGoBeforePosted) << "the thread answered nothing while the Post waited (" << ticks.count() << " ticks)";
  EXPECT_EQ(table->state(), dataset::Table::State::Browsing);
  EXPECT_EQ(table->FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Петров Пётр"));
  EXPECT_EQ(storedRows(), (QList<QStringList>{{"Иванов Иван", "111"}, {"Петров Пётр", "222"}}));
}

// An export of a large .dbf file into a pipe nobody reads stops in the
// middle of the file, as it would into a slow disk or a slow peer; the
// window's Add goes through meanwhile, and the export gives the records the
// file held as it began.
TEST_P(AnsweringTest, AnExportStalledInTheMiddleOfALargeDbfFileLetsTheAddThrough) {
  if (kind().driver != QLatin1String("xbase")) GTEST_SKIP() << "about .dbf files";
  constexpr int kRows = 30000;  // a few blocks of records, far more than a pipe holds
  addNumberedRows(kRows);
  const auto table = openTable();

  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  const QByteArray program = DBADMIN_PATH;
  const QByteArray config = "DBENGINE_CONFIG=" + QFile::encodeName(configPath());
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DBENGINE_CONFIG=", 16) != 0) env.push_back(*e);
  env.push_back(const_cast<char*>(config.constData()));
  env.push_back(nullptr);
  const char* argv[] = {program.constData(), "export", "dbf", "-", "--format", "csv", nullptr};
  pid_t exporter = -1;
  ASSERT_EQ(posix_spawn(&exporter, program.constData(), &actions, nullptr, const_cast<char**>(argv), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);

  // The export has begun and the pipe is full: it waits in the middle.
  int queued = 0;
  for (int tries = 0; tries < 1000 && queued < 60000; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(::ioctl(pipe[0], FIONREAD, &queued), 0);
  }
  ASSERT_GE(queued, 60000) << "the export never filled the pipe";

  insertContact(*table, QStringLiteral("Петров Пётр"), QStringLiteral("222"));
  EXPECT_NO_THROW(table->Post()) << "the Add waited for the export";
  EXPECT_EQ(table->state(), dataset::Table::State::Browsing);

  QByteArray exported;
  char buffer[65536];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) exported.append(buffer, n);
  ::close(pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(exporter, &status, 0), exporter);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const QList<QByteArray> lines = exported.trimmed().split('\n');
  EXPECT_EQ(lines.size(), kRows + 1) << "a header and the rows the file held as the export began";
  EXPECT_FALSE(exported.contains(QStringLiteral("Петров").toUtf8()));
  EXPECT_TRUE(lines.last().startsWith(QStringLiteral("n%1").arg(kRows - 1, 5, 10, QLatin1Char('0')).toUtf8()))
      << lines.last().toStdString();
  EXPECT_EQ(engine().openTable(QStringLiteral("dbf"), QStringLiteral("tab1"))->count({}), kRows + 1);
}

// The table file's place holds a FIFO nobody writes, where a network share
// that went away would leave a path whose open never returns: the watcher's
// next check hangs in it. The thread goes on ticking meanwhile, and the
// table closes, until a writer opens the FIFO (which proves a check was
// waiting there) and the file is put back.
TEST_P(AnsweringTest, AChangeCheckHangingOnTheFolderLeavesTheThreadAnsweringAndTheTableClosing) {
  if (kind().driver != QLatin1String("xbase")) GTEST_SKIP() << "about a table in a file of its own";
  addRows({{QStringLiteral("Иванов Иван"), QStringLiteral("111")}});
  auto table = openTable();
  ASSERT_EQ(table->recordCount(), 1);
  const QString file = dbfFile();
  const QString aside = file + QStringLiteral(".aside");
  ASSERT_EQ(::rename(QFile::encodeName(file).constData(), QFile::encodeName(aside).constData()), 0);
  ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);

  const Ticks ticks;
  constexpr qint64 kHangMs = 4000;
  std::atomic<bool> rescued = false;
  std::atomic<qint64> rescuedAt = -1;
  std::atomic<bool> checkWasWaiting = false;
  // Off this thread, which may be the one stuck.
  std::thread rescuer([&, started = ticks.now()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kHangMs));
    rescuedAt = started + kHangMs;
    // Opening for writing without waiting succeeds only while a reader has
    // the FIFO open: the check stuck in it, which it lets go.
    const int writer = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    checkWasWaiting = writer >= 0;
    ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(file).constData());
    if (writer >= 0) ::close(writer);
    rescued = true;
  });
  QTest::qWait(1500);  // the checks come every 300 ms: one waits by now
  table.reset();
  const bool closedWhileWaiting = !rescued;
  const bool rescuedInTime = QTest::qWaitFor([&] { return rescued.load(); }, int(kHangMs) * 2);
  rescuer.join();
  EXPECT_TRUE(rescuedInTime);
  EXPECT_TRUE(checkWasWaiting) << "no change check waited on the FIFO";
  EXPECT_TRUE(closedWhileWaiting) << "closing the table waited for the check";
  EXPECT_TRUE(ticks.tickedWithinSecondBefore(rescuedAt))
      << "the thread was stuck while the check waited (" << ticks.count() << " ticks)";
  // A table works as before once the file is back.
  table = openTable();
  insertContact(*table, QStringLiteral("Петров Пётр"), QStringLiteral("222"));
  table->Post();
  EXPECT_EQ(storedRows(), (QList<QStringList>{{"Иванов Иван", "111"}, {"Петров Пётр", "222"}}));
}

STORE_TEST_SUITE(AnsweringTest);

}  // namespace
