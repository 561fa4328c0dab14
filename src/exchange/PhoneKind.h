// What kind of number a stored phone number is, as address books file
// them: a mobile, or a fixed line marked in its text as a home or a work
// number, or a number of no kind known. A mobile is told from a fixed line
// by libphonenumber, from the numbering plan of the number's country (the
// usual written forms by the plans' own patterns, NumberingPlans); a
// number written without a country code is read as one of the default
// region's (Russia, +7, unless told otherwise).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <string>

namespace exchange {

struct NumberingPlan;

struct PhoneKind {
  bool mobile = false;
  bool home = false;  // the text says so ("дом.", "home")
  bool work = false;  // the text says so ("раб.", "служ.", "офис", "work", "office")

  bool operator==(const PhoneKind&) const = default;
};

// The region numbers without a country code belong to when the engine's
// configuration names none.
inline constexpr char kDefaultRegion[] = "RU";

// Tells the kinds of numbers. Any thread may use one object at once.
class PhoneKinds {
 public:
  // `region`: the ISO 3166-1 code of the country of numbers without a
  // country code ("RU", "UA", "DE"); kDefaultRegion when empty. Throws
  // dbengine::DatabaseError for a code that names no region.
  explicit PhoneKinds(const QString& region = {});

  PhoneKind kindOf(const QString& number) const;
  // The kinds of many numbers, told on several threads at once (a number
  // in an unusual form costs libphonenumber's parser microseconds).
  QList<PhoneKind> kindsOf(const QStringList& numbers) const;

 private:
  std::string region_;
  const NumberingPlan* plan_ = nullptr;  // the region's; nullptr: the library tells every number
};

}  // namespace exchange
