// Cards between the store and the wire: a client's vCard read into what the
// table holds (through the exchange's reader, so that a card stored by a
// client lands in the rows as its import would), and a stored card written
// out again: the client's own bytes while the rows still hold what it
// wrote, else those bytes with the name and the numbers the rows hold now.
#pragma once

#include "dbengine/CardStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace dav {

enum class CardVersion { V30, V40 };

// What a PUT body gives the store, or why it cannot.
struct ParsedCard {
  dbengine::CardWrite write;
  QString error;  // empty when the card can be stored
};

// Reads one vCard (3.0 or 4.0) for a table whose fields hold `nameWidth`
// and `phoneWidth` characters (0: unlimited).
ParsedCard parseCard(const QByteArray& body, int nameWidth, int phoneWidth);

// The card as GET returns it, in `version`.
QByteArray renderCard(const dbengine::StoredCard& card, CardVersion version);

// A client's `card` in `version`: the VERSION line, and what the two
// versions write differently of what a phone book's cards hold (a photo or
// logo in base64 or as a data: URI, a number as text or as a tel: URI, a
// preferred entry); every other line as it stands.
QByteArray inVersion(const QByteArray& card, CardVersion version);

// `card` with only the properties named (upper case) besides BEGIN, END and
// VERSION; all of it when `properties` is empty.
QByteArray cardSubset(const QByteArray& card, const QStringList& properties);

// The UID of a card of the table's own with this name (a name-based UUID,
// so that it never changes while the name does not).
QByteArray ownUid(const dbengine::StoredCard& card);

}  // namespace dav
