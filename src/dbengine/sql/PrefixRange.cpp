/*
 * Raises the prefix on whole UCS-4 code points, so a character stored as a surrogate pair counts
 * as one.
 */
#include "dbengine/sql/PrefixRange.h"

#include <QList>

namespace dbengine::sql {

std::optional<QString> prefixUpperBound(const QString& prefix) {
  QList<uint> codePoints = prefix.toUcs4();
  while (!codePoints.isEmpty() && codePoints.back() >= 0x10FFFF) codePoints.pop_back();
  if (codePoints.isEmpty()) return std::nullopt;
  uint& last = codePoints.back();
  ++last;
  // U+D7FF plus one gives 0xD800, so the bound ends in U+E000.
  if (last >= 0xD800 && last <= 0xDFFF) last = 0xE000;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), codePoints.size());
}

}  // namespace dbengine::sql
