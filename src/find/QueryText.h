// How the text typed into the find is read: a part of a name, or a part of
// a number as a phone user writes it. docs/search.md gives the rules with
// examples; in short:
//
//   - Characters that are no text (control characters, U+FFFD that stands
//     for bytes no UTF-8 could read, lone surrogates) count as spaces.
//   - A text with a letter in it looks for names: every word of it (words
//     are split by spaces) must occur in the name, anywhere, in any order,
//     letter case ignored and "ё" taken as "е". It needs two letters at
//     least.
//   - A text without letters looks for numbers: its digits, everything else
//     ignored, must occur in the number's digits. A leading "+7", or a
//     leading "8" or "7" of an eleven-digit number or before a space,
//     bracket or dash ("8 916", "8(916)"), is the country's prefix and is
//     dropped, so the rest is found in numbers written either way. It needs
//     three digits at least.
//   - Anything else, and a text longer than kLongest characters, is no
//     query: the find shows its hint instead.
#pragma once

#include "dbengine/Find.h"
#include "dbengine/TableStore.h"

#include <QString>

namespace find {

// The longest text read as a query; names hold 100 characters.
inline constexpr int kLongest = 200;

struct QueryText {
  enum class Kind { Empty, Names, Numbers, Hint };
  Kind kind = Kind::Empty;
  // Names: the words, folded (dbengine::foldForFind), in the order typed.
  QStringList words;
  // Numbers: the digits looked for.
  QString digits;
  // Hint: one line saying what to type instead.
  QString hint;

  bool isQuery() const { return kind == Kind::Names || kind == Kind::Numbers; }
  // The store's query on the fields `nameField` and `numberField`.
  dbengine::FindQuery storeQuery(int nameField, int numberField) const;
};

QueryText readQuery(const QString& typed);

// The fields of the contact table `store` that a find reads: NAME and TEL,
// in any letter case. Throws dbengine::EngineError naming a missing one.
struct ContactFields {
  int name = -1;
  int number = -1;
};
ContactFields contactFields(const dbengine::TableStore& store);

// The digits of a number with its country prefix dropped as readQuery()
// drops it: "+7 916 700-80-90" and "8 (916) 700-80-90" give "9167008090".
QString significantDigits(const QString& number);

}  // namespace find
