// Reads and writes the fields of .dbf records.
//
// C fields are text in the table's code page, padded with spaces (read
// without trailing spaces or NULs; the format has no null text, so a blank
// field reads as the empty text); N and F are numbers as text; D is a
// date YYYYMMDD; L is T/F (Y/N), '?' when blank. M fields, and types this
// driver does not know, read as null and are carried byte for byte: their
// memo blocks are never touched.
#pragma once

#include "dbengine/TableStore.h"
#include "dbengine/xbase/CodePage.h"
#include "dbengine/xbase/DbfHeader.h"

#include <QBitArray>
#include <QByteArray>
#include <QList>
#include <QVariant>
#include <cstdint>
#include <cstring>

namespace dbengine::xbase {

class RecordCodec {
 public:
  RecordCodec(const DbfHeader& header, const CodePage& page);

  const QList<FieldDesc>& fields() const { return descs_; }
  int recordLength() const { return recordLength_; }
  // The code page of the text fields, and field `index` as stored.
  const CodePage& page() const { return page_; }
  const FieldDescriptor& descriptor(int index) const { return raw_[index]; }

  // The value of field `index` in `record` (recordLength() bytes).
  QVariant decodeField(int index, const char* record) const;
  QList<QVariant> decode(const char* record) const;

  // A new record: not deleted, every field blank as the format's own
  // writers leave it: spaces for text, numbers, dates and memo block
  // numbers kept as text, '?' for logicals, zeros for fields stored as
  // binary (Visual FoxPro's 4-byte memo block numbers among them).
  QByteArray blankRecord() const;
  // Writes the assigned values into `record`, leaving every other byte as
  // it is. Throws EngineError naming the field when a value does not fit:
  // too long, not a number or date, a character the code page lacks, or a
  // field this driver cannot write.
  void encode(QByteArray& record, const QList<QVariant>& values, const QBitArray& assigned) const;

  // Tests records against a filter on their encoded bytes, without decoding
  // them; for C fields a search costs one comparison of the filter's bytes.
  class Matcher {
   public:
    // Inline, since a scan tests every record; most records differ from
    // the filter's bytes in their first eight, compared as one word.
    bool matches(const char* record) const {
      if (kind_ == Kind::All) return true;
      if (kind_ != Kind::Bytes) return matchesOtherwise(record);
      const char* field = record + offset_;
      if (headMask_ != 0) {
        std::uint64_t word;
        std::memcpy(&word, field, sizeof word);
        if ((word & headMask_) != head_) return false;
        if (bytes_.size() <= qsizetype(sizeof word)) return endsRight(field);
      }
      return std::memcmp(field, bytes_.constData(), std::size_t(bytes_.size())) == 0 && endsRight(field);
    }
    // True when no record can pass, so a scan may be skipped.
    bool matchesNothing() const { return kind_ == Kind::None; }

   private:
    friend class RecordCodec;
    bool matchesOtherwise(const char* record) const;
    // After the filter's bytes: the padding of an exact match, or anything.
    bool endsRight(const char* field) const;

    const RecordCodec* codec_ = nullptr;
    FieldFilter filter_;
    enum class Kind { All, None, Bytes, Decoded } kind_ = Kind::All;
    QByteArray bytes_;
    int offset_ = 0;
    int length_ = 0;
    // The filter's first bytes (up to eight) as the word a record's field
    // starts with, and which of its bits they are; no mask when fewer than
    // eight bytes of the record follow the field's start.
    std::uint64_t head_ = 0;
    std::uint64_t headMask_ = 0;
    bool endsInPadding_ = false;  // the filter's last byte is padding: no value equals it
  };
  Matcher matcher(const FieldFilter& filter) const;

 private:
  enum class Align { Left, Right };

  // Each writes field `index` or throws EngineError naming it; the encoders
  // give a field type's bytes for `text` (empty: blank).
  void encodeField(int index, char* field, const QVariant& value) const;
  QByteArray encodeCharacter(const FieldDesc& desc, const QString& text) const;
  [[noreturn]] void refuseCharacter(const FieldDesc& desc, const QString& text, qsizetype index) const;
  static QByteArray encodeNumber(const FieldDesc& desc, const QString& text);
  static QByteArray encodeDate(const FieldDesc& desc, const QString& text);
  static QByteArray encodeLogical(const FieldDesc& desc, const QString& text);
  // Writes `bytes` into the field, padded with spaces, when they fit.
  static void place(const FieldDesc& desc, const FieldDescriptor& f, char* field, const QByteArray& bytes, Align align);

  const CodePage& page_;
  QList<FieldDescriptor> raw_;
  QList<FieldDesc> descs_;
  int recordLength_;
  quint8 version_;
};

}  // namespace dbengine::xbase
