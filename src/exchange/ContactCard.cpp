/*
 * Turns rows into cards in two steps: add() files each row as it comes, finish() merges what was
 * filed and hands out the cards. A card's first row becomes a record in a stream, over memory and
 * later a temporary file; the numbers of its further rows go into one byte array. Cards are
 * numbered in the order of their records, so finish() reads the stream once from the start and
 * looks up no UID.
 */
#include "exchange/ContactCard.h"

#include "dbengine/Error.h"
#include "exchange/Exchange.h"
#include "phonebook/Trim.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QTemporaryFile>
#include <algorithm>
#include <cstring>
#include <limits>

namespace exchange {

namespace {

// The first rows stay in memory up to this size, then go to a file.
constexpr qint64 kInMemory = 4 * 1024 * 1024;

// RFC 4122, 4.3: the SHA-1 of the namespace's 16 octets and the name, its
// first 16 octets with the version and the variant set. The hash object is
// the caller's, so that a gathering of a million rows makes only one.
QUuid nameBased(QCryptographicHash& sha1, const QUuid& space, const QString& name) {
  sha1.reset();
  sha1.addData(space.toRfc4122());
  sha1.addData(name.toUtf8());
  QByteArray bytes = sha1.result().left(16);
  // Version 5 replaces the high half of byte 6 and the variant bits 10 the top two of byte 8: A7
  // becomes 57, E3 becomes A3.
  bytes[6] = char((bytes[6] & 0x0F) | 0x50);
  bytes[8] = char((bytes[8] & 0x3F) | 0x80);
  return QUuid::fromRfc4122(bytes);
}

QUuid uidOf(QCryptographicHash& sha1, const QString& trimmedName, const QString& trimmedPhone) {
  // Two namespaces keep a person named 112 apart from the number 112 stored without a name.
  return trimmedName.isEmpty() ? nameBased(sha1, kNamelessUidNamespace, trimmedPhone)
                               : nameBased(sha1, kContactUidNamespace, trimmedName);
}

QCryptographicHash& sha1OfThisThread() {
  thread_local QCryptographicHash sha1(QCryptographicHash::Sha1);
  return sha1;
}

[[noreturn]] void tempFileFailed(const QIODevice& device) {
  throw dbengine::DatabaseError(
      QStringLiteral("Cannot keep the contacts being gathered in a temporary file: %1").arg(device.errorString()));
}

}  // namespace

QUuid contactUid(const QString& storedName) {
  return nameBased(sha1OfThisThread(), kContactUidNamespace, phonebook::Trim(storedName));
}

QUuid namelessUid(const QString& number) {
  return nameBased(sha1OfThisThread(), kNamelessUidNamespace, phonebook::Trim(number));
}

CardGatherer::CardGatherer() {
  auto memory = std::make_unique<QBuffer>();
  memory->open(QIODevice::ReadWrite);
  firsts_ = std::move(memory);
  stream_ = std::make_unique<QDataStream>(firsts_.get());
  // The host's order: no byte of the texts is swapped on the way.
  stream_->setByteOrder(QSysInfo::ByteOrder == QSysInfo::BigEndian ? QDataStream::BigEndian
                                                                   : QDataStream::LittleEndian);
}

CardGatherer::~CardGatherer() = default;

void CardGatherer::spill() {
  auto file = std::make_unique<QTemporaryFile>();
  if (!file->open()) tempFileFailed(*file);
  // This refers to the memory buffer's own bytes, so they must be written before firsts_ is
  // replaced, which destroys that buffer. Writing leaves the file at its end, where the next
  // record belongs.
  const QByteArray& held = static_cast<QBuffer*>(firsts_.get())->data();
  if (file->write(held) != held.size()) tempFileFailed(*file);
  firsts_ = std::move(file);
  stream_->setDevice(firsts_.get());
  spilled_ = true;
}

void CardGatherer::add(const QString& name, const QString& phone) {
  const QString trimmedName = phonebook::Trim(name);
  const QString trimmedPhone = phonebook::Trim(phone);
  const QUuid uid = uidOf(sha1OfThisThread(), trimmedName, trimmedPhone);
  ++rows_;
  const auto found = cardOf_.constFind(uid);
  if (found != cardOf_.constEnd()) {
    // The offset is taken before appending: a 5-byte number at 0 takes 9 bytes with its length, so
    // the next begins at 9.
    later_.push_back(Later{found.value(), laterText_.size()});
    const QByteArray text = trimmedPhone.toUtf8();
    const quint32 size = quint32(text.size());
    laterText_.append(reinterpret_cast<const char*>(&size), sizeof size);
    laterText_.append(text);
    return;
  }
  // The count itself must fit a quint32, since finish() holds it in one.
  if (cardOf_.size() >= std::numeric_limits<quint32>::max())
    throw dbengine::DatabaseError(QStringLiteral("Too many contacts to gather into cards"));
  // The size before the insertion is the new card's number, from 0, and must match the place of
  // its record in the stream.
  cardOf_.insert(uid, quint32(cardOf_.size()));
  *stream_ << uid << trimmedName << trimmedPhone;
  if (stream_->status() != QDataStream::Ok) tempFileFailed(*firsts_);
  if (!spilled_ && firsts_->pos() > kInMemory) spill();
}

bool CardGatherer::finish(const CardVisitor& visit) {
  // The later rows of each card in the order they came.
  std::stable_sort(later_.begin(), later_.end(), [](const Later& a, const Later& b) { return a.card < b.card; });
  if (!firsts_->seek(0)) tempFileFailed(*firsts_);
  stream_->resetStatus();
  auto later = later_.cbegin();
  ContactCard card;
  QString phone;
  const quint32 cards = quint32(cardOf_.size());
  for (quint32 index = 0; index < cards; ++index) {
    // One card object serves every visit, so a visitor must copy what it keeps.
    card.phones.clear();
    card.withoutNumber = 0;
    *stream_ >> card.uid >> card.name >> phone;
    if (stream_->status() != QDataStream::Ok) tempFileFailed(*firsts_);
    if (phone.isEmpty())
      ++card.withoutNumber;
    else
      card.phones << phone;
    // Later rows of cards 1, 0, 1 are sorted to 0, 1, 1, so one cursor moving forward finds them
    // all.
    for (; later != later_.cend() && later->card == index; ++later) {
      quint32 size = 0;
      std::memcpy(&size, laterText_.constData() + later->at, sizeof size);
      if (size == 0)
        ++card.withoutNumber;
      else
        card.phones << QString::fromUtf8(laterText_.constData() + later->at + sizeof size, size);
    }
    if (!visit(card)) return false;
  }
  return true;
}

bool gatherCards(dbengine::TableStore& table, const CardVisitor& visit,
                 const std::function<bool(qint64 rowsRead)>& onRow) {
  const ContactFields fields = contactFields(table);
  CardGatherer gatherer;
  bool stopped = false;
  table.readAll([&](const QList<QVariant>& values) {
    gatherer.add(values.value(fields.name).toString(), values.value(fields.phone).toString());
    if (onRow && !onRow(gatherer.rows())) {
      stopped = true;
      return false;
    }
    return true;
  });
  // Cards go out only after the last row is read, as that row may still add a number to the first
  // card; a stopped reading hands out none.
  return !stopped && gatherer.finish(visit);
}

}  // namespace exchange
