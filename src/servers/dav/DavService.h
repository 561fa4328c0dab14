// The protocol of phonebook-dav: WebDAV and CardDAV as the address books of
// phones and mail programs speak them (discovery, PROPFIND, the
// addressbook-multiget, sync-collection and addressbook-query reports,
// GET, PUT and DELETE with their preconditions, OPTIONS), and the
// directories of desk phones, over the books of Books.h.
//
// handle() takes a whole request and gives its whole answer, so that it is
// driven without a socket in the tests; HttpServer.h calls it from its
// threads, several at once.
#pragma once

#include "servers/dav/Books.h"
#include "servers/dav/Http.h"

namespace dav {

// Bodies past these are refused with 413 before they are read.
inline constexpr qint64 kMaxCardBody = 4 * 1024 * 1024;  // PUT of one card (a photo included)
inline constexpr qint64 kMaxXmlBody = 32 * 1024 * 1024;  // a multiget that names 100,000 cards and more

class DavService {
 public:
  explicit DavService(Books& books) : books_(books) {}

  Response handle(const Request& request);

  // The most a request with `method` may send.
  static qint64 maxBody(const QByteArray& method);

 private:
  Books& books_;
};

}  // namespace dav
