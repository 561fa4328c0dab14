#include "exchange/VCard.h"

#include "phonebook/Trim.h"

#include <algorithm>

namespace exchange {

namespace {

constexpr qsizetype kFoldOctets = 75;
constexpr qsizetype kWriteChunk = 1024 * 1024;

QByteArray upperTrimmed(QByteArray bytes) { return bytes.trimmed().toUpper(); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// QUOTED-PRINTABLE (RFC 2045) after the soft line breaks are gone: =XX is
// one octet; an '=' not followed by two hex digits stays as it is.
QByteArray decodeQuotedPrintable(const QByteArray& in) {
  QByteArray out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] == '=' && i + 2 < in.size()) {
      const int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

// A vCard text value without its escapes: \\ \, \; \: and \n (or \N).
QString unescape(QStringView text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != u'\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    const QChar e = text[++i];
    if (e == u'n' || e == u'N')
      out += u'\n';
    else if (e == u'\\' || e == u',' || e == u';' || e == u':')
      out += e;
    else
      out += c, out += e;
  }
  return out;
}

// The components of a structured value, split at every ';' not escaped.
QList<QStringView> splitComponents(QStringView text) {
  QList<QStringView> parts;
  qsizetype from = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'\\') {
      ++i;
      continue;
    }
    if (text[i] == u';') {
      parts << text.mid(from, i - from);
      from = i + 1;
    }
  }
  parts << text.mid(from);
  return parts;
}

}  // namespace

QByteArray VCardReader::Property::param(const QByteArray& wanted) const {
  for (const auto& [key, value] : params)
    if (key == wanted) return value;
  return {};
}

bool VCardReader::Property::quotedPrintable() const {
  for (const auto& [key, value] : params)
    if ((key.isEmpty() || key == "ENCODING") && value.toUpper() == "QUOTED-PRINTABLE") return true;
  return false;
}

VCardReader::VCardReader(QIODevice& device, QString file) : in_(device), file_(std::move(file)) {
  // A byte order mark before the first card is no part of it.
  if (in_.lookahead(3) == QByteArrayView("\xEF\xBB\xBF")) in_.skip(3);
}

void VCardReader::fail(qint64 line, const QString& what, bool fatal) {
  if (inCard_) resync_ = true;
  inCard_ = false;
  if (fatal) ended_ = true;
  throw FormatError(file_, line, what, fatal);
}

// One logical line: name and parameters up to the first ':' outside
// quotes, then the value up to the line end that no fold continues.
bool VCardReader::readProperty(Property& property, bool keepContent) {
  property = Property{};
  QByteArray head;
  bool quoted = false;
  for (;;) {
    int c = in_.get();
    if (c < 0) {
      if (head.trimmed().isEmpty()) return false;
      fail(property.line, QStringLiteral("the line is no vCard property (it has no ':')"));
    }
    if (c == '\r') {
      if (in_.peek() == '\n') continue;
      c = '\n';
    }
    if (c == '\n') {
      ++line_;
      const int n = in_.peek();
      if ((n == ' ' || n == '\t') && !head.isEmpty()) {
        in_.get();
        if (v21_) head += char(n);
        continue;
      }
      if (head.trimmed().isEmpty()) {
        head.clear();
        continue;
      }
      fail(property.line, QStringLiteral("the line is no vCard property (it has no ':')"));
    }
    if (head.isEmpty()) property.line = line_;
    if (c == 0) {
      skipRestOfLine(false);
      fail(property.line, QStringLiteral("the line holds a NUL byte (is this a text file?)"));
    }
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ':' && !quoted) {
      break;
    }
    head += char(c);
    if (head.size() > kMaxPropertyHead) {
      skipRestOfLine(false);
      fail(property.line, QStringLiteral("the line is longer than %1 KiB before its ':' (is this a vCard file?)")
                              .arg(kMaxPropertyHead / 1024));
    }
  }

  // name[;param[=value]]...: the group before a '.' goes.
  QList<QByteArray> parts;
  qsizetype from = 0;
  quoted = false;
  for (qsizetype i = 0; i < head.size(); ++i) {
    if (head[i] == '"') quoted = !quoted;
    if (head[i] == ';' && !quoted) {
      parts << head.mid(from, i - from);
      from = i + 1;
    }
  }
  parts << head.mid(from);
  QByteArray name = upperTrimmed(parts.takeFirst());
  const qsizetype dot = name.lastIndexOf('.');
  property.name = dot >= 0 ? name.mid(dot + 1) : name;
  for (const QByteArray& part : std::as_const(parts)) {
    const qsizetype eq = part.indexOf('=');
    QByteArray value = (eq >= 0 ? part.mid(eq + 1) : part).trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
    property.params.append({eq >= 0 ? upperTrimmed(part.left(eq)) : QByteArray(), value});
  }

  const bool structural = property.name == "BEGIN" || property.name == "END" || property.name == "VERSION";
  const bool keep = structural || (keepContent && (property.name == "FN" || property.name == "N" ||
                                                   property.name == "TEL"));
  readValue(property, keep, property.quotedPrintable());
  return true;
}

void VCardReader::readValue(Property& property, bool keep, bool quotedPrintable) {
  int last = -1;
  for (;;) {
    int c = in_.get();
    if (c < 0) return;
    if (c == '\r') {
      if (in_.peek() == '\n') continue;
      c = '\n';
    }
    if (c == '\n') {
      ++line_;
      if (quotedPrintable && last == '=') {  // a soft line break
        if (keep) property.value.chop(1);
        last = -1;
        continue;
      }
      const int n = in_.peek();
      if (n == ' ' || n == '\t') {
        in_.get();
        if (v21_ && keep) property.value += char(n);
        continue;
      }
      return;
    }
    last = c;
    if (!keep) continue;
    if (c == 0) {
      skipRestOfLine(quotedPrintable);
      fail(property.line, QStringLiteral("the value of %1 holds a NUL byte (is this a text file?)")
                              .arg(QString::fromLatin1(property.name)));
    }
    property.value += char(c);
    if (property.value.size() > kMaxPropertyValue) {
      skipRestOfLine(quotedPrintable);
      fail(property.line, QStringLiteral("the value of %1 is longer than %2 KiB")
                              .arg(QString::fromLatin1(property.name))
                              .arg(kMaxPropertyValue / 1024));
    }
  }
}

void VCardReader::skipRestOfLine(bool quotedPrintable) {
  Property ignored;
  readValue(ignored, false, quotedPrintable);
}

QString VCardReader::text(const Property& property, const QByteArray& bytes) const {
  QByteArray raw = bytes;
  const QByteArray encoding = property.param("ENCODING").toUpper();
  if (property.quotedPrintable())
    raw = decodeQuotedPrintable(raw);
  else if (encoding == "B" || encoding == "BASE64")
    raw = QByteArray::fromBase64(raw);
  const QByteArray charset = property.param("CHARSET");
  if (!charset.isEmpty()) {
    QStringDecoder decoder = textDecoder(charset, file_, property.line);
    QString decoded = decoder(raw);
    if (decoder.hasError())
      throw FormatError(file_, property.line,
                        QStringLiteral("the text is not valid %1").arg(QString::fromLatin1(charset)));
    return decoded;
  }
  if (isUtf8(raw)) return QString::fromUtf8(raw);
  // vCard 2.1 names no default character set; files of that age without
  // one come from Russian Windows.
  if (v21_) return QStringDecoder("windows-1251")(raw);
  throw FormatError(file_, property.line, QStringLiteral("the text is not valid UTF-8 and names no CHARSET"));
}

bool VCardReader::resync() {
  int depth = 1;
  Property property;
  for (;;) {
    try {
      if (!readProperty(property, false)) return false;
    } catch (const FormatError&) {
      continue;
    }
    const QByteArray value = upperTrimmed(property.value);
    if (property.name == "BEGIN" && value == "VCARD") ++depth;
    if (property.name == "END" && value == "VCARD" && --depth == 0) return true;
  }
}

bool VCardReader::next(Card& card) {
  if (ended_) return false;
  if (resync_) {
    resync_ = false;
    if (!resync()) {
      ended_ = true;
      return false;
    }
  }
  Property property;
  v21_ = false;
  if (!readProperty(property, false)) {
    ended_ = true;
    return false;
  }
  if (property.name != "BEGIN" || upperTrimmed(property.value) != "VCARD")
    fail(property.line, QStringLiteral("BEGIN:VCARD expected, found '%1'")
                            .arg(QString::fromUtf8(property.name.left(40))));

  card = Card{};
  card.line = property.line;
  inCard_ = true;
  QString fn;
  QStringList nameParts;
  try {
    readCard(card, property, fn, nameParts);
  } catch (const FormatError&) {
    // Whatever failed inside the card, the next call begins after it.
    if (inCard_) resync_ = true;
    inCard_ = false;
    throw;
  }
  inCard_ = false;
  card.name = fn.isEmpty() ? nameParts.join(u' ') : fn;
  return true;
}

void VCardReader::readCard(Card& card, Property& property, QString& fn, QStringList& nameParts) {
  int depth = 1;
  qsizetype kept = 0;
  for (;;) {
    if (!readProperty(property, depth == 1))
      fail(card.line, QStringLiteral("the card has no END:VCARD (the file ends inside it)"), true);
    const QByteArray value = upperTrimmed(property.value);
    if (property.name == "BEGIN" && value == "VCARD") {
      ++depth;  // a card inside a card (AGENT): passed over
      continue;
    }
    if (property.name == "END" && value == "VCARD") {
      if (--depth == 0) break;
      continue;
    }
    if (depth > 1) continue;
    kept += property.value.size();
    if (kept > kMaxCardBytes)
      fail(card.line, QStringLiteral("the card keeps more than %1 MiB of names and numbers").arg(kMaxCardBytes >> 20));
    if (property.name == "VERSION") {
      v21_ = property.value.trimmed() == "2.1";
    } else if (property.name == "FN") {
      fn = phonebook::Trim(unescape(text(property, property.value)));
    } else if (property.name == "N") {
      const QString value = text(property, property.value);
      const QList<QStringView> parts = splitComponents(value);
      nameParts.clear();
      // family; given; additional; prefix; suffix: a full name in the
      // phone book's order (surname first), the suffix after it.
      for (int i : {0, 1, 2, 4}) {
        if (i >= parts.size()) continue;
        QString part = phonebook::Trim(unescape(parts[i]));
        part.replace(u',', u' ');  // a component's several values
        part = part.simplified();
        if (!part.isEmpty()) nameParts << part;
      }
    } else if (property.name == "TEL") {
      QString number = phonebook::Trim(unescape(text(property, property.value)));
      if (number.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) number = phonebook::Trim(number.mid(4));
      if (!number.isEmpty()) card.phones << number;
    }
  }
}

// --- Writing ---------------------------------------------------------------

QByteArray escapeVCardText(const QString& text) {
  QString out;
  out.reserve(text.size() + 8);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\\' || c == u',' || c == u';') {
      out += u'\\';
      out += c;
    } else if (c == u'\r') {
      out += QLatin1String("\\n");
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else if (c == u'\n') {
      out += QLatin1String("\\n");
    } else {
      out += c;
    }
  }
  return out.toUtf8();
}

VCardWriter::VCardWriter(QIODevice& device, VCardVersion version) : device_(device), version_(version) {}

VCardWriter::~VCardWriter() = default;

void VCardWriter::line(const QByteArray& content) {
  qsizetype at = 0;
  qsizetype room = kFoldOctets;
  for (;;) {
    qsizetype cut = std::min(content.size(), at + room);
    // Never inside a UTF-8 character: back off over continuation bytes.
    while (cut < content.size() && cut > at && (static_cast<unsigned char>(content[cut]) & 0xC0) == 0x80) --cut;
    buffer_.append(content.constData() + at, cut - at);
    buffer_ += "\r\n";
    at = cut;
    if (at >= content.size()) break;
    buffer_ += ' ';
    room = kFoldOctets - 1;
  }
  if (buffer_.size() >= kWriteChunk) flush();
}

void VCardWriter::write(const QString& name, const QString& phone) {
  line(QByteArrayLiteral("BEGIN:VCARD"));
  line(version_ == VCardVersion::V40 ? QByteArrayLiteral("VERSION:4.0") : QByteArrayLiteral("VERSION:3.0"));
  line("FN:" + escapeVCardText(name));
  const QStringList words = name.split(u' ', Qt::SkipEmptyParts);
  const QString family = words.value(0), given = words.value(1);
  const QString additional = words.size() > 2 ? words.mid(2).join(u' ') : QString();
  line("N:" + escapeVCardText(family) + ';' + escapeVCardText(given) + ';' + escapeVCardText(additional) + ";;");
  if (!phone.isEmpty())
    line((version_ == VCardVersion::V40 ? QByteArrayLiteral("TEL;VALUE=text:") : QByteArrayLiteral("TEL;TYPE=VOICE:")) +
         escapeVCardText(phone));
  line(QByteArrayLiteral("END:VCARD"));
}

void VCardWriter::flush() {
  if (buffer_.isEmpty()) return;
  if (device_.write(buffer_) != buffer_.size())
    throw dbengine::DatabaseError(QStringLiteral("Cannot write the file: %1").arg(device_.errorString()));
  buffer_.clear();
}

}  // namespace exchange
