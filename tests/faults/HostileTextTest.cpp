// Texts that trip up careless code, typed into the three boxes or into grid
// cells: each is stored exactly (cut only to the field's width) and found by
// a search for it, or refused with a clear message that leaves the row
// pending with what the user typed. A search for one of them finds only
// what equals it, without an error.
#include "FaultTest.h"
#include "dataset/Table.h"
#include "dbengine/Error.h"
#include "phonebook/Commands.h"

namespace faults {

namespace {

struct HostileText {
  const char* name;
  QString text;
};

QList<HostileText> hostileTexts() {
  return {
      {"NUL inside", QString("Ива") + QChar(0) + "нов"},
      {"right-to-left mark", QString("Иванов") + QChar(0x200F) + " שלום"},
      {"right-to-left override", QString("abc") + QChar(0x202E) + "cba"},
      {"left-to-right mark", QChar(0x200E) + QString("Петров")},
      {"byte order mark", QChar(0xFEFF) + QString("Сидоров")},
      {"lone high surrogate", QString("a") + QChar(0xD800) + "b"},
      {"lone low surrogate", QString("a") + QChar(0xDC00) + "b"},
      {"noncharacter", QString("a") + QChar(0xFFFF) + "b"},
      {"combining marks", QString("e") + QChar(0x0301) + QChar(0x0308)},
      {"control characters", QString("a\x01\x1b[31mb\x7f")},
      {"SQL and LIKE", QString("%_' OR ''='")},
      {"filter syntax", QString("x' or name = '*")},
      {"100,000 characters", QString(99'999, QChar(u'ы')) + QChar(0x200F)},
  };
}

// The text as a field of `width` characters keeps it.
QString kept(const QString& text, int width) { return width > 0 ? text.left(width) : text; }

class HostileTextTest : public FaultTest {
 protected:
  std::unique_ptr<dataset::Table> table_;

  void SetUp() override {
    FaultTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    table_ = openTable();
  }

  int width(const char* field) { return table_->FieldByName(field).size(); }

  // Runs `write`; true when it stored, false when the store refused it in
  // the way users can act on.
  bool storedOrRefused(const std::function<void()>& write, dataset::Table::State pendingState, const char* what) {
    try {
      write();
      return true;
    } catch (const dbengine::EngineError& e) {
      EXPECT_FALSE(e.message().trimmed().isEmpty()) << what;
      EXPECT_EQ(table_->state(), pendingState) << what << ": the refused row stays pending";
      RecordProperty(what, e.message().left(200).toStdString());
      table_->cancel();
      return false;
    }
  }

  void expectFoundExactly(const QString& name, const char* what) {
    phonebook::searchContacts(*table_, name);
    EXPECT_EQ(testsupport::column(*table_), QStringList{name}) << what;
    phonebook::searchContacts(*table_, "");
  }
};

TEST_P(HostileTextTest, ThroughTheAddBoxes) {
  for (const HostileText& c : hostileTexts()) {
    QString name = c.text, phone = c.text;
    const int before = int(storedRows().size());
    if (storedOrRefused([&] { phonebook::addContact(*table_, name, phone); }, dataset::Table::State::Inserting,
                        c.name)) {
      EXPECT_EQ(storedRows().value(before), (QStringList{kept(c.text, width("NAME")), kept(c.text, width("TEL"))}))
          << c.name;
      expectFoundExactly(kept(c.text, width("NAME")), c.name);
    } else {
      EXPECT_EQ(name, c.text) << c.name << ": the box keeps what the user typed";
      EXPECT_EQ(storedRows().size(), before) << c.name;
    }
  }
}

TEST_P(HostileTextTest, ThroughGridCells) {
  addRows({{"Иванов", "1"}});
  table_->refresh();
  for (const HostileText& c : hostileTexts()) {
    const QList<QStringList> before = storedRows();
    table_->first();
    auto edit = [&] {
      table_->edit();
      table_->FieldByName("NAME").setAsString(c.text);
      table_->FieldByName("TEL").setAsString(c.text);
      table_->Post();
    };
    if (storedOrRefused(edit, dataset::Table::State::Editing, c.name)) {
      EXPECT_EQ(storedRows(), (QList<QStringList>{{kept(c.text, width("NAME")), kept(c.text, width("TEL"))}}))
          << c.name;
      expectFoundExactly(kept(c.text, width("NAME")), c.name);
    } else {
      EXPECT_EQ(storedRows(), before) << c.name << ": nothing half-written";
    }
  }
}

TEST_P(HostileTextTest, ASearchForOneFindsOnlyWhatEqualsIt) {
  addRows({{"%", "1"}, {"_", "2"}, {"Иванов", "3"}, {"'", "4"}, {"*", "5"}});
  table_->refresh();
  const QList<std::pair<QString, QStringList>> searches = {
      {"%*", {"%"}},
      {"_*", {"_"}},
      {"'", {"'"}},
      {"''", {}},
      {"*", {"*"}},
      {"**", {"*"}},
      {QString("Ив") + QChar(0) + "*", {}},
      {QString("Ив") + QChar(0xD800) + "*", {}},
      {QString(QChar(0x200F)) + "Иванов", {}},
      {"Иванов" + QString(QChar(0x200F)), {}},
  };
  for (const auto& [search, found] : searches) {
    try {
      phonebook::searchContacts(*table_, search);
      EXPECT_EQ(testsupport::column(*table_), found) << search.toStdString();
    } catch (const dbengine::EngineError& e) {
      // A text the store cannot even compare (a lone surrogate) is refused.
      EXPECT_FALSE(e.message().trimmed().isEmpty());
      EXPECT_TRUE(found.isEmpty()) << search.toStdString() << ": " << e.message().toStdString();
    }
  }
}

STORE_TEST_SUITE(HostileTextTest);

// Placeholders in a malformed expression are shown as written, not filled.
TEST(MalformedFilter, TheMessageShowsTheExpressionAsWritten) {
  dataset::Table table;
  table.setObjectName("Table1");
  for (const QString expression : {"name = '%1", "name = '%2 %3", "%1 = 'x'"}) {
    QString message;
    try {
      table.setFilter(expression);
    } catch (const dbengine::DatabaseError& e) {
      message = e.message();
    }
    EXPECT_TRUE(message.startsWith("Table1: Invalid filter expression \"" + expression + "\""))
        << message.toStdString();
  }
}

}  // namespace

}  // namespace faults
