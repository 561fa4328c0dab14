#include "exchange/NumberingPlans.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <phonenumbers/phonemetadata.pb.h>
#include <algorithm>
#include <list>
#include <mutex>
#include <set>

// Exported by libphonenumber, which does not install its metadata.h: the
// compiled-in metadata that PhoneNumberUtil loads.
namespace i18n::phonenumbers {
int metadata_size();
const void* metadata_get();
}  // namespace i18n::phonenumbers

namespace exchange {

namespace {

using i18n::phonenumbers::PhoneMetadata;
using i18n::phonenumbers::PhoneMetadataCollection;
using i18n::phonenumbers::PhoneNumberDesc;
using i18n::phonenumbers::PhoneNumberUtil;
using Type = NumberingPlans::Type;

// PhoneNumberUtil's own bounds.
constexpr std::size_t kMinLengthForNsn = 2;
constexpr std::size_t kMaxLengthForNsn = 17;
constexpr std::size_t kMaxLengthCountryCode = 3;
// Longer texts are left to PhoneNumberUtil.
constexpr qsizetype kMaxText = 64;
// Capture groups a prefix match reports; the plans' prefixes have two at most.
constexpr int kMaxGroups = 9;

// Thrown where PCRE2 could not finish a match (a limit of its JIT's stack,
// say): the answer would be a guess, so PhoneNumberUtil gives it.
struct Unsure {};

// A prefix match: its length and the text of its groups (empty for a
// group that took no part, as RegExp::Consume reports it).
struct Prefix {
  std::size_t length = 0;
  int groups = 0;
  std::array<std::string_view, kMaxGroups + 1> group;
};

// A pattern of the metadata compiled by PCRE2 (by its JIT where the machine
// has one), matched against ASCII digits only, where PCRE2 and the ICU
// regexps libphonenumber uses agree. Any thread may match at once: the
// compiled code is shared, the match data is each thread's own.
class Pattern {
 public:
  enum Anchor { Whole, Start };

  Pattern() = default;
  Pattern(const std::string& pattern, Anchor anchor) {
    const std::string source = anchor == Whole ? "(?:" + pattern + ")\\z" : pattern;
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), PCRE2_ANCHORED, &error,
                              &offset, nullptr));
    if (!code_) return;
    pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE);
    pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &groups_);
  }

  bool compiled() const { return bool(code_); }
  int groups() const { return int(groups_); }

  // RegExp::FullMatch for a Whole pattern; RegExp::Consume for a Start one.
  bool matches(std::string_view subject) const { return code_ && run(subject) >= 0; }

  std::optional<Prefix> prefix(std::string_view subject) const {
    if (!code_ || run(subject) < 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData());
    Prefix match;
    match.length = ovector[1];
    match.groups = std::min(int(groups_), kMaxGroups);
    for (int g = 1; g <= match.groups; ++g)
      if (ovector[2 * g] != PCRE2_UNSET)
        match.group[g] = subject.substr(ovector[2 * g], ovector[2 * g + 1] - ovector[2 * g]);
    return match;
  }

 private:
  struct Free {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
  };

  static pcre2_match_data* matchData() {
    thread_local const std::unique_ptr<pcre2_match_data, Free> data(pcre2_match_data_create(kMaxGroups + 1, nullptr));
    return data.get();
  }
  int run(std::string_view subject) const {
    const int result = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                                   matchData(), nullptr);
    if (result < 0 && result != PCRE2_ERROR_NOMATCH) throw Unsure{};
    return result;
  }

  std::unique_ptr<pcre2_code, Free> code_;
  uint32_t groups_ = 0;
};

// One type's numbers in a plan.
struct Desc {
  std::vector<int> lengths;  // none: those of the whole plan
  Pattern pattern;           // none where the metadata gives none

  explicit Desc(const PhoneNumberDesc& desc = {})
      : lengths(desc.possible_length().begin(), desc.possible_length().end()),
        pattern(desc.national_number_pattern().empty() ? Pattern()
                                                       : Pattern(desc.national_number_pattern(), Pattern::Whole)) {}
  bool readable(const PhoneNumberDesc& desc) const {
    return desc.national_number_pattern().empty() || pattern.compiled();
  }
  // PhoneNumberUtil::IsNumberMatchingDesc.
  bool matches(std::string_view number) const {
    if (!lengths.empty() && std::find(lengths.begin(), lengths.end(), int(number.size())) == lengths.end())
      return false;
    return pattern.matches(number);
  }
};

// A transform rule of the plain form every plan's rule has ("268$1", "$2"):
// digits and single-digit references to groups the prefix has.
bool isPlainRule(const std::string& rule, int groups) {
  for (std::size_t i = 0; i < rule.size(); ++i) {
    if (rule[i] >= '0' && rule[i] <= '9') continue;
    if (rule[i] != '$' || i + 1 >= rule.size() || rule[i + 1] < '1' || rule[i + 1] - '0' > groups) return false;
    if (i + 2 < rule.size() && rule[i + 2] >= '0' && rule[i + 2] <= '9') return false;
    ++i;
  }
  return true;
}

enum class Length { Possible, LocalOnly, TooShort, TooLong, Invalid };

}  // namespace

struct NumberingPlans::Metadata {
  PhoneMetadataCollection collection;
};

struct NumberingPlan {
  explicit NumberingPlan(const PhoneMetadata& metadata) : metadata(metadata) {}

  const PhoneMetadata& metadata;
  mutable std::once_flag once;
  // Set once, by compiled(): the patterns, and whether PCRE2 took them all.
  mutable bool readable = false;
  mutable Pattern internationalPrefix, nationalPrefix, leadingDigits;
  mutable Desc general, premiumRate, tollFree, sharedCost, voip, personalNumber, pager, uan, voicemail, fixedLine,
      mobile;

  void compile() const {
    const PhoneMetadata& m = metadata;
    internationalPrefix = Pattern(m.international_prefix(), Pattern::Start);
    if (!m.national_prefix_for_parsing().empty())
      nationalPrefix = Pattern(m.national_prefix_for_parsing(), Pattern::Start);
    if (m.has_leading_digits()) leadingDigits = Pattern(m.leading_digits(), Pattern::Start);
    const std::pair<Desc*, const PhoneNumberDesc*> descs[] = {{&general, &m.general_desc()},
                                                              {&premiumRate, &m.premium_rate()},
                                                              {&tollFree, &m.toll_free()},
                                                              {&sharedCost, &m.shared_cost()},
                                                              {&voip, &m.voip()},
                                                              {&personalNumber, &m.personal_number()},
                                                              {&pager, &m.pager()},
                                                              {&uan, &m.uan()},
                                                              {&voicemail, &m.voicemail()},
                                                              {&fixedLine, &m.fixed_line()},
                                                              {&mobile, &m.mobile()}};
    readable = internationalPrefix.compiled() &&
               nationalPrefix.compiled() == !m.national_prefix_for_parsing().empty() &&
               leadingDigits.compiled() == m.has_leading_digits() && nationalPrefix.groups() <= kMaxGroups &&
               isPlainRule(m.national_prefix_transform_rule(), nationalPrefix.groups()) &&
               m.general_desc().possible_length_size() > 0;
    for (const auto& [desc, source] : descs) {
      *desc = Desc(*source);
      readable = readable && desc->readable(*source);
    }
  }

  // PhoneNumberUtil::GetNumberTypeHelper.
  Type typeOf(std::string_view number) const {
    if (!general.matches(number)) return PhoneNumberUtil::UNKNOWN;
    const std::pair<const Desc*, Type> kinds[] = {{&premiumRate, PhoneNumberUtil::PREMIUM_RATE},
                                                  {&tollFree, PhoneNumberUtil::TOLL_FREE},
                                                  {&sharedCost, PhoneNumberUtil::SHARED_COST},
                                                  {&voip, PhoneNumberUtil::VOIP},
                                                  {&personalNumber, PhoneNumberUtil::PERSONAL_NUMBER},
                                                  {&pager, PhoneNumberUtil::PAGER},
                                                  {&uan, PhoneNumberUtil::UAN},
                                                  {&voicemail, PhoneNumberUtil::VOICEMAIL}};
    for (const auto& [desc, type] : kinds)
      if (desc->matches(number)) return type;
    const bool same = metadata.same_mobile_and_fixed_line_pattern();
    if (fixedLine.matches(number))
      return same || mobile.matches(number) ? PhoneNumberUtil::FIXED_LINE_OR_MOBILE : PhoneNumberUtil::FIXED_LINE;
    return !same && mobile.matches(number) ? PhoneNumberUtil::MOBILE : PhoneNumberUtil::UNKNOWN;
  }

  // TestNumberLength for no particular type (libphonenumber's helper of
  // that name): the plan's lengths and those it dials only locally.
  Length testNumberLength(std::string_view number) const {
    const auto& lengths = metadata.general_desc().possible_length();
    const auto& local = metadata.general_desc().possible_length_local_only();
    const int length = int(number.size());
    if (lengths.Get(0) == -1) return Length::Invalid;
    if (std::find(local.begin(), local.end(), length) != local.end()) return Length::LocalOnly;
    if (lengths.Get(0) == length) return Length::Possible;
    if (lengths.Get(0) > length) return Length::TooShort;
    if (*(lengths.end() - 1) < length) return Length::TooLong;
    return std::find(lengths.begin() + 1, lengths.end(), length) != lengths.end() ? Length::Possible : Length::Invalid;
  }

  // PhoneNumberUtil::MaybeStripNationalPrefixAndCarrierCode, the carrier
  // code left out.
  bool stripNationalPrefix(std::string& number) const {
    if (number.empty() || !nationalPrefix.compiled()) return false;
    const std::optional<Prefix> match = nationalPrefix.prefix(number);
    if (!match) return false;
    // The part of the prefix that the transform rule keeps: Consume's
    // second output where the prefix has two groups, else its first.
    const std::string_view captured = match->groups >= 2 ? match->group[2] : match->group[1];
    const std::string& rule = metadata.national_prefix_transform_rule();
    std::string stripped;
    if (!rule.empty() && !captured.empty()) {
      for (std::size_t i = 0; i < rule.size(); ++i)
        if (rule[i] == '$')
          stripped += match->group[rule[++i] - '0'];
        else
          stripped += rule[i];
    }
    stripped += std::string_view(number).substr(match->length);
    if (general.pattern.matches(number) && !general.pattern.matches(stripped)) return false;
    number = std::move(stripped);
    return true;
  }
};

NumberingPlans::NumberingPlans() : metadata_(std::make_unique<Metadata>()) {
  if (!metadata_->collection.ParseFromArray(i18n::phonenumbers::metadata_get(), i18n::phonenumbers::metadata_size()))
    return;  // no plans: every number goes to PhoneNumberUtil
  // Stored as PhoneNumberUtil's constructor stores them: the first of an
  // id wins, "ZZ" is none.
  for (const PhoneMetadata& metadata : metadata_->collection.metadata()) {
    if (metadata.id() == "ZZ") continue;
    if (metadata.id() == "001")
      nonGeographic_.try_emplace(metadata.country_code(), std::make_unique<NumberingPlan>(metadata));
    else
      regions_.try_emplace(metadata.id(), std::make_unique<NumberingPlan>(metadata));
  }
  // The order of a shared calling code's regions is the library's own.
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  std::set<int> codes;
  util.GetSupportedCallingCodes(&codes);
  for (const int code : codes) {
    if (code < 0 || code >= int(byCallingCode_.size())) continue;
    std::list<std::string> regions;
    util.GetRegionCodesForCountryCallingCode(code, &regions);
    std::vector<const Plan*> plans;
    for (const std::string& region : regions) {
      const Plan* plan =
          region == "001" ? nonGeographic_.count(code) ? nonGeographic_.at(code).get() : nullptr : this->region(region);
      if (!plan) {
        plans.clear();
        break;
      }
      plans.push_back(plan);
    }
    byCallingCode_[code] = std::move(plans);
  }
}

NumberingPlans::~NumberingPlans() = default;

const NumberingPlans& NumberingPlans::instance() {
  static const NumberingPlans plans;
  return plans;
}

const NumberingPlans::Plan* NumberingPlans::region(const std::string& code) const {
  const auto found = regions_.find(code);
  return found == regions_.end() ? nullptr : found->second.get();
}

const NumberingPlans::Plan& NumberingPlans::compiled(const Plan& plan) const {
  std::call_once(plan.once, [&plan] { plan.compile(); });
  return plan;
}

// PhoneNumberUtil::ExtractCountryCode.
int NumberingPlans::extractCountryCode(std::string& number) const {
  if (number.empty() || number[0] == '0') return 0;
  int code = 0;
  for (std::size_t i = 1; i <= kMaxLengthCountryCode && i <= number.size(); ++i) {
    code = code * 10 + (number[i - 1] - '0');
    if (!byCallingCode_[code].empty()) {
      number.erase(0, i);
      return code;
    }
  }
  return 0;
}

// PhoneNumberUtil::GetNumberType, with GetRegionCodeForNumber's choice
// among the regions of a shared calling code.
std::optional<Type> NumberingPlans::typeOf(int countryCode, const std::string& number) const {
  const std::vector<const Plan*>& plans = byCallingCode_[countryCode];
  if (plans.empty()) return std::nullopt;
  if (plans.size() == 1) {
    const Plan& plan = compiled(*plans.front());
    return plan.readable ? std::optional(plan.typeOf(number)) : std::nullopt;
  }
  for (const Plan* candidate : plans) {
    const Plan& plan = compiled(*candidate);
    if (!plan.readable) return std::nullopt;
    if (plan.metadata.has_leading_digits()) {
      if (plan.leadingDigits.matches(number)) return plan.typeOf(number);
    } else if (const Type type = plan.typeOf(number); type != PhoneNumberUtil::UNKNOWN) {
      return type;
    }
  }
  return PhoneNumberUtil::UNKNOWN;
}

std::optional<Type> NumberingPlans::typeOf(QStringView number, const Plan& region) const {
  try {
    return read(number, region);
  } catch (const Unsure&) {
    return std::nullopt;
  }
}

// PhoneNumberUtil::Parse (its ParseHelper) for the forms read here, then
// GetNumberType.
std::optional<Type> NumberingPlans::read(QStringView text, const Plan& region) const {
  // ExtractPossibleNumber: from the first digit or plus sign to the last
  // digit. Then IsViablePhoneNumber: in these forms, two digits alone or
  // at least three. No extension can be written with these characters, and
  // Normalize keeps the digits.
  if (text.size() > kMaxText) return std::nullopt;
  std::string digits;
  qsizetype start = -1, end = -1;
  bool plus = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c >= u'0' && c <= u'9') {
      digits += char(c);
      if (start < 0) start = i;
      end = i + 1;
    } else if (c == u'+') {
      if (start >= 0) return std::nullopt;
      start = i;
      plus = true;
    } else if (c != u' ' && c != u'-' && c != u'.' && c != u'(' && c != u')') {
      return std::nullopt;
    }
  }
  if (end < 0 || !(digits.size() >= 3 || (digits.size() == 2 && end - start == 2))) return std::nullopt;

  // MaybeExtractCountryCode: after a plus sign, or the region's
  // international prefix not followed by a 0 (ParsePrefixAsIdd), comes a
  // calling code; else the region's own code may start the number.
  const Plan& home = compiled(region);
  if (!home.readable) return std::nullopt;
  bool international = plus;
  if (!plus) {
    const std::optional<Prefix> idd = home.internationalPrefix.prefix(digits);
    if (idd && (idd->length == digits.size() || digits[idd->length] != '0')) {
      digits.erase(0, idd->length);
      international = true;
    }
  }
  int countryCode = 0;
  if (international) {
    if (digits.size() <= kMinLengthForNsn) return std::nullopt;  // TOO_SHORT_AFTER_IDD
    countryCode = extractCountryCode(digits);
    if (countryCode == 0) return std::nullopt;  // Parse tries once more without the plus
  } else {
    const std::string code = std::to_string(home.metadata.country_code());
    if (digits.starts_with(code)) {
      std::string potential = digits.substr(code.size());
      home.stripNationalPrefix(potential);
      if ((!home.general.pattern.matches(digits) && home.general.pattern.matches(potential)) ||
          home.testNumberLength(digits) == Length::TooLong) {
        digits = std::move(potential);
        countryCode = home.metadata.country_code();
      }
    }
  }

  // ParseHelper: the plan of the calling code's main region, else the
  // region's; its national prefix goes where what remains is a possible
  // length.
  if (countryCode && byCallingCode_[countryCode].empty()) return std::nullopt;
  const Plan& plan = countryCode ? compiled(*byCallingCode_[countryCode].front()) : home;
  if (!plan.readable) return std::nullopt;
  if (!countryCode) countryCode = home.metadata.country_code();
  if (digits.size() < kMinLengthForNsn) return std::nullopt;  // TOO_SHORT_NSN
  std::string potential = digits;
  plan.stripNationalPrefix(potential);
  const Length length = plan.testNumberLength(potential);
  if (length != Length::TooShort && length != Length::LocalOnly && length != Length::Invalid)
    digits = std::move(potential);
  if (digits.size() < kMinLengthForNsn || digits.size() > kMaxLengthForNsn) return std::nullopt;
  // The national significant number is these digits: Parse keeps their
  // leading zeros (SetItalianLeadingZerosForPhoneNumber) and
  // GetNationalSignificantNumber gives them back.
  return typeOf(countryCode, digits);
}

}  // namespace exchange
