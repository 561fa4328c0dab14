// Databases off the common path: a WAL database in a folder the user cannot
// write, rows whose text is no UTF-8, another program's lock held past the
// wait, a table without rowids.
#include "SqliteFixture.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <functional>
#include <thread>

using namespace dbengine;

namespace {

// --- a WAL database in a read-only folder -----------------------------------

// Runs `work` in a child process as a user without the rights of the test's
// own (nobody, when the test runs as root) and returns the lines it wrote.
// `handOver` lets the child tell the parent it has come to a point
// ("ready") and wait until the parent's `between` has run.
class Unprivileged {
 public:
  using Work = std::function<QString(const std::function<void()>& handOver)>;

  // Nothing when the child could not drop its rights.
  static std::optional<QString> run(
      const Work& work, const std::function<void()>& between = [] {}) {
    int toParent[2], toChild[2];
    if (pipe(toParent) != 0 || pipe(toChild) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
      close(toParent[0]);
      close(toChild[1]);
      const auto say = [&](const QByteArray& text) { (void)!write(toParent[1], text.constData(), text.size()); };
      if (!dropRights()) {
        say("no rights to drop");
        _exit(2);
      }
      const auto handOver = [&] {
        say("ready\n");
        char c;
        (void)!read(toChild[0], &c, 1);
      };
      QString answer;
      try {
        answer = work(handOver);
      } catch (const EngineError& e) {
        answer = QStringLiteral("error: ") + e.message();
      }
      say(answer.toUtf8());
      _exit(0);
    }
    close(toParent[1]);
    close(toChild[0]);
    QByteArray out;
    char buffer[4096];
    bool handedOver = false;
    for (ssize_t n; (n = read(toParent[0], buffer, sizeof buffer)) > 0;) {
      out.append(buffer, n);
      if (!handedOver && out.startsWith("ready\n")) {
        handedOver = true;
        out.remove(0, 6);
        between();
        (void)!write(toChild[1], "g", 1);
      }
    }
    close(toParent[0]);
    close(toChild[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return QString::fromUtf8(out);
  }

 private:
  static bool dropRights() {
    if (geteuid() != 0) return true;
    const passwd* nobody = getpwnam("nobody");
    return nobody && setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0 &&
           geteuid() != 0;
  }
};

class ReadOnlyFolder : public SqliteFixture {
 protected:
  void SetUp() override {
    SqliteFixture::SetUp();
    // WAL mode, as dbadmin makes it; closing the last connection removes
    // the -wal and -shm files.
    execSql(dbPath,
            "PRAGMA journal_mode = WAL; CREATE TABLE tab1 (NAME VARCHAR(100), TEL VARCHAR(40)); "
            "INSERT INTO tab1 VALUES ('Иванов', '1'), ('Петров', '2')");
    ASSERT_FALSE(QFileInfo::exists(dbPath + "-wal"));
    ASSERT_FALSE(QFileInfo::exists(dbPath + "-shm"));
    QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::ExeOther);
  }
  void TearDown() override {
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  static QString names(TableStore& table) { return ::names(table.fetch({}, {}, 10)).join(','); }
};

TEST_F(ReadOnlyFolder, AWalDatabaseIsBrowsedAndSearchedAndEveryWriteIsRefusedClearly) {
  const std::optional<QString> answer = Unprivileged::run([&](const auto&) {
    sqlite::SqliteTable sqliteTable(dbPath, "tab1", "Alias 'dbf', table 'tab1'");
    TableStore& table = sqliteTable;
    QStringList lines{names(table), QString::number(table.count({0, "Петров", false})),
                      ::names(table.fetch({0, "Ив", true}, {}, 10)).join(',')};
    const Row row = table.fetch({}, {}, 1).value(0);
    for (const auto& write :
         std::initializer_list<std::function<void()>>{[&] {
                                                        table.insert({"Сидоров", "3"}, allFields(2));
                                                      },
                                                      [&] {
                                                        table.update(row, {"Иванов", "9"}, allFields(2));
                                                      },
                                                      [&] { table.remove(row); }})
      lines << engineError(write);
    return lines.join('\n');
  });
  if (!answer) GTEST_SKIP() << "cannot run as an unprivileged user";
  const QStringList lines = answer->split('\n');
  ASSERT_EQ(lines.size(), 6) << answer->toStdString();
  EXPECT_EQ(lines[0], "Иванов,Петров");
  EXPECT_EQ(lines[1], "1");
  EXPECT_EQ(lines[2], "Иванов");
  for (int i = 3; i < 6; ++i)
    EXPECT_EQ(lines[i], QString("Alias 'dbf', table 'tab1': cannot write: the database file %1 can only be read here, "
                                "since its folder is read-only and a database in WAL mode needs to make files beside "
                                "it to write; nothing was saved")
                            .arg(dbPath));
  EXPECT_FALSE(QFileInfo::exists(dbPath + "-wal"));
  EXPECT_FALSE(QFileInfo::exists(dbPath + "-shm"));
}

// A program that may write the folder opens the database meanwhile: rows
// read without locks could be torn, so the reader stops and says why.
TEST_F(ReadOnlyFolder, AWriterThatComesLaterStopsTheLocklessReader) {
  sqlite3* writer = nullptr;
  const std::optional<QString> answer = Unprivileged::run(
      [&](const std::function<void()>& handOver) {
        sqlite::SqliteTable table(dbPath, "tab1", "Alias 'dbf', table 'tab1'");
        const QString before = names(table);
        handOver();
        return before + '\n' + engineError([&] { table.fetch({}, {}, 10); });
      },
      [&] {
        ASSERT_EQ(sqlite3_open(QFile::encodeName(dbPath).constData(), &writer), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(writer, "INSERT INTO tab1 VALUES ('Сидоров', '3')", nullptr, nullptr, nullptr),
                  SQLITE_OK);
      });
  sqlite3_close(writer);
  if (!answer) GTEST_SKIP() << "cannot run as an unprivileged user";
  EXPECT_EQ(*answer, QString("Иванов,Петров\nAlias 'dbf', table 'tab1': another program has begun to write the "
                             "database file %1; open the table again")
                         .arg(dbPath));
}

// --- text that is no UTF-8 ----------------------------------------------------

// Names as another program may have stored them: cp1251 bytes cast to text,
// and the same bytes as a BLOB.
class StoredBytes : public SqliteFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    SqliteFixture::SetUp();
    execSql(dbPath, QString("CREATE TABLE tab1 (NAME VARCHAR(100), TEL VARCHAR(40)); "
                            "INSERT INTO tab1 VALUES (%1, '1'), ('Петров', '2')")
                        .arg(GetParam()));
  }
  // The first row's name as stored, in hex.
  QString storedName() {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(dbPath).constData(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT hex(NAME), typeof(NAME) FROM tab1 WHERE rowid = 1", -1, &stmt, nullptr);
    QString hex = "gone";
    if (sqlite3_step(stmt) == SQLITE_ROW)
      hex = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + ' ' +
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return hex;
  }
  QString storedType() const { return QString(GetParam()).startsWith("CAST") ? "text" : "blob"; }
};

TEST_P(StoredBytes, TheRowIsEditedAndDeletedAndItsBytesStayUnlessReplaced) {
  auto store = open();
  const Row row = store->fetch({}, {}, 1).value(0);
  EXPECT_TRUE(row.values[0].toString().contains(QChar::ReplacementCharacter));
  const QString stored = "C8E2E0EDEEE2 " + storedType();

  // An edit of the phone, with or without the name as it was read.
  QBitArray telOnly(2);
  telOnly.setBit(1);
  Row edited = store->update(row, {QVariant(), "5"}, telOnly);
  EXPECT_EQ(edited.values[1], QVariant(QString("5")));
  EXPECT_EQ(storedName(), stored);
  edited = store->update(edited, {edited.values[0], "6"}, allFields(2));
  EXPECT_EQ(storedName(), stored);

  // Still checked byte for byte: another program's change is a conflict.
  execSql(dbPath, "UPDATE tab1 SET NAME = CAST(X'C8E2E0EDEEE3' AS TEXT) WHERE rowid = 1");
  EXPECT_THROW(store->update(edited, {QVariant(), "7"}, telOnly), ConflictError);
  EXPECT_THROW(store->remove(edited), ConflictError);

  // A name typed anew replaces the bytes; the row can go.
  const Row current = *store->read(row.id);
  const Row renamed = store->update(current, {"Иванов", "7"}, allFields(2));
  EXPECT_EQ(renamed.values, QList<QVariant>({QString("Иванов"), QString("7")}));
  EXPECT_NO_THROW(store->remove(*store->read(row.id)));
  EXPECT_EQ(storedName(), "gone");
}

TEST_P(StoredBytes, TheRowIsDeletedAsRead) {
  auto store = open();
  store->remove(store->fetch({}, {}, 1).value(0));
  EXPECT_EQ(storedName(), "gone");
  EXPECT_EQ(store->count({}), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoredBytes, ::testing::Values("CAST(X'C8E2E0EDEEE2' AS TEXT)", "X'C8E2E0EDEEE2'"));

// --- another program's lock held past the wait -------------------------------

// Another connection holds `lock` on the file while `use` runs on a table
// that waits only briefly.
QString messageUnderLock(const QString& path, const char* journal, const char* lock,
                         const std::function<void(TableStore&)>& use) {
  execSql(path,
          QString("PRAGMA journal_mode = %1; CREATE TABLE IF NOT EXISTS tab1 (NAME TEXT, TEL TEXT)").arg(journal));
  sqlite::SqliteTable table(path, "tab1", "Alias 'dbf', table 'tab1'", 100);
  sqlite3* other = nullptr;
  sqlite3_open(QFile::encodeName(path).constData(), &other);
  EXPECT_EQ(sqlite3_exec(other, lock, nullptr, nullptr, nullptr), SQLITE_OK);
  QString message;
  try {
    use(table);
    ADD_FAILURE() << "no BusyError under " << lock;
  } catch (const BusyError& e) {
    message = e.message();
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  return message;
}

TEST_F(SqliteFixture, ALockHeldPastTheWaitTellsTheUserToTryAgain) {
  const QString expected =
      QString("Alias 'dbf', table 'tab1': the database file %1 stays locked by another program; try again later")
          .arg(dbPath);
  const auto add = [](TableStore& table) { table.insert({"a", "1"}, allFields(2)); };
  const auto search = [](TableStore& table) { table.fetch({0, "a", false}, {}, 10); };
  EXPECT_EQ(messageUnderLock(dbPath, "WAL", "BEGIN IMMEDIATE", add), expected);
  EXPECT_EQ(messageUnderLock(dbPath, "DELETE", "BEGIN EXCLUSIVE; INSERT INTO tab1 VALUES ('b', '2')", add), expected);
  EXPECT_EQ(messageUnderLock(dbPath, "DELETE", "BEGIN EXCLUSIVE; INSERT INTO tab1 VALUES ('b', '2')", search),
            expected);
  // A watcher's check gives up at once under a lock, and leaves the table
  // waiting as long as before, not as long as SQLite's default.
  const auto watchedAdd = [&](TableStore& table) {
    const std::unique_ptr<ChangeWatcher> watcher(table.watchChanges(nullptr));
    add(table);
  };
  QElapsedTimer waited;
  waited.start();
  EXPECT_EQ(messageUnderLock(dbPath, "DELETE", "BEGIN EXCLUSIVE; INSERT INTO tab1 VALUES ('b', '2')", watchedAdd),
            expected);
  EXPECT_LT(waited.elapsed(), 5000);
}

// --- a table without rowids -----------------------------------------------------

// Its primary key takes the rowid's place: rows come in key order and are
// found by their key, of one column or of several.
class WithoutRowid : public SqliteFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(WithoutRowid, RowsComeInKeyOrderAndAreFoundEditedAndDeletedByTheirKey) {
  execSql(dbPath, QString("CREATE TABLE tab1 (%1) WITHOUT ROWID; "
                          "INSERT INTO tab1 VALUES ('Петров', '2'), ('Иванов', '1'), ('Сидоров', '3')")
                      .arg(GetParam()));
  auto store = open();
  ASSERT_EQ(store->fields().size(), 2);
  const Seek fromTheLast{Direction::Backward, std::nullopt};
  const QList<Row> forward = store->fetch({}, {}, 10);
  EXPECT_EQ(names(forward), QStringList({"Иванов", "Петров", "Сидоров"}));
  EXPECT_EQ(names(store->fetch({}, fromTheLast, 10)), QStringList({"Сидоров", "Петров", "Иванов"}));
  EXPECT_EQ(names(store->fetch({}, {Direction::Forward, forward[0].id}, 10)), QStringList({"Петров", "Сидоров"}));
  EXPECT_EQ(names(store->fetch({}, {Direction::Backward, forward[2].id}, 1)), QStringList({"Петров"}));
  EXPECT_EQ(store->count({}, {Direction::Forward, forward[0].id}), 2);
  EXPECT_EQ(store->read(forward[1].id)->values, forward[1].values);
  EXPECT_EQ(names(store->fetch({0, "Пет", true}, {}, 10)), QStringList({"Петров"}));

  const Row added = insertRow(*store, {"Алексеев", "0"});
  EXPECT_EQ(names(store->fetch({}, {}, 1)), QStringList({"Алексеев"}));
  EXPECT_EQ(store->read(added.id)->values, added.values);
  // An edit of the key moves the row to its new key.
  const Row renamed = store->update(added, {"Яковлев", "0"}, allFields(2));
  EXPECT_EQ(names(store->fetch({}, fromTheLast, 1)), QStringList({"Яковлев"}));
  EXPECT_FALSE(store->read(added.id).has_value());
  EXPECT_THROW(store->update(added, {"x", "0"}, allFields(2)), ConflictError);
  store->remove(renamed);
  store->remove(forward[1]);
  EXPECT_THROW(store->remove(forward[1]), ConflictError);
  EXPECT_EQ(names(store->fetch({}, {}, 10)), QStringList({"Иванов", "Сидоров"}));
}

INSTANTIATE_TEST_SUITE_P(Keys, WithoutRowid,
                         ::testing::Values("NAME TEXT PRIMARY KEY, TEL TEXT",
                                           "NAME TEXT NOT NULL, TEL TEXT NOT NULL, PRIMARY KEY (NAME, TEL)"));

}  // namespace
