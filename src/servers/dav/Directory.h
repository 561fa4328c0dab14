// The phone book as the "remote phone book" XML of common desk phones:
//
//   /directory.xml?format=yealink      YealinkIPPhoneDirectory
//   /directory.xml?format=snom         SnomIPPhoneDirectory
//   /directory.xml?format=grandstream  AddressBook (Grandstream's phonebook.xml)
//   /directory.xml?format=cisco        CiscoIPPhoneDirectory, 32 entries a page
//
// Read-only. `q=TEXT` keeps the people whose name contains TEXT (letter case
// ignored), which phones that search on the server send as they are typed
// to; `page=N` (from 1) pages Cisco's directory, which holds 32 entries;
// `book=ALIAS` names the book where the server serves several (the first
// the login may read by default).
#pragma once

#include "dbengine/CardStore.h"
#include "servers/dav/Http.h"

#include <QByteArray>
#include <optional>

namespace dav {

enum class DirectoryFormat { Yealink, Snom, Grandstream, Cisco };

struct DirectoryQuery {
  DirectoryFormat format = DirectoryFormat::Yealink;
  QString search;
  QString book;
  int page = 1;
};

// The query of `/directory.xml?...`, or nothing with `error` set.
std::optional<DirectoryQuery> parseDirectoryQuery(const QByteArray& query, QString* error);

// Writes the directory of `cards` into `body`.
void writeDirectory(dbengine::CardStore& cards, const DirectoryQuery& query, Body& body);

}  // namespace dav
