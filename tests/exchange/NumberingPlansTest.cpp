// The numbering plans' own patterns against libphonenumber itself: for
// numbers of every plan, written in many ways and read in many regions,
// NumberingPlans tells the type that PhoneNumberUtil::Parse and
// GetNumberType tell, or leaves the number to them; and it leaves them
// only the forms it does not read.
#include "Contacts.h"
#include "exchange/NumberingPlans.h"
#include "exchange/PhoneKind.h"

#include <gtest/gtest.h>
#include <QtConcurrent/QtConcurrentMap>
#include <list>
#include <map>
#include <random>
#include <set>

namespace {

using exchange::NumberingPlans;
using exchange::PhoneKinds;
using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;
using Type = NumberingPlans::Type;

const PhoneNumberUtil& util() { return *PhoneNumberUtil::GetInstance(); }

std::optional<Type> libraryType(const QString& text, const std::string& region) {
  PhoneNumber number;
  if (util().Parse(text.toStdString(), region, &number) != PhoneNumberUtil::NO_PARSING_ERROR) return std::nullopt;
  return util().GetNumberType(number);
}

// The regions every number is also read in: Russia and Kazakhstan share +7.
const char* const kReadingRegions[] = {"RU", "KZ", "UA", "DE", "US", "GB", "CN", "IN"};

// What a caller dials before a calling code there.
std::string internationalPrefix(const std::string& region) {
  static const std::map<std::string, std::string> prefixes = {
      {"RU", "810"}, {"KZ", "810"}, {"BY", "810"}, {"US", "011"}, {"AG", "011"}};
  const auto found = prefixes.find(region);
  return found == prefixes.end() ? "00" : found->second;
}

// Numbers written as people write them, from their digits.
class Writer {
 public:
  explicit Writer(unsigned seed) : random_(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  // The digits in groups of two to four, between the separators people use.
  std::string grouped(const std::string& digits) {
    static const char* const separators[] = {" ", "-", ".", " - ", ""};
    const char* separator = separators[below(std::size(separators))];
    std::string text;
    for (std::size_t at = 0; at < digits.size();) {
      const std::size_t size = std::min(digits.size() - at, 2 + below(3));
      if (at > 0) text += separator;
      text += digits.substr(at, size);
      at += size;
    }
    return text;
  }

  // One of the ways to write a number of calling code `code` and national
  // digits `digits` (`national`: its national prefix) for a reader in `region`.
  std::string write(int code, const std::string& digits, const std::string& national, const std::string& region) {
    const std::string cc = std::to_string(code);
    const std::string head = digits.substr(0, std::min<std::size_t>(3, digits.size()));
    const std::string tail = digits.substr(head.size());
    switch (below(10)) {
      case 0:
        return "+" + cc + " " + grouped(digits);
      case 1:
        return "+" + cc + digits;
      case 2:
        return national + " " + grouped(digits);
      case 3:
        return digits;
      case 4:
        return cc + digits;
      case 5:
        return internationalPrefix(region) + " " + cc + " " + grouped(digits);
      case 6:
        return national + " (" + head + ") " + grouped(tail);
      case 7:
        return "+" + cc + " (" + head + ") " + grouped(tail);
      case 8:
        return " (+" + cc + ") " + grouped(digits) + " ";
      default:
        return national + digits;
    }
  }

  // The digits a little changed, so that numbers near the valid ones are
  // read too: as they are, one digit other, one shorter, one longer, and
  // another leading digit.
  std::string varied(const std::string& digits, int how) {
    std::string changed = digits;
    const char other = char('0' + below(10));
    switch (how) {
      case 0:
        break;
      case 1:
        changed.back() = other;
        break;
      case 2:
        changed.pop_back();
        break;
      case 3:
        changed += other;
        break;
      default:
        changed.front() = other;
        break;
    }
    return changed;
  }

  std::string randomDigits(std::size_t length) {
    std::string digits;
    for (std::size_t i = 0; i < length; ++i) digits += char('0' + below(10));
    return digits;
  }

 private:
  std::mt19937 random_;
};

// Compares the two readings, one text and region at a time.
class Comparison {
 public:
  void check(const QString& text, const std::string& region) {
    const PhoneKinds& kinds = kindsFor(region);
    const std::optional<Type> plans =
        NumberingPlans::instance().typeOf(text, *NumberingPlans::instance().region(region));
    const std::optional<Type> library = libraryType(text, region);
    ++compared_;
    parsed_ += library.has_value();
    if (plans) {
      ++read_;
      if (plans != library) failures_.push_back(describe(text, region, plans, library));
    } else if (library && isCommonForm(text) && !parsedOnlyWithoutPlus(text)) {
      failures_.push_back(describe(text, region, plans, library) + " (left to the library)");
    }
    if (kinds.kindOf(text).mobile != (library == PhoneNumberUtil::MOBILE))
      failures_.push_back(describe(text, region, plans, library) + " (PhoneKinds)");
  }

  qint64 compared() const { return compared_; }
  qint64 read() const { return read_; }
  qint64 parsed() const { return parsed_; }
  // The first few, enough to see what differs.
  std::string failures() const {
    std::string text = std::to_string(failures_.size()) + " differ:";
    for (std::size_t i = 0; i < std::min<std::size_t>(failures_.size(), 20); ++i) text += "\n  " + failures_[i];
    return text;
  }
  bool same() const { return failures_.empty(); }

 private:
  // Digits, spaces, dashes, dots and brackets, with a plus sign before the
  // first digit at most: what the plans read.
  static bool isCommonForm(const QString& text) {
    bool digit = false, plus = false;
    for (const QChar c : text) {
      if (c.unicode() >= '0' && c.unicode() <= '9') {
        digit = true;
      } else if (c == u'+') {
        if (digit || plus) return false;
        plus = true;
      } else if (!QStringView(u" -.()").contains(c)) {
        return false;
      }
    }
    return text.size() <= 64;
  }
  // Parse reads a number whose digits after the plus sign begin with no
  // calling code once more as if there were no plus sign; the plans leave
  // that to it.
  static bool parsedOnlyWithoutPlus(const QString& text) {
    const qsizetype plus = text.indexOf(u'+');
    if (plus < 0) return false;
    std::string digits;
    for (const QChar c : text.mid(plus)) {
      if (c.isDigit()) digits += char(c.unicode());
    }
    for (std::size_t length = 1; length <= 3 && length <= digits.size(); ++length) {
      std::string region;
      util().GetRegionCodeForCountryCode(std::stoi(digits.substr(0, length)), &region);
      if (digits[0] != '0' && region != "ZZ") return false;
    }
    return true;
  }
  static std::string describe(const QString& text, const std::string& region, std::optional<Type> plans,
                              std::optional<Type> library) {
    const auto name = [](std::optional<Type> type) { return type ? std::to_string(int(*type)) : std::string("none"); };
    return "'" + text.toStdString() + "' in " + region + ": plans " + name(plans) + ", library " + name(library);
  }
  const PhoneKinds& kindsFor(const std::string& region) {
    auto found = kinds_.find(region);
    if (found == kinds_.end())
      found = kinds_.emplace(region, std::make_unique<PhoneKinds>(QString::fromStdString(region))).first;
    return *found->second;
  }

  std::map<std::string, std::unique_ptr<PhoneKinds>> kinds_;
  std::vector<std::string> failures_;
  qint64 compared_ = 0, read_ = 0, parsed_ = 0;
};

std::vector<std::string> supportedRegions() {
  std::set<std::string> regions;
  util().GetSupportedRegions(&regions);
  return {regions.begin(), regions.end()};
}

// The library's example number of each type of each region.
std::vector<std::pair<std::string, PhoneNumber>> exampleNumbers() {
  std::vector<std::pair<std::string, PhoneNumber>> examples;
  for (const std::string& region : supportedRegions()) {
    std::set<PhoneNumberUtil::PhoneNumberType> types;
    util().GetSupportedTypesForRegion(region, &types);
    for (const auto type : types) {
      PhoneNumber number;
      if (util().GetExampleNumberForType(region, type, &number)) examples.emplace_back(region, number);
    }
  }
  std::set<int> codes;
  util().GetSupportedGlobalNetworkCallingCodes(&codes);
  for (const int code : codes) {
    PhoneNumber number;
    if (util().GetExampleNumberForNonGeoEntity(code, &number)) examples.emplace_back("001", number);
  }
  return examples;
}

// A plan's patterns are compiled on its first use: here, in a process of
// its own as ctest runs it, most of them on several threads at once.
TEST(NumberingPlans, TellsOnManyThreadsAsOnOne) {
  QStringList numbers;
  for (const auto& [region, number] : exampleNumbers()) {
    std::string national;
    util().GetNationalSignificantNumber(number, &national);
    numbers << QString::fromStdString("+" + std::to_string(number.country_code()) + " " + national);
  }
  for (const char* region : {"RU", "DE", "CN"}) {
    const PhoneKinds kinds{QString::fromLatin1(region)};
    const QList<exchange::PhoneKind> many = kinds.kindsOf(numbers);
    ASSERT_EQ(many.size(), numbers.size());
    qsizetype mobiles = 0;
    for (qsizetype i = 0; i < numbers.size(); ++i) {
      EXPECT_EQ(many[i], kinds.kindOf(numbers[i])) << numbers[i].toStdString();
      mobiles += many[i].mobile;
    }
    EXPECT_GT(mobiles, 200);  // every region's example mobile
  }
}

TEST(NumberingPlans, TellsTheLibrarysTypeOfEveryPlansNumbersInManyForms) {
  Writer writer(27);
  Comparison comparison;
  const auto examples = exampleNumbers();
  ASSERT_GT(examples.size(), 1000u);
  std::size_t turn = 0;
  for (const auto& [region, number] : examples) {
    std::string digits;
    util().GetNationalSignificantNumber(number, &digits);
    std::string national;
    if (region != "001") util().GetNddPrefixForRegion(region, true, &national);
    for (int how = 0; how < 5; ++how) {
      const std::string varied = writer.varied(digits, how);
      for (int form = 0; form < 4; ++form) {
        // Read where the number belongs, and in one of the others.
        const std::string elsewhere = kReadingRegions[turn++ % std::size(kReadingRegions)];
        const std::string home = region == "001" ? elsewhere : region;
        comparison.check(QString::fromStdString(writer.write(number.country_code(), varied, national, home)), home);
        comparison.check(QString::fromStdString(writer.write(number.country_code(), varied, national, elsewhere)),
                         elsewhere);
      }
    }
    // And as the library itself writes it.
    for (const auto format : {PhoneNumberUtil::E164, PhoneNumberUtil::INTERNATIONAL, PhoneNumberUtil::NATIONAL}) {
      std::string text;
      util().Format(number, format, &text);
      comparison.check(QString::fromStdString(text), region == "001" ? "RU" : region);
      comparison.check(QString::fromStdString(text), "RU");
    }
  }
  EXPECT_TRUE(comparison.same()) << comparison.failures();
  // Most are in the forms the plans read.
  EXPECT_GT(comparison.read(), comparison.parsed() * 9 / 10) << comparison.read() << " of " << comparison.parsed();
}

TEST(NumberingPlans, TellsTheLibrarysTypeOfAnyDigitsInTheRegionsAround) {
  Writer writer(2027);
  Comparison comparison;
  // Where a national prefix changes what follows (AG, BR, AR), numbers have
  // leading zeros kept (IT), or one calling code has many regions (US, AG).
  const char* const regions[] = {"RU", "KZ", "UA", "DE", "US", "GB", "CN", "IN", "BY", "AG", "BR", "AR", "IT", "FR"};
  for (const char* region : regions) {
    std::string national;
    util().GetNddPrefixForRegion(region, true, &national);
    const int code = util().GetCountryCodeForRegion(region);
    for (int i = 0; i < 1500; ++i) {
      const std::string digits = writer.randomDigits(1 + writer.below(16));
      comparison.check(QString::fromStdString(writer.write(code, digits, national, region)), region);
    }
  }
  EXPECT_TRUE(comparison.same()) << comparison.failures();
}

TEST(NumberingPlans, ChoosesAmongTheRegionsOfOneCallingCodeAsTheLibraryDoes) {
  // Numbers of every three-digit beginning under each calling code that
  // several regions share (+1, +7, +44, ...), of the main region's length.
  Writer writer(7);
  Comparison comparison;
  std::set<int> codes;
  util().GetSupportedCallingCodes(&codes);
  int shared = 0;
  for (const int code : codes) {
    std::list<std::string> regions;
    util().GetRegionCodesForCountryCallingCode(code, &regions);
    PhoneNumber example;
    if (regions.size() < 2 || !util().GetExampleNumber(regions.front(), &example)) continue;
    ++shared;
    std::string digits;
    util().GetNationalSignificantNumber(example, &digits);
    for (int start = 0; start < 1000; ++start) {
      const std::string beginning = std::to_string(1000 + start).substr(1);
      const std::string number = beginning + writer.randomDigits(digits.size() > 3 ? digits.size() - 3 : 0);
      comparison.check(QString::fromStdString("+" + std::to_string(code) + " " + number), "RU");
    }
  }
  EXPECT_GT(shared, 10);
  EXPECT_TRUE(comparison.same()) << comparison.failures();
}

TEST(NumberingPlans, ReadsEveryBenchmarkContactItselfAsTheLibraryDoes) {
  Comparison comparison;
  bench::ContactGenerator contacts(1, 20000);
  for (int i = 0; i < 20000; ++i) {
    const QString phone = QString::fromUtf8(contacts.next().phone);
    comparison.check(phone, i % 4 ? "RU" : "KZ");
  }
  EXPECT_TRUE(comparison.same()) << comparison.failures();
  // Every one that Parse takes ("81-09-89" it refuses: 810 dials abroad).
  EXPECT_EQ(comparison.read(), comparison.parsed());
  EXPECT_GT(comparison.parsed(), 19000);
}

TEST(NumberingPlans, LeavesOtherFormsToTheLibrary) {
  // Each is compared too; none is read by the plans.
  const char* const texts[] = {
      "+7 916 123-45-67 доб. 12",
      "+7 916 123 45 67 ext. 5",
      "+1 650 253 0000 x12",
      "8 916 123-45-67#",
      "8 916 123 45 67,,12",
      "tel:+7-916-123-45-67",
      "++7 916 123 45 67",
      "7+916 123 45 67",
      "８ ９１６ １２３ ４５ ６７",
      "+٧ ٩١٦ ١٢٣ ٤٥ ٦٧",
      "8\t916\t1234567",
      "+7 916 123 45 67 / x 2",
      "1-800-FLOWERS",
      "+7 916 123 45 67;ext=3",
      "+7 916 123 45 67\u00a0",
  };
  Comparison comparison;
  for (const char* text : texts)
    for (const char* region : {"RU", "US"}) {
      const QString number = QString::fromUtf8(text);
      EXPECT_FALSE(NumberingPlans::instance().typeOf(number, *NumberingPlans::instance().region(region)))
          << text << " in " << region;
      comparison.check(number, region);
    }
  EXPECT_TRUE(comparison.same()) << comparison.failures();
  // Forms that Parse refuses are left to it as well.
  for (const char* text : {"", "1", "1 2", "+12", "+0 916 123 45 67", "+7 9", "(-)"})
    EXPECT_FALSE(NumberingPlans::instance().typeOf(QString::fromUtf8(text), *NumberingPlans::instance().region("RU")))
        << text;
  EXPECT_EQ(NumberingPlans::instance().region("XX"), nullptr);
}

}  // namespace
