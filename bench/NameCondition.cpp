/*
 * Splits search text into a value and a prefix flag; a lone "*" is searched for literally.
 */
#include "Variant.h"

namespace bench {

NameCondition parseSearch(const QString& text) {
  if (text.size() >= 2 && text.endsWith(QLatin1Char('*'))) return {text.chopped(1), true};
  return {text, false};
}

// Exclusive end of the prefix range: "Ив" gives "Иг". The value must not be empty.
QString NameCondition::upperBound() const {
  QString bound = value;
  bound.back() = QChar(char16_t(bound.back().unicode() + 1));
  return bound;
}

}  // namespace bench
