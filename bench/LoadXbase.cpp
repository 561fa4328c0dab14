/*
 * Bulk-fills a .dbf table by writing generated contacts straight after its header, whose parsed
 * layout fixes where records start and how wide their fields are.
 */
#include "Contacts.h"
#include "Dbf.h"
#include "Load.h"

#include <QDate>
#include <fstream>
#include <stdexcept>

namespace bench {

// The engine writes the empty table's header; the records follow it, then
// the end-of-file mark, then the count and date in the header.
void loadXbase(const Target& target, std::int64_t rows, std::uint64_t seed, int times) {
  const std::string path = dbf::tablePath(target.alias.path(QStringLiteral("path")), target.table).toStdString();
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string head(4096, '\0');
  file.read(head.data(), std::streamsize(head.size()));
  const dbf::Layout layout = dbf::parse(head.data(), std::size_t(file.gcount()));
  // A file shorter than 4096 bytes leaves the stream failed after the read, and the seek and
  // writes below would then do nothing.
  file.clear();
  file.seekp(layout.headerLength);
  std::string buffer;
  for (int copy = 0; copy < times; ++copy) {
    ContactGenerator generator(seed, rows);
    for (std::int64_t i = 0; i < rows; ++i) {
      const Contact c = generator.next();
      buffer += dbf::record(layout, dbf::toCp1251(QString::fromUtf8(c.name)), c.phone);
      if (buffer.size() > (1 << 20)) {
        file.write(buffer.data(), std::streamsize(buffer.size()));
        buffer.clear();
      }
    }
  }
  buffer += char(0x1A);
  file.write(buffer.data(), std::streamsize(buffer.size()));
  const QDate today = QDate::currentDate();
  const std::uint32_t n = std::uint32_t(rows * times);
  // The count goes low byte first: 1,000,000 (0x000F4240) becomes 40 42 0F 00.
  const char counts[7] = {char(today.year() - 1900), char(today.month()),  char(today.day()),   char(n & 0xFF),
                          char(n >> 8 & 0xFF),       char(n >> 16 & 0xFF), char(n >> 24 & 0xFF)};
  // Byte 0 stays as the engine wrote it; the date fills bytes 1 to 3, the count 4 to 7.
  file.seekp(1);
  file.write(counts, 7);
  file.flush();
  // Stream errors stick, so this one check covers every write since clear().
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace bench
