/*
 * Finds a single-byte code page by language-driver byte or by name, and converts text to and from
 * it. Both lookups reduce their input to a page number and search one shared static list, so equal
 * pages are the same object. A page decodes straight from its 128-entry table and encodes through
 * a two-level reverse map that the constructor derives from that table.
 */
#include "dbengine/xbase/CodePage.h"

#include <utility>
#include <vector>

namespace dbengine::xbase {

namespace tables {
extern const char16_t cp437[128];
extern const char16_t cp850[128];
extern const char16_t cp852[128];
extern const char16_t cp866[128];
extern const char16_t cp1250[128];
extern const char16_t cp1251[128];
extern const char16_t cp1252[128];
}  // namespace tables

namespace {

struct Page {
  int number;
  quint8 languageDriver;  // what a new file of this page gets
  const char16_t* table;
};

// Built on the first call and never changed afterwards, so the pointers byNumber() hands out stay
// valid while the program runs.
const std::vector<CodePage>& pages() {
  static const std::vector<CodePage> all = [] {
    const Page list[] = {
        {437, 0x01, tables::cp437},   {850, 0x02, tables::cp850},   {852, 0x64, tables::cp852},
        {866, 0x65, tables::cp866},   {1250, 0xC8, tables::cp1250}, {1251, 0xC9, tables::cp1251},
        {1252, 0x03, tables::cp1252},
    };
    std::vector<CodePage> v;
    for (const Page& p : list) v.emplace_back(QStringLiteral("cp%1").arg(p.number), p.languageDriver, p.table);
    return v;
  }();
  return all;
}

const CodePage* byNumber(int number) {
  const QString name = QStringLiteral("cp%1").arg(number);
  for (const CodePage& page : pages())
    if (page.name() == name) return &page;
  return nullptr;
}

// Language-driver bytes as dBase, FoxPro and ESRI tools write them, for the
// pages above. Bytes naming other pages (932, 865, ...) are not listed.
int pageOfLanguageDriver(quint8 id) {
  switch (id) {
    case 0x01:
    case 0x09:
    case 0x0B:
    case 0x0D:
    case 0x0F:
    case 0x11:
    case 0x15:
    case 0x18:
    case 0x19:
    case 0x1B:
      return 437;
    case 0x02:
    case 0x0A:
    case 0x0E:
    case 0x10:
    case 0x12:
    case 0x14:
    case 0x16:
    case 0x1A:
    case 0x1D:
    case 0x25:
    case 0x37:
      return 850;
    case 0x1F:
    case 0x22:
    case 0x23:
    case 0x40:
    case 0x64:
      return 852;
    case 0x26:
    case 0x65:
      return 866;
    case 0xC8:
      return 1250;
    case 0xC9:
      return 1251;
    case 0x03:
    case 0x58:
    case 0x59:
      return 1252;
    default:
      // 0 is no page number, so byLanguageDriver() can turn it into nullptr; 0x00 and 0x57 end
      // here too.
      return 0;
  }
}

}  // namespace

CodePage::CodePage(QString name, quint8 languageDriver, const char16_t* upperHalf)
    : name_(std::move(name)), languageDriver_(languageDriver), upper_(upperHalf) {
  // Block 0 stays all zeros: a high byte that no character of the page has keeps index 0 and so
  // finds no byte.
  blocks_.emplace_back();
  for (int i = 0; i < 128; ++i) {
    const char16_t c = upper_[i];
    // A reference into blockOf_, not blocks_, so it survives the growth below. For U+0416 at entry
    // 0x46, high byte 0x04 picks the block and its slot 0x16 gets byte 0xC6.
    quint8& block = blockOf_[c >> 8];
    if (block == 0) {
      block = quint8(blocks_.size());
      blocks_.emplace_back();
    }
    blocks_[block][c & 0xFF] = quint8(0x80 + i);
  }
}

const CodePage* CodePage::byLanguageDriver(quint8 id) {
  const int number = pageOfLanguageDriver(id);
  return number ? byNumber(number) : nullptr;
}

const CodePage* CodePage::byName(const QString& name) {
  QString n = name.trimmed().toLower();
  // Longer prefixes come first: taking "cp" off "cp-1251" would leave "-1251", a negative number
  // that matches no page.
  for (const char* prefix : {"windows-", "windows", "ibm", "cp-", "cp"})
    if (n.startsWith(QLatin1String(prefix))) {
      n = n.mid(int(qstrlen(prefix)));
      break;
    }
  bool ok = false;
  const int number = n.toInt(&ok);
  return ok ? byNumber(number) : nullptr;
}

QString CodePage::decode(const char* bytes, qsizetype size) const {
  QString text(size, Qt::Uninitialized);
  QChar* out = text.data();
  for (qsizetype i = 0; i < size; ++i) {
    // A plain char may be signed, and a byte from 0x80 up would then give a negative value.
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[i] = b < 0x80 ? QChar(b) : QChar(upper_[b - 0x80]);
  }
  return text;
}

CodePage::Encoded CodePage::encode(QStringView text) const {
  Encoded result;
  result.bytes.resize(text.size());
  result.badIndex = encodeInto(text, result.bytes.data());
  if (!result.ok()) result.bytes.clear();
  return result;
}

qsizetype CodePage::encodeInto(QStringView text, char* out) const {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < 0x80) {
      out[i] = char(c);
      continue;
    }
    const quint8 byte = blocks_[blockOf_[c >> 8]][c & 0xFF];
    // 0 can mean absence because U+0000 was already handled as ASCII above.
    if (byte == 0) return i;
    out[i] = char(byte);
  }
  return -1;
}

QString describeCharacter(QStringView text, qsizetype index) {
  // `index` must lie inside `text`; a lone surrogate is described by its own code unit.
  char32_t code = text[index].unicode();
  qsizetype length = 1;
  if (text[index].isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate()) {
    code = QChar::surrogateToUcs4(text[index], text[index + 1]);
    length = 2;
  }
  const QString hex = QString::number(uint(code), 16).toUpper().rightJustified(4, u'0');
  // A control character would vanish in a message box: give its code only.
  if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return QStringLiteral("U+%1").arg(hex);
  return QStringLiteral("'%1' (U+%2)").arg(text.mid(index, length).toString(), hex);
}

}  // namespace dbengine::xbase
