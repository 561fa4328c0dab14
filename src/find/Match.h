// A row the find found, and the order the find lists them in: best first.
#pragma once

#include "dbengine/TableStore.h"
#include "find/QueryText.h"

#include <QString>

namespace find {

struct Match {
  dbengine::RowId id;
  QString name;    // as stored
  QString number;  // as stored
  // How well it answers the query: 0 best (see rankOf).
  int rank = 0;
  QString sortKey;   // the folded name, then the number
  qint64 found = 0;  // its place among the rows found, for ties

  // Whether it is listed before `other`: by rank, then by name and number
  // in alphabetical order ("ё" with "е", letter case aside), then as found.
  bool before(const Match& other) const {
    if (rank != other.rank) return rank < other.rank;
    if (const int c = sortKey.compare(other.sortKey); c != 0) return c < 0;
    return found < other.found;
  }
};

// For a name query: 0 the name is the query's words as typed, 1 the name
// begins with the first word and every word begins a word of the name,
// 2 every word begins a word of the name, 3 the words stand inside words.
// For a number query: 0 the number is the digits (its country prefix
// aside), 1 it ends with them, 2 it begins with them, 3 they stand inside.
int rankOf(const QueryText& query, const QString& name, const QString& number);

// A match of `query` for the row `id` holding `name` and `number`.
Match makeMatch(const QueryText& query, dbengine::RowId id, const QString& name, const QString& number, qint64 found);

}  // namespace find
