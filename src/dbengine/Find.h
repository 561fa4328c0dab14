// Finding rows by any part of a name or a number: the rules every driver
// compares by, what a find asks for, and what a store tells of the index
// that answers it (TableStore::find, findIndex).
//
// A name matches a word when the word occurs anywhere in it, compared
// character by character after folding both: letter case is ignored for
// Latin (U+0041-U+024F) and Cyrillic (U+0400-U+04FF) letters, and "ё" is
// "е"; every other character stands for itself. A number matches digits
// when they occur in the number's digits 0-9, every other character of the
// number skipped.
//
// Drivers may find candidates in an index whose folding is coarser than
// this one (it folds more letters together); every row they hand on passes
// FindQuery::matches(), so the rows found are the same on every store.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace dbengine {

// The character as a find compares it.
char16_t foldForFind(char16_t c);
// The text folded character by character (a surrogate pair stays as it is).
QString foldForFind(QStringView text);
// The digits 0-9 of `text`, in order.
QString digitsOf(QStringView text);

// The characters whose folded form differs from themselves, with that
// form, in order of code point: what a store that folds in SQL needs.
struct FoldedChar {
  char16_t from;
  char16_t to;
};
const QList<FoldedChar>& foldedChars();

// What a find looks for: the rows whose field `nameField` holds every one
// of `words`, or whose field `numberField` holds `digits` among its digits.
// A field number below 0 leaves that half out.
struct FindQuery {
  int nameField = -1;
  int numberField = -1;
  // Folded (foldForFind), none empty and none holding a space; empty: the
  // name half finds nothing.
  QStringList words;
  // Only 0-9; empty: the number half finds nothing.
  QString digits;
  // The most rows the caller will take (it stops after them), so that a
  // store may plan for the first rows; 0 when it takes every one.
  qint64 atMost = 0;

  bool findsNames() const { return nameField >= 0 && !words.isEmpty(); }
  bool findsNumbers() const { return numberField >= 0 && !digits.isEmpty(); }
  // Whether a row of these field values passes (values has one per field).
  bool matches(const QList<QVariant>& values) const;
  bool nameMatches(const QVariant& name) const;
  bool numberMatches(const QVariant& number) const;
};

// The index a store keeps for find(), as far as the store tells.
struct FindIndexInfo {
  enum class State {
    None,      // the store could hold one; nobody made it
    Built,     // made, and kept current by the store itself
    Damaged,   // some of its parts are missing: find() does not read it
    Unusable,  // the store cannot hold one (`why` says why)
  };
  State state = State::Unusable;
  QString why;
  // Built: the fields it is made of, as the store spells them.
  QString nameField;
  QString numberField;

  // Whether find() answers `query` from the index.
  bool serves(const FindQuery& query, const QList<QString>& fieldNames) const;
};

}  // namespace dbengine
