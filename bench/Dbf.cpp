/*
 * Reads what the benchmarks need from a .dbf header and builds the bytes they write back. The
 * Layout that parse returns gives record its length, offsets and widths. Text goes through
 * toCp1251 first, because field widths count bytes and that code page uses one per character.
 */
#include "Dbf.h"

#include <cstring>
#include <stdexcept>

namespace bench::dbf {

namespace {

// The cast to uint8_t keeps bytes from 0x80 up from sign-extending: 0x61 0x01 gives 0x61 + 0x100 =
// 353.
int le16(const char* p) { return int(std::uint8_t(p[0])) | int(std::uint8_t(p[1])) << 8; }

std::uint32_t le32(const char* p) {
  return std::uint32_t(std::uint8_t(p[0])) | std::uint32_t(std::uint8_t(p[1])) << 8 |
         std::uint32_t(std::uint8_t(p[2])) << 16 | std::uint32_t(std::uint8_t(p[3])) << 24;
}

}  // namespace

Layout parse(const char* bytes, std::size_t size, bool fields) {
  if (size < 32) throw std::runtime_error("dbf: short header");
  Layout layout;
  layout.records = le32(bytes + 4);
  layout.headerLength = le16(bytes + 8);
  layout.recordLength = le16(bytes + 10);
  if (!fields) return layout;
  // With NAME 40 wide and first, NAME starts at 1 and TEL at 41.
  int offset = 1;
  // Descriptors are 32 bytes each; 0x0D or the end of the supplied bytes stops the walk.
  for (std::size_t at = 32; at + 32 <= size && bytes[at] != 0x0D; at += 32) {
    const std::string name(bytes + at, strnlen(bytes + at, 11));
    const int width = std::uint8_t(bytes[at + 16]);
    if (name == "NAME") layout.nameOffset = offset, layout.nameWidth = width;
    if (name == "TEL") layout.telOffset = offset, layout.telWidth = width;
    offset += width;
  }
  // A width still at zero means the field was not found.
  if (!layout.nameWidth || !layout.telWidth) throw std::runtime_error("dbf: no NAME and TEL fields");
  return layout;
}

QByteArray toCp1251(const QString& text) {
  QByteArray out;
  out.reserve(text.size());
  for (const QChar c : text) {
    // А (0x0410) becomes 0xC0 and я (0x044F) 0xFF; Ё and ё lie outside that run, so they are
    // mapped singly.
    const char16_t u = c.unicode();
    if (u < 0x80)
      out += char(u);
    else if (u >= 0x0410 && u <= 0x044F)
      out += char(0xC0 + (u - 0x0410));
    else if (u == 0x0401)
      out += char(0xA8);
    else if (u == 0x0451)
      out += char(0xB8);
    else
      out += '?';
  }
  return out;
}

std::string record(const Layout& layout, const QByteArray& name, const QByteArray& phone) {
  // Filling with spaces pads both fields and leaves byte 0 as "not deleted".
  std::string r(std::size_t(layout.recordLength), ' ');
  std::memcpy(r.data() + layout.nameOffset, name.constData(), std::min<std::size_t>(name.size(), layout.nameWidth));
  std::memcpy(r.data() + layout.telOffset, phone.constData(), std::min<std::size_t>(phone.size(), layout.telWidth));
  return r;
}

QString tablePath(const QString& folder, const QString& table) {
  return folder + QLatin1Char('/') + table + QStringLiteral(".dbf");
}

}  // namespace bench::dbf
