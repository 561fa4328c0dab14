/*
 * Checks phonebook::telLink against a table of typed numbers: separators are dropped, a leading
 * '+' is kept, and the first other character ends the number.
 */
#include "phonebook/PhoneLink.h"

#include <gtest/gtest.h>

namespace {

TEST(PhoneLink, KeepsWhatADiallerDialsAndStopsWhereTheNumberEnds) {
  const std::pair<QString, QString> cases[] = {
      {"111", "tel:111"},
      {"8 (495) 123-45-67", "tel:84951234567"},
      {"+7 916 700-80-90", "tel:+79167008090"},
      {"  +1.555.010.9999 ", "tel:+15550109999"},
      {"+7 495 123‑45‑67", "tel:+74951234567"},  // no-break hyphens
      {"8 (495) 123-45-67 доб. 12", "tel:84951234567"},
      {"2-34-56, вечером", "tel:23456"},
      {"112", "tel:112"},
      {"7 + 7", "tel:7"},  // a '+' after the first digit ends the number
      {"", ""},
      {"   ", ""},
      {"+", ""},
      {"нет", ""},
      {"доб. 12", ""},
      {"1;phone-context=evil", "tel:1"},
      {"1?x=y#z", "tel:1"},
      {"1/../x", "tel:1"},
  };
  for (const auto& [number, link] : cases) {
    const QUrl url = phonebook::telLink(number);
    // An invalid URL is compared as an empty string, so an empty second column means that no link
    // is made. "+" is such a case: a plus with no digit after it dials nothing.
    EXPECT_EQ(url.isValid() ? url.toString() : QString(), link) << number.toStdString();
  }
}

}  // namespace
