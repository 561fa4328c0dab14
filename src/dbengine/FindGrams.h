// Trigrams of the find's texts, for the drivers whose index is a trigram
// index: the trigrams of a text, their counts over a table's rows (taken
// when the index is made), and the rarest of a word's, which a query asks
// the index for while the row itself is checked for the rest.
//
// A trigram is three UTF-16 units; one holding half of a surrogate pair is
// left out (indexes count characters), so a text's trigrams may be fewer
// than its length less two.
#pragma once

#include <QString>
#include <QStringView>
#include <functional>
#include <unordered_map>
#include <vector>

namespace dbengine {

// The distinct trigrams of `text`, in no particular order.
std::vector<QString> trigramsOf(QStringView text);

// How many of the texts added hold each trigram.
class TrigramCounts {
 public:
  void add(QStringView text);
  // Calls `each(trigram, rows)` for every trigram counted.
  void forEach(const std::function<void(const QString& trigram, qint64 rows)>& each) const;

 private:
  std::unordered_map<quint64, qint64> counts_;
  std::vector<quint64> row_;
};

// The `keep` trigrams of `text` that `rowsHolding` says the fewest rows
// hold, rarest first; a trigram it knows nothing of counts as held by none
// (it came after the counts were taken, so few rows hold it).
std::vector<QString> rarestTrigrams(QStringView text, int keep,
                                    const std::function<qint64(const QString& trigram)>& rowsHolding);

}  // namespace dbengine
