// How a typed text becomes a query, the folding every store compares by,
// and the order matches are listed in: tables of cases, bad input among
// them (one letter, spaces, punctuation, 10,000 characters, quotes and
// pattern characters, what invalid UTF-8 from the clipboard becomes).
#include "dbengine/Find.h"
#include "find/Match.h"
#include "find/QueryText.h"

#include <gtest/gtest.h>
#include <QStringList>

// Readable texts in failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using find::QueryText;
using Kind = find::QueryText::Kind;

// Compared character for character with the hint readQuery returns, so the two wordings have to
// change together.
const QString kTooShort = QStringLiteral("Введите хотя бы две буквы имени или три цифры номера");

TEST(FindFolding, IgnoresLatinAndCyrillicCaseAndTakesYoAsYe) {
  // Each pair is a text and its expected folded form. Folding maps single characters and leaves
  // the rest alone: "Ёлкин ёжик" becomes "елкин ежик", while Greek capitals, the dotted İ, quotes
  // and pattern characters come back unchanged.
  const std::pair<QString, QString> cases[] = {
      {"Иванов ИВАН иванович", "иванов иван иванович"},
      {"Ёлкин ёжик", "елкин ежик"},
      {"O'Brien MacDONALD", "o'brien macdonald"},
      {"ÉMILE Zoë ÅSA Łukasz Ǆ", "émile zoë åsa łukasz ǆ"},
      {"ІВАН ЇЖАК Ґанок ЎЛАС ҚАЗАҚ ӘЛИ", "іван їжак ґанок ўлас қазақ әли"},
      {"ΣΟΦΙΑ", "ΣΟΦΙΑ"},  // other alphabets as typed
      {"İstanbul", "İstanbul"},
      {"100% _ \\ \" '", "100% _ \\ \" '"},
      {QString::fromUcs4(U"\U0001F600A"), QString::fromUcs4(U"\U0001F600a")},
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(dbengine::foldForFind(text), folded) << text.toStdString();
  // The list the SQL stores fold by holds exactly the characters that change.
  for (const dbengine::FoldedChar& c : dbengine::foldedChars()) EXPECT_NE(c.from, c.to);
  // digitsOf keeps the leading 7 and the extension's 12, dropping only what is not a digit. Taking
  // off a country or trunk prefix is left to readQuery, as the cases below show.
  EXPECT_EQ(dbengine::digitsOf(u"+7 (916) 700-80-90 доб. 12"), "7916700809012");
}

TEST(FindQueryText, ReadsNamesNumbersAndHints) {
  struct Case {
    QString typed;
    Kind kind;
    QStringList words;
    QString digits;
  };
  const QString invalidUtf8 = QString::fromUtf8("Ива\xff\xfeнов");  // U+FFFD stands for the bad bytes
  // One letter is enough to make a text a names query, and a repeated word is kept once. U+FFFD
  // and a lone surrogate split a word as white space does. Without letters only the digits count:
  // 89167008090 has eleven and loses its first 8, while "812" and "+49 30 1234" keep all of
  // theirs.
  const Case cases[] = {
      {"иванов", Kind::Names, {"иванов"}, {}},
      {"  ИВАНОВ   Сергей  ", Kind::Names, {"иванов", "сергей"}, {}},
      {"Сергеевич", Kind::Names, {"сергеевич"}, {}},
      {"Ёлкин", Kind::Names, {"елкин"}, {}},
      {"O'Brien", Kind::Names, {"o'brien"}, {}},
      {"100% smith_jr \\x", Kind::Names, {"100%", "smith_jr", "\\x"}, {}},
      {"\"Рога и копыта\"", Kind::Names, {"\"рога", "и", "копыта\""}, {}},
      {"Ли", Kind::Names, {"ли"}, {}},
      {"иван иван", Kind::Names, {"иван"}, {}},
      {invalidUtf8, Kind::Names, {"ива", "нов"}, {}},
      {"Ива\tнов\n", Kind::Names, {"ива", "нов"}, {}},
      {QStringLiteral("Ива") + QChar(0xD800) + QStringLiteral("нов"),
       Kind::Names,
       {"ива", "нов"},
       {}},  // a lone surrogate
      {"8 916 700-80-90", Kind::Numbers, {}, "9167008090"},
      {"+7 (916) 700-80-90", Kind::Numbers, {}, "9167008090"},
      {"89167008090", Kind::Numbers, {}, "9167008090"},
      {"79167008090", Kind::Numbers, {}, "9167008090"},
      {"8(916)7008090", Kind::Numbers, {}, "9167008090"},
      {"700-80-90", Kind::Numbers, {}, "7008090"},
      {"+49 30 1234", Kind::Numbers, {}, "49301234"},
      {"812", Kind::Numbers, {}, "812"},
      {"8-800-555-35-35", Kind::Numbers, {}, "8005553535"},
      {"916", Kind::Numbers, {}, "916"},
      {"% 123 _", Kind::Numbers, {}, "123"},
  };
  // Words and digits are both compared in every case, so a names query must leave digits empty and
  // a numbers query must leave words empty.
  for (const Case& c : cases) {
    const QueryText query = find::readQuery(c.typed);
    EXPECT_EQ(query.kind, c.kind) << c.typed.toStdString();
    EXPECT_EQ(query.words, c.words) << c.typed.toStdString();
    EXPECT_EQ(query.digits, c.digits) << c.typed.toStdString();
  }

  // A prefix does not count towards the three digits: "8 91" leaves 91, two digits, and gets the
  // hint, though "812" above is a query. Length outranks content, since 10,000 percent signs get
  // the length hint and not the one for too few letters.
  const std::pair<QString, QString> hints[] = {
      {"", "Введите часть имени или номера"},
      {"   \t  ", "Введите часть имени или номера"},
      {QString(QChar(0xFFFD)), "Введите часть имени или номера"},
      {"и", kTooShort},
      {"И.", kTooShort},
      {"!!! ,,, ---", kTooShort},
      {"% _ \\ ' \"", kTooShort},
      {"12", kTooShort},
      {"+7", kTooShort},
      {"8 91", kTooShort},
      {QString(10000, u'я'), "Запрос длиннее 200 знаков: сократите его"},
      {QString(10000, u'%'), "Запрос длиннее 200 знаков: сократите его"},
  };
  for (const auto& [typed, hint] : hints) {
    const QueryText query = find::readQuery(typed);
    // The expected kind is worked out from the text instead of being listed. U+FFFD needs its own
    // comparison because trimmed() removes white space only.
    EXPECT_EQ(query.kind, typed.trimmed().isEmpty() || typed == QString(QChar(0xFFFD)) ? Kind::Empty : Kind::Hint)
        << typed.left(20).toStdString();
    EXPECT_FALSE(query.isQuery());
    EXPECT_EQ(query.hint, hint) << typed.left(20).toStdString();
  }
  // The longest text read is a query still.
  EXPECT_EQ(find::readQuery(QString(find::kLongest, u'я')).kind, Kind::Names);
}

TEST(FindQueryText, TheStoreQueryLooksAtOneFieldOnly) {
  const dbengine::FindQuery names = find::readQuery("иван").storeQuery(0, 1);
  EXPECT_TRUE(names.findsNames());
  EXPECT_FALSE(names.findsNumbers());
  const dbengine::FindQuery numbers = find::readQuery("916").storeQuery(0, 1);
  EXPECT_FALSE(numbers.findsNames());
  EXPECT_TRUE(numbers.findsNumbers());
  // The stored number is compared by its digits, so "+7 916 000" is read as 7916000, which
  // contains 916. In the next row 916 stands only in the name, which a numbers query must ignore.
  EXPECT_TRUE(numbers.matches({"Кто угодно", "+7 916 000"}));
  EXPECT_FALSE(numbers.matches({"916", "000"}));
}

TEST(FindMatches, TheBestComeFirst) {
  struct Case {
    QString typed;
    QStringList rows;  // "name|number", in the order expected
  };
  // For a number, the place of the query decides: Г (19167008090) ends with it and precedes В
  // (91670080901), which begins with it, against the alphabet; Д has it in the middle and comes
  // last. In a name, a match inside a word, as in "Заиванова", ranks lowest.
  const Case cases[] = {
      {"иванов",
       {"Иванов|1", "Иванов Иван|2", "Иванова Анна|3", "Анна Иванова|4", "Петр Иванович Иванов|5", "Сидорова-Иванова|6",
        "Заиванова|7"}},
      // Words that begin words of the name, ties in alphabetical order.
      {"серг петр", {"Сергеев Пётр|1", "Пётр Сергеевич|3", "Петров Сергей|2", "Асергеев Опетров|4"}},
      {"9167008090",
       {"А|89167008090", "Б|+7 916 700-80-90", "Г|1 916 700 80 90", "В|9167008090 доб. 1", "Д|8 (916) 700-80-90 7"}},
  };
  for (const Case& c : cases) {
    const QueryText query = find::readQuery(c.typed);
    QList<find::Match> matches;
    // Rows are fed in from last to first, so the expected order cannot arise just from the order
    // of arrival. In the first case "Заиванова" goes in first, with 6 as its second argument and 0
    // as its last.
    for (qsizetype i = c.rows.size() - 1; i >= 0; --i) {
      const QStringList parts = c.rows[i].split(u'|');
      matches << find::makeMatch(query, qint64(i), parts[0], parts[1], matches.size());
    }
    // std::sort does not keep equal elements in their order, so before() itself has to settle each
    // tie for the result to be predictable.
    std::sort(matches.begin(), matches.end(), [](const find::Match& a, const find::Match& b) { return a.before(b); });
    QStringList order;
    for (const find::Match& m : matches) order << m.name + u'|' + m.number;
    EXPECT_EQ(order, c.rows) << c.typed.toStdString();
  }
}

}  // namespace
