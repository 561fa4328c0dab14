// The header of a .dbf file: the fixed 32 bytes and the field descriptors.
//
// Layout (little-endian): byte 0 version, 1-3 date of last update (year
// since 1900, month, day), 4-7 record count, 8-9 header length, 10-11
// record length, 29 language driver; from byte 32 one 32-byte descriptor per
// field (name 11 bytes NUL-padded, type at 11, length at 16, decimal count at
// 17), ended by 0x0D. dBase 7 files (version 4) hold a language driver name
// at 32-63 and 48-byte descriptors from byte 68 (name 32 bytes, type at 32,
// length at 33, decimal count at 34). Records follow the header: a deletion flag (' ' or
// '*') and the fields in descriptor order. A 0x1A byte may end the file.
//
// The parser is pure and checks every length against the bytes it was
// given, so any input either parses or fails with a message.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QList>

namespace dbengine::xbase {

inline constexpr int kFixedHeaderSize = 32;
inline constexpr int kDescriptorSize = 32;
inline constexpr char kHeaderTerminator = 0x0D;
inline constexpr char kEndOfFile = 0x1A;
inline constexpr char kDeletedFlag = '*';
// The widest C field that every reader takes (the length is one byte).
inline constexpr int kMaxCharacterWidth = 254;

struct FieldDescriptor {
  QByteArray name;  // the stored bytes up to the first NUL
  char type = 'C';
  int offset = 0;  // from the start of the record; the deletion flag is byte 0
  int length = 0;
  int decimals = 0;
};

// The parts of the fixed header that change as records are written.
struct HeaderCounts {
  quint32 recordCount = 0;
  int headerLength = 0;
  int recordLength = 0;
};

struct DbfHeader {
  quint8 version = 0x03;
  HeaderCounts counts;
  quint8 languageDriver = 0;
  QList<FieldDescriptor> fields;

  // Where record `recno` (1-based) begins.
  qint64 recordOffset(qint64 recno) const { return counts.headerLength + (recno - 1) * qint64(counts.recordLength); }
};

// Reads the counts of a fixed header; `fixed` holds at least 32 bytes.
HeaderCounts parseCounts(QByteArrayView fixed);

// Parses the header of a file of `fileSize` bytes whose first bytes are
// `head` (the whole header when the file holds it). Throws EngineError whose
// message says what is wrong: a truncated header, descriptors past the
// header, a missing terminator, a record length that does not match the
// descriptors, more records than the file holds.
DbfHeader parseHeader(QByteArrayView head, qint64 fileSize);

// Bytes 1-7 of the fixed header, from kDateAt: the date of last update
// (kDateSize bytes) and the count.
inline constexpr int kDateAt = 1;
inline constexpr int kDateSize = 3;
QByteArray encodeDateAndCount(QDate date, quint32 recordCount);

// A complete header (terminator included) for a new file of `fields`, whose
// offsets it assigns.
QByteArray buildHeader(quint8 version, quint8 languageDriver, QList<FieldDescriptor>& fields, QDate date);

}  // namespace dbengine::xbase
