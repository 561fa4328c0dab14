/*
 * Folds characters through one table, built at first use, and tests rows against a FindQuery.
 * Names are folded here, but the query's words must arrive folded, or they miss rows they should
 * find. FindIndexInfo::serves() decides separately whether an index covers the fields a query
 * uses.
 */
#include "dbengine/Find.h"

#include <array>

namespace dbengine {

namespace {

// Latin (Basic Latin to Latin Extended-B) and Cyrillic: the blocks whose
// letter case a find ignores.
constexpr char16_t kFoldedBelow = 0x0500;

bool folds(char16_t c) { return (c >= 0x0041 && c <= 0x024F) || (c >= 0x0400 && c <= 0x04FF); }

// foldForFind for every character below kFoldedBelow, built once.
const std::array<char16_t, kFoldedBelow>& foldTable() {
  static const std::array<char16_t, kFoldedBelow> table = [] {
    std::array<char16_t, kFoldedBelow> t{};
    for (char32_t c = 0; c < kFoldedBelow; ++c) {
      char16_t to = char16_t(c);
      // U+0130 (İ) lowers to two characters in full case mapping and to
      // "i" in the simple one; indexes differ on it, so it stands as it is.
      if (folds(char16_t(c)) && c != 0x0130) {
        const char32_t lower = QChar::toLower(c);
        if (lower < 0x10000) to = char16_t(lower);
      }
      t[c] = to;
    }
    // Set after the loop, because lowering alone leaves both as ё; now "Ёлка" and "елка" fold to
    // the same text.
    t[u'Ё'] = u'е';
    t[u'ё'] = u'е';
    return t;
  }();
  return table;
}

}  // namespace

char16_t foldForFind(char16_t c) { return c < kFoldedBelow ? foldTable()[c] : c; }

QString foldForFind(QStringView text) {
  const auto& table = foldTable();
  // Each unit gives exactly one unit, so the length is known beforehand and positions in the
  // folded text match the original.
  QString folded(text.size(), Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(folded.data());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    *out++ = u < kFoldedBelow ? table[u] : u;
  }
  return folded;
}

QString digitsOf(QStringView text) {
  QString digits;
  digits.reserve(text.size());
  for (const QChar c : text)
    if (c >= u'0' && c <= u'9') digits += c;
  return digits;
}

const QList<FoldedChar>& foldedChars() {
  static const QList<FoldedChar> chars = [] {
    QList<FoldedChar> list;
    const auto& table = foldTable();
    for (char16_t c = 0; c < kFoldedBelow; ++c)
      if (table[c] != c) list.append({c, table[c]});
    return list;
  }();
  return chars;
}

bool FindQuery::nameMatches(const QVariant& name) const {
  if (!findsNames() || name.isNull()) return false;
  const QString folded = foldForFind(name.toString());
  // Words may come in any order and may overlap: "ann" and "anna" both match the name "Anna".
  for (const QString& word : words)
    if (!folded.contains(word)) return false;
  return true;
}

bool FindQuery::numberMatches(const QVariant& number) const {
  if (!findsNumbers() || number.isNull()) return false;
  // "+7 (912) 34-56" becomes "79123456", so the digits "1234" match across the bracket.
  return digitsOf(number.toString()).contains(digits);
}

bool FindQuery::matches(const QList<QVariant>& values) const {
  // value() gives a null QVariant for an index past the end, which matches nothing, so a short row
  // is simply not found.
  return (findsNames() && nameMatches(values.value(nameField))) ||
         (findsNumbers() && numberMatches(values.value(numberField)));
}

bool FindIndexInfo::serves(const FindQuery& query, const QList<QString>& fieldNames) const {
  if (state != State::Built) return false;
  const auto same = [&](int field, const QString& indexed) {
    return field >= 0 && field < fieldNames.size() && fieldNames[field].compare(indexed, Qt::CaseInsensitive) == 0;
  };
  // Both halves asked for must be covered: a row may pass by its number alone, and an index of
  // names would lose it.
  if (query.findsNames() && !same(query.nameField, nameField)) return false;
  if (query.findsNumbers() && !same(query.numberField, numberField)) return false;
  return query.findsNames() || query.findsNumbers();
}

}  // namespace dbengine
