// The table component's states and operations on a real store: order of
// effects, the pending row, and the messages users read.
#include "StoreTest.h"
#include "dataset/Table.h"
#include "dbengine/Error.h"
#include "dbengine/TableStore.h"

#include <QFile>

using testsupport::column;

namespace {

class TableTest : public testsupport::StoreTest {};

// The message of the database error `action` throws; fails when none.
template <typename Action>
QString errorOf(Action action) {
  // Only database errors are caught. An exception of another type leaves this function and fails
  // the test by itself.
  try {
    action();
  } catch (const dbengine::DatabaseError& error) {
    return error.message();
  }
  // ADD_FAILURE records the failure and lets the function go on to return a value; a fatal
  // assertion could not be used here, as it needs a function returning void.
  ADD_FAILURE() << "no error thrown";
  return {};
}

TEST_P(TableTest, OpensOnTheFirstRowInNaturalOrder) {
  // The names are deliberately not in alphabetical order, so a sorted view would not pass for the
  // natural one.
  addRows({{"Петров", "1"}, {"Иванов", "2"}, {"Сидоров", "3"}});
  const auto table = openTable();
  EXPECT_EQ(table->state(), dataset::Table::State::Browsing);
  EXPECT_EQ(table->currentRow(), 0);
  EXPECT_EQ(table->FieldByName("NAME").AsString(), "Петров");
  EXPECT_EQ(column(*table), (QStringList{"Петров", "Иванов", "Сидоров"}));
  EXPECT_EQ(column(*table, "tel"), (QStringList{"1", "2", "3"}));
}

TEST_P(TableTest, OpenFailureIsTheEnginesAndLeavesTheTableClosed) {
  const auto table = boundTable("nosuch");
  EXPECT_THROW(table->open(), dbengine::EngineError);
  EXPECT_FALSE(table->Active());
  // A failed open must not leave fields behind from a half-finished attempt.
  EXPECT_EQ(table->fieldCount(), 0);

  // The names can be set again without a close() because the failed open left the table closed; on
  // an open table setTableName throws. The table name is now a good one, so only the alias can
  // make this open fail.
  table->setDatabaseName("unknown_alias");
  table->setTableName("tab1");
  EXPECT_THROW(table->open(), dbengine::EngineError);
  EXPECT_FALSE(table->Active());
}

TEST_P(TableTest, TheEngineConfigurationIsReadAtOpen) {
  const auto table = boundTable();
  const QByteArray config = qgetenv("DBENGINE_CONFIG");
  // The path is changed after the table was bound, so the failure below shows that open() itself
  // reads the variable. Restoring it lets the same table open, with nothing kept from the failed
  // attempt.
  qputenv("DBENGINE_CONFIG", QFile::encodeName(dir() + "/elsewhere.ini"));
  EXPECT_THROW(table->open(), dbengine::EngineError);
  qputenv("DBENGINE_CONFIG", config);
  table->open();
  EXPECT_TRUE(table->Active());
}

TEST_P(TableTest, FieldLookupIgnoresCaseAndNamesAMissingField) {
  const auto table = openTable();
  // The addresses are compared: both spellings must give the same field object, not two that look
  // alike.
  EXPECT_EQ(&table->FieldByName("name"), &table->FieldByName("NAME"));
  EXPECT_EQ(&table->FieldByName("Tel"), &table->FieldByName("TEL"));
  // findField answers a missing name with null, whereas FieldByName throws.
  EXPECT_EQ(table->findField("phone"), nullptr);
  EXPECT_EQ(errorOf([&] { table->FieldByName("phone"); }), "Table1: Field 'phone' not found");
  // The message keeps the name whole, even a NUL or a lone surrogate in it.
  const QString odd = QString("a") + QChar(0) + QChar(0xD800) + "b";
  EXPECT_EQ(errorOf([&] { table->FieldByName(odd); }), "Table1: Field '" + odd + "' not found");
}

TEST_P(TableTest, WritingAFieldWhileBrowsingFails) {
  addRows({{"a", "1"}});
  const auto table = openTable();
  EXPECT_EQ(errorOf([&] { table->FieldByName("name").setAsString("b"); }),
            "Table1: Dataset not in edit or insert mode");
  EXPECT_EQ(errorOf([&] { table->Post(); }), "Table1: Dataset not in edit or insert mode");
  // Neither refused call may have reached the store.
  EXPECT_EQ(storedRows(), (QList<QStringList>{{"a", "1"}}));
}

TEST_P(TableTest, OperationsOnAClosedTableFail) {
  // This table is never bound to a store. The object name is set because the messages begin with
  // it.
  dataset::Table table;
  table.setObjectName("Table1");
  EXPECT_EQ(errorOf([&] { table.Insert(); }), "Table1: Cannot perform this operation on a closed dataset");
  EXPECT_EQ(errorOf([&] { table.Delete(); }), "Table1: Cannot perform this operation on a closed dataset");
  const auto open = openTable();
  EXPECT_EQ(errorOf([&] { open->setTableName("other"); }), "Table1: Cannot perform this operation on an open dataset");
}

TEST_P(TableTest, InsertBeginsAnEmptyRowAtTheCurrentPositionAndPostPutsItInItsPlace) {
  addRows({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  const auto table = openTable();
  table->setCurrentRow(1);
  table->Insert();
  EXPECT_EQ(table->state(), dataset::Table::State::Inserting);
  EXPECT_EQ(table->currentRow(), 1);
  EXPECT_EQ(table->recordCount(), 4);
  // The pending row is part of the view before it is stored: it takes position 1, pushes b and c
  // down by one and is counted, so three stored rows give a count of 4.
  EXPECT_EQ(column(*table), (QStringList{"a", "", "b", "c"}));
  EXPECT_TRUE(table->FieldByName("name").isNull());
  // Beginning a row does not modify it; only writing a field does. Whether leaving the row posts
  // it or drops it depends on this.
  EXPECT_FALSE(table->isModified());

  table->FieldByName("name").setAsString("x");
  EXPECT_TRUE(table->isModified());
  EXPECT_EQ(table->FieldByName("name").AsString(), "x");
  table->Post();
  EXPECT_EQ(table->state(), dataset::Table::State::Browsing);
  // Natural order puts a newly stored row last, so posting moves it from position 1 to 3, and the
  // current row goes with it.
  EXPECT_EQ(column(*table), (QStringList{"a", "b", "c", "x"}));
  EXPECT_EQ(table->currentRow(), 3);
  EXPECT_EQ(table->FieldByName("name").AsString(), "x");
  EXPECT_EQ(table->FieldByName("tel").AsString(), "");
}

TEST_P(TableTest, CompletePendingPostsAModifiedRowAndDropsAnUntouchedOne) {
  struct Case {
    const char* what;
    bool insert;
    const char* name;  // set into the pending row; null: left untouched
    QList<QStringList> stored;
  };
  const QList<Case> cases = {
      {"a new row with a name", true, "x", {{"a", "1"}, {"x", ""}}},
      {"a new row left untouched", true, nullptr, {{"a", "1"}}},
      {"an edit with a name", false, "y", {{"y", "1"}}},
      {"an edit left untouched", false, nullptr, {{"a", "1"}}},
  };
  for (const Case& c : cases) {
    {
      // The store is shared by the cases, so each one first deletes what the last one left. The
      // inner block destroys this table before the new row is added and the table under test
      // opens.
      const auto clear = openTable();
      while (!clear->isEmpty()) clear->Delete();
    }
    addRows({{"a", "1"}});
    const auto table = openTable();
    EXPECT_FALSE(table->isPending()) << c.what;
    // In the edit cases the pending row is the only stored one, so posting replaces it and the
    // count stays 1.
    c.insert ? table->Insert() : table->edit();
    EXPECT_TRUE(table->isPending()) << c.what;
    if (c.name) table->FieldByName("name").setAsString(c.name);
    table->completePending();
    EXPECT_FALSE(table->isPending()) << c.what;
    EXPECT_EQ(table->state(), dataset::Table::State::Browsing) << c.what;
    EXPECT_EQ(storedRows(), c.stored) << c.what;
    // The view must agree with the store: an untouched new row is no longer counted, a posted one
    // is counted once.
    EXPECT_EQ(table->recordCount(), c.stored.size()) << c.what;
    table->completePending();  // nothing pending: nothing happens
    EXPECT_EQ(storedRows(), c.stored) << c.what;
  }
}

TEST_P(TableTest, OpensTheStoreItsOpenerGives) {
  addRows({{"a", "1"}});
  const auto table = boundTable();
  QStringList asked;
  // The opener notes what it was asked for and then opens the real store through the fixture's
  // engine.
  table->setStoreOpener([&](const QString& alias, const QString& name) {
    asked << alias << name;
    return engine().openTable(alias, name);
  });
  // Without the variable the rows have to come through the opener and not from the configuration
  // it named.
  qunsetenv("DBENGINE_CONFIG");
  table->open();
  // Exactly two entries mean that the opener was called once, with the alias first and the table
  // name second.
  EXPECT_EQ(asked, (QStringList{"dbf", "tab1"}));
  EXPECT_EQ(column(*table), QStringList{"a"});
  EXPECT_EQ(errorOf([&] { table->setStoreOpener({}); }), "Table1: Cannot perform this operation on an open dataset");
}

TEST_P(TableTest, AppendPutsTheNewRowLast) {
  addRows({{"a", "1"}, {"b", "2"}});
  const auto table = openTable();
  table->append();
  // Unlike Insert, append begins the row after the last one, which is where natural order puts it,
  // so posting does not move it.
  EXPECT_EQ(table->currentRow(), 2);
  table->FieldByName("name").setAsString("z");
  table->Post();
  EXPECT_EQ(column(*table), (QStringList{"a", "b", "z"}));
  EXPECT_EQ(table->currentRow(), 2);
}

TEST_P(TableTest, RefusedPostKeepsTheRowPendingWithItsValues) {
  // Two constraints for two refusals: the check on NAME refuses the new row, and the unique TEL
  // refuses the edit further down.
  if (!createTable("strict", {{"NAME", 0, "NOT NULL CHECK (NAME <> 'bad')"}, {"TEL", 0, "UNIQUE"}})) return;
  addRows({{"a", "1"}}, "strict");
  const auto table = openTable("strict");
  table->Insert();
  table->FieldByName("name").setAsString("bad");
  table->FieldByName("tel").setAsString("2");
  EXPECT_THROW(table->Post(), dbengine::EngineError);
  EXPECT_EQ(table->state(), dataset::Table::State::Inserting);
  EXPECT_EQ(table->FieldByName("name").AsString(), "bad");
  EXPECT_EQ(table->FieldByName("tel").AsString(), "2");
  // One stored row and the pending one: the refused row is still shown and counted.
  EXPECT_EQ(table->recordCount(), 2);
  EXPECT_EQ(storedRows("strict"), (QList<QStringList>{{"a", "1"}}));

  // Only the name is corrected. The "2" in tel has to survive from the refused attempt for the
  // stored row below to come out right.
  table->FieldByName("name").setAsString("good");
  table->Post();
  EXPECT_EQ(storedRows("strict"), (QList<QStringList>{{"a", "1"}, {"good", "2"}}));

  // A refused edit stays an edit with the user's values.
  table->first();
  table->edit();
  // The row stored just before already has tel "2", so the unique constraint refuses this edit.
  table->FieldByName("tel").setAsString("2");
  EXPECT_THROW(table->Post(), dbengine::EngineError);
  EXPECT_EQ(table->state(), dataset::Table::State::Editing);
  EXPECT_EQ(table->FieldByName("tel").AsString(), "2");
  // Cancelling after a refusal goes back to the stored value, not to the refused one.
  table->cancel();
  EXPECT_EQ(table->FieldByName("tel").AsString(), "1");
}

// The store behind `store`, failing every call from the moment a row is
// inserted while `failing` holds: a server that goes away right after a
// commit.
class FailingAfterInsert : public dbengine::TableStore {
 public:
  // Takes ownership of the wrapped store but only refers to the flag, so the flag must outlive
  // this object. The test reads and resets it from outside.
  FailingAfterInsert(std::unique_ptr<dbengine::TableStore> store, bool& failing)
      : store_(std::move(store)), failing_(failing) {}

  // The name, the fields and the change watcher are passed on without check(), so they answer even
  // while the store is failing.
  QString name() const override { return store_->name(); }
  const QList<dbengine::FieldDesc>& fields() const override { return store_->fields(); }
  dbengine::ChangeWatcher* watchChanges(QObject* parent) override { return store_->watchChanges(parent); }
  qint64 count(const dbengine::FieldFilter& filter, const dbengine::Seek& seek) override {
    check();
    return store_->count(filter, seek);
  }
  QList<dbengine::Row> fetch(const dbengine::FieldFilter& filter, const dbengine::Seek& seek, int limit) override {
    check();
    return store_->fetch(filter, seek, limit);
  }
  std::optional<dbengine::Row> read(const dbengine::RowId& id) override {
    check();
    return store_->read(id);
  }
  dbengine::Row insert(const QList<QVariant>& values, const QBitArray& assigned) override {
    check();
    dbengine::Row row = store_->insert(values, assigned);
    // Set only after the wrapped insert has returned: the row is stored and its caller still
    // receives it, and the failures begin with the next checked call. If the insert itself throws,
    // the flag stays as it was.
    failing_ = true;
    return row;
  }
  dbengine::Row update(const dbengine::Row& original, const QList<QVariant>& values,
                       const QBitArray& assigned) override {
    check();
    return store_->update(original, values, assigned);
  }
  void remove(const dbengine::Row& original) override {
    check();
    store_->remove(original);
  }

 private:
  void check() const {
    // The same error type that tests here expect from a real store, so the table meets the failure
    // as an engine error.
    if (failing_) throw dbengine::EngineError(QStringLiteral("the server is gone"));
  }

  std::unique_ptr<dbengine::TableStore> store_;
  bool& failing_;
};

// The row is stored when the insert returns: a failure after it must not
// leave the row pending, where a second Post would store it twice.
TEST_P(TableTest, APostOfAStoredRowSucceedsWhenTheStoreFailsRightAfter) {
  addRows({{"a", "1"}});
  // Declared before the table so that it is destroyed after it; the store inside the table holds a
  // reference to it.
  bool failing = false;
  const auto table = boundTable();
  table->setStoreOpener([&](const QString& alias, const QString& name) -> std::unique_ptr<dbengine::TableStore> {
    return std::make_unique<FailingAfterInsert>(engine().openTable(alias, name), failing);
  });
  table->open();
  table->Insert();
  table->FieldByName("name").setAsString("b");
  // The insert succeeds and the checked calls after it throw. Post must still return normally,
  // since the row is already stored.
  table->Post();
  EXPECT_EQ(table->state(), dataset::Table::State::Browsing);
  // The row is no longer pending, so a second Post is refused before it can store the row again.
  EXPECT_EQ(errorOf([&] { table->Post(); }), "Table1: Dataset not in edit or insert mode");
  // The server is back, and the table must now be able to show the stored row without being
  // reopened.
  failing = false;
  EXPECT_EQ(column(*table), (QStringList{"a", "b"}));
  EXPECT_EQ(storedRows().size(), 2);
}

TEST_P(TableTest, TextIsCutToTheFieldWidthInWholeCharacters) {
  if (!createTable("narrow", {{"NAME", 5}, {"TEL", 3}})) return;
  const auto table = openTable("narrow");
  ASSERT_EQ(table->FieldByName("name").size(), 5);
  struct Case {
    QString text;
    QString stored;
  };
  // One character outside the basic plane, which takes two UTF-16 units in a QString. Cutting by
  // units could split it and leave a lone surrogate.
  const QString smile = QString::fromUcs4(U"\U0001F600");
  // The width 5 counts whole characters, not units. Seven smiles (14 units) are cut to five (10
  // units); "abcd", a smile and "x" are six characters and lose only the "x"; "abc" and two smiles
  // are 7 units but five characters, so nothing is cut.
  const Case cases[] = {
      {"abcdefgh", "abcde"},
      {"abcde", "abcde"},
      {"ab", "ab"},
      {"", ""},
      {"Иванов", "Ивано"},
      {smile.repeated(7), smile.repeated(5)},
      {"abcd" + smile + "x", "abcd" + smile},
      {"abc" + smile + smile, "abc" + smile + smile},
  };
  for (const Case& c : cases) {
    table->Insert();
    table->FieldByName("name").setAsString(c.text);
    // The text is cut when it is set, so the user sees the final value before posting.
    EXPECT_EQ(table->FieldByName("name").AsString(), c.stored) << c.text.toStdString();
    // A store may refuse a text; then there is no stored value to compare and the next case
    // begins.
    if (!storedOrRefused(*table, [&] { table->Post(); })) continue;
    // Natural order puts the row just posted last, so this reads the current case and not an
    // earlier one.
    EXPECT_EQ(storedRows("narrow").last().first(), c.stored) << c.text.toStdString();
  }
}

TEST_P(TableTest, DeleteRemovesTheCurrentRowAndLandsOnTheOneThatTookItsPlace) {
  addRows({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  const auto table = openTable();
  table->setCurrentRow(1);
  // Deleting b at 1 moves c up into position 1, which stays current. Deleting c leaves no row at
  // 1, so the current row falls back to 0, and deleting a leaves none, shown as -1.
  table->Delete();
  EXPECT_EQ(column(*table), (QStringList{"a", "c"}));
  EXPECT_EQ(table->currentRow(), 1);
  EXPECT_EQ(table->FieldByName("name").AsString(), "c");
  table->Delete();
  EXPECT_EQ(table->currentRow(), 0);
  EXPECT_EQ(table->FieldByName("name").AsString(), "a");
  table->Delete();
  EXPECT_EQ(table->currentRow(), -1);
  EXPECT_TRUE(table->isEmpty());
  EXPECT_TRUE(storedRows().isEmpty());
}

TEST_P(TableTest, DeleteWhileInsertingDropsOnlyTheNewRow) {
  addRows({{"a", "1"}, {"b", "2"}});
  const auto table = openTable();
  table->next();
  // The new row takes position 1 and pushes b to 2. Deleting it must bring b back to 1 as the
  // current row and leave b itself alone.
  table->Insert();
  table->FieldByName("name").setAsString("new");
  table->Delete();
  EXPECT_EQ(table->state(), dataset::Table::State::Browsing);
  EXPECT_EQ(column(*table), (QStringList{"a", "b"}));
  EXPECT_EQ(table->FieldByName("name").AsString(), "b");
  EXPECT_EQ(storedRows(), (QList<QStringList>{{"a", "1"}, {"b", "2"}}));
}

TEST_P(TableTest, DeleteWhileEditingTakesTheChangesWithTheRow) {
  addRows({{"a", "1"}, {"b", "2"}});
  const auto table = openTable();
  table->edit();
  table->FieldByName("name").setAsString("changed");
  // The stored row goes, and the pending edit with it: neither "a" nor "changed" may remain in the
  // store.
  table->Delete();
  EXPECT_EQ(table->state(), dataset::Table::State::Browsing);
  EXPECT_EQ(storedRows(), (QList<QStringList>{{"b", "2"}}));
}

TEST_P(TableTest, DeleteOnAnEmptyViewFailsAndChangesNothing) {
  const auto table = openTable();
  EXPECT_EQ(errorOf([&] { table->Delete(); }), "Table1: Cannot perform this operation on an empty dataset");
  EXPECT_EQ(errorOf([&] { table->edit(); }), "Table1: Cannot perform this operation on an empty dataset");
  EXPECT_EQ(table->state(), dataset::Table::State::Browsing);

  addRows({{"a", "1"}});
  // The row was added past the open table, which shows it only after a refresh.
  table->refresh();
  // The view is empty again, but this time the store is not. Delete must go by the view and leave
  // the hidden row alone.
  table->setFilter("name = 'nobody'");
  table->setFiltered(true);
  EXPECT_EQ(errorOf([&] { table->Delete(); }), "Table1: Cannot perform this operation on an empty dataset");
  EXPECT_EQ(storedRows(), (QList<QStringList>{{"a", "1"}}));
}

TEST_P(TableTest, LeavingARowPostsItWhenModifiedAndDropsItWhenNot) {
  addRows({{"a", "1"}, {"b", "2"}});
  const auto table = openTable();
  // The new row takes position 0 and a moves to 1, the row that next() aims at. The untouched row
  // is then dropped, so a is current again at position 0.
  table->Insert();
  table->next();  // to the row shown below the new one
  EXPECT_EQ(table->state(), dataset::Table::State::Browsing);
  EXPECT_EQ(table->recordCount(), 2);
  EXPECT_EQ(table->FieldByName("name").AsString(), "a");

  table->first();
  table->edit();
  table->FieldByName("name").setAsString("a2");
  table->next();
  EXPECT_EQ(table->FieldByName("name").AsString(), "b");
  EXPECT_EQ(storedRows(), (QList<QStringList>{{"a2", "1"}, {"b", "2"}}));

  // Moving from a pending new row lands on the row the caller aimed at,
  // though the posted row moved to the end.
  table->first();
  table->Insert();
  table->FieldByName("name").setAsString("c");
  // The new row is at 0 and a2 at 1 when next() aims at a2. Posting sends c to the end and a2 back
  // to 0, so the target has to be followed as a row: going to position 1 after the post would land
  // on b.
  table->next();
  EXPECT_EQ(column(*table), (QStringList{"a2", "b", "c"}));
  EXPECT_EQ(table->FieldByName("name").AsString(), "a2");
}

TEST_P(TableTest, CancelTakesBackThePendingChanges) {
  addRows({{"a", "1"}});
  const auto table = openTable();
  table->edit();
  table->FieldByName("name").setAsString("b");
  table->cancel();
  EXPECT_EQ(table->FieldByName("name").AsString(), "a");
  table->Insert();
  table->cancel();
  // Cancelling a new row takes it out of the view, while cancelling an edit above kept the row and
  // restored its value.
  EXPECT_EQ(table->recordCount(), 1);
  EXPECT_EQ(storedRows(), (QList<QStringList>{{"a", "1"}}));
}

TEST_P(TableTest, ClosingDropsThePendingRowWithoutPosting) {
  addRows({{"a", "1"}});
  {
    const auto table = openTable();
    table->Insert();
    table->FieldByName("name").setAsString("unsaved");
    // Unlike moving to another row, closing does not post, although the pending row is modified.
    table->close();
    EXPECT_EQ(table->state(), dataset::Table::State::Closed);
  }
  {
    const auto table = openTable();
    table->edit();
    table->FieldByName("name").setAsString("unsaved");
  }  // destroyed while editing
  EXPECT_EQ(storedRows(), (QList<QStringList>{{"a", "1"}}));
}

TEST_P(TableTest, RefreshShowsWhatOthersStoredAndKeepsTheCurrentRow) {
  addRows({{"a", "1"}, {"b", "2"}});
  const auto table = openTable();
  table->next();
  // These rows go to the store directly, standing in for another user; the open table keeps
  // showing its old view until it is refreshed.
  addRows({{"c", "3"}});
  EXPECT_EQ(column(*table), (QStringList{"a", "b"}));
  table->refresh();
  EXPECT_EQ(column(*table), (QStringList{"a", "b", "c"}));
  EXPECT_EQ(table->FieldByName("name").AsString(), "b");
}

TEST_P(TableTest, NavigationClampsToTheView) {
  addRows({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  const auto table = openTable();
  table->last();
  EXPECT_EQ(table->currentRow(), 2);
  EXPECT_TRUE(table->atEnd());
  table->next();
  EXPECT_EQ(table->currentRow(), 2);
  EXPECT_TRUE(table->atEnd());
  // From position 2 a move by -10 would give -8, which is clamped to 0. In the same way
  // setCurrentRow(99) below ends on the last row, 2.
  table->moveBy(-10);
  EXPECT_EQ(table->currentRow(), 0);
  EXPECT_TRUE(table->atStart());
  table->setCurrentRow(99);
  EXPECT_EQ(table->FieldByName("name").AsString(), "c");
}

STORE_TEST_SUITE(TableTest);

}  // namespace
