#include "exchange/PhoneKind.h"

#include "dbengine/Error.h"
#include "exchange/NumberingPlans.h"

#include <phonenumbers/phonenumberutil.h>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <set>
#include <vector>

namespace exchange {

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

// Numbers told on one thread in a row: enough to outweigh a hand-over.
constexpr qsizetype kNumbersPerTask = 256;

bool says(const QString& text, std::initializer_list<const char16_t*> words) {
  // Every word is letters: a text without one says none of them.
  if (std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); })) return false;
  for (const char16_t* word : words)
    if (text.contains(QStringView(word), Qt::CaseInsensitive)) return true;
  return false;
}

}  // namespace

PhoneKinds::PhoneKinds(const QString& region) {
  const QString code = region.trimmed().toUpper();
  region_ = code.isEmpty() ? std::string(kDefaultRegion) : code.toStdString();
  plan_ = NumberingPlans::instance().region(region_);
  std::set<std::string> regions;
  PhoneNumberUtil::GetInstance()->GetSupportedRegions(&regions);
  if (!regions.count(region_))
    throw dbengine::DatabaseError(
        QStringLiteral("'%1' names no region of the telephone numbering plans; give a country's two-letter code "
                       "(RU, UA, DE, ...)")
            .arg(region));
}

PhoneKind PhoneKinds::kindOf(const QString& number) const {
  PhoneKind kind;
  if (number.isEmpty()) return kind;
  kind.home = says(number, {u"дом", u"home"});
  kind.work = says(number, {u"раб", u"служ", u"офис", u"work", u"office"});
  // The plans' own patterns tell the common forms; the library all others.
  if (const auto type = plan_ ? NumberingPlans::instance().typeOf(number, *plan_) : std::nullopt) {
    kind.mobile = *type == PhoneNumberUtil::MOBILE;
    return kind;
  }
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumber parsed;
  if (util.Parse(number.toStdString(), region_, &parsed) == PhoneNumberUtil::NO_PARSING_ERROR)
    kind.mobile = util.GetNumberType(parsed) == PhoneNumberUtil::MOBILE;
  return kind;
}

QList<PhoneKind> PhoneKinds::kindsOf(const QStringList& numbers) const {
  QList<PhoneKind> kinds(numbers.size());
  if (numbers.size() <= kNumbersPerTask) {
    for (qsizetype i = 0; i < numbers.size(); ++i) kinds[i] = kindOf(numbers[i]);
    return kinds;
  }
  std::vector<qsizetype> starts((numbers.size() + kNumbersPerTask - 1) / kNumbersPerTask);
  for (std::size_t t = 0; t < starts.size(); ++t) starts[t] = qsizetype(t) * kNumbersPerTask;
  // Each task writes its own part of `kinds`; the call returns when all are done.
  PhoneKind* out = kinds.data();
  QtConcurrent::blockingMap(starts, [&](qsizetype start) {
    const qsizetype end = std::min(numbers.size(), start + kNumbersPerTask);
    for (qsizetype i = start; i < end; ++i) out[i] = kindOf(numbers[i]);
  });
  return kinds;
}

}  // namespace exchange
