#include "dbengine/xbase/RecordCodec.h"

#include "dbengine/Error.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstring>

namespace dbengine::xbase {

namespace {

bool isPadding(char c) { return c == ' ' || c == '\0'; }

// Length of the bytes without trailing padding.
int trimmedLength(const char* bytes, int length) {
  while (length > 0 && isPadding(bytes[length - 1])) --length;
  return length;
}

QByteArray trimmedAscii(const char* bytes, int length) { return QByteArray(bytes, length).trimmed(); }

bool isVisualFoxPro(quint8 version) { return version == 0x30 || version == 0x31 || version == 0x32; }

// Fields stored as binary, blank when all zero: FoxPro's integer, currency,
// date-time, double (B, in Visual FoxPro tables), varbinary (Q) and null
// flags; dBase 7's long, double, timestamp and autoincrement; and memo,
// general, picture and blob block numbers of 4 bytes (Visual FoxPro's; the
// other formats keep them as 10 digits of text, blank as spaces, and B in
// dBase is such a memo block number).
bool isBinary(const FieldDescriptor& f, quint8 version) {
  if (f.type != 0 && std::strchr("IYTO@+0", f.type) != nullptr) return true;
  if ((f.type == 'B' || f.type == 'Q') && isVisualFoxPro(version)) return true;
  return f.length == 4 && std::strchr("MGPW", f.type) != nullptr;
}

// A blank logical is '?', "not yet set", as dBase documents it and
// python3-dbf and shapelib write and read it; shapelib reads a space as a
// set value.
constexpr char kBlankLogical = '?';

[[noreturn]] void refuse(const FieldDesc& field, const QString& why) {
  throw EngineError(QStringLiteral("Field '%1': %2").arg(field.name, why));
}

QString valueText(const QVariant& value) {
  if (value.typeId() == QMetaType::QDate) return value.toDate().toString(u"yyyyMMdd");
  return value.toString();
}

}  // namespace

RecordCodec::RecordCodec(const DbfHeader& header, const CodePage& page)
    : page_(page), raw_(header.fields), recordLength_(header.counts.recordLength), version_(header.version) {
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
        case 'T':
        case 't':
        case 'Y':
        case 'y':
          return true;
        case 'F':
        case 'f':
        case 'N':
        case 'n':
          return false;
        default:
          return {};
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
  for (const FieldDescriptor& f : raw_) {
    if (isBinary(f, version_))
      std::memset(record.data() + f.offset, 0, size_t(f.length));
    else if (f.type == 'L')
      record[f.offset] = kBlankLogical;
  }
  return record;
}

void RecordCodec::encode(QByteArray& record, const QList<QVariant>& values, const QBitArray& assigned) const {
  Q_ASSERT(record.size() == recordLength_);
  for (int i = 0; i < raw_.size() && i < values.size(); ++i)
    if (i < assigned.size() && assigned.testBit(i)) encodeField(i, record.data() + raw_[i].offset, values[i]);
}

void RecordCodec::encodeField(int index, char* field, const QVariant& value) const {
  const FieldDescriptor& f = raw_[index];
  const FieldDesc& desc = descs_[index];
  const QString text = value.isNull() ? QString() : valueText(value);
  switch (f.type) {
    case 'C':
      if (text.size() <= f.length) {
        // Into the field itself: an import encodes millions of them.
        const qsizetype bad = page_.encodeInto(text, field);
        if (bad >= 0) refuseCharacter(desc, text, bad);
        std::memset(field + text.size(), ' ', size_t(f.length - text.size()));
        return;
      }
      return place(desc, f, field, encodeCharacter(desc, text), Align::Left);
    case 'N':
    case 'F':
      return place(desc, f, field, encodeNumber(desc, text), Align::Right);
    case 'D':
      return place(desc, f, field, encodeDate(desc, text), Align::Left);
    case 'L':
      return place(desc, f, field, encodeLogical(desc, text), Align::Left);
    default:
      // Carried as stored; only a change is refused.
      if (value.isNull()) return;
      refuse(
          desc,
          f.type == 'M'
              ? QStringLiteral("memo fields cannot be changed by this program")
              : QStringLiteral("fields of type '%1' cannot be changed by this program").arg(QChar::fromLatin1(f.type)));
  }
}

QByteArray RecordCodec::encodeCharacter(const FieldDesc& desc, const QString& text) const {
  const CodePage::Encoded encoded = page_.encode(text);
  if (!encoded.ok()) refuseCharacter(desc, text, encoded.badIndex);
  return encoded.bytes;
}

void RecordCodec::refuseCharacter(const FieldDesc& desc, const QString& text, qsizetype index) const {
  refuse(desc, QStringLiteral("the character %1 cannot be stored in this table's code page %2")
                   .arg(describeCharacter(text, index), page_.name()));
}

QByteArray RecordCodec::encodeNumber(const FieldDesc& desc, const QString& text) {
  static const QRegularExpression number(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
  const QString t = text.trimmed();
  if (!t.isEmpty() && !number.match(t).hasMatch()) refuse(desc, QStringLiteral("'%1' is not a number").arg(t));
  return t.toLatin1();
}

QByteArray RecordCodec::encodeDate(const FieldDesc& desc, const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return {};
  QDate date = QDate::fromString(t, u"yyyyMMdd");
  if (!date.isValid()) date = QDate::fromString(t, Qt::ISODate);
  if (!date.isValid() || date.year() < 1) refuse(desc, QStringLiteral("'%1' is not a date (YYYY-MM-DD)").arg(t));
  return date.toString(u"yyyyMMdd").toLatin1();
}

QByteArray RecordCodec::encodeLogical(const FieldDesc& desc, const QString& text) {
  const QString t = text.trimmed().toLower();
  if (t.isEmpty() || t == u"?") return QByteArray(1, kBlankLogical);
  if (t == u"t" || t == u"y" || t == u"true" || t == u"1") return "T";
  if (t == u"f" || t == u"n" || t == u"false" || t == u"0") return "F";
  refuse(desc, QStringLiteral("'%1' is not a logical value (T or F)").arg(text));
}

void RecordCodec::place(const FieldDesc& desc, const FieldDescriptor& f, char* field, const QByteArray& bytes,
                        Align align) {
  if (bytes.size() > f.length)
    refuse(desc,
           QStringLiteral("the value has %1 characters; the field holds at most %2").arg(bytes.size()).arg(f.length));
  std::memset(field, ' ', size_t(f.length));
  std::memcpy(field + (align == Align::Right ? f.length - bytes.size() : 0), bytes.constData(), size_t(bytes.size()));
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
  m.endsInPadding_ = !m.bytes_.isEmpty() && isPadding(m.bytes_.back());
  if (f.offset + int(sizeof m.head_) <= recordLength_) {
    char head[sizeof m.head_] = {};
    char mask[sizeof m.head_] = {};
    const auto n = std::min(std::size_t(m.bytes_.size()), sizeof m.head_);
    std::memcpy(head, m.bytes_.constData(), n);
    std::memset(mask, 0xFF, n);
    std::memcpy(&m.head_, head, sizeof head);
    std::memcpy(&m.headMask_, mask, sizeof mask);
  }
  return m;
}

// What matches() leaves: no record, or one whose field is decoded to test.
bool RecordCodec::Matcher::matchesOtherwise(const char* record) const {
  return kind_ == Kind::Decoded && filter_.matches(codec_->decodeField(filter_.field, record));
}

// The stored value is the field without its padding: equal when nothing
// but padding follows, and a prefix when the value reaches past it. A
// filter ending in a byte that is no padding reaches past it already.
bool RecordCodec::Matcher::endsRight(const char* field) const {
  const int n = int(bytes_.size());
  if (filter_.prefix) return !endsInPadding_ || trimmedLength(field, length_) >= n;
  if (endsInPadding_) return false;
  for (int i = n; i < length_; ++i)
    if (!isPadding(field[i])) return false;
  return true;
}

}  // namespace dbengine::xbase
