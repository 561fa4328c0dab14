// Hostile and unusual texts go through the commands and come back exactly:
// stored as typed (trimmed at the ends, cut to the field's width) and found
// by a search for them, with no effect on what the store runs.
#include "ContactsTest.h"
#include "dataset/TTable.h"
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
        "a\tb\x01" "c\x1f" "d",
        "line\nbreak",
        smile + " Ёжик " + QString::fromUcs4(U"\U0001D11E"),
        "ends with star but more*x",
    };
  }
};

TEST_P(BadInputTest, TextsAreStoredAndFoundExactly) {
  createTable("wide", {{"NAME"}, {"TEL"}});
  const auto table = contacts("wide");
  const QStringList texts = hostileTexts() + QStringList{QString(100'000, QChar(u'я')) + "!"};
  for (const QString& text : texts) {
    QString name = text, phone = text;
    phonebook::AddContact(*table, name, phone);
  }
  const QList<QStringList> stored = storedRows("wide");
  ASSERT_EQ(stored.size(), texts.size());
  for (qsizetype i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(stored[i], (QStringList{texts[i], texts[i]})) << texts[i].left(40).toStdString();
    phonebook::SearchContacts(*table, texts[i]);
    EXPECT_EQ(column(*table), QStringList{texts[i]}) << texts[i].left(40).toStdString();
    EXPECT_EQ(table->FieldByName("tel").AsString(), texts[i]);
  }
  phonebook::SearchContacts(*table, "");
  EXPECT_EQ(table->RecordCount(), texts.size());
}

TEST_P(BadInputTest, LongTextsAreCutToTheFieldWidthAndFoundByWhatWasKept) {
  const auto table = contacts("tab1");
  const int width = table->FieldByName("name").Size();
  if (width == 0) GTEST_SKIP() << "the contact table's NAME is unlimited here";
  const QString smile = QString::fromUcs4(U"\U0001F600");
  const QString longName = smile + QString(100'000, QChar(u'ж'));
  QString name = longName, phone = "1";
  phonebook::AddContact(*table, name, phone);
  const QString kept = smile + QString(width - 1, QChar(u'ж'));
  EXPECT_EQ(storedRows().first().first(), kept);
  phonebook::SearchContacts(*table, kept);
  EXPECT_EQ(table->RecordCount(), 1);
  phonebook::SearchContacts(*table, longName);
  EXPECT_EQ(table->RecordCount(), 0);
}

TEST_P(BadInputTest, ATextTheStoreCannotHoldIsRefusedAndLeftPending) {
  const auto table = contacts("tab1");
  QString name = QString("broken ") + QChar(0xD800) + "surrogate", phone = "1";
  try {
    phonebook::AddContact(*table, name, phone);
    // A store that keeps any code units stores it whole.
    EXPECT_EQ(storedRows().first().first(), QString("broken ") + QChar(0xD800) + "surrogate");
  } catch (const dbengine::EngineError& error) {
    EXPECT_FALSE(error.message().isEmpty());
    EXPECT_EQ(table->State(), TDataSetState::dsInsert);
    EXPECT_EQ(name, QString("broken ") + QChar(0xD800) + "surrogate");
    EXPECT_TRUE(storedRows().isEmpty());
  }
}

STORE_TEST_SUITE(BadInputTest);

}  // namespace
