/*
 * Answers desk phones: parseDirectoryQuery() checks the URL's query, and writeDirectory() writes
 * the matching cards in the shape the chosen phone reads. Cards are written one by one as the
 * store yields them, through QXmlStreamWriter and a BodyDevice into the Body, which moves a long
 * answer to a file. Entries thus come in the store's order; nothing is sorted or collected here.
 * The writer does not check the page again and relies on the parser for a value of at least 1.
 */
#include "servers/dav/Directory.h"

#include <QIODevice>
#include <QUrlQuery>
#include <QXmlStreamWriter>

namespace dav {

namespace {

constexpr int kCiscoPage = 32;

}  // namespace

std::optional<DirectoryQuery> parseDirectoryQuery(const QByteArray& query, QString* error) {
  const QUrlQuery items(QString::fromUtf8(query));
  DirectoryQuery parsed;
  const QString format = items.queryItemValue(QStringLiteral("format"), QUrl::FullyDecoded).toLower();
  if (format == QLatin1String("yealink") || format.isEmpty())
    parsed.format = DirectoryFormat::Yealink;
  else if (format == QLatin1String("snom"))
    parsed.format = DirectoryFormat::Snom;
  else if (format == QLatin1String("grandstream"))
    parsed.format = DirectoryFormat::Grandstream;
  else if (format == QLatin1String("cisco"))
    parsed.format = DirectoryFormat::Cisco;
  else {
    *error = QStringLiteral("unknown format '%1': yealink, snom, grandstream or cisco").arg(format);
    return std::nullopt;
  }
  parsed.search = items.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).trimmed();
  parsed.book = items.queryItemValue(QStringLiteral("book"), QUrl::FullyDecoded);
  // Counted after decoding and trimming, so escapes do not use up the length: %20 inside the text
  // is one character.
  if (parsed.search.size() > 100) {
    *error = QStringLiteral("the search text is longer than 100 characters");
    return std::nullopt;
  }
  // An absent page keeps 1, while page= with nothing after it is no number and is refused.
  if (items.hasQueryItem(QStringLiteral("page"))) {
    bool ok = false;
    parsed.page = items.queryItemValue(QStringLiteral("page")).toInt(&ok);
    if (!ok || parsed.page < 1) {
      *error = QStringLiteral("page must be a number from 1");
      return std::nullopt;
    }
  }
  return parsed;
}

void writeDirectory(dbengine::CardStore& cards, const DirectoryQuery& query, Body& body) {
  BodyDevice device(body);
  QXmlStreamWriter xml(&device);
  xml.setAutoFormatting(true);
  xml.writeStartDocument();
  const char* root = "YealinkIPPhoneDirectory";
  if (query.format == DirectoryFormat::Snom) root = "SnomIPPhoneDirectory";
  if (query.format == DirectoryFormat::Grandstream) root = "AddressBook";
  if (query.format == DirectoryFormat::Cisco) root = "CiscoIPPhoneDirectory";
  xml.writeStartElement(QLatin1String(root));
  if (query.format == DirectoryFormat::Snom || query.format == DirectoryFormat::Cisco) {
    xml.writeTextElement(QStringLiteral("Title"), QStringLiteral("Phone book"));
    if (query.format == DirectoryFormat::Cisco)
      xml.writeTextElement(QStringLiteral("Prompt"), QStringLiteral("Select"));
  }
  qint64 index = 0;
  // In 64 bits, as a large page times 32 would overflow an int. Page 2 gives first = 32: matching
  // cards 32 to 63 are written, and card 64 returns false to end the reading.
  const qint64 first = qint64(query.page - 1) * kCiscoPage;
  cards.readAllCards([&](const dbengine::StoredCard& card) {
    if (card.phones.isEmpty()) return true;
    // A card without a name cannot match a search, so the number that stands in for the name below
    // appears in unsearched lists only.
    if (!query.search.isEmpty() && !card.name.contains(query.search, Qt::CaseInsensitive)) return true;
    if (query.format == DirectoryFormat::Cisco) {
      // Counts just the cards that passed both tests above, so that pages follow on from each
      // other without gaps.
      const qint64 at = index++;
      if (at < first) return true;
      if (at >= first + kCiscoPage) return false;
    }
    const QString name = card.name.isEmpty() ? card.phones.first() : card.name;
    if (query.format == DirectoryFormat::Grandstream) {
      // The first word becomes LastName and the rest FirstName: "A B C" gives "A" and "B C", and a
      // single word leaves FirstName empty.
      const QStringList words = name.split(u' ', Qt::SkipEmptyParts);
      xml.writeStartElement(QStringLiteral("Contact"));
      xml.writeTextElement(QStringLiteral("LastName"), words.value(0));
      xml.writeTextElement(QStringLiteral("FirstName"), words.mid(1).join(u' '));
      for (const QString& phone : card.phones) {
        xml.writeStartElement(QStringLiteral("Phone"));
        xml.writeTextElement(QStringLiteral("phonenumber"), phone);
        xml.writeTextElement(QStringLiteral("accountindex"), QStringLiteral("0"));
        xml.writeEndElement();
      }
      xml.writeEndElement();
      return true;
    }
    // Cisco's and Snom's entries hold one number each; Yealink's several.
    const QStringList phones = query.format == DirectoryFormat::Yealink ? card.phones : QStringList{card.phones};
    if (query.format == DirectoryFormat::Yealink) {
      xml.writeStartElement(QStringLiteral("DirectoryEntry"));
      xml.writeTextElement(QStringLiteral("Name"), name);
      for (const QString& phone : phones) xml.writeTextElement(QStringLiteral("Telephone"), phone);
      xml.writeEndElement();
    } else {
      // A card with two numbers becomes two entries under the same name.
      for (const QString& phone : phones) {
        xml.writeStartElement(QStringLiteral("DirectoryEntry"));
        xml.writeTextElement(QStringLiteral("Name"), name);
        xml.writeTextElement(QStringLiteral("Telephone"), phone);
        xml.writeEndElement();
      }
    }
    return true;
  });
  xml.writeEndElement();
  xml.writeEndDocument();
}

}  // namespace dav
