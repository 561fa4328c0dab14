/*
 * Reads typed text into a QueryText and turns that into the store's query. readQuery() cleans the
 * text and then decides by its letters: with some it looks for names, with none for a number
 * through significantDigits(). The ranking applies that same function to stored numbers, so both
 * sides lose the country prefix by one rule.
 */
#include "find/QueryText.h"

#include "dbengine/Error.h"
#include "phonebook/ContactTable.h"

namespace find {

namespace {

const QString kTooShort = QStringLiteral("Введите хотя бы две буквы имени или три цифры номера");

// Whether `c` is text a user typed or pasted: no control or format
// character, no stand-in for bytes that were no text, no noncharacter.
bool isText(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
      return false;
    default:
      return c != 0xFFFD && !QChar::isNonCharacter(c);
  }
}

// `typed` with every character that is no text made a space.
QString textOnly(const QString& typed) {
  QString text;
  text.reserve(typed.size());
  for (qsizetype i = 0; i < typed.size(); ++i) {
    const QChar c = typed[i];
    // A pair is judged as one character, since either half alone is a surrogate and would become a
    // space.
    if (c.isHighSurrogate() && i + 1 < typed.size() && typed[i + 1].isLowSurrogate()) {
      const char32_t full = QChar::surrogateToUcs4(c, typed[i + 1]);
      if (isText(full))
        text += QStringView(typed).mid(i, 2);
      else
        text += QLatin1Char(' ');
      ++i;
      continue;
    }
    text += isText(c.unicode()) && !c.isSurrogate() ? c : QChar(u' ');
  }
  return text;
}

bool isSeparator(QChar c) { return c.isSpace() || c == u'(' || c == u'-' || c == u'.' || c == u')'; }

}  // namespace

QString significantDigits(const QString& number) {
  const QString text = number.trimmed();
  QString digits = dbengine::digitsOf(text);
  if (digits.isEmpty()) return digits;
  const bool plusSeven = text.startsWith(QLatin1String("+7"));
  const bool elevenDigits = digits.size() == 11 && (digits[0] == u'8' || digits[0] == u'7');
  const bool eightApart = text.size() > 1 && text[0] == u'8' && isSeparator(text[1]);
  // After a plus only "+7" loses its digit. Without one, "89167008090" and "8 916" both lose the
  // 8, the first by its length and the second by the space, while "8916" stays whole.
  if (plusSeven || (!text.startsWith(u'+') && (elevenDigits || eightApart))) digits.remove(0, 1);
  return digits;
}

QueryText readQuery(const QString& typed) {
  QueryText query;
  // Runs of replaced characters shrink to one space before the length is measured, and a text of
  // nothing else counts as empty.
  const QString text = textOnly(typed).simplified();
  if (text.isEmpty()) {
    query.hint = QStringLiteral("Введите часть имени или номера");
    return query;
  }
  // Stays Hint until a branch below settles on Names or Numbers, so an early return only has to
  // set the text.
  query.kind = QueryText::Kind::Hint;
  if (text.size() > kLongest) {
    query.hint = QStringLiteral("Запрос длиннее %1 знаков: сократите его").arg(kLongest);
    return query;
  }
  int letters = 0;
  for (const QChar c : text)
    if (c.isLetter()) ++letters;
  if (letters > 0) {
    // Letters are counted over the whole text, so "а б" passes as two words of one letter.
    if (letters < 2) {
      query.hint = kTooShort;
      return query;
    }
    query.kind = QueryText::Kind::Names;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
      const QString folded = dbengine::foldForFind(word);
      // Compared after folding: "Анна анна" leaves one word.
      if (!query.words.contains(folded)) query.words << folded;
    }
    return query;
  }
  query.digits = significantDigits(text);
  // Counted without the prefix: "8 91" leaves two digits and gets the hint.
  if (query.digits.size() < 3) {
    query.hint = kTooShort;
    return query;
  }
  query.kind = QueryText::Kind::Numbers;
  return query;
}

ContactFields contactFields(const dbengine::TableStore& store) {
  const auto named = [&](const QString& name) {
    const QList<dbengine::FieldDesc>& fields = store.fields();
    for (int i = 0; i < fields.size(); ++i)
      if (fields[i].name.compare(name, Qt::CaseInsensitive) == 0) return i;
    throw dbengine::EngineError(
        QStringLiteral("Table '%1' has no field %2 to find in").arg(store.name(), name.toUpper()));
  };
  return {named(phonebook::kNameField), named(phonebook::kPhoneField)};
}

dbengine::FindQuery QueryText::storeQuery(int nameField, int numberField) const {
  dbengine::FindQuery query;
  query.nameField = nameField;
  query.numberField = numberField;
  // Other kinds would leave both words and digits unset; FindSession checks isQuery() before
  // calling.
  if (kind == Kind::Names) query.words = words;
  if (kind == Kind::Numbers) query.digits = digits;
  return query;
}

}  // namespace find
