// Just enough of the .dbf layout for the benchmarks' own reads and writes:
// the counts of the fixed header and the fields' places, and the Cyrillic
// code page (cp1251) that the contact table's files are written in.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace bench::dbf {

struct Layout {
  std::uint32_t records = 0;
  int headerLength = 0;
  int recordLength = 0;
  // Offset (the deletion flag is byte 0) and width of NAME and TEL.
  int nameOffset = 0, nameWidth = 0, telOffset = 0, telWidth = 0;

  std::int64_t recordOffset(std::int64_t index) const { return headerLength + index * std::int64_t(recordLength); }
};

// Parses the header at the start of `bytes`; throws std::runtime_error.
// With `fields` false, reads the counts of the fixed 32 bytes only.
Layout parse(const char* bytes, std::size_t size, bool fields = true);

// The text in cp1251; characters outside it become '?'.
QByteArray toCp1251(const QString& text);

// A record for `layout`: not deleted, both fields space-padded (cut to width).
std::string record(const Layout& layout, const QByteArray& name, const QByteArray& phone);

// The path of `table`'s file in the folder.
QString tablePath(const QString& folder, const QString& table);

}  // namespace bench::dbf
