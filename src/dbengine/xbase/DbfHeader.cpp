/*
 * Translates between the bytes of a .dbf header and its parsed form. parseHeader() reads the
 * counts first, because the header length among them bounds the walk over the field descriptors,
 * and then checks the result against the record length and the file size. buildHeader() goes the
 * other way and lays out the header of a table without records. A header that cannot be read
 * raises EngineError with a message that names no file.
 */
#include "dbengine/xbase/DbfHeader.h"

#include "dbengine/Error.h"

#include <cstring>

namespace dbengine::xbase {

namespace {

quint32 le32(const char* p) {
  // Unsigned bytes keep values from 0x80 up from spreading sign bits over the higher ones; reading
  // bytewise also makes host byte order and alignment irrelevant.
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}

int le16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return int(u[0]) | int(u[1]) << 8;
}

void putLe(char* p, quint32 value, int bytes) {
  // Least significant byte first: 321 in two bytes becomes 0x41 0x01. Bits beyond `bytes` bytes
  // are dropped.
  for (int i = 0; i < bytes; ++i) p[i] = char((value >> (8 * i)) & 0xFF);
}

[[noreturn]] void fail(const QString& message) { throw EngineError(message); }

// Where the fixed header keeps what this driver reads and writes.
constexpr int kCountAt = kDateAt + kDateSize;
constexpr int kHeaderLengthAt = 8;
constexpr int kRecordLengthAt = 10;
constexpr int kLanguageDriverAt = 29;

// Where the descriptors sit and how they are laid out. dBase III to V and
// FoxPro use 32-byte descriptors from byte 32; dBase 7 (version 4) keeps a
// language driver name at 32-63 and uses 48-byte descriptors from byte 68.
// The name field holds nameLength bytes, NUL-padded.
struct Layout {
  // `start` counts from the beginning of the header, the three At offsets from the beginning of a
  // descriptor.
  int start, size, nameLength, typeAt, lengthAt, decimalsAt;
};
constexpr Layout kLevel3{kFixedHeaderSize, kDescriptorSize, 11, 11, 16, 17};
constexpr Layout kLevel7{68, 48, 32, 32, 33, 34};

FieldDescriptor parseDescriptor(const Layout& layout, const char* d, int offset) {
  FieldDescriptor f;
  // A name may fill its field without a NUL, so the field's width ends the scan as well.
  int nameLength = 0;
  while (nameLength < layout.nameLength && d[nameLength] != 0) ++nameLength;
  f.name = QByteArray(d, nameLength);
  f.type = d[layout.typeAt];
  f.length = static_cast<unsigned char>(d[layout.lengthAt]);
  f.decimals = static_cast<unsigned char>(d[layout.decimalsAt]);
  f.offset = offset;
  return f;
}

// The counterpart of parseDescriptor; the name keeps at least one NUL.
void writeDescriptor(const Layout& layout, char* d, const FieldDescriptor& f) {
  // Only the name is copied: the NULs behind it are those of the buffer, which must be zeroed
  // beforehand, as buildHeader() does.
  std::memcpy(d, f.name.constData(), size_t(qMin<qsizetype>(f.name.size(), layout.nameLength - 1)));
  d[layout.typeAt] = f.type;
  d[layout.lengthAt] = char(f.length);
  d[layout.decimalsAt] = char(f.decimals);
}

QString describeName(const FieldDescriptor& f, int index) {
  return QStringLiteral("field %1 ('%2')").arg(index + 1).arg(QString::fromLatin1(f.name));
}

// The descriptors of a header `p` that holds `counts.headerLength` bytes
// laid out as `layout`, or why they are not.
struct ParsedFields {
  QList<FieldDescriptor> fields;
  QString error;  // empty when the fields are good
};

ParsedFields parseFields(const Layout& layout, const char* p, const HeaderCounts& counts) {
  const int headerLength = counts.headerLength;
  ParsedFields parsed;
  QList<FieldDescriptor>& fields = parsed.fields;
  // The result keeps the fields read so far, so `error` has to be checked before `fields` is used.
  const auto failed = [&](const QString& why) {
    parsed.error = why;
    return parsed;
  };
  int offset = 1;  // after the deletion flag
  for (int pos = layout.start;; pos += layout.size) {
    // This test comes before p[pos] is read and keeps the walk inside the header, which
    // parseHeader() has found to be present in full.
    if (pos >= headerLength)
      return failed(
          QStringLiteral("the field descriptors have no terminator within the header (%1 bytes)").arg(headerLength));
    // The terminator may stand before the header's last byte; what follows it is ignored.
    if (p[pos] == kHeaderTerminator) break;
    if (pos == headerLength - 1)
      return failed(QStringLiteral("the field descriptors lack their terminator (0x0D) at the end of the header"));
    if (pos + layout.size > headerLength)
      return failed(QStringLiteral("field descriptor %1 runs past the end of the header (%2 bytes)")
                        .arg(fields.size() + 1)
                        .arg(headerLength));
    FieldDescriptor f = parseDescriptor(layout, p + pos, offset);
    if (f.length == 0) return failed(QStringLiteral("%1 has length 0").arg(describeName(f, int(fields.size()))));
    // Fields of 10 and 5 bytes get offsets 1 and 11 and leave 16, the record length the header
    // must then state.
    offset += f.length;
    fields.append(f);
  }
  if (fields.isEmpty()) return failed(QStringLiteral("the table has no fields"));
  if (offset != counts.recordLength)
    return failed(QStringLiteral("the record length %1 does not match the fields, which need %2 bytes")
                      .arg(counts.recordLength)
                      .arg(offset));
  return parsed;
}

}  // namespace

// Checks only that the fixed part is there; the numbers are returned as they stand, and
// parseHeader() tests them.
HeaderCounts parseCounts(QByteArrayView fixed) {
  if (fixed.size() < kFixedHeaderSize)
    fail(QStringLiteral("the header is truncated: the file has %1 of its %2 bytes")
             .arg(fixed.size())
             .arg(kFixedHeaderSize));
  HeaderCounts c;
  c.recordCount = le32(fixed.data() + kCountAt);
  c.headerLength = le16(fixed.data() + kHeaderLengthAt);
  c.recordLength = le16(fixed.data() + kRecordLengthAt);
  return c;
}

DbfHeader parseHeader(QByteArrayView head, qint64 fileSize) {
  DbfHeader h;
  // `head` may be longer than the file, and bytes past the file's end must not count as header. An
  // empty or short one fails here, before p[0] and the language driver are read.
  h.counts = parseCounts(head.first(qMin<qsizetype>(head.size(), fileSize)));
  const char* p = head.data();
  h.version = static_cast<unsigned char>(p[0]);
  h.languageDriver = static_cast<unsigned char>(p[kLanguageDriverAt]);

  const int headerLength = h.counts.headerLength;
  if (headerLength < kFixedHeaderSize + 1)
    fail(QStringLiteral("the header length %1 is too small for any field").arg(headerLength));
  if (fileSize < headerLength || head.size() < headerLength)
    fail(QStringLiteral("the header is truncated: the file has %1 of its %2 bytes")
             .arg(qMin<qint64>(fileSize, head.size()))
             .arg(headerLength));

  ParsedFields parsed;
  // Some writers mark dBase IV files with version 4 as well: a header that
  // is no dBase 7 one is read as the common layout.
  if ((h.version & 0x07) == 4) parsed = parseFields(kLevel7, p, h.counts);
  // The second parse replaces the first, so when both layouts fail the message describes the
  // common one.
  if ((h.version & 0x07) != 4 || !parsed.error.isEmpty()) parsed = parseFields(kLevel3, p, h.counts);
  if (!parsed.error.isEmpty()) fail(parsed.error);
  h.fields = std::move(parsed.fields);
  // The end of the last record is where one more would start. Widening before the addition keeps
  // the largest 32-bit count from wrapping to 0. A file longer than this is accepted.
  const qint64 dataEnd = h.recordOffset(qint64(h.counts.recordCount) + 1);
  if (dataEnd > fileSize) {
    // The divisor is at least 2, since parseFields() matched it to the flag byte plus one or more
    // non-empty fields. A partial record is not counted: 200 bytes with a 97-byte header and
    // 16-byte records give 103 / 16 = 6.
    const qint64 present = (fileSize - headerLength) / h.counts.recordLength;
    fail(QStringLiteral("the header counts %1 records, but the file ends after %2")
             .arg(h.counts.recordCount)
             .arg(present));
  }
  return h;
}

QByteArray encodeDateAndCount(QDate date, quint32 recordCount) {
  QByteArray bytes(kHeaderLengthAt - kDateAt, '\0');
  // One byte holds the years since 1900: 2024 becomes 124, and years beyond 2155 are stored as
  // 255. An invalid QDate reports 0 for its parts and gives three zero bytes.
  bytes[0] = char(qBound(0, date.year() - 1900, 255));
  bytes[1] = char(date.month());
  bytes[2] = char(date.day());
  putLe(bytes.data() + (kCountAt - kDateAt), recordCount, 4);
  return bytes;
}

QByteArray buildHeader(quint8 version, quint8 languageDriver, QList<FieldDescriptor>& fields, QDate date) {
  const Layout& layout = kLevel3;
  // Two fields take 32 + 2 * 32 + 1 = 97 bytes, the last one for the terminator.
  const int headerLength = layout.start + layout.size * int(fields.size()) + 1;
  QByteArray h(headerLength, '\0');
  char* p = h.data();
  p[0] = char(version);
  // The replacement is as long as the bytes it replaces, so the buffer stays in place and `p`
  // remains valid.
  h.replace(kDateAt, kHeaderLengthAt - kDateAt, encodeDateAndCount(date, 0));
  int offset = 1;
  for (int i = 0; i < fields.size(); ++i) {
    // The caller's descriptors receive their offsets too, by the same rule as in parseFields().
    fields[i].offset = offset;
    writeDescriptor(layout, p + layout.start + layout.size * i, fields[i]);
    offset += fields[i].length;
  }
  putLe(p + kHeaderLengthAt, quint32(headerLength), 2);
  // `offset` has now passed the last field, which makes it the record length, deletion flag
  // included.
  putLe(p + kRecordLengthAt, quint32(offset), 2);
  p[kLanguageDriverAt] = char(languageDriver);
  p[headerLength - 1] = kHeaderTerminator;
  return h;
}

}  // namespace dbengine::xbase
