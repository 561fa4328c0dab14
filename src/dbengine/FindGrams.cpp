/*
 * Cuts text into runs of three UTF-16 units, each packed into one integer so that sorting and
 * counting stay cheap. trigramsOf() and TrigramCounts::add() share addGrams(), and
 * rarestTrigrams() ranks a text's trigrams by counts the caller supplies. Text is taken as it
 * comes, with no folding here.
 */
#include "dbengine/FindGrams.h"

#include <QChar>
#include <algorithm>

namespace dbengine {

namespace {

using Gram = quint64;

void addGrams(QStringView text, std::vector<Gram>& out) {
  for (qsizetype i = 0; i + 3 <= text.size(); ++i) {
    const char16_t a = text[i].unicode(), b = text[i + 1].unicode(), c = text[i + 2].unicode();
    if (QChar::isSurrogate(a) || QChar::isSurrogate(b) || QChar::isSurrogate(c)) continue;
    out.push_back((Gram(a) << 32) | (Gram(b) << 16) | Gram(c));
  }
  // Keeps each trigram once: "aaaa" yields "aaa" twice and one stays, which makes add() count
  // rows, not occurrences.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

QString gramText(Gram gram) {
  const char16_t units[3] = {char16_t(gram >> 32), char16_t(gram >> 16), char16_t(gram)};
  return QString(reinterpret_cast<const QChar*>(units), 3);
}

}  // namespace

std::vector<QString> trigramsOf(QStringView text) {
  std::vector<Gram> grams;
  addGrams(text, grams);
  std::vector<QString> out;
  out.reserve(grams.size());
  for (const Gram gram : grams) out.push_back(gramText(gram));
  return out;
}

void TrigramCounts::add(QStringView text) {
  row_.clear();
  addGrams(text, row_);
  for (const Gram gram : row_) ++counts_[gram];
}

void TrigramCounts::forEach(const std::function<void(const QString& trigram, qint64 rows)>& each) const {
  for (const auto& [gram, rows] : counts_) each(gramText(gram), rows);
}

std::vector<QString> rarestTrigrams(QStringView text, int keep,
                                    const std::function<qint64(const QString& trigram)>& rowsHolding) {
  std::vector<std::pair<qint64, QString>> counted;
  // The move takes effect inside emplace_back(), after rowsHolding() has read the trigram.
  for (QString& gram : trigramsOf(text)) counted.emplace_back(rowsHolding(gram), std::move(gram));
  // Equal counts are ordered by the trigram's text, so the choice is repeatable.
  std::sort(counted.begin(), counted.end());
  std::vector<QString> out;
  for (std::size_t i = 0; i < counted.size() && int(i) < keep; ++i) out.push_back(counted[i].second);
  return out;
}

}  // namespace dbengine
