// vCard files (RFC 2425/2426 for 2.1 and 3.0, RFC 6350 for 4.0), read as a
// stream and written one card per person (ContactCard) or per contact row.
//
// Reading takes what phones and address books write: folded lines (the
// fold may fall inside a UTF-8 character, since folding counts octets),
// QUOTED-PRINTABLE values with soft line breaks, CHARSET= (any character set
// the platform knows), BASE64 values, the escapes \\ \, \; \n, property
// groups (item1.TEL), tel: URIs. Only BEGIN, END, VERSION, FN, N, TEL and
// our own count of rows without a number are kept; every other property (a photo of megabytes included) is passed
// over as it streams by, so memory stays small whatever the file holds.
#pragma once

#include "exchange/ByteReader.h"
#include "exchange/ByteWriter.h"
#include "exchange/Contact.h"
#include "exchange/ContactCard.h"
#include "exchange/PhoneKind.h"

#include <QIODevice>
#include <QList>

namespace exchange {

// The longest name-and-parameters part of a line, and the longest kept
// value; past these a line is refused (a file that is no vCard, or a
// hostile one), naming its line.
inline constexpr qsizetype kMaxPropertyHead = 64 * 1024;
inline constexpr qsizetype kMaxPropertyValue = 1024 * 1024;
// What one card may keep in all (its names and numbers).
inline constexpr qsizetype kMaxCardBytes = 4 * 1024 * 1024;

// The property that tells how many of a person's rows have no number, where
// the card alone does not (a card without a TEL stands for one such row, a
// card with TELs for none): other programs pass it over, an import gives
// the rows back. A larger count is refused.
inline constexpr char kRowsWithoutNumber[] = "X-PHONEBOOK-ROWS-WITHOUT-NUMBER";
inline constexpr int kMaxRowsWithoutNumber = 10000;

class VCardReader final : public CardReader {
 public:
  // `file` names the file in messages.
  VCardReader(QIODevice& device, QString file);

  // The next card: its name is FN, else N put together (family, given,
  // additional names, suffix); each TEL gives one number.
  bool next(Card& card) override;
  qint64 bytesRead() const override { return in_.consumed(); }

  // The properties read; every other is passed over.
  enum class Kind { Other, Begin, End, Version, Fn, N, Tel, RowsWithoutNumber };

 private:
  struct Property {
    Kind kind = Kind::Other;
    QByteArray head;                       // the name and parameters as read
    qsizetype nameFrom = 0, nameSize = 0;  // the name in `head`, without its group
    QString nameText() const;              // the name in upper case, for messages
    // A parameter as offsets into `head`; a bare value has no name.
    struct Param {
      qsizetype keyFrom = 0, keySize = 0, valueFrom = 0, valueSize = 0;
    };
    QList<Param> params;
    QByteArray value;
    qint64 line = 0;
    // The parameter's value, in `head`; empty when there is none.
    QByteArrayView param(QByteArrayView name) const;
    bool quotedPrintable() const;
  };

  bool readProperty(Property& property, bool keepAll);
  void readValue(Property& property, bool keep, bool quotedPrintable);
  void skipRestOfLine(bool quotedPrintable);
  QString text(const Property& property, const QByteArray& bytes) const;
  QString decodedText(const Property& property, const QByteArray& bytes) const;
  // Passes the rest of a line end that began with CR; gives '\n'.
  int lineEndAfterCr();
  QStringList components(const Property& property) const;
  [[noreturn]] void fail(qint64 line, const QString& what, bool fatal = false);
  bool resync();
  void readCard(Card& card, Property& property, QString& fn, Property& n);
  QString nameOf(const Property& n) const;

  ByteReader in_;
  QString file_;
  // The lines of the card being read, and its N; their buffers keep their
  // room from one card to the next.
  Property property_;
  Property n_;
  // A U+FEFF that begins a value is its text, no byte order mark.
  mutable QStringDecoder utf8_{QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
  qint64 line_ = 1;   // the physical line the next byte is on
  bool v21_ = false;  // the card being read is a vCard 2.1 (unfolding keeps the space)
  bool inCard_ = false;
  bool resync_ = false;  // an error left us inside a card: pass over to its end
  bool ended_ = false;
};

enum class VCardVersion { V30, V40 };

// Writes cards into a device, folded at 75 octets (never inside a UTF-8
// character), with CRLF line ends and UTF-8 text.
class VCardWriter {
 public:
  VCardWriter(QIODevice& device, VCardVersion version);
  ~VCardWriter();
  // One card: FN and N from the card's name (N split as surname, given
  // name, patronymic), its UID unless null, a TEL for each number typed by
  // its kind in `kinds` (CELL for a mobile, HOME or WORK where the kind
  // says so; in 3.0 a number of no kind has no TYPE, in 4.0 it is voice),
  // and kRowsWithoutNumber where needed.
  void write(const ContactCard& card, const QList<PhoneKind>& kinds);
  // A card of one row, without a UID: a TEL when `phone` is not empty.
  void write(const QString& name, const QString& phone, const PhoneKind& kind = {});
  // Writes out what is buffered; throws on a write error.
  void flush();

 private:
  void line(QByteArrayView content);
  // Appends `text` escaped to the line being built.
  void appendEscaped(QStringView text);
  void appendTelType(const PhoneKind& kind, QStringView phone);

  ByteWriter out_;
  VCardVersion version_;
  QByteArray line_;  // the line being built; it keeps its room from card to card
};

// The text of a vCard value with \\ \, \; and newlines escaped.
QByteArray escapeVCardText(QStringView text);

}  // namespace exchange
