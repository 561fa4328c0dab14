// The find session on every kind of store, through the event loop as the
// window has it: the newest query wins, matches come best first and stop
// at the most kept, a hint reads no store, the status says how the store
// answered; and the locator moves a table to the row chosen, clearing a
// search that hides it, without a wrong row when the table changed.
#include "StoreTest.h"

#include "dataset/Table.h"
#include "find/FindSession.h"
#include "find/RowLocator.h"
#include "phonebook/Commands.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

namespace {

using find::FindSession;

class FindSessionTest : public testsupport::StoreTest {
 protected:
  std::unique_ptr<FindSession> session() {
    return std::make_unique<FindSession>(dataset::engineOpener(configPath()), "dbf", "tab1");
  }
  static bool settled(FindSession& s) {
    return QTest::qWaitFor([&] { return !s.isSearching(); }, 20000);
  }
  static QStringList names(const FindSession& s) {
    QStringList out;
    for (const find::Match& m : s.matches()) out << m.name;
    return out;
  }
};

TEST_P(FindSessionTest, TheNewestQueryWinsAndTheBestComeFirst) {
  addRows({{"Петров Иван", "1"}, {"Иванов Пётр", "2"}, {"Иванова Анна", "3"}, {"Сидоров", "4"}, {"Иван", "5"}});
  auto s = session();
  // Typed as fast as the loop runs: every query but the last is dropped.
  for (const char* typed : {"и", "ив", "ива", "иван", "ивано", "иванов"}) {
    s->setQuery(typed);
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(settled(*s));
  EXPECT_EQ(names(*s), (QStringList{"Иванов Пётр", "Иванова Анна"}));
  EXPECT_EQ(s->status(), "Найдено: 2");
  s->setQuery("иван");
  ASSERT_TRUE(settled(*s));
  EXPECT_EQ(names(*s), (QStringList{"Иван", "Иванов Пётр", "Иванова Анна", "Петров Иван"}));
  s->setQuery("нет такого");
  ASSERT_TRUE(settled(*s));
  EXPECT_EQ(s->status(), "Ничего не найдено");
}

TEST_P(FindSessionTest, AHintReadsNothingAndEndsTheQueryBefore) {
  addRows({{"Иванов", "1"}});
  auto s = session();
  s->setQuery("иванов");
  s->setQuery("и");
  EXPECT_FALSE(s->isSearching());
  QTest::qWait(200);  // whatever the dropped query would hand over
  EXPECT_TRUE(s->matches().isEmpty());
  EXPECT_EQ(s->status(), "Введите хотя бы две буквы имени или три цифры номера");
  for (const QString& typed : {QString(10000, u'x'), QString::fromUtf8("\xff\xfe\xfd"), QString("%_\\'\"")}) {
    s->setQuery(typed);
    EXPECT_FALSE(s->isSearching());
    EXPECT_FALSE(s->status().isEmpty());
  }
}

TEST_P(FindSessionTest, StopsAtTheMostMatchesAndSaysSo) {
  QList<QStringList> rows;
  for (int i = 0; i < FindSession::kMostMatches + 50; ++i)
    rows << QStringList{QStringLiteral("Сидоров %1").arg(i, 4, 10, QChar(u'0')), "1"};
  addRows(rows);
  auto s = session();
  QSignalSpy changed(s.get(), &FindSession::matchesChanged);
  s->setQuery("сидоров");
  ASSERT_TRUE(settled(*s));
  EXPECT_EQ(s->matches().size(), FindSession::kMostMatches);
  EXPECT_TRUE(s->hasMore());
  EXPECT_EQ(s->status(),
            QStringLiteral("Показаны первые %1 совпадений: уточните запрос").arg(FindSession::kMostMatches));
  // Sorted as they came in: the first ones found lead.
  EXPECT_EQ(s->matches().first().name, "Сидоров 0000");
  EXPECT_GE(changed.count(), 2);  // the new query, then its rows
}

TEST_P(FindSessionTest, SaysInOneLineWhenTheStoreHasNoIndex) {
  addRows({{"Иванов", "1"}});
  auto s = session();
  s->setQuery("иванов");
  ASSERT_TRUE(settled(*s));
  const QString note = s->readingNote();
  EXPECT_FALSE(note.contains(u'\n'));
  if (kind().driver == "xbase") {
    EXPECT_EQ(s->reading(), FindSession::Reading::ScanOnly);
    EXPECT_EQ(note, "Это хранилище без индекса: поиск читает всю книжку и идёт медленнее");
    return;
  }
  EXPECT_EQ(s->reading(), FindSession::Reading::Scan);
  EXPECT_TRUE(note.contains("dbadmin index dbf")) << note.toStdString();
  engine().openTable("dbf", "tab1")->createFindIndex(0, 1);
  auto indexed = session();
  indexed->setQuery("иванов");
  ASSERT_TRUE(settled(*indexed));
  EXPECT_EQ(indexed->reading(), FindSession::Reading::Index);
  EXPECT_EQ(indexed->readingNote(), "");
  EXPECT_EQ(names(*indexed), QStringList{"Иванов"});
}

find::Match matchOf(FindSession& s, const QString& name) {
  for (const find::Match& m : s.matches())
    if (m.name == name) return m;
  ADD_FAILURE() << "no match " << name.toStdString();
  return {};
}

TEST_P(FindSessionTest, TheLocatorMovesToTheRowAndClearsASearchThatHidesIt) {
  QList<QStringList> rows;
  for (int i = 0; i < 300; ++i) rows << QStringList{QStringLiteral("Контакт %1").arg(i), QString::number(i)};
  rows[250] = {"Искомый Человек", "+7 916 700-80-90"};
  rows[10] = {"Другой", "555"};
  addRows(rows);
  auto table = openTable();
  find::RowLocator locator(table.get());
  QSignalSpy located(&locator, &find::RowLocator::located);
  QSignalSpy cleared(&locator, &find::RowLocator::searchCleared);
  auto s = session();
  s->setQuery("9167008090");
  ASSERT_TRUE(settled(*s));

  locator.locate(matchOf(*s, "Искомый Человек"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return located.count() == 1; }, 10000));
  EXPECT_TRUE(located.at(0).at(0).toBool());
  EXPECT_EQ(table->currentRow(), 250);
  EXPECT_EQ(table->value(table->currentRow(), 0).toString(), "Искомый Человек");
  EXPECT_EQ(cleared.count(), 0);

  // A search that shows another contact only is cleared first.
  phonebook::searchContacts(*table, "Другой");
  ASSERT_EQ(table->recordCount(), 1);
  locator.locate(matchOf(*s, "Искомый Человек"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return located.count() == 2; }, 10000));
  EXPECT_EQ(cleared.count(), 1);
  EXPECT_FALSE(table->Filtered());
  EXPECT_EQ(table->value(table->currentRow(), 0).toString(), "Искомый Человек");

  // A search that shows it stays.
  phonebook::searchContacts(*table, "Искомый*");
  locator.locate(matchOf(*s, "Искомый Человек"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return located.count() == 3; }, 10000));
  EXPECT_EQ(cleared.count(), 1);
  EXPECT_TRUE(table->Filtered());
  EXPECT_EQ(table->currentRow(), 0);

  // Another program deletes a row before it: the place counted is one less
  // than where the view, not read again yet, shows it, and the row is
  // found beside it. Once deleted itself, the row is moved to nowhere.
  phonebook::searchContacts(*table, "");
  auto store = engine().openTable("dbf", "tab1");
  store->remove(store->fetch({0, "Другой", false}, {}, 1).value(0));
  table->first();
  locator.locate(matchOf(*s, "Искомый Человек"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return located.count() == 4; }, 10000));
  EXPECT_TRUE(located.at(3).at(0).toBool());
  EXPECT_EQ(table->value(table->currentRow(), 0).toString(), "Искомый Человек");
  const find::Match gone = matchOf(*s, "Искомый Человек");
  store->remove(*store->read(gone.id));
  table->first();
  locator.locate(gone);
  ASSERT_TRUE(QTest::qWaitFor([&] { return located.count() == 5; }, 10000));
  EXPECT_FALSE(located.at(4).at(0).toBool());
  EXPECT_EQ(table->currentRow(), 0);
}

STORE_TEST_SUITE(FindSessionTest);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
