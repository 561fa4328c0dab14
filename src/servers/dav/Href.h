// The server's resources and the strict reading of the paths that name them.
//
//   /                         the root: where discovery starts
//   /.well-known/carddav      a redirect to the root (RFC 6764)
//   /principals/USER/         the principal of the login USER
//   /books/                   the address book home: one book per alias served
//   /books/ALIAS/             an address book
//   /books/ALIAS/NAME         a card in it
//   /directory.xml            the phone book for desk phones
//
// A path is taken only in its one plain spelling: every segment
// percent-decoded once into UTF-8, and refused when it decodes to a slash, a
// backslash, a NUL or another control character, when it is "." or "..",
// empty in the middle, or longer than the server accepts. So no spelling of
// a path reaches a resource another spelling would not, and no name of a
// card carries a path of its own.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace dav {

struct Target {
  enum class Kind { Root, WellKnown, Principal, Home, Book, Card, Directory, Unknown };
  Kind kind = Kind::Unknown;
  QString user;     // Principal
  QString book;     // Book, Card: the alias as written in the path
  QByteArray card;  // Card: the decoded name, UTF-8
  bool trailingSlash = false;
};

// The target of `path` (encoded, as in the request line or an href of a
// body), or nothing when the path is malformed as said above. An href may
// be an absolute URL; its scheme and host are ignored.
std::optional<Target> parseTarget(QByteArrayView path);

// A segment encoded for a path: unreserved characters as they are, every
// other byte as %XX.
QByteArray encodeSegment(QByteArrayView bytes);

// The paths of the resources.
QByteArray principalPath(const QString& user);
QByteArray bookPath(const QString& book);
QByteArray cardPath(const QString& book, const QByteArray& card);

}  // namespace dav
