/*
 * Words the errors that carry a position, makes decoders by character set name and tests bytes for
 * strict UTF-8. CsvReader uses them in turn: when neither a given encoding nor a byte order mark
 * settles the choice, isUtf8 judges its opening sample, then textDecoder turns the chosen name
 * into a decoder.
 */
#include "exchange/Contact.h"

#include <QStringDecoder>

namespace exchange {

FormatError::FormatError(const QString& file, qint64 line, const QString& what, bool fatal)
    : DatabaseError(line > 0 ? QStringLiteral("%1, line %2: %3").arg(file, QString::number(line), what)
                             : QStringLiteral("%1: %2").arg(file, what)),
      line_(line),
      reason_(what),
      fatal_(fatal) {}

QStringDecoder textDecoder(const QByteArray& name, const QString& file, qint64 line) {
  // Each value is decoded by itself: a U+FEFF that begins one is its text,
  // no byte order mark to drop.
  QStringDecoder decoder(name.constData(),
                         QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  if (!decoder.isValid())
    throw FormatError(file, line, QStringLiteral("unknown character set '%1'").arg(QString::fromLatin1(name)));
  return decoder;
}

bool isUtf8(QByteArrayView bytes, bool open) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const qsizetype n = bytes.size();
  qsizetype i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    int more = 0;
    unsigned int min = 0, code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    // With E2 82 alone, i = 0, more = 2 and n = 2: the character is cut, and just its continuation
    // bytes can be checked.
    if (i + more >= n) {
      // The sequence runs past the end.
      if (!open) return false;
      for (qsizetype k = i + 1; k < n; ++k)
        if ((p[k] & 0xC0) != 0x80) return false;
      return true;
    }
    for (int k = 1; k <= more; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    // The minimum for each length refuses overlong forms: C0 AF gives 0x2F, below 0x80. Surrogate
    // halves are no characters either.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

}  // namespace exchange
