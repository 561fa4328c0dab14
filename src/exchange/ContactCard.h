// A person as address books and phones see one: the rows of a contact
// table that share a name, gathered into one card that carries all of
// their numbers and a UID that stays the same from one export to the next.
//
// A contact table row is one name and one number, so a person with three
// numbers is three rows. Everything that hands the table's contacts to
// another program (the vCard export, a CardDAV server) gathers them the
// same way, with the functions here, so that every program sees the same
// cards under the same UIDs:
//
//   - the rows of one card are those whose names are equal once trimmed
//     (phonebook::Trim), compared exactly as stored (letter case counts);
//   - the cards come in the table's natural order of their first rows, and
//     a card's numbers in the natural order of their rows;
//   - a row with an empty name belongs to nobody in particular: the rows
//     without a name are gathered by their number instead;
//   - the UID is a name-based UUID (RFC 4122, version 5) of the trimmed
//     name under the phone book's own namespace, so it depends on the name
//     alone: the same in every export and every program, different for
//     different names.
//
// Free of widgets and of any store's driver; safe to use on any thread (no
// shared state).
#pragma once

#include "dbengine/TableStore.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <vector>

class QDataStream;
class QIODevice;

namespace exchange {

// The namespace of the UIDs of named cards, and the one of the cards of
// numbers stored without a name. Never to change: a change gives every
// contact a new UID, and address books that kept the old ones double them.
inline constexpr QUuid kContactUidNamespace{0x93919023, 0xdf0d, 0x4da2, 0xa4, 0xa2, 0xb0, 0xee, 0x6f, 0x5c, 0xcb, 0xda};
inline constexpr QUuid kNamelessUidNamespace{0xfacb2d0f, 0x83ff, 0x4033, 0xb0, 0x7e, 0xd7,
                                             0x61,       0xc1,   0xcf,   0x3c, 0xc3};

// The UID of the person `storedName` names: the version 5 UUID of the name,
// trimmed, in UTF-8, under kContactUidNamespace. In a vCard it is written as
// "urn:uuid:" followed by QUuid::WithoutBraces.
QUuid contactUid(const QString& storedName);
// The UID of the card of the rows that hold `number` (trimmed) and no name:
// the version 5 UUID of the number under kNamelessUidNamespace.
QUuid namelessUid(const QString& number);

// One card: a trimmed stored name and what its rows hold.
struct ContactCard {
  QString name;              // trimmed; empty for a card of a number without a name
  QStringList phones;        // the non-empty numbers, trimmed, in natural order, repeats kept
  qint64 withoutNumber = 0;  // rows of this name whose number is empty
  QUuid uid;                 // contactUid(name), or namelessUid(the number) without a name

  // The rows the card stands for.
  qint64 rows() const { return phones.size() + withoutNumber; }

  // The card of one row, its name and number as given (no trimming, no
  // UID): what a card-per-row export writes.
  static ContactCard ofRow(const QString& name, const QString& phone) {
    ContactCard card;
    card.name = name;
    if (phone.isEmpty())
      card.withoutNumber = 1;
    else
      card.phones << phone;
    return card;
  }
};

// Called with each card in turn; returns false to stop.
using CardVisitor = std::function<bool(const ContactCard& card)>;

// Gathers rows, given in natural order, into cards handed out in the
// natural order of their first rows. Feed every row with add(), then call
// finish() once.
//
// Memory: each card's UID and place (20 bytes) in a hash table, and the
// numbers of the rows that come after their card's first (16 bytes and the
// number's UTF-8 text each); the first rows
// themselves wait in memory up to a few MiB and in a temporary file beyond
// that. Not for use by two threads at once.
class CardGatherer {
 public:
  CardGatherer();
  ~CardGatherer();
  CardGatherer(const CardGatherer&) = delete;
  CardGatherer& operator=(const CardGatherer&) = delete;

  // One row as stored; the name and number are trimmed here. Throws
  // dbengine::DatabaseError when the temporary file cannot be written.
  void add(const QString& name, const QString& phone);
  // Rows and cards added so far.
  qint64 rows() const { return rows_; }
  qint64 cards() const { return cardOf_.size(); }

  // Calls `visit` with each card; false when `visit` stopped it. Throws
  // dbengine::DatabaseError when the temporary file cannot be read.
  bool finish(const CardVisitor& visit);

 private:
  // A row that came after the first of its card: its number is the UTF-8
  // text at `at` of laterText_, after its length (4 bytes).
  struct Later {
    quint32 card;
    qint64 at;
  };
  void spill();

  QHash<QUuid, quint32> cardOf_;
  std::vector<Later> later_;
  QByteArray laterText_;
  std::unique_ptr<QIODevice> firsts_;  // the first row of each card, in order
  std::unique_ptr<QDataStream> stream_;
  bool spilled_ = false;
  qint64 rows_ = 0;
};

// Reads every row of `table` from one consistent state of it (readAll) and
// hands out its cards, gathered as above. `onRow`, when given, is called
// after each row read with the rows read so far, and may stop the reading
// by returning false. False when the reading or `visit` was stopped. Throws
// dbengine::DatabaseError for a table without the fields NAME and TEL.
bool gatherCards(dbengine::TableStore& table, const CardVisitor& visit,
                 const std::function<bool(qint64 rowsRead)>& onRow = {});

}  // namespace exchange
