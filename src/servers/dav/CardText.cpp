#include "servers/dav/CardText.h"

#include "exchange/ContactCard.h"
#include "exchange/Exchange.h"
#include "exchange/PhoneKind.h"
#include "exchange/VCard.h"
#include "exchange/VCardLines.h"
#include "phonebook/Trim.h"

#include <QBuffer>
#include <QUuid>

namespace dav {

namespace {

// What the table keeps of a text: trimmed, cut to the field's width, and
// trimmed again so that the cut leaves no space at the end.
QString stored(const QString& text, int width) {
  return phonebook::Trim(exchange::cutToWidth(phonebook::Trim(text), width));
}

// The rows' record of a write: the name, then each number, one a line.
// The numbers are sorted: the rows keep them in their own order, which need
// not be the card's.
QByteArray writtenOf(const QString& name, QStringList phones) {
  phones.sort();
  return (QStringList{name} + phones).join(u'\n').toUtf8();
}

// The first card of `bytes` as the import reads it: false at no card;
// throws exchange::FormatError.
bool readCard(const QByteArray& bytes, exchange::Card& card) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  exchange::VCardReader reader(buffer, QStringLiteral("card"));
  return reader.next(card);
}

// The number a TEL line gives, read as the import reads it.
QString numberOf(const exchange::ContentLine& line, int phoneWidth) {
  exchange::Card read;
  try {
    if (readCard("BEGIN:VCARD\r\nVERSION:3.0\r\n" + line.text() + "\r\nEND:VCARD\r\n", read) && !read.phones.isEmpty())
      return stored(read.phones.first(), phoneWidth);
  } catch (const exchange::FormatError&) {
  }
  return {};
}

exchange::ContentLine telLine(const QString& number, bool v4) {
  exchange::ContentLine line;
  line.name = "TEL";
  line.params = v4 ? ";VALUE=text" : ";TYPE=VOICE";
  line.value = exchange::vcardText(number);
  return line;
}

}  // namespace

ParsedCard parseCard(const QByteArray& body, int nameWidth, int phoneWidth) {
  ParsedCard parsed;
  QString error;
  const std::optional<QList<exchange::ContentLine>> lines = exchange::splitVCard(body, &error);
  if (!lines) return {{}, error};
  QByteArray version, uid;
  for (const exchange::ContentLine& line : *lines) {
    if (line.name == "VERSION") version = line.value.trimmed();
    if (line.name == "UID") uid = line.value.trimmed();
  }
  if (version != "3.0" && version != "4.0")
    return {{}, QStringLiteral("only vCard 3.0 and 4.0 are accepted (VERSION:%1)").arg(QString::fromUtf8(version))};
  if (uid.size() > 1024) return {{}, QStringLiteral("the UID is longer than 1,024 bytes")};
  exchange::Card card;
  try {
    if (!readCard(body, card)) return {{}, QStringLiteral("the body holds no card")};
  } catch (const exchange::FormatError& e) {
    return {{}, e.reason()};
  }
  parsed.write.name = stored(card.name, nameWidth);
  if (parsed.write.name.isEmpty())
    return {{}, QStringLiteral("the card has no name (FN or N): the phone book keeps its cards by name")};
  for (const QString& phone : card.phones)
    if (const QString number = stored(phone, phoneWidth); !number.isEmpty()) parsed.write.phones << number;
  parsed.write.uid = uid;
  parsed.write.vcard = body;
  parsed.write.written = writtenOf(parsed.write.name, parsed.write.phones);
  return parsed;
}

QByteArray inVersion(const QByteArray& card, CardVersion version) {
  QString error;
  std::optional<QList<exchange::ContentLine>> lines = exchange::splitVCard(card, &error);
  if (!lines) return card;
  const QByteArray wanted = version == CardVersion::V40 ? "4.0" : "3.0";
  bool converted = false;
  for (exchange::ContentLine& line : *lines) {
    if (line.name != "VERSION") continue;
    if (line.value.trimmed() == wanted) return card;
    line.value = wanted;
    converted = true;
  }
  if (!converted) return card;
  const bool v4 = version == CardVersion::V40;
  const auto dropParam = [](exchange::ContentLine& line, QByteArrayView key) {
    QList<QByteArray> kept;
    for (const QByteArray& part : line.params.split(';')) {
      const qsizetype eq = part.indexOf('=');
      if (!part.isEmpty() && (eq < 0 ? part : part.left(eq)).trimmed().toUpper() != key) kept << part;
    }
    line.params = kept.isEmpty() ? QByteArray() : ';' + kept.join(';');
  };
  for (exchange::ContentLine& line : *lines) {
    if (v4) {
      // A 3.0 photo or logo in base64 becomes a data: URI; TYPE=pref becomes PREF=1.
      if ((line.name == "PHOTO" || line.name == "LOGO") && !line.param("ENCODING").isEmpty()) {
        const QByteArray type = line.param("TYPE").toLower();
        dropParam(line, "ENCODING");
        dropParam(line, "TYPE");
        line.value = "data:image/" + (type.isEmpty() ? QByteArray("jpeg") : type) + ";base64," + line.value;
      }
      if (line.params.toUpper().contains("TYPE=PREF")) {
        line.params.replace("TYPE=PREF,", "TYPE=").replace(",PREF", "").replace(";TYPE=PREF", "");
        line.params.replace("type=pref,", "type=").replace(",pref", "").replace(";type=pref", "");
        line.params += ";PREF=1";
      }
    } else {
      // A 4.0 data: URI becomes base64 with its type; a tel: URI the number; PREF=n TYPE=pref.
      if ((line.name == "PHOTO" || line.name == "LOGO") && line.value.startsWith("data:")) {
        const qsizetype comma = line.value.indexOf(',');
        const QByteArray head = line.value.mid(5, comma - 5);
        const qsizetype slash = head.indexOf('/');
        const QByteArray type = head.mid(slash + 1, head.indexOf(';') - slash - 1).toUpper();
        dropParam(line, "VALUE");
        dropParam(line, "MEDIATYPE");
        line.params += ";ENCODING=b;TYPE=" + type;
        line.value = line.value.mid(comma + 1);
      }
      if (line.name == "TEL" && line.value.startsWith("tel:")) {
        dropParam(line, "VALUE");
        line.value = line.value.mid(4);
      }
      if (!line.param("PREF").isEmpty()) {
        dropParam(line, "PREF");
        line.params += ";TYPE=pref";
      }
    }
  }
  return exchange::joinVCard(*lines);
}

QByteArray ownUid(const dbengine::StoredCard& card) {
  // The UID the export gives the same person.
  const QUuid uid = card.name.isEmpty() ? exchange::namelessUid(card.phones.value(0)) : exchange::contactUid(card.name);
  return "urn:uuid:" + uid.toByteArray(QUuid::WithoutBraces);
}

QByteArray renderCard(const dbengine::StoredCard& card, CardVersion version) {
  const bool v4 = version == CardVersion::V40;
  if (card.vcard.isEmpty()) {
    // A card of the table's own is the card the export writes of it.
    static const exchange::PhoneKinds kinds;
    exchange::ContactCard person{card.name, card.phones, card.withoutNumber, {}};
    person.uid = card.name.isEmpty() ? exchange::namelessUid(card.phones.value(0)) : exchange::contactUid(card.name);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
      exchange::VCardWriter writer(buffer, v4 ? exchange::VCardVersion::V40 : exchange::VCardVersion::V30);
      writer.write(person, kinds.kindsOf(card.phones));
      writer.flush();
    }
    return buffer.data();
  }
  if (card.written == writtenOf(card.name, card.phones)) return inVersion(card.vcard, version);
  // The rows changed since the client wrote the card: the name and numbers
  // become what they hold now, every other line stays.
  QString error;
  std::optional<QList<exchange::ContentLine>> lines = exchange::splitVCard(card.vcard, &error);
  if (!lines) return card.vcard;
  const QStringList writtenLines = QString::fromUtf8(card.written).split(u'\n');
  const bool renamed = writtenLines.value(0) != card.name;
  bool cardV4 = false;
  QStringList left = card.phones;  // numbers not yet on a line
  QList<qsizetype> vanished;       // TEL lines whose number the rows no longer hold
  for (qsizetype i = 0; i < lines->size(); ++i) {
    exchange::ContentLine& line = (*lines)[i];
    if (line.name == "VERSION") cardV4 = line.value.trimmed() == "4.0";
    if (renamed && line.name == "FN") {
      line.params.clear();
      line.value = exchange::vcardText(card.name);
    } else if (renamed && line.name == "N") {
      line.params.clear();
      line.value = exchange::vcardNameValue(card.name);
    } else if (line.name == "TEL") {
      const QString number = numberOf(line, 0);
      if (const qsizetype at = left.indexOf(number); at >= 0 && !number.isEmpty())
        left.removeAt(at);
      else
        vanished.append(i);
    }
  }
  // A changed number keeps its line and what the line says of it (its type).
  for (qsizetype i = 0; i < vanished.size(); ++i) {
    exchange::ContentLine& line = (*lines)[vanished[i]];
    if (i < left.size()) {
      const bool uri = line.value.startsWith("tel:");
      line.value = uri ? "tel:" + left[i].toUtf8() : exchange::vcardText(left[i]);
      line.params.replace(";ENCODING=QUOTED-PRINTABLE", "");
    } else {
      line.name.clear();  // dropped below
    }
  }
  for (qsizetype i = vanished.size(); i < left.size(); ++i) lines->insert(lines->size() - 1, telLine(left[i], cardV4));
  lines->removeIf([](const exchange::ContentLine& line) { return line.name.isEmpty(); });
  return inVersion(exchange::joinVCard(*lines), version);
}

QByteArray cardSubset(const QByteArray& card, const QStringList& properties) {
  if (properties.isEmpty()) return card;
  QString error;
  std::optional<QList<exchange::ContentLine>> lines = exchange::splitVCard(card, &error);
  if (!lines) return card;
  lines->removeIf([&](const exchange::ContentLine& line) {
    return line.name != "BEGIN" && line.name != "END" && line.name != "VERSION" &&
           !properties.contains(QString::fromLatin1(line.name));
  });
  return exchange::joinVCard(*lines);
}

}  // namespace dav
