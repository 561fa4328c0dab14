// One vCard as its content lines, for code that must keep what it does not
// understand: a CardDAV server stores a client's card whole and gives it
// back with only the name or a number changed. Lines are unfolded when read
// and folded again when written (75 octets, never inside a UTF-8
// character, CRLF), and everything else is kept byte for byte. The meaning
// of values (decoding, escapes) stays VCardReader's.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace exchange {

struct ContentLine {
  QByteArray group;   // "item1", or empty
  QByteArray name;    // in upper case: "TEL"
  QByteArray params;  // as written, each with its leading ';': ";TYPE=CELL"
  QByteArray value;   // as written, unfolded

  // The value of parameter `key` (upper case), unquoted; empty when absent.
  QByteArray param(QByteArrayView key) const;
  // The line whole, unfolded: [group.]NAME[params]:value.
  QByteArray text() const;
};

// The lines of `card`, which must be one vCard: BEGIN:VCARD first,
// END:VCARD last, each line with a name and a ':'. Nothing, with `error`
// saying why, otherwise.
std::optional<QList<ContentLine>> splitVCard(QByteArrayView card, QString* error);

// The card of `lines`, folded, with CRLF line ends.
QByteArray joinVCard(const QList<ContentLine>& lines);

// `text` escaped as a vCard text value (\\, \, \; \n).
QByteArray vcardText(const QString& text);

// The card's N value for `name`: surname, given name, and the rest as the
// additional names, as the export writes it.
QByteArray vcardNameValue(const QString& name);

}  // namespace exchange
