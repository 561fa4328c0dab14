// Cards gathered from contact rows and their UIDs: on rows fed by hand
// (in memory and past the size where the first rows go to a file) and on
// every kind of store, read from one consistent state.
#include "StoreTest.h"
#include "exchange/ContactCard.h"

#include <QHash>

namespace {

using exchange::CardGatherer;
using exchange::ContactCard;

// name|phone|phone...|+N (N rows without a number)|uid
QString flat(const ContactCard& card) {
  QStringList parts{card.name};
  parts += card.phones;
  if (card.withoutNumber > 0) parts << QStringLiteral("+%1").arg(card.withoutNumber);
  parts << card.uid.toString(QUuid::WithoutBraces);
  return parts.join(u'|');
}

QStringList gathered(const QList<QStringList>& rows) {
  CardGatherer gatherer;
  for (const QStringList& row : rows) gatherer.add(row[0], row[1]);
  QStringList cards;
  EXPECT_TRUE(gatherer.finish([&](const ContactCard& card) {
    cards << flat(card);
    return true;
  }));
  EXPECT_EQ(gatherer.cards(), cards.size());
  return cards;
}

// The UIDs as RFC 4122's version 5 gives them (Python's uuid.uuid5 under
// the same namespaces): pinned, since address books keep them.
TEST(ContactUid, IsTheNameBasedUuidOfTheTrimmedName) {
  const struct {
    QString name;
    const char* uid;
  } cases[] = {
      {QStringLiteral("Иванов Иван Иванович"), "610f60dd-7942-5d74-b00b-3071046f76f1"},
      {QStringLiteral("  Иванов Иван Иванович\t"), "610f60dd-7942-5d74-b00b-3071046f76f1"},
      {QStringLiteral("иванов иван иванович"), "05b73fd0-d7f1-5e8f-be21-02ff63d5cf21"},
      {QStringLiteral("Smith John"), "7606e1e3-c75d-550f-9732-b6570531e7ee"},
  };
  for (const auto& c : cases) {
    const QUuid uid = exchange::contactUid(c.name);
    EXPECT_EQ(uid.toString(QUuid::WithoutBraces), QLatin1String(c.uid)) << c.name.toStdString();
    EXPECT_EQ(uid.version(), QUuid::Sha1);
    EXPECT_EQ(uid.variant(), QUuid::DCE);
  }
  EXPECT_EQ(exchange::namelessUid(QStringLiteral(" +7 900 111-22-33")).toString(QUuid::WithoutBraces),
            QLatin1String("cd61dbce-1ee7-587c-808b-3d5a27eaaa9f"));
  // Qt's own version 5 agrees.
  EXPECT_EQ(exchange::contactUid(QStringLiteral("Smith John")),
            QUuid::createUuidV5(exchange::kContactUidNamespace, QStringLiteral("Smith John")));
}

TEST(CardGatherer, GathersRowsOfOneTrimmedNameInTheOrderOfTheirFirstRows) {
  const QString ivanov = exchange::contactUid(QStringLiteral("Иванов")).toString(QUuid::WithoutBraces);
  const QString petrov = exchange::contactUid(QStringLiteral("Петров")).toString(QUuid::WithoutBraces);
  const QString lower = exchange::contactUid(QStringLiteral("петров")).toString(QUuid::WithoutBraces);
  const QString nameless1 = exchange::namelessUid(QStringLiteral("1")).toString(QUuid::WithoutBraces);
  const QString nameless9 = exchange::namelessUid(QStringLiteral("9")).toString(QUuid::WithoutBraces);
  EXPECT_EQ(gathered({{"Иванов", "1"},
                      {"Петров", ""},
                      {"  Иванов ", " 2 "},
                      {"петров", "3"},
                      {"", "9"},
                      {"Иванов", "1"},
                      {"Петров", "4"},
                      {"", "1"},
                      {"Петров", ""},
                      {" ", "9"}}),
            (QStringList{"Иванов|1|2|1|" + ivanov, "Петров|4|+2|" + petrov, "петров|3|" + lower, "|9|9|" + nameless9,
                         "|1|" + nameless1}));
  EXPECT_EQ(gathered({}), QStringList());
}

// Enough rows that the first ones go to a temporary file: the cards come
// out the same as a plain gathering in memory would give them.
TEST(CardGatherer, KeepsOrderAndNumbersPastWhatItHoldsInMemory) {
  constexpr int kRows = 120'000;
  const QString longName = QStringLiteral("Константинопольский Константин Константинович ");
  QList<QStringList> rows;
  QStringList order;
  QHash<QString, QStringList> phones;
  for (int i = 0; i < kRows; ++i) {
    // Every fifth row is one more number of an earlier person.
    const int person = i % 5 == 4 ? (i * 7919) % (i / 5 * 4 + 1) : i / 5 * 4 + i % 5;
    const QString name = longName + QString::number(person);
    const QString phone = QStringLiteral("+7 900 %1").arg(i);
    rows << QStringList{name, phone};
    if (!phones.contains(name)) order << name;
    phones[name] << phone;
  }
  CardGatherer gatherer;
  for (const QStringList& row : rows) gatherer.add(row[0], row[1]);
  EXPECT_EQ(gatherer.rows(), kRows);
  qsizetype at = 0;
  EXPECT_TRUE(gatherer.finish([&](const ContactCard& card) {
    EXPECT_LT(at, order.size());
    if (at >= order.size()) return false;
    const QString& name = order[at++];
    EXPECT_EQ(card.name, name.trimmed());
    EXPECT_EQ(card.phones, phones[name]);
    EXPECT_EQ(card.uid, exchange::contactUid(name));
    return card.name == name.trimmed();
  }));
  EXPECT_EQ(at, order.size());
}

TEST(CardGatherer, StopsWhenTheVisitorSaysSo) {
  CardGatherer gatherer;
  for (const char* name : {"a", "b", "c"}) gatherer.add(QString::fromLatin1(name), QStringLiteral("1"));
  int seen = 0;
  EXPECT_FALSE(gatherer.finish([&](const ContactCard&) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2);
}

class GatherCards : public testsupport::StoreTest {};

TEST_P(GatherCards, GivesEachPersonOnceWithAllNumbers) {
  addRows({{"Иванов Иван", "+7 900 111-22-33"},
           {"Петров Пётр", ""},
           {"Иванов Иван", "8 495 123-45-67"},
           {"Сидоров", "3"},
           {"Петров Пётр", "4"}});
  auto table = engine().openTable(QStringLiteral("dbf"), QStringLiteral("tab1"));
  QStringList cards;
  EXPECT_TRUE(exchange::gatherCards(*table, [&](const ContactCard& card) {
    cards << flat(card);
    return true;
  }));
  const auto uid = [](const char* name) {
    return exchange::contactUid(QString::fromUtf8(name)).toString(QUuid::WithoutBraces);
  };
  EXPECT_EQ(cards, (QStringList{"Иванов Иван|+7 900 111-22-33|8 495 123-45-67|" + uid("Иванов Иван"),
                                "Петров Пётр|4|+1|" + uid("Петров Пётр"), "Сидоров|3|" + uid("Сидоров")}));

  // Stopped while reading: no card comes.
  cards.clear();
  EXPECT_FALSE(exchange::gatherCards(
      *table,
      [&](const ContactCard& card) {
        cards << flat(card);
        return true;
      },
      [](qint64 read) { return read < 2; }));
  EXPECT_TRUE(cards.isEmpty());
}

STORE_TEST_SUITE(GatherCards);

}  // namespace
