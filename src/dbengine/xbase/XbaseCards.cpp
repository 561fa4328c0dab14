/*
 * Presents a table's NAME and TEL columns as a read-only collection of cards. Nothing is cached
 * between calls: reading cards or a sync token goes through gather(), which scans the whole table,
 * merges rows with the same cardKey() into one card and then hashes each card into a version. The
 * sync token is a hash over those versions in card order, so it is derived from the content alone.
 */
#include "dbengine/xbase/XbaseCards.h"

#include "dbengine/Error.h"

#include <QCryptographicHash>
#include <QHash>

namespace dbengine::xbase {

namespace {

// `bytes` counts hash bytes, not characters: 12 gives 24 hex digits, so an href built from it is
// 29 characters with its 'x' and ".vcf".
QByteArray hashOf(const QString& text, int bytes) {
  return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).left(bytes).toHex();
}

class XbaseCardStore final : public CardStore {
 public:
  explicit XbaseCardStore(std::unique_ptr<TableStore> table) : table_(std::move(table)) {
    // There is no early exit, so if two columns match the same name, the later one is used.
    for (qsizetype i = 0; i < table_->fields().size(); ++i) {
      const FieldDesc& field = table_->fields()[i];
      if (field.name.compare(QLatin1String("name"), Qt::CaseInsensitive) == 0) {
        name_ = int(i);
        nameWidth_ = field.width;
      } else if (field.name.compare(QLatin1String("tel"), Qt::CaseInsensitive) == 0) {
        phone_ = int(i);
        phoneWidth_ = field.width;
      }
    }
    if (name_ < 0 || phone_ < 0) throw EngineError(QStringLiteral("The table has no fields NAME and TEL"));
  }

  bool recordsChanges() const override { return false; }
  CardRights rights() override { return {true, false, false, false}; }
  int nameWidth() const override { return nameWidth_; }
  int phoneWidth() const override { return phoneWidth_; }

  QByteArray syncToken() override {
    QCryptographicHash all(QCryptographicHash::Sha256);
    for (const StoredCard& card : gather()) all.addData(card.ref.version);
    return all.result().left(12).toHex();
  }

  void listCards(const RefVisitor& visit, QByteArray* token) override {
    // One scan serves both the token and the refs, so they describe the same cards. The token
    // covers all of them even when the visitor stops early.
    const QList<StoredCard> cards = gather();
    if (token) {
      QCryptographicHash all(QCryptographicHash::Sha256);
      // Must stay the same computation as in syncToken(), or the two would give different tokens
      // for an unchanged table.
      for (const StoredCard& card : cards) all.addData(card.ref.version);
      *token = all.result().left(12).toHex();
    }
    for (const StoredCard& card : cards)
      if (!visit(card.ref)) break;
  }

  bool changesSince(const QByteArray&, const RefVisitor&, const HrefVisitor&, QByteArray*) override { return false; }

  void readCards(const QList<QByteArray>& hrefs, const CardVisitor& visit) override {
    // Cards come in table order, not request order; a repeated href is visited once and an unknown
    // one is skipped silently.
    const QSet<QByteArray> wanted(hrefs.cbegin(), hrefs.cend());
    for (const StoredCard& card : gather())
      if (wanted.contains(card.ref.href) && !visit(card)) break;
  }

  void readAllCards(const CardVisitor& visit) override {
    for (const StoredCard& card : gather())
      if (!visit(card)) break;
  }

  CardWriteResult putCard(const QByteArray&, const CardCondition&, const CardWrite&) override { refuse(); }
  CardWriteResult deleteCard(const QByteArray&, const CardCondition&) override { refuse(); }

 private:
  [[noreturn]] static void refuse() {
    throw AccessError(QStringLiteral("A .dbf table is served read-only: it records no changes"));
  }

  // Every card of the file as it is now, in the order of their first rows.
  QList<StoredCard> gather() {
    QList<StoredCard> cards;
    QHash<QString, qsizetype> at;
    table_->readAll([&](const QList<QVariant>& values) {
      const QString name = values.value(name_).toString();
      const QString phone = values.value(phone_).toString();
      const QString key = cardKey(name, phone);
      auto it = at.constFind(key);
      if (it == at.cend()) {
        // Taken before the append, so it is the new card's index: the third distinct key gets
        // index 2 and id 3. The id depends on row order, the href on the key alone.
        it = at.insert(key, cards.size());
        StoredCard card;
        card.name = key.startsWith(QChar(1)) ? QString() : key;
        card.ref.id = cards.size() + 1;
        card.ref.href = 'x' + hashOf(key, 12) + ".vcf";
        cards.append(card);
      }
      // Looked up by index, since an append may move the cards in memory.
      addCardRow(cards[*it], phone);
      return true;
    });
    // Versions wait until the scan ends, because a later row can still add to an earlier card.
    for (StoredCard& card : cards)
      card.ref.version =
          hashOf(card.name + u'\n' + card.phones.join(u'\n') + u'\n' + QString::number(card.withoutNumber), 12);
    return cards;
  }

  std::unique_ptr<TableStore> table_;
  int name_ = -1, phone_ = -1, nameWidth_ = 0, phoneWidth_ = 0;
};

}  // namespace

std::unique_ptr<CardStore> openCards(std::unique_ptr<TableStore> table) {
  return std::make_unique<XbaseCardStore>(std::move(table));
}

}  // namespace dbengine::xbase
