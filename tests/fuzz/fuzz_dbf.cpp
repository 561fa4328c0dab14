// Feeds arbitrary bytes to the .dbf header parser and record codec, as the
// first bytes of a table file. A file either parses or fails with the
// engine's message; a parsed one's records decode, the byte-level name
// filter agrees with the plain test on decoded values, and text fields
// encode back to the bytes they came from. Anything else (another
// exception, a crash, a sanitizer report) is a fault.
#include "dbengine/Error.h"
#include "dbengine/xbase/CodePage.h"
#include "dbengine/xbase/DbfHeader.h"
#include "dbengine/xbase/RecordCodec.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace dbengine::xbase;

void require(bool condition) {
  if (!condition) std::abort();
}

void checkRecord(const RecordCodec& codec, const DbfHeader& header, const char* record) {
  const QList<QVariant> values = codec.decode(record);
  require(values.size() == header.fields.size());
  for (int i = 0; i < header.fields.size(); ++i) {
    const QString text = values[i].toString();
    for (bool prefix : {false, true}) {
      for (const QString& value : {text, text.left(1), QStringLiteral("A")}) {
        const dbengine::FieldFilter filter{i, value, prefix};
        require(codec.matcher(filter).matches(record) == filter.matches(values[i]));
      }
    }
    if (header.fields[i].type != 'C') continue;
    QByteArray copy(record, codec.recordLength());
    QList<QVariant> one(header.fields.size());
    one[i] = values[i];
    QBitArray assigned(int(header.fields.size()));
    assigned.setBit(i);
    codec.encode(copy, one, assigned);
    require(codec.decodeField(i, copy.constData()) == values[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  DbfHeader header;
  try {
    header = parseHeader(bytes, qint64(size));
  } catch (const dbengine::EngineError& e) {
    require(e.message().size() > 0);
    return 0;
  }
  require(!header.fields.isEmpty());
  require(header.recordOffset(qint64(header.counts.recordCount) + 1) <= qint64(size));
  const CodePage* page = CodePage::byLanguageDriver(header.languageDriver);
  if (!page) page = CodePage::byName(QStringLiteral("cp1251"));
  const RecordCodec codec(header, *page);
  require(codec.fields().size() == header.fields.size());
  const qint64 records = qMin<qint64>(header.counts.recordCount, 64);
  for (qint64 recno = 1; recno <= records; ++recno)
    checkRecord(codec, header, bytes.data() + header.recordOffset(recno));
  QByteArray blank = codec.blankRecord();
  require(blank.size() == header.counts.recordLength);
  // A blank record reads as blank: empty text, every other field null.
  require(blank[0] == ' ');
  for (const QVariant& value : codec.decode(blank.constData())) require(value.isNull() || value.toString().isEmpty());
  return 0;
}
