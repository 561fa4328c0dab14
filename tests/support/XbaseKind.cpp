// The "xbase" store kind: .dbf files in a folder of the test's folder.
#include "StoreKinds.h"

#include "dbengine/xbase/CodePage.h"
#include "dbengine/xbase/DbfHeader.h"
#include "dbengine/xbase/RecordCodec.h"

#include <QBitArray>
#include <QDir>
#include <QFile>
#include <stdexcept>

namespace testsupport {

namespace {

using namespace dbengine::xbase;

const CodePage& page() { return *CodePage::byName(QStringLiteral("cp1251")); }

QString tableFile(const dbengine::Alias& alias, const QString& table) {
  return QDir(alias.path(QStringLiteral("path"))).filePath(table + QStringLiteral(".dbf"));
}

QString prepare(const QString&, QString&) { return QStringLiteral("path = tables\n"); }

void createTable(const dbengine::Alias& alias, const QString& table, const QList<Column>& columns, QString& skip) {
  QList<FieldDescriptor> fields;
  for (const Column& column : columns) {
    // Checked while the fields are gathered, before the file is created, so a skipped table leaves
    // nothing on disk.
    if (!column.constraint.isEmpty()) {
      skip = QStringLiteral("a .dbf table has no constraints");
      return;
    }
    FieldDescriptor f;
    f.name = page().encode(column.name).bytes;
    f.type = 'C';
    // A .dbf field has a fixed width, so unlimited text gets 254 characters instead.
    f.length = column.width > 0 ? column.width : 254;
    fields.append(f);
  }
  QFile file(tableFile(alias, table));
  // NewOnly fails on an existing file, so a table is not overwritten by a second one of its name.
  if (!file.open(QIODevice::NewOnly)) throw std::runtime_error("cannot create " + file.fileName().toStdString());
  file.write(buildHeader(0x03, page().languageDriver(), fields, QDate::currentDate()) + kEndOfFile);
}

// Appends all rows with one write and then sets the count.
void fill(const dbengine::Alias& alias, const QString& table, const QList<QStringList>& rows) {
  QFile file(tableFile(alias, table));
  if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
    throw std::runtime_error("cannot open " + file.fileName().toStdString());
  const QByteArray bytes = file.readAll();
  const DbfHeader header = parseHeader(bytes, bytes.size());
  const RecordCodec codec(header, page());
  QByteArray records;
  for (const QStringList& row : rows) {
    QByteArray record = codec.blankRecord();
    QList<QVariant> values;
    for (const QString& text : row) values << text;
    codec.encode(record, values, QBitArray(int(values.size()), true));
    records += record;
  }
  const quint32 count = header.counts.recordCount + quint32(rows.size());
  // Records count from 1: with 3 stored, the offset of record 4 is where the end marker stands.
  // The new records overwrite that marker, and a new one follows them.
  file.seek(header.recordOffset(header.counts.recordCount + 1));
  file.write(records + kEndOfFile);
  // Byte 0 of the header is the version; the date of last change and the record count follow it.
  // They are written after the records, so the old count stands until the new records have been
  // written.
  file.seek(1);
  file.write(encodeDateAndCount(QDate::currentDate(), count));
}

}  // namespace

StoreKind xbaseKind() {
  // Text is kept in cp1251, which lacks most of Unicode, so storedOrRefused() accepts a refusal
  // from this kind.
  return {QStringLiteral("xbase"), QStringLiteral("xbase"), prepare, createTable, fill, /*anyCharacter=*/false};
}

}  // namespace testsupport
