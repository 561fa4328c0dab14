#include "exchange/CsvColumns.h"

#include "phonebook/Trim.h"

namespace exchange {

namespace {

// Header cells, compared ignoring case and spaces around them; each list
// in the order its columns are tried.
const QStringList kFullNameHeaders = {QStringLiteral("фио"),          QStringLiteral("ф.и.о."),
                                      QStringLiteral("полное имя"),   QStringLiteral("имя и фамилия"),
                                      QStringLiteral("контакт"),      QStringLiteral("name"),
                                      QStringLiteral("full name"),    QStringLiteral("display name"),
                                      QStringLiteral("contact name"), QStringLiteral("nom")};
const QStringList kFamilyHeaders = {QStringLiteral("фамилия"), QStringLiteral("last name"),
                                    QStringLiteral("family name"), QStringLiteral("surname")};
const QStringList kGivenHeaders = {QStringLiteral("имя"), QStringLiteral("first name"), QStringLiteral("given name")};
const QStringList kAdditionalHeaders = {QStringLiteral("отчество"), QStringLiteral("middle name"),
                                        QStringLiteral("additional name")};
// What a contact is filed as, and what it is called: mostly empty, they
// name a contact that has no other name (a company, a nickname).
const QStringList kFallbackNameHeaders = {QStringLiteral("file as"), QStringLiteral("nickname"),
                                          QStringLiteral("псевдоним")};

// A phone column of someone else than the contact (Outlook's "Assistant's
// Phone"; "Manager's ...", "Spouse ...").
bool isSomeoneElses(const QString& cell) {
  for (const char* word : {"assistant", "manager", "spouse", "secretary"})
    if (cell.contains(QLatin1String(word))) return true;
  for (const char16_t* word : {u"ассистент", u"помощник", u"секретар", u"руководител", u"супруг"})
    if (cell.contains(QStringView(word))) return true;
  return false;
}

bool isPhoneHeader(const QString& cell) {
  if (cell.contains(QLatin1String("type")) || cell.contains(QLatin1String("label")) || cell.contains(u"тип"))
    return false;
  if (isSomeoneElses(cell)) return false;
  static const QStringList exact = {QStringLiteral("tel"),   QStringLiteral("тел"),       QStringLiteral("тел."),
                                    QStringLiteral("номер"), QStringLiteral("мобильный"), QStringLiteral("mobile")};
  if (exact.contains(cell)) return true;
  for (const char* word : {"phone", "telephone", "mobile number", "pager number", "fax number"})
    if (cell.contains(QLatin1String(word))) return true;
  return cell.contains(u"телефон");
}

}  // namespace

CsvColumns::CsvColumns() : nameSources_{{0}}, phones_{{1, false}} {}

std::optional<CsvColumns> CsvColumns::fromHeader(const QStringList& cells) {
  QStringList lower;
  for (const QString& cell : cells) lower << phonebook::Trim(cell).toLower();
  CsvColumns columns;
  columns.nameSources_.clear();
  columns.phones_.clear();
  for (int i = 0; i < lower.size(); ++i)
    // Gmail and Google Contacts put a contact's several numbers of one
    // kind into their "Phone N - Value" cells; other files' numbers stay whole.
    if (isPhoneHeader(lower[i])) columns.phones_.append({i, lower[i].endsWith(QLatin1String("- value"))});
  for (const QString& name : kFullNameHeaders)
    if (const qsizetype at = lower.indexOf(name); at >= 0) columns.nameSources_.append(QList<int>{int(at)});
  QList<int> parts;
  for (const QStringList* names : {&kFamilyHeaders, &kGivenHeaders, &kAdditionalHeaders})
    for (const QString& name : *names)
      if (const qsizetype at = lower.indexOf(name); at >= 0) {
        parts << int(at);
        break;
      }
  if (!parts.isEmpty()) columns.nameSources_.append(parts);
  for (const QString& name : kFallbackNameHeaders)
    if (const qsizetype at = lower.indexOf(name); at >= 0) columns.nameSources_.append(QList<int>{int(at)});
  if (columns.nameSources_.isEmpty() && columns.phones_.isEmpty()) return std::nullopt;
  return columns;
}

Card CsvColumns::cardOf(const QStringList& cells, const QList<bool>& quoted, qint64 line) const {
  Card card;
  card.line = line;
  const auto exact = [&](int column) {
    return quoted.value(column) ? cells.value(column) : phonebook::Trim(cells.value(column));
  };
  // The first source with a text gives the name; where none has one, the
  // first gives what it has (a quoted name of spaces stays as it was).
  for (qsizetype i = 0; i < nameSources_.size(); ++i) {
    const QList<int>& source = nameSources_[i];
    QString name;
    if (source.size() == 1) {
      name = exact(source[0]);
    } else {
      QStringList parts;
      for (int column : source)
        if (QString part = phonebook::Trim(cells.value(column)); !part.isEmpty()) parts << part;
      name = parts.join(u' ');
    }
    if (i == 0) card.name = name;
    if (!phonebook::Trim(name).isEmpty()) {
      card.name = name;
      break;
    }
  }
  for (const PhoneColumn& phone : phones_) {
    const QStringList numbers =
        phone.split ? cells.value(phone.column).split(QStringLiteral(" ::: ")) : QStringList{exact(phone.column)};
    for (const QString& number : numbers)
      if (QString trimmed = phone.split ? phonebook::Trim(number) : number; !trimmed.isEmpty()) card.phones << trimmed;
  }
  return card;
}

}  // namespace exchange
