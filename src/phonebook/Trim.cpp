#include "phonebook/Trim.h"

namespace phonebook {

QString Trim(const QString& text) {
  // Code units above 32 include both halves of a surrogate pair, so a
  // character outside the Basic Multilingual Plane is never cut.
  const auto blank = [](QChar c) { return c.unicode() <= 32; };
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

}  // namespace phonebook
