#include "dbengine/xbase/RecordCodec.h"

#include "dbengine/Error.h"

#include <QRegularExpression>
#include <cstring>

namespace dbengine::xbase {

namespace {

bool isPadding(char c) { return c == ' ' || c == '\0'; }

// Length of the bytes without trailing padding.
int trimmedLength(const char* bytes, int length) {
  while (length > 0 && isPadding(bytes[length - 1])) --length;
  return length;
}

QByteArray trimmedAscii(const char* bytes, int length) {
  return QByteArray(bytes, length).trimmed();
}

bool isKnownType(char type) {
  return type == 'C' || type == 'N' || type == 'F' || type == 'D' || type == 'L';
}

// Fields stored as binary numbers, blank when all zero: FoxPro's integer,
// currency, date-time, double (B, in Visual FoxPro tables) and null flags;
// dBase 7's long, double, timestamp and autoincrement. (B in dBase is a memo
// block number, as text.)
bool isBinary(char type, quint8 version) {
  const bool visualFoxPro = version == 0x30 || version == 0x31 || version == 0x32;
  return (type != 0 && std::strchr("IYTO@+0", type) != nullptr) || (type == 'B' && visualFoxPro);
}

[[noreturn]] void refuse(const FieldDesc& field, const QString& why) {
  throw EngineError(QStringLiteral("Field '%1': %2").arg(field.name, why));
}

QString valueText(const QVariant& value) {
  if (value.typeId() == QMetaType::QDate) return value.toDate().toString(u"yyyyMMdd");
  return value.toString();
}

}  // namespace

RecordCodec::RecordCodec(const DbfHeader& header, const CodePage& page)
    : page_(page), raw_(header.fields), recordLength_(header.counts.recordLength),
      version_(header.version) {
  for (const FieldDescriptor& f : raw_) {
    FieldDesc d;
    d.name = page_.decode(f.name.constData(), f.name.size()).trimmed();
    d.width = f.length;
    d.text = f.type == 'C';
    descs_.append(d);
  }
}

QVariant RecordCodec::decodeField(int index, const char* record) const {
  const FieldDescriptor& f = raw_[index];
  const char* bytes = record + f.offset;
  switch (f.type) {
    case 'C':
      return page_.decode(bytes, trimmedLength(bytes, f.length));
    case 'N':
    case 'F': {
      const QByteArray text = trimmedAscii(bytes, f.length);
      if (text.isEmpty()) return {};
      return QString::fromLatin1(text);
    }
    case 'D': {
      const QByteArray text = trimmedAscii(bytes, f.length);
      if (text.isEmpty() || text == "00000000") return {};
      const QDate date = QDate::fromString(QString::fromLatin1(text), u"yyyyMMdd");
      return date.isValid() ? QVariant(date) : QVariant(QString::fromLatin1(text));
    }
    case 'L':
      switch (bytes[0]) {
        case 'T': case 't': case 'Y': case 'y': return true;
        case 'F': case 'f': case 'N': case 'n': return false;
        default: return {};
      }
    default:
      return {};
  }
}

QList<QVariant> RecordCodec::decode(const char* record) const {
  QList<QVariant> values;
  values.reserve(raw_.size());
  for (int i = 0; i < raw_.size(); ++i) values.append(decodeField(i, record));
  return values;
}

QByteArray RecordCodec::blankRecord() const {
  QByteArray record(recordLength_, ' ');
  for (const FieldDescriptor& f : raw_)
    if (isBinary(f.type, version_)) std::memset(record.data() + f.offset, 0, size_t(f.length));
  return record;
}

void RecordCodec::encode(QByteArray& record, const QList<QVariant>& values,
                         const QBitArray& assigned) const {
  Q_ASSERT(record.size() == recordLength_);
  for (int i = 0; i < raw_.size() && i < values.size(); ++i)
    if (i < assigned.size() && assigned.testBit(i))
      encodeField(i, record.data() + raw_[i].offset, values[i]);
}

void RecordCodec::encodeField(int index, char* field, const QVariant& value) const {
  const FieldDescriptor& f = raw_[index];
  const FieldDesc& desc = descs_[index];
  if (!isKnownType(f.type)) {
    if (value.isNull()) return;  // left as stored
    refuse(desc, f.type == 'M'
                     ? QStringLiteral("memo fields cannot be changed by this program")
                     : QStringLiteral("fields of type '%1' cannot be changed by this program")
                           .arg(QChar::fromLatin1(f.type)));
  }

  QByteArray bytes;
  bool rightAligned = false;
  const QString text = value.isNull() ? QString() : valueText(value);
  switch (f.type) {
    case 'C': {
      const CodePage::Encoded encoded = page_.encode(text);
      if (!encoded.ok())
        refuse(desc, QStringLiteral("the character %1 cannot be stored in this table's code page %2")
                         .arg(describeCharacter(text, encoded.badIndex), page_.name()));
      bytes = encoded.bytes;
      break;
    }
    case 'N':
    case 'F': {
      static const QRegularExpression number(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
      const QString t = text.trimmed();
      if (!t.isEmpty() && !number.match(t).hasMatch())
        refuse(desc, QStringLiteral("'%1' is not a number").arg(t));
      bytes = t.toLatin1();
      rightAligned = true;
      break;
    }
    case 'D': {
      const QString t = text.trimmed();
      if (!t.isEmpty()) {
        QDate date = QDate::fromString(t, u"yyyyMMdd");
        if (!date.isValid()) date = QDate::fromString(t, Qt::ISODate);
        if (!date.isValid() || date.year() < 1)
          refuse(desc, QStringLiteral("'%1' is not a date (YYYY-MM-DD)").arg(t));
        bytes = date.toString(u"yyyyMMdd").toLatin1();
      }
      break;
    }
    case 'L': {
      const QString t = text.trimmed().toLower();
      if (t.isEmpty() || t == u"?") bytes = " ";
      else if (t == u"t" || t == u"y" || t == u"true" || t == u"1") bytes = "T";
      else if (t == u"f" || t == u"n" || t == u"false" || t == u"0") bytes = "F";
      else refuse(desc, QStringLiteral("'%1' is not a logical value (T or F)").arg(text));
      break;
    }
  }
  if (bytes.size() > f.length)
    refuse(desc, QStringLiteral("the value has %1 characters; the field holds at most %2")
                     .arg(bytes.size()).arg(f.length));
  std::memset(field, ' ', size_t(f.length));
  std::memcpy(field + (rightAligned ? f.length - bytes.size() : 0), bytes.constData(),
              size_t(bytes.size()));
}

RecordCodec::Matcher RecordCodec::matcher(const FieldFilter& filter) const {
  Matcher m;
  m.codec_ = this;
  m.filter_ = filter;
  if (!filter.active()) return m;
  if (filter.field >= raw_.size()) {
    m.kind_ = Matcher::Kind::None;
    return m;
  }
  const FieldDescriptor& f = raw_[filter.field];
  if (f.type != 'C') {
    m.kind_ = Matcher::Kind::Decoded;
    return m;
  }
  const CodePage::Encoded encoded = page_.encode(filter.value);
  // A character the code page cannot hold is in no stored value.
  if (!encoded.ok() || encoded.bytes.size() > f.length) {
    m.kind_ = Matcher::Kind::None;
    return m;
  }
  m.kind_ = Matcher::Kind::Bytes;
  m.bytes_ = encoded.bytes;
  m.offset_ = f.offset;
  m.length_ = f.length;
  return m;
}

bool RecordCodec::Matcher::matches(const char* record) const {
  switch (kind_) {
    case Kind::All:
      return true;
    case Kind::None:
      return false;
    case Kind::Decoded:
      return filter_.matches(codec_->decodeField(filter_.field, record));
    case Kind::Bytes:
      break;
  }
  const char* field = record + offset_;
  const int n = int(bytes_.size());
  if (std::memcmp(field, bytes_.constData(), size_t(n)) != 0) return false;
  // The stored value is the field without its padding: equal when nothing
  // but padding follows, and a prefix when the value reaches past it.
  const int stored = trimmedLength(field, length_);
  return filter_.prefix ? stored >= n : stored == n;
}

}  // namespace dbengine::xbase
