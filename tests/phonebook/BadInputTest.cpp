// Hostile and unusual texts go through the commands and come back exactly:
// stored as typed (trimmed at the ends, cut to the field's width) and found
// by a search for them, with no effect on what the store runs.
#include "ContactsTest.h"
#include "dataset/Table.h"
#include "dbengine/Error.h"
#include "phonebook/Commands.h"
#include "phonebook/ContactTable.h"

using testsupport::column;

namespace {

class BadInputTest : public ContactsTest {
 protected:
  static QStringList hostileTexts() {
    const QString smile = QString::fromUcs4(U"\U0001F600");
    return {
        "O'Brien",
        "''",
        "'; DROP TABLE tab1; --",
        "name = 'x' or '1'='1",
        "\"double\" quotes",
        "back\\slash\\",
        "100% _under_score_",
        "%",
        "_",
        "*a*b",
        "[x] [^a-z] [*]",
        "a\tb\x01"  // NOLINT(bugprone-suspicious-missing-comma): one text, cut where each \x escape ends
        "c\x1f"
        "d",
        "line\nbreak",
        smile + " Ёжик " + QString::fromUcs4(U"\U0001D11E"),
        "ends with star but more*x",
    };
  }
};

// On a table as wide as the store allows (unlimited, where it can be).
TEST_P(BadInputTest, TextsAreStoredAndFoundExactly) {
  if (!createTable("wide", {{"NAME"}, {"TEL"}})) return;
  const auto table = contacts("wide");
  // As the table keeps a text: cut to the field's width (the long text is
  // all BMP, so code units are characters).
  const auto kept = [&](const QString& text, const char* field) {
    const int width = table->FieldByName(field).size();
    return width > 0 ? text.left(width) : text;
  };
  QList<QStringList> expected;
  for (const QString& text : hostileTexts() + QStringList{QString(100'000, QChar(u'я')) + "!"}) {
    QString name = text, phone = text;
    if (storedOrRefused(*table, [&] { phonebook::addContact(*table, name, phone); }))
      expected << QStringList{kept(text, "name"), kept(text, "tel")};
    else
      EXPECT_EQ(name, text) << "the input keeps what the user typed";
  }
  EXPECT_GE(expected.size(), hostileTexts().size() - 1);
  EXPECT_EQ(storedRows("wide"), expected);
  for (const QStringList& row : expected) {
    phonebook::searchContacts(*table, row.first());
    EXPECT_EQ(column(*table), QStringList{row.first()}) << row.first().left(40).toStdString();
  }
  phonebook::searchContacts(*table, "");
  EXPECT_EQ(table->recordCount(), expected.size());
}

TEST_P(BadInputTest, LongTextsAreCutToTheFieldWidthAndFoundByWhatWasKept) {
  const auto table = contacts("tab1");
  const int width = table->FieldByName("name").size();
  if (width == 0) GTEST_SKIP() << "the contact table's NAME is unlimited here";
  // A character outside the BMP first, where the store can hold one: the
  // cut counts it as one character.
  const QString first = kind().anyCharacter ? QString::fromUcs4(U"\U0001F600") : QString("ё");
  const QString longName = first + QString(100'000, QChar(u'ж'));
  QString name = longName, phone = "1";
  phonebook::addContact(*table, name, phone);
  const QString kept = first + QString(width - 1, QChar(u'ж'));
  EXPECT_EQ(storedRows().first().first(), kept);
  phonebook::searchContacts(*table, kept);
  EXPECT_EQ(table->recordCount(), 1);
  phonebook::searchContacts(*table, longName);
  EXPECT_EQ(table->recordCount(), 0);
}

TEST_P(BadInputTest, ATextTheStoreCannotHoldIsRefusedAndLeftPending) {
  const auto table = contacts("tab1");
  QString name = QString("broken ") + QChar(0xD800) + "surrogate", phone = "1";
  try {
    phonebook::addContact(*table, name, phone);
    // A store that keeps any code units stores it whole.
    EXPECT_EQ(storedRows().first().first(), QString("broken ") + QChar(0xD800) + "surrogate");
  } catch (const dbengine::EngineError& error) {
    EXPECT_FALSE(error.message().isEmpty());
    EXPECT_EQ(table->state(), dataset::Table::State::Inserting);
    EXPECT_EQ(name, QString("broken ") + QChar(0xD800) + "surrogate");
    EXPECT_TRUE(storedRows().isEmpty());
  }
}

STORE_TEST_SUITE(BadInputTest);

}  // namespace
