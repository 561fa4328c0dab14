// Several programs on one phone book at once: nothing lost, nothing doubled,
// no edit silently overwritten.
#include "FaultTest.h"
#include "dataset/Table.h"
#include "dbengine/Error.h"

#include <vector>

namespace faults {

namespace {

class ConcurrencyTest : public FaultTest {};

TEST_P(ConcurrencyTest, EightClientsAddingAThousandEachLoseAndDoubleNothing) {
  constexpr int kClients = 8, kEach = 1000;
  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (int i = 0; i < kClients; ++i)
    clients.push_back(startClient({"add", QStringLiteral("client %1").arg(i), QString::number(kEach)}));
  for (auto& client : clients) {
    // Any error, "database is locked" above all, ends a client early.
    const QStringList lines = client->readToEnd(120000);
    EXPECT_EQ(client->wait(), 0) << lines.join('\n').toStdString();
    EXPECT_EQ(lines, QStringList{QStringLiteral("added\t%1").arg(kEach)});
  }
  const Contacts stored = checkedContacts();
  EXPECT_EQ(stored.size(), size_t(kClients * kEach));
  for (int i = 0; i < kClients; ++i)
    for (int j = 0; j < kEach; ++j)
      ASSERT_EQ(stored.count(QStringLiteral("client %1-%2").arg(i).arg(j)), 1u) << "lost: client " << i << "-" << j;
}

// What the other program does to the row while this one edits it.
struct Interference {
  const char* name;
  QStringList steps;
  QList<QStringList> storedAfter;
};

TEST_P(ConcurrencyTest, AnEditOfARowAnotherProgramChangedFailsAndOverwritesNothing) {
  const QList<Interference> cases = {
      {"edits it", {"open", "edit\t0\ttel\tfrom the other", "post"}, {{"Иванов", "from the other"}}},
      {"deletes it", {"open", "delete\t0"}, {}},
  };
  for (const Interference& other : cases) {
    SCOPED_TRACE(std::string("the other program ") + other.name);
    const auto clear = openTable();
    while (!clear->isEmpty()) clear->Delete();
    addRows({{"Иванов", "1"}});

    const auto table = openTable();
    table->edit();
    table->FieldByName("tel").setAsString("from this one");

    auto client = startClient({"steps"});
    for (const QString& line : other.steps) ASSERT_EQ(step(*client, line), QStringList{"ok"}) << line.toStdString();

    QString message;
    try {
      table->Post();
    } catch (const dbengine::DatabaseError& e) {
      message = e.message();
    }
    EXPECT_TRUE(message.contains("another user")) << "message: " << message.toStdString();
    EXPECT_EQ(table->state(), dataset::Table::State::Editing) << "the refused edit stays pending";
    EXPECT_EQ(table->FieldByName("tel").AsString(), "from this one");
    EXPECT_EQ(storedRows(), other.storedAfter);

    // The user drops the edit, sees the other program's work, and goes on.
    table->cancel();
    table->refresh();
    table->Insert();
    table->FieldByName("name").setAsString("Петров");
    table->Post();
    const QList<QStringList> withTheNewRow = other.storedAfter + QList<QStringList>{{"Петров", ""}};
    EXPECT_EQ(storedRows(), withTheNewRow);
  }
}

STORE_TEST_SUITE(ConcurrencyTest);

}  // namespace

}  // namespace faults
