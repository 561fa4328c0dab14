// The type of a phone number (mobile, fixed line, toll free, ...) as
// libphonenumber tells it, from the numbering plans of its compiled-in
// metadata with their patterns compiled by PCRE2's JIT. PhoneNumberUtil's
// Parse and GetNumberType take about 12 µs a number behind one locked
// cache of ICU regexps, which made a vCard export of a million rows take
// seconds; these patterns take well under one.
//
// Only the common written forms are read here: ASCII digits with spaces,
// dashes, dots and brackets, and one plus sign before the first digit.
// For any other form (letters, extensions, two plus signs, other scripts'
// digits) and for every number that Parse refuses, typeOf() has no answer
// and the caller asks PhoneNumberUtil. For the forms it reads it takes
// Parse's and GetNumberType's steps in their order, each step named after
// the libphonenumber function it follows, so the answer is the library's
// own; NumberingPlansTest compares the two over numbers of every plan in
// many forms.
#pragma once

#include <phonenumbers/phonenumberutil.h>
#include <QStringView>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace exchange {

// The numbers of one region, or of one non-geographic calling code.
struct NumberingPlan;

// The plans of every region and non-geographic calling code. One object
// for the process, built on first use from any thread; any thread may use
// it at once (a plan's patterns are compiled on its first use, once).
class NumberingPlans {
 public:
  using Type = i18n::phonenumbers::PhoneNumberUtil::PhoneNumberType;
  using Plan = NumberingPlan;

  static const NumberingPlans& instance();

  // The plan of a region by its ISO 3166-1 code ("RU"); nullptr for a code
  // libphonenumber has no plan for.
  const Plan* region(const std::string& code) const;

  // PhoneNumberUtil::GetNumberType of the number PhoneNumberUtil::Parse
  // reads from `number` in `region`; nullopt where the form is not one read
  // here, or Parse refuses the number.
  std::optional<Type> typeOf(QStringView number, const Plan& region) const;

  NumberingPlans(const NumberingPlans&) = delete;
  NumberingPlans& operator=(const NumberingPlans&) = delete;
  ~NumberingPlans();

 private:
  NumberingPlans();
  const Plan& compiled(const Plan& plan) const;
  std::optional<Type> read(QStringView number, const Plan& region) const;
  int extractCountryCode(std::string& number) const;
  std::optional<Type> typeOf(int countryCode, const std::string& nationalNumber) const;

  struct Metadata;
  std::unique_ptr<Metadata> metadata_;
  std::map<std::string, std::unique_ptr<Plan>> regions_;
  std::map<int, std::unique_ptr<Plan>> nonGeographic_;
  // The plans of each calling code in libphonenumber's order, its main
  // region first; empty for a code that is none.
  std::array<std::vector<const Plan*>, 1000> byCallingCode_;
};

}  // namespace exchange
