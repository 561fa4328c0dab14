// The XML of WebDAV and CardDAV request bodies, read with QXmlStreamReader
// into what the protocol needs. A body with a document type declaration is
// refused outright: no request of these protocols needs one, and with it
// goes every entity expansion (the "billion laughs") and every external
// entity. Element names count only in their namespace.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace dav {

inline const QString kDavNs = QStringLiteral("DAV:");
inline const QString kCardNs = QStringLiteral("urn:ietf:params:xml:ns:carddav");
inline const QString kCalServerNs = QStringLiteral("http://calendarserver.org/ns/");

struct PropName {
  QString ns;
  QString name;
  bool operator==(const PropName&) const = default;
};

// A text-match of an addressbook-query filter on one property.
struct PropFilter {
  QString property;  // "FN", "EMAIL", "TEL", "UID", ...
  bool isNotDefined = false;
  QString text;                                    // empty: the property need only be there
  QString matchType = QStringLiteral("contains");  // equals, contains, starts-with, ends-with
  bool negate = false;
};

struct DavBody {
  enum class Kind { PropFind, Multiget, SyncCollection, Query, PropPatch };
  Kind kind = Kind::PropFind;
  bool allProp = false;
  bool propNames = false;
  QList<PropName> props;
  // address-data: the vCard properties asked for (empty: all), and the version.
  QStringList cardProps;
  QString cardVersion;
  QList<QByteArray> hrefs;  // multiget
  QByteArray syncToken;     // sync-collection; empty for a first sync
  QString syncLevel;
  std::optional<qint64> limit;
  QList<PropFilter> filters;  // query
  bool allOf = false;         // query: every filter must match (else any)
  QList<PropName> patched;    // propertyupdate: the properties set or removed
};

// Reads a body for `method` (PROPFIND, REPORT, PROPPATCH); an empty
// PROPFIND body asks for every property. Nothing, with `error` saying what
// is wrong, for malformed XML, a DTD, an unknown report or a body too
// complex to answer.
std::optional<DavBody> parseDavBody(const QByteArray& method, const QByteArray& body, QString* error);

}  // namespace dav
