/*
 * Ranks a found row against the query and builds the Match that FindSession sorts by. rankOf()
 * tests the best case first and returns at the first that holds; names are folded by the same
 * function as the query's words, so the two compare directly.
 */
#include "find/Match.h"

#include "dbengine/Find.h"

namespace find {

namespace {

// Whether `word` begins a word of `name` (both folded): at its start or
// after a character that is no letter or digit.
bool beginsAWord(const QString& name, const QString& word) {
  // Later occurrences count too: in "марианна анна" the word "анна" is first met inside a word,
  // then at the start of one.
  for (qsizetype at = name.indexOf(word); at >= 0; at = name.indexOf(word, at + 1))
    if (at == 0 || !name[at - 1].isLetterOrNumber()) return true;
  return false;
}

}  // namespace

int rankOf(const QueryText& query, const QString& name, const QString& number) {
  if (query.kind == QueryText::Kind::Numbers) {
    const QString digits = dbengine::digitsOf(number);
    // A stored "+7 916 700-80-90" equals the query 9167008090 only by its significant digits.
    if (digits == query.digits || significantDigits(number) == query.digits) return 0;
    if (digits.endsWith(query.digits)) return 1;
    if (digits.startsWith(query.digits) || significantDigits(number).startsWith(query.digits)) return 2;
    return 3;
  }
  const QString folded = dbengine::foldForFind(name).simplified();
  if (folded == query.words.join(u' ')) return 0;
  for (const QString& word : query.words)
    if (!beginsAWord(folded, word)) return 3;
  // For the name "Петров Иван", "иван петров" gives 2, as the name does not begin with "иван".
  return !query.words.isEmpty() && folded.startsWith(query.words.first()) ? 1 : 2;
}

Match makeMatch(const QueryText& query, dbengine::RowId id, const QString& name, const QString& number, qint64 found) {
  Match match;
  match.id = std::move(id);
  match.name = name;
  match.number = number;
  match.rank = rankOf(query, name, number);
  // A tab sorts before a space, so "анна" comes ahead of "анна мария" whatever their numbers.
  match.sortKey = dbengine::foldForFind(name) + QChar(u'\t') + number;
  match.found = found;
  return match;
}

}  // namespace find
