/*
 * Checks phonebook::Trim against pairs of a text and its expected result; characters with codes up
 * to 32 go from the ends and stay in the middle.
 */
#include "phonebook/Trim.h"

#include <gtest/gtest.h>

namespace {

TEST(Trim, RemovesCodesUpTo32AtBothEndsOnly) {
  // One character, but two UTF-16 units, both far above 32, so neither half may be cut off.
  const QString smile = QString::fromUcs4(U"\U0001F600");
  const std::pair<QString, QString> cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"  a b  ", "a b"},
      {"\t\r\n\x01\x1f a\tb \x1f", "a\tb"},
      {" \x7f ", "\x7f"},                                        // DEL is above 32
      {QString(QChar(0xA0)) + "a", QString(QChar(0xA0)) + "a"},  // so is a no-break space
      {QString(QChar(0)) + "a" + QChar(0), "a"},
      {"   ", ""},
      {" " + smile + " ", smile},
      {" Иванов Иван ", "Иванов Иван"},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(phonebook::Trim(text), trimmed) << text.toStdString();
}

}  // namespace
