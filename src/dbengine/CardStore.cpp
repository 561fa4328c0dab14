/*
 * Holds what the drivers share about cards: how an own href is written and read back, which key
 * gathers rows into a card, and how a client's card becomes row changes. Numbers are trimmed by
 * cardBlankTrimmed both when gathered and when matched. planCardRows only computes the plan;
 * carrying it out is the caller's part.
 */
#include "dbengine/CardStore.h"

namespace dbengine {

std::optional<qint64> ownCardId(QByteArrayView href) {
  if (href.size() < 6 || href.size() > 24 || !href.startsWith("c") || !href.endsWith(".vcf")) return std::nullopt;
  // Five characters go, the 'c' and '.vcf': 'c42.vcf' leaves '42'.
  const QByteArrayView digits = href.sliced(1, href.size() - 5);
  if (digits.startsWith("0")) return std::nullopt;  // one spelling per id
  qint64 id = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + (c - '0');
  }
  return id;
}

QByteArray ownCardHref(qint64 id) { return "c" + QByteArray::number(id) + ".vcf"; }

QString cardBlankTrimmed(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text[begin].unicode() <= 32) ++begin;
  while (end > begin && text[end - 1].unicode() <= 32) --end;
  return text.mid(begin, end - begin);
}

QString cardKey(const QString& name, const QString& phone) {
  QString trimmed = cardBlankTrimmed(name);
  if (!trimmed.isEmpty()) return trimmed;
  // A trimmed name cannot begin with code 1, so this key never equals a name's.
  return QChar(1) + cardBlankTrimmed(phone);
}

void addCardRow(StoredCard& card, const QString& phone) {
  const QString number = cardBlankTrimmed(phone);
  if (number.isEmpty())
    ++card.withoutNumber;
  else
    card.phones << number;
}

CardRowPlan planCardRows(const QList<CardRow>& current, const CardWrite& card) {
  const QStringList wanted = card.phones.isEmpty() ? QStringList{QString()} : card.phones;
  QList<bool> used(current.size(), false);
  QList<bool> placed(wanted.size(), false);
  CardRowPlan plan;
  // A row that already holds a wanted number keeps it; only its name may change.
  for (qsizetype w = 0; w < wanted.size(); ++w) {
    // Each row serves one wanted number, so a number wanted twice needs two rows. With rows 1 and
    // 2 and 2 and 3 wanted, row 2 stays and row 1 later becomes 3.
    for (qsizetype r = 0; r < current.size(); ++r) {
      if (used[r] || cardBlankTrimmed(current[r].phone) != wanted[w]) continue;
      used[r] = placed[w] = true;
      // Compares the untrimmed phone, so a row matched despite stray blanks is rewritten.
      if (current[r].name != card.name || current[r].phone != wanted[w])
        plan.updates.append({current[r].id, card.name, wanted[w]});
      break;
    }
  }
  // The other rows take the other numbers, in order; what is left over is
  // inserted or deleted.
  qsizetype r = 0;
  for (qsizetype w = 0; w < wanted.size(); ++w) {
    if (placed[w]) continue;
    while (r < current.size() && used[r]) ++r;
    if (r < current.size()) {
      used[r] = true;
      plan.updates.append({current[r].id, card.name, wanted[w]});
    } else {
      plan.inserts.append({QVariant(), card.name, wanted[w]});
    }
  }
  for (qsizetype i = 0; i < current.size(); ++i)
    if (!used[i]) plan.deletes.append(current[i].id);
  return plan;
}

}  // namespace dbengine
