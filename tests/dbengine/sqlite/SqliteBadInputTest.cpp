// Texts that break careless code: stored exactly and found exactly, or
// refused with a clear message that leaves the table as it was.
#include "SqliteFixture.h"

#include <QThread>
#include <atomic>
#include <thread>

using namespace dbengine;

namespace {

// Puts hard strings through a contact table and checks both what is stored and what the filters
// find. The round-trip test takes its texts from a shared list and pushes each through insert,
// read, search, update and remove. The refusal test shows that a rejected insert or update changes
// nothing, and the last test makes a write compete with a second SQLite connection on another
// thread.
QList<QString> awkwardTexts() {
  QString longText;
  while (longText.size() < 100000) longText += QString::fromUtf8("Щука😀 %_*[]'\"\\");
  // One repeat is 15 UTF-16 units and 100000 = 6666 * 15 + 10, so the cut falls after the `*` and
  // not inside the emoji's surrogate pair, which would leave invalid Unicode.
  longText.truncate(100000);
  return {
      "O'Brien \"Jr\"",
      "''; DROP TABLE tab1; --",
      "C:\\path\\ \\' \\\\",
      "100%_*[x] [^a-z]",
      "Ив*",
      "a\x01"  // NOLINT(bugprone-suspicious-missing-comma): one text, cut where each \x escape ends
      "b\x1f"
      "c\x7f",
      "line1\nline2\r\ttab",
      QString::fromUcs4(U"😀𝄞\U0010FFFF"),
      QString("a") + QChar(0) + QString("b"),
      QString(QChar(0)),
      "  padded  ",
      longText,
  };
}

TEST_F(SqliteFixture, AwkwardTextsRoundTripAndAreFoundExactly) {
  auto writer = contactTable();
  QList<Row> stored;
  // Both fields get the same text, so the filters below can look for it in either column.
  for (const QString& text : awkwardTexts()) stored << insertRow(*writer, {text, text});
  auto reader = open();
  ASSERT_EQ(reader->count({}), awkwardTexts().size());
  for (const Row& row : stored) {
    const QString text = row.values[0].toString();
    const std::string label = text.left(30).toStdString();
    ASSERT_EQ(reader->read(row.id)->values, QList<QVariant>({text, text})) << label;
    EXPECT_EQ(reader->count({0, text, false}), 1) << label;
    EXPECT_EQ(reader->count({1, text, false}), 1) << label;
    const QList<Row> found = reader->fetch({0, text, true}, {}, 10);
    ASSERT_FALSE(found.isEmpty()) << label;
    EXPECT_EQ(found[0].id, row.id) << label;
  }
  // Updates and deletes compare the awkward originals exactly too.
  for (const Row& row : stored) writer->update(row, {row.values[0], "changed"}, allFields(2));
  EXPECT_EQ(reader->count({1, "changed", false}), stored.size());
  // The update changed the second field, so `stored` is out of date; the current row is read back
  // to give remove matching values.
  for (const Row& row : stored) writer->remove(*writer->read(row.id));
  EXPECT_EQ(reader->count({}), 0);
}

TEST_F(SqliteFixture, TextThatIsNotUnicodeIsRefusedAndNothingIsWritten) {
  auto store = contactTable();
  const Row row = insertRow(*store, {"Иванов", "1"});
  // U+D800 is the first half of a surrogate pair; without its second half the string has no valid
  // UTF-8 form.
  const QString loneSurrogate = QString("ab") + QChar(0xD800);
  QString message = engineError([&] { insertRow(*store, {loneSurrogate, "2"}); });
  EXPECT_TRUE(message.contains("not valid Unicode")) << message.toStdString();
  // The first field is valid here, so a partial update would show up as "Петров" in the final
  // read.
  message = engineError([&] { store->update(row, {"Петров", loneSurrogate}, allFields(2)); });
  EXPECT_TRUE(message.contains("not valid Unicode")) << message.toStdString();
  EXPECT_EQ(store->count({}), 1);
  EXPECT_EQ(store->read(row.id)->values, row.values);
}

// Another connection holds the write lock for a moment; the store's write
// waits its turn and then succeeds, in either journal mode.
TEST_F(SqliteFixture, WriteWaitsForAnotherConnectionsLock) {
  for (const char* mode : {"WAL", "DELETE"}) {
    const QString table = QString("t_%1").arg(mode);
    execSql(dbPath, QString("PRAGMA journal_mode = %1; CREATE TABLE %2 (NAME TEXT, TEL TEXT)").arg(mode, table));
    auto store = open(table);
    std::atomic<bool> locked = false;
    std::thread other([&] {
      sqlite3* db = nullptr;
      sqlite3_open(QFile::encodeName(dbPath).constData(), &db);
      sqlite3_exec(db, QString("BEGIN EXCLUSIVE; INSERT INTO %1 VALUES ('other', '1')").arg(table).toUtf8(), nullptr,
                   nullptr, nullptr);
      // Set only after BEGIN EXCLUSIVE has run, so the insert below starts while the other
      // connection is in its transaction.
      locked = true;
      QThread::msleep(300);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    });
    while (!locked) QThread::msleep(1);
    EXPECT_NO_THROW(insertRow(*store, {"mine", "2"})) << mode;
    // Two rows: "other" from the thread's transaction and "mine" from the write that waited.
    EXPECT_EQ(store->count({}), 2) << mode;
    other.join();
  }
}

}  // namespace
