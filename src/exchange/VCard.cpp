#include "exchange/VCard.h"

#include "exchange/ContactCard.h"
#include "exchange/PhoneKind.h"
#include "phonebook/Trim.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace exchange {

namespace {

constexpr qsizetype kFoldOctets = 75;

// Whether `bytes` is `word` (upper case ASCII) in any letter case, with
// blanks around it.
bool isWord(QByteArrayView bytes, QByteArrayView word) {
  bytes = bytes.trimmed();
  return bytes.size() == word.size() && qstrnicmp(bytes.data(), word.data(), word.size()) == 0;
}

using Kind = VCardReader::Kind;

// The kind of a property by its name, in any letter case.
Kind kindOf(QByteArrayView name) {
  switch (name.size()) {
    case 1:
      return isWord(name, "N") ? Kind::N : Kind::Other;
    case 2:
      return isWord(name, "FN") ? Kind::Fn : Kind::Other;
    case 3:
      return isWord(name, "TEL") ? Kind::Tel : isWord(name, "END") ? Kind::End : Kind::Other;
    case 5:
      return isWord(name, "BEGIN") ? Kind::Begin : Kind::Other;
    case 7:
      return isWord(name, "VERSION") ? Kind::Version : Kind::Other;
    case sizeof(kRowsWithoutNumber) - 1:
      return isWord(name, kRowsWithoutNumber) ? Kind::RowsWithoutNumber : Kind::Other;
    default:
      return Kind::Other;
  }
}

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

// QByteArray::append() takes a general path (it may insert anywhere);
// a buffer that keeps its room from line to line only needs the copy.
void appendBytes(QByteArray& buffer, QByteArrayView bytes) {
  if (bytes.isEmpty()) return;  // an empty view may have no data at all
  const qsizetype at = buffer.size();
  buffer.resize(at + bytes.size());
  std::memcpy(buffer.data() + at, bytes.data(), size_t(bytes.size()));
}

// A vCard text value without its escapes: \\ \, \; \: and \n (or \N).
QString unescape(QStringView text) {
  if (!text.contains(u'\\')) return text.toString();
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

// The same for a whole value, which is most often free of escapes.
QString unescaped(const QString& text) { return text.contains(u'\\') ? unescape(text) : text; }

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

QString VCardReader::Property::nameText() const { return QString::fromUtf8(head.mid(nameFrom, nameSize)).toUpper(); }

QByteArrayView VCardReader::Property::param(QByteArrayView wanted) const {
  for (const Param& p : params)
    if (p.keySize == wanted.size() && qstrnicmp(head.constData() + p.keyFrom, wanted.data(), p.keySize) == 0)
      return QByteArrayView(head).sliced(p.valueFrom, p.valueSize);
  return {};
}

bool VCardReader::Property::quotedPrintable() const {
  static const QByteArray encoding("ENCODING"), qp("QUOTED-PRINTABLE");
  for (const Param& p : params) {
    const bool named =
        p.keySize == 0 ||
        (p.keySize == encoding.size() && qstrnicmp(head.constData() + p.keyFrom, encoding.constData(), p.keySize) == 0);
    if (named && p.valueSize == qp.size() &&
        qstrnicmp(head.constData() + p.valueFrom, qp.constData(), p.valueSize) == 0)
      return true;
  }
  return false;
}

VCardReader::VCardReader(QIODevice& device, QString file) : in_(device), file_(std::move(file)) {
  // A byte order mark before the first card is no part of it.
  const QByteArrayView start = in_.lookahead(3);
  if (start == QByteArrayView("\xEF\xBB\xBF")) in_.skip(3);
  if (start.startsWith(QByteArrayView("\xFF\xFE")) || start.startsWith(QByteArrayView("\xFE\xFF"))) {
    ended_ = true;
    throw FormatError(file_, 1, QStringLiteral("the file is in UTF-16; save it as UTF-8"), true);
  }
}

// CR LF, a lone CR and the CR CR LF that some phones write each end one line.
int VCardReader::lineEndAfterCr() {
  while (in_.peek() == '\r') in_.get();
  if (in_.peek() == '\n') in_.get();
  return '\n';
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
  // The buffers keep their room from one property to the next.
  property.value.resize(0);
  property.params.clear();
  property.line = 0;
  property.kind = Kind::Other;
  property.nameSize = 0;
  QByteArray& head = property.head;
  head.resize(0);
  bool quoted = false;
  for (;;) {
    // Plain bytes of the name and parameters go in one piece.
    const QByteArrayView ahead = in_.available();
    qsizetype run = 0;
    while (run < ahead.size()) {
      const char b = ahead[run];
      if (b == ':' || b == '"' || b == '\r' || b == '\n' || b == '\0') break;
      ++run;
    }
    if (run > 0) {
      if (head.isEmpty()) property.line = line_;
      appendBytes(head, ahead.first(run));
      in_.advance(run);
      if (head.size() > kMaxPropertyHead) {
        skipRestOfLine(false);
        fail(property.line, QStringLiteral("the line is longer than %1 KiB before its ':' (is this a vCard file?)")
                                .arg(kMaxPropertyHead / 1024));
      }
      continue;
    }
    int c = in_.get();
    if (c < 0) {
      if (head.trimmed().isEmpty()) return false;
      fail(property.line, QStringLiteral("the line is no vCard property (it has no ':')"));
    }
    if (c == '\r') c = lineEndAfterCr();
    if (c == '\n') {
      ++line_;
      const int n = in_.peek();
      if ((n == ' ' || n == '\t') && !head.isEmpty()) {
        in_.get();
        if (v21_) head += char(n);
        continue;
      }
      if (head.trimmed().isEmpty()) {
        head.resize(0);
        continue;
      }
      fail(property.line, QStringLiteral("the line is no vCard property (it has no ':')"));
    }
    if (head.isEmpty()) property.line = line_;
    if (c == 0) {
      skipRestOfLine(false);
      fail(property.line, QStringLiteral("the line holds a NUL byte (is this a text file?)"));
    }
    if (c == ':' && !quoted) break;
    quoted = quoted != (c == '"');
    head += char(c);
  }

  // name[;param[=value]]...: the group before a '.' goes.
  const QByteArrayView all(head);
  qsizetype from = 0;
  bool first = true;
  quoted = false;
  for (qsizetype i = 0; i <= all.size(); ++i) {
    if (i < all.size()) {
      if (all[i] == '"') quoted = !quoted;
      if (all[i] != ';' || quoted) continue;
    }
    QByteArrayView part = all.sliced(from, i - from);
    const qsizetype partFrom = from;
    from = i + 1;
    if (first) {
      first = false;
      QByteArrayView name = part.trimmed();
      if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0) name = name.sliced(dot + 1);
      property.nameFrom = name.data() - all.data();
      property.nameSize = name.size();
      property.kind = kindOf(name);
      continue;
    }
    Property::Param param;
    const qsizetype eq = part.indexOf('=');
    qsizetype valueFrom = eq >= 0 ? eq + 1 : 0;
    qsizetype valueTo = part.size();
    while (valueFrom < valueTo && (part[valueFrom] == ' ' || part[valueFrom] == '\t')) ++valueFrom;
    while (valueTo > valueFrom && (part[valueTo - 1] == ' ' || part[valueTo - 1] == '\t')) --valueTo;
    if (valueTo - valueFrom >= 2 && part[valueFrom] == '"' && part[valueTo - 1] == '"') ++valueFrom, --valueTo;
    param.valueFrom = partFrom + valueFrom;
    param.valueSize = valueTo - valueFrom;
    if (eq >= 0) {
      const QByteArrayView key = part.first(eq).trimmed();
      param.keyFrom = partFrom + (key.data() - part.data());
      param.keySize = key.size();
    }
    property.params.append(param);
  }

  const bool structural = property.kind == Kind::Begin || property.kind == Kind::End || property.kind == Kind::Version;
  const bool keep = structural || (keepContent && property.kind != Kind::Other);
  readValue(property, keep, property.quotedPrintable());
  return true;
}

void VCardReader::readValue(Property& property, bool keep, bool quotedPrintable) {
  int last = -1;
  for (;;) {
    // The bytes up to the next line end (or NUL) go in one piece.
    const QByteArrayView ahead = in_.available();
    qsizetype run = 0;
    while (run < ahead.size() && ahead[run] != '\r' && ahead[run] != '\n' && ahead[run] != '\0') ++run;
    if (run > 0) {
      last = static_cast<unsigned char>(ahead[run - 1]);
      if (keep) {
        if (property.value.size() + run > kMaxPropertyValue) {
          in_.advance(run);
          skipRestOfLine(quotedPrintable);
          fail(property.line, QStringLiteral("the value of %1 is longer than %2 KiB")
                                  .arg(property.nameText())
                                  .arg(kMaxPropertyValue / 1024));
        }
        appendBytes(property.value, ahead.first(run));
      }
      in_.advance(run);
      continue;
    }
    int c = in_.get();
    if (c < 0) return;
    if (c == '\r') c = lineEndAfterCr();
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
    // What is left is a NUL byte.
    last = c;
    if (!keep) continue;
    skipRestOfLine(quotedPrintable);
    fail(property.line,
         QStringLiteral("the value of %1 holds a NUL byte (is this a text file?)").arg(property.nameText()));
  }
}

void VCardReader::skipRestOfLine(bool quotedPrintable) {
  Property ignored;
  readValue(ignored, false, quotedPrintable);
}

// A NUL can still arrive encoded (=00, or in BASE64): no text of a name or
// a number holds one, however it came.
QString VCardReader::text(const Property& property, const QByteArray& bytes) const {
  QString decoded = decodedText(property, bytes);
  if (decoded.contains(QChar(0)))
    throw FormatError(file_, property.line,
                      QStringLiteral("the value of %1 holds a NUL character").arg(property.nameText()));
  return decoded;
}

QString VCardReader::decodedText(const Property& property, const QByteArray& bytes) const {
  QByteArray raw = bytes;
  const QByteArrayView encoding = property.param("ENCODING");
  if (property.quotedPrintable())
    raw = decodeQuotedPrintable(raw);
  else if (encoding.compare("B", Qt::CaseInsensitive) == 0 || encoding.compare("BASE64", Qt::CaseInsensitive) == 0)
    raw = QByteArray::fromBase64(raw);
  const QByteArrayView charset = property.param("CHARSET");
  if (!charset.isEmpty()) {
    QStringDecoder decoder = textDecoder(charset.toByteArray(), file_, property.line);
    QString decoded = decoder(raw);
    if (decoder.hasError())
      throw FormatError(file_, property.line,
                        QStringLiteral("the text is not valid %1").arg(QString::fromLatin1(charset)));
    return decoded;
  }
  QString decoded = utf8_(raw);
  if (!utf8_.hasError()) return decoded;
  utf8_.resetState();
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
    const bool vcard = isWord(property.value, "VCARD");
    if (property.kind == Kind::Begin && vcard) ++depth;
    if (property.kind == Kind::End && vcard && --depth == 0) return true;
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
  Property& property = property_;
  v21_ = false;
  if (!readProperty(property, false)) {
    ended_ = true;
    return false;
  }
  if (property.kind != Kind::Begin || !isWord(property.value, "VCARD"))
    fail(property.line, QStringLiteral("BEGIN:VCARD expected, found '%1'").arg(property.nameText().left(40)));

  // The card keeps its room from one contact to the next.
  card.name.clear();
  card.phones.clear();
  card.rowsWithoutNumber = -1;
  card.line = property.line;
  inCard_ = true;
  QString fn;
  Property& n = n_;
  n.kind = Kind::Other;  // none yet in this card
  try {
    readCard(card, property, fn, n);
    card.name = fn.isEmpty() ? nameOf(n) : fn;
  } catch (const FormatError&) {
    // Whatever failed inside the card, the next call begins after it.
    if (inCard_) resync_ = true;
    inCard_ = false;
    throw;
  }
  inCard_ = false;
  return true;
}

void VCardReader::readCard(Card& card, Property& property, QString& fn, Property& n) {
  int depth = 1;
  qsizetype kept = 0;
  for (;;) {
    if (!readProperty(property, depth == 1))
      fail(card.line, QStringLiteral("the card has no END:VCARD (the file ends inside it)"), true);
    const bool vcard = (property.kind == Kind::Begin || property.kind == Kind::End) && isWord(property.value, "VCARD");
    if (vcard && property.kind == Kind::Begin) {
      ++depth;  // a card inside a card (AGENT): passed over
      continue;
    }
    if (vcard) {
      if (--depth == 0) return;
      continue;
    }
    if (depth > 1) continue;
    kept += property.value.size();
    if (kept > kMaxCardBytes)
      fail(card.line, QStringLiteral("the card keeps more than %1 MiB of names and numbers").arg(kMaxCardBytes >> 20));
    switch (property.kind) {
      case Kind::Version:
        v21_ = property.value.trimmed() == "2.1";
        break;
      case Kind::Fn:
        fn = phonebook::Trim(unescaped(text(property, property.value)));
        break;
      case Kind::N:
        // Read only when the card has no FN. Swapped, not copied: a copy
        // would share the buffers that the next line is read into.
        std::swap(n, property);
        break;
      case Kind::Tel: {
        // A tel: URI gives its number, unless the value is said to be text.
        QString number = phonebook::Trim(unescaped(text(property, property.value)));
        if (number.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive) &&
            property.param("VALUE").compare("text", Qt::CaseInsensitive) != 0)
          number = phonebook::Trim(number.mid(4));
        if (!number.isEmpty()) card.phones << number;
        break;
      }
      case Kind::RowsWithoutNumber: {
        bool ok = false;
        const int rows = property.value.trimmed().toInt(&ok);
        if (!ok || rows < 0 || rows > kMaxRowsWithoutNumber)
          fail(property.line, QStringLiteral("%1 is no count from 0 to %2")
                                  .arg(QString::fromLatin1(kRowsWithoutNumber))
                                  .arg(kMaxRowsWithoutNumber));
        card.rowsWithoutNumber = rows;
        break;
      }
      default:
        break;
    }
  }
}

// N put together: family; given; additional; prefix; suffix make a full
// name in the phone book's order (surname first), the suffix after it.
QString VCardReader::nameOf(const Property& n) const {
  if (n.kind != Kind::N) return QString();
  const QString value = text(n, n.value);
  const QList<QStringView> parts = splitComponents(value);
  QStringList nameParts;
  for (int i : {0, 1, 2, 4}) {
    if (i >= parts.size()) continue;
    QString part = phonebook::Trim(unescape(parts[i]));
    part.replace(u',', u' ');  // a component's several values
    part = part.simplified();
    if (!part.isEmpty()) nameParts << part;
  }
  return nameParts.join(u' ');
}

// --- Writing ---------------------------------------------------------------

QByteArray escapeVCardText(QStringView text) {
  // Most names and numbers have nothing to escape.
  const bool plain = std::none_of(text.cbegin(), text.cend(), [](QChar c) {
    return c == u'\\' || c == u',' || c == u';' || c == u'\r' || c == u'\n';
  });
  if (plain) return text.toUtf8();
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

VCardWriter::VCardWriter(QIODevice& device, VCardVersion version) : out_(device), version_(version) {}

VCardWriter::~VCardWriter() = default;

void VCardWriter::line(QByteArrayView content) {
  QByteArray& buffer = out_.buffer();
  qsizetype at = 0;
  qsizetype room = kFoldOctets;
  for (;;) {
    qsizetype cut = std::min(content.size(), at + room);
    // Never inside a UTF-8 character: back off over continuation bytes.
    while (cut < content.size() && cut > at && (static_cast<unsigned char>(content[cut]) & 0xC0) == 0x80) --cut;
    appendBytes(buffer, content.sliced(at, cut - at));
    appendBytes(buffer, "\r\n");
    at = cut;
    if (at >= content.size()) break;
    appendBytes(buffer, " ");
    room = kFoldOctets - 1;
  }
  out_.flushWhenFull();
}

void VCardWriter::appendEscaped(QStringView text) { appendBytes(line_, escapeVCardText(text)); }

void VCardWriter::write(const QString& name, const QString& phone, const PhoneKind& kind) {
  write(ContactCard::ofRow(name, phone), {kind});
}

void VCardWriter::appendTelType(const PhoneKind& kind, QStringView phone) {
  // 3.0: a number of no known kind has no TYPE, which is voice by default
  // (RFC 2426, 3.3.1); abook drops a TEL whose types are only VOICE. A
  // number that begins with tel: is said to be text, so that reading does
  // not take it for a URI; 4.0 says so of every number.
  if (version_ == VCardVersion::V30 && phone.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) {
    appendBytes(line_, kind.mobile ? "TEL;VALUE=text;TYPE=CELL" : "TEL;VALUE=text;TYPE=VOICE");
    if (kind.home) appendBytes(line_, ",HOME");
    if (kind.work) appendBytes(line_, ",WORK");
    appendBytes(line_, ":");
    return;
  }
  if (version_ == VCardVersion::V40) {
    appendBytes(line_, "TEL;VALUE=text;TYPE=");
    appendBytes(line_, kind.mobile ? "cell" : "voice");
    if (kind.home) appendBytes(line_, ",home");
    if (kind.work) appendBytes(line_, ",work");
    appendBytes(line_, ":");
    return;
  }
  if (!kind.mobile && !kind.home && !kind.work) {
    appendBytes(line_, "TEL:");
    return;
  }
  appendBytes(line_, kind.mobile ? "TEL;TYPE=CELL" : "TEL;TYPE=VOICE");
  if (kind.home) appendBytes(line_, ",HOME");
  if (kind.work) appendBytes(line_, ",WORK");
  appendBytes(line_, ":");
}

void VCardWriter::write(const ContactCard& card, const QList<PhoneKind>& kinds) {
  const QString& name = card.name;
  line("BEGIN:VCARD");
  line(version_ == VCardVersion::V40 ? "VERSION:4.0" : "VERSION:3.0");
  line_.resize(0);
  appendBytes(line_, "FN:");
  appendEscaped(name);
  line(line_);
  const QList<QStringView> words = QStringView(name).split(u' ', Qt::SkipEmptyParts);
  line_.resize(0);
  appendBytes(line_, "N:");
  appendEscaped(words.value(0));
  appendBytes(line_, ";");
  appendEscaped(words.value(1));
  appendBytes(line_, ";");
  if (words.size() > 2) {
    QString additional = words[2].toString();
    for (qsizetype i = 3; i < words.size(); ++i) additional += u' ' + words[i].toString();
    appendEscaped(additional);
  }
  appendBytes(line_, ";;");
  line(line_);
  if (!card.uid.isNull()) {
    line_.resize(0);
    appendBytes(line_, "UID:urn:uuid:");
    appendBytes(line_, card.uid.toByteArray(QUuid::WithoutBraces));
    line(line_);
  }
  for (qsizetype i = 0; i < card.phones.size(); ++i) {
    line_.resize(0);
    appendTelType(kinds.value(i), card.phones[i]);
    appendEscaped(card.phones[i]);
    line(line_);
  }
  // A card without a TEL stands for one row without a number; any other
  // count of such rows is said, so that an import gives them all back. So
  // is the count of a card with neither a name nor a number (blank rows),
  // which an import would otherwise take for no contact at all.
  const bool blank = card.phones.isEmpty() && phonebook::Trim(name).isEmpty();
  if (card.withoutNumber > 0 && (card.withoutNumber != (card.phones.isEmpty() ? 1 : 0) || blank)) {
    line_.resize(0);
    appendBytes(line_, kRowsWithoutNumber);
    appendBytes(line_, ":");
    appendBytes(line_, QByteArray::number(card.withoutNumber));
    line(line_);
  }
  line("END:VCARD");
}

void VCardWriter::flush() { out_.flush(); }

}  // namespace exchange
