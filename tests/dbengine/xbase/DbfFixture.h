// Helpers for the xbase tests: .dbf files built byte by byte in a temporary
// folder, and the driver opened on that folder.
#pragma once

#include "dbengine/Alias.h"
#include "dbengine/Error.h"
#include "dbengine/xbase/XbaseDriver.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <memory>

namespace xbasetest {

struct Field {
  QByteArray name;
  char type;
  int length;
  int decimals = 0;
};

// A .dbf file as bytes. Records are given as their raw bytes after the
// deletion flag; build() lays out the header, the records and the end
// marker, and the tests then damage the result as they need.
struct DbfBuilder {
  quint8 version = 0x03;
  quint8 languageDriver = 0xC9;
  QDate date{2001, 2, 3};
  QList<Field> fields;
  QList<QByteArray> records;  // each starts with its deletion flag
  bool endMarker = true;

  int recordLength() const {
    int n = 1;
    for (const Field& f : fields) n += f.length;
    return n;
  }
  // A live record from field texts (already in the file's code page),
  // each padded with spaces to its field's length.
  DbfBuilder& add(const QList<QByteArray>& values, char flag = ' ') {
    QByteArray r(1, flag);
    for (int i = 0; i < fields.size(); ++i) r += values.value(i).leftJustified(fields[i].length, ' ', true);
    records.append(r);
    return *this;
  }
  QByteArray build() const {
    const int headerLength = 32 + 32 * int(fields.size()) + 1;
    QByteArray h(headerLength, '\0');
    h[0] = char(version);
    h[1] = char(date.year() - 1900);
    h[2] = char(date.month());
    h[3] = char(date.day());
    const quint32 count = quint32(records.size());
    for (int i = 0; i < 4; ++i) h[4 + i] = char((count >> (8 * i)) & 0xFF);
    h[8] = char(headerLength & 0xFF);
    h[9] = char(headerLength >> 8);
    h[10] = char(recordLength() & 0xFF);
    h[11] = char(recordLength() >> 8);
    h[29] = char(languageDriver);
    for (int i = 0; i < fields.size(); ++i) {
      char* d = h.data() + 32 + 32 * i;
      memcpy(d, fields[i].name.constData(), size_t(fields[i].name.size()));
      d[11] = fields[i].type;
      d[16] = char(fields[i].length);
      d[17] = char(fields[i].decimals);
    }
    h[headerLength - 1] = 0x0D;
    for (const QByteArray& r : records) h += r;
    if (endMarker) h += char(0x1A);
    return h;
  }
};

// The contact layout: NAME C(30), TEL C(15).
inline DbfBuilder contactFile() {
  DbfBuilder b;
  b.fields = {{"NAME", 'C', 30}, {"TEL", 'C', 15}};
  return b;
}

class DbfTest : public ::testing::Test {
 protected:
  QString path(const QString& file) const { return dir_.filePath(file); }

  void writeFile(const QString& file, const QByteArray& bytes) const {
    QFile f(path(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }
  QByteArray readFile(const QString& file) const {
    QFile f(path(file));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
    return f.readAll();
  }

  dbengine::Alias alias(const QString& codepage = {}) const {
    dbengine::Alias a;
    a.name = QStringLiteral("dbf");
    a.driver = QStringLiteral("xbase");
    a.keys.insert(QStringLiteral("path"), dir_.path());
    if (!codepage.isEmpty()) a.keys.insert(QStringLiteral("codepage"), codepage);
    return a;
  }
  std::unique_ptr<dbengine::TableStore> open(const QString& table = QStringLiteral("tab1"),
                                             const QString& codepage = {}) const {
    return driver_->openTable(alias(codepage), table);
  }
  // The message of the EngineError that opening raises, or "" when it opens.
  std::string openError(const QString& table = QStringLiteral("tab1")) const {
    try {
      open(table);
    } catch (const dbengine::EngineError& e) {
      return e.what();
    }
    return {};
  }

  QTemporaryDir dir_;
  std::unique_ptr<dbengine::Driver> driver_ = dbengine::makeXbaseDriver();
};

// Values and flags for an insert or update of the named fields.
struct Assign {
  QList<QVariant> values;
  QBitArray assigned;
  Assign(const dbengine::TableStore& table, const QList<std::pair<QString, QVariant>>& set) {
    const auto& fields = table.fields();
    values.resize(fields.size());
    assigned.resize(int(fields.size()));
    for (const auto& [name, value] : set)
      for (int i = 0; i < fields.size(); ++i)
        if (fields[i].name.compare(name, Qt::CaseInsensitive) == 0) {
          values[i] = value;
          assigned.setBit(i);
        }
  }
};

}  // namespace xbasetest
