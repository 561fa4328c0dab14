// The single-byte code pages of .dbf files: exact decoding and encoding.
//
// Bytes 0x00-0x7F are ASCII in every supported page; the upper half comes
// from a 128-entry table. Each table is a bijection, so decoding never loses
// a byte and encoding what was decoded gives the same bytes back.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <array>
#include <vector>

namespace dbengine::xbase {

class CodePage {
 public:
  // The code page a header's language-driver byte names, or nullptr when
  // it names one this driver does not support.
  static const CodePage* byLanguageDriver(quint8 id);
  // Whether the byte leaves the page unnamed: 0, or 0x57, which means "the
  // writer's ANSI code page" and so depends on the machine that wrote it.
  static bool namesNone(quint8 id) { return id == 0x00 || id == 0x57; }
  // "cp1251", "1251", "CP-1251", "ibm866", "windows-1251" (any case).
  static const CodePage* byName(const QString& name);

  // "cp1251": how messages and configuration spell it.
  const QString& name() const { return name_; }
  // The language-driver byte written into the headers of new files.
  quint8 languageDriver() const { return languageDriver_; }

  QString decode(const char* bytes, qsizetype size) const;
  // The encoded text, or the position (in UTF-16 units) of the first
  // character the page cannot hold.
  struct Encoded {
    QByteArray bytes;
    qsizetype badIndex = -1;
    bool ok() const { return badIndex < 0; }
  };
  Encoded encode(QStringView text) const;
  // Writes the text's text.size() bytes to `out`; returns -1, or the
  // position of the first character the page cannot hold (what `out` then
  // holds is undefined).
  qsizetype encodeInto(QStringView text, char* out) const;

  CodePage(QString name, quint8 languageDriver, const char16_t* upperHalf);

 private:
  QString name_;
  quint8 languageDriver_;
  const char16_t* upper_;  // 128 entries for bytes 0x80-0xFF
  // The byte of each character above U+007F, by its high and low byte:
  // blocks_[blockOf_[c >> 8]][c & 0xFF], 0 where the page has none (its
  // upper half is bytes 0x80-0xFF). Block 0 is all zeros.
  std::array<quint8, 256> blockOf_{};
  std::vector<std::array<quint8, 256>> blocks_;
};

// "'Ж' (U+0416)": how a message names a character; `text` and `index`
// locate it (a surrogate pair counts as one character).
QString describeCharacter(QStringView text, qsizetype index);

}  // namespace dbengine::xbase
