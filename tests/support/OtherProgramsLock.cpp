/*
 * Runs a child process that takes the write lock of a test store, and waits for its word that it
 * has it. The constructor picks a Python script or a psql session by the store's driver; each
 * prints the line "locked" only after its lock is taken, and reading that line is what sets held_.
 * Otherwise failure_ gets a reason. The lock lasts as long as the child holds it, so letGo(),
 * which the destructor also calls, frees it by killing the process.
 */
#include "OtherProgramsLock.h"

#include <QDir>

namespace testsupport {

namespace {

const QString kLocked = QStringLiteral("locked");

// An SQLite writer's lock: a write transaction begun and left open.
const char* const kSqliteLock = R"(
import sqlite3, sys, time
connection = sqlite3.connect(sys.argv[1], isolation_level=None)
connection.execute('BEGIN IMMEDIATE')
print('locked', flush=True)
time.sleep(int(sys.argv[2]) / 1000)
)";

// A .dbf writer's lock: the whole file's POSIX write lock, as the engine
// and other xBase programs on this system take it.
const char* const kDbfLock = R"(
import fcntl, sys, time
table = open(sys.argv[1], 'r+b')
fcntl.lockf(table, fcntl.LOCK_EX)
print('locked', flush=True)
time.sleep(int(sys.argv[2]) / 1000)
)";

QString dbfFile(const dbengine::Alias& alias) {
  const QDir folder(alias.path(QStringLiteral("path")));
  // The name is matched without regard to case, so TAB1.DBF is found too. With no match the
  // lowercase path is returned, and the script then fails to open it, as 'r+b' creates nothing.
  for (const QString& name : folder.entryList(QDir::Files))
    if (name.compare(QLatin1String("tab1.dbf"), Qt::CaseInsensitive) == 0) return folder.filePath(name);
  return folder.filePath(QStringLiteral("tab1.dbf"));
}

}  // namespace

OtherProgramsLock::OtherProgramsLock(const StoreKind& kind, const dbengine::Alias& alias) {
  // Only standard output is read for the marker; the child's error text goes straight to the
  // test's own error output.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const QString hold = QString::number(kHoldMs);
  if (kind.driver == QLatin1String("sqlite")) {
    process_.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"), QString::fromLatin1(kSqliteLock), alias.path(QStringLiteral("path")), hold});
  } else if (kind.driver == QLatin1String("xbase")) {
    process_.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"), QString::fromLatin1(kDbfLock), dbfFile(alias), hold});
  } else if (kind.driver == QLatin1String("postgres")) {
    const QString schema = alias.value(QStringLiteral("schema"));
    const QString table = schema.isEmpty() ? QStringLiteral("tab1") : schema + QStringLiteral(".tab1");
    // ON_ERROR_STOP makes psql quit when the LOCK fails instead of going on to echo the marker,
    // and -X keeps a user's psqlrc out of the session.
    process_.start(QStringLiteral("psql"),
                   {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-At"), QStringLiteral("-v"),
                    QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), alias.value(QStringLiteral("host")),
                    QStringLiteral("-p"), alias.value(QStringLiteral("port")), QStringLiteral("-U"),
                    alias.value(QStringLiteral("user")), QStringLiteral("-d"), alias.value(QStringLiteral("dbname"))});
    // The session idles in its transaction, waiting for more input, until
    // it is killed (the server ends it at once) or the server's timeout.
    process_.write(QStringLiteral("SET idle_in_transaction_session_timeout = %1;\nBEGIN;\n"
                                  "LOCK TABLE %2 IN EXCLUSIVE MODE;\n\\echo locked\n")
                       .arg(QString::number(kHoldMs), table)
                       .toUtf8());
  } else {
    failure_ = QStringLiteral("no way to lock a store of driver ") + kind.driver;
    return;
  }
  // The 10 seconds are for each wait, not for the whole loop. canReadLine() is asked as well
  // because a line may already be buffered when no new output comes.
  while (process_.waitForReadyRead(10000) || process_.canReadLine()) {
    if (!process_.canReadLine()) continue;
    if (QString::fromUtf8(process_.readLine()).trimmed() == kLocked) {
      held_ = true;
      return;
    }
  }
  failure_ = QStringLiteral("the lock holder ended: ") + process_.errorString();
}

OtherProgramsLock::~OtherProgramsLock() { letGo(); }

void OtherProgramsLock::letGo() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  // Waits for the child's end, so that its file locks are gone on return unless the 5 seconds run
  // out.
  process_.waitForFinished(5000);
}

}  // namespace testsupport
