/*
 * Answers the requests of a CardDAV server over phone books. DavService::handle settles what needs
 * no login, checks the Basic credentials against the candidate books, and passes the books that
 * accepted them to a Handler made for that one request. The Handler picks an operation by target
 * and method, leases the card store of the book concerned, and turns cards into XML or vCard text
 * in a Response. Property answers share one scheme: a lookup function gives a writer for a
 * property or nothing, and answer() sorts the results into found and missing before Multistatus
 * writes them. Database errors leave the Handler as exceptions, and handle turns them into
 * statuses.
 */
#include "servers/dav/DavService.h"

#include "dbengine/Error.h"
#include "exchange/VCardLines.h"
#include "servers/dav/CardText.h"
#include "servers/dav/DavXml.h"
#include "servers/dav/Directory.h"
#include "servers/dav/Href.h"

#include <QIODevice>
#include <QXmlStreamWriter>
#include <functional>

namespace dav {

namespace {

using dbengine::CardRef;
using dbengine::StoredCard;
using Kind = Target::Kind;

// Put before a store's own token to make the URI that WebDAV wants as a sync token. REPORT cuts it
// off again, so a change here makes the tokens clients already hold invalid and forces them to
// synchronize afresh.
const QByteArray kTokenPrefix = "urn:x-phonebook-dav:sync:";
const QByteArray kVcardType = "text/vcard; charset=utf-8";

// The message gets a line feed even when it is empty, so a caller that needs a response without a
// body has to replace the body afterwards, as put() does for 204.
Response text(int status, const QString& message) {
  Response response;
  response.status = status;
  response.setHeader("Content-Type", "text/plain; charset=utf-8");
  response.body.append((message + u'\n').toUtf8());
  return response;
}

// A failed precondition: <D:error> naming it, and a text for people.
Response preconditionFailed(int status, const QString& ns, const char* element, const QString& message,
                            const QByteArray& href = {}) {
  Response response;
  response.status = status;
  response.setHeader("Content-Type", "application/xml; charset=utf-8");
  // The writer sends its output through the device into the response's body, so the device is
  // declared first and outlives the writer.
  BodyDevice device(response.body);
  QXmlStreamWriter xml(&device);
  xml.writeStartDocument();
  // Namespaces declared before the first element are attached to that element, which gives the
  // whole document the short prefixes.
  xml.writeNamespace(kDavNs, QStringLiteral("d"));
  xml.writeNamespace(kCardNs, QStringLiteral("card"));
  xml.writeStartElement(kDavNs, QStringLiteral("error"));
  xml.writeStartElement(ns, QLatin1String(element));
  // Given for conflicts, where it tells the client which existing card stands in the way.
  if (!href.isEmpty()) xml.writeTextElement(kDavNs, QStringLiteral("href"), QString::fromUtf8(href));
  xml.writeEndElement();
  xml.writeTextElement(QStringLiteral("http://phonebook-dav/ns/"), QStringLiteral("message"), message);
  xml.writeEndElement();
  xml.writeEndDocument();
  return response;
}

// Version 17 becomes "17" with its quotes, a strong entity tag. versionIn undoes this for the tags
// that clients send back.
QByteArray etag(const QByteArray& version) { return '"' + version + '"'; }

// The version an If-Match or If-None-Match names, without quotes or W/.
QByteArray versionIn(QByteArray value) {
  value = value.trimmed();
  // The weak mark goes before the quotes are looked at: W/"17" becomes "17" and then 17. The other
  // way round, the value would not start with a quote and would keep both of them.
  if (value.startsWith("W/")) value = value.mid(2);
  // The size check keeps a single quote character from counting as both the opening and the
  // closing one.
  if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
  return value;
}

// A DAV:multistatus written as it goes.
class Multistatus {
 public:
  using Writer = std::function<void(QXmlStreamWriter&)>;
  // A property that exists, with the function that writes its value. The writer is called between
  // the element's start and end, so it writes the content alone.
  struct Found {
    PropName name;
    Writer write;
  };

  // Sets status and headers and opens the root element at once, so a Response given to this class
  // is committed to 207. A caller that then finds an error returns a different Response. The three
  // prefixes are declared on the root, which spares each property from declaring its own.
  explicit Multistatus(Response& response) : device_(response.body), xml_(&device_) {
    response.status = 207;
    response.setHeader("Content-Type", "application/xml; charset=utf-8");
    xml_.writeStartDocument();
    xml_.writeNamespace(kDavNs, QStringLiteral("d"));
    xml_.writeNamespace(kCardNs, QStringLiteral("card"));
    xml_.writeNamespace(kCalServerNs, QStringLiteral("cs"));
    xml_.writeStartElement(kDavNs, QStringLiteral("multistatus"));
  }

  // Writes one resource with up to two propstat groups, 200 for the found properties and 404 for
  // the missing ones, because a status in WebDAV applies to a whole group. An empty group is left
  // out. With namesOnly the found elements stay empty and their writers are not called.
  void response(const QByteArray& href, const QList<Found>& found, const QList<PropName>& missing, bool namesOnly) {
    xml_.writeStartElement(kDavNs, QStringLiteral("response"));
    xml_.writeTextElement(kDavNs, QStringLiteral("href"), QString::fromUtf8(href));
    if (!found.isEmpty()) {
      xml_.writeStartElement(kDavNs, QStringLiteral("propstat"));
      xml_.writeStartElement(kDavNs, QStringLiteral("prop"));
      for (const Found& f : found) {
        if (namesOnly) {
          xml_.writeEmptyElement(f.name.ns, f.name.name);
        } else {
          xml_.writeStartElement(f.name.ns, f.name.name);
          f.write(xml_);
          xml_.writeEndElement();
        }
      }
      xml_.writeEndElement();
      xml_.writeTextElement(kDavNs, QStringLiteral("status"), QStringLiteral("HTTP/1.1 200 OK"));
      xml_.writeEndElement();
    }
    if (!missing.isEmpty()) {
      xml_.writeStartElement(kDavNs, QStringLiteral("propstat"));
      xml_.writeStartElement(kDavNs, QStringLiteral("prop"));
      for (const PropName& name : missing) xml_.writeEmptyElement(name.ns.isEmpty() ? QString() : name.ns, name.name);
      xml_.writeEndElement();
      xml_.writeTextElement(kDavNs, QStringLiteral("status"), QStringLiteral("HTTP/1.1 404 Not Found"));
      xml_.writeEndElement();
    }
    xml_.writeEndElement();
  }

  // For a resource that has a status as a whole and no properties, such as a card that is gone or
  // was not found.
  void status(const QByteArray& href, const char* status) {
    xml_.writeStartElement(kDavNs, QStringLiteral("response"));
    xml_.writeTextElement(kDavNs, QStringLiteral("href"), QString::fromUtf8(href));
    xml_.writeTextElement(kDavNs, QStringLiteral("status"), QLatin1String(status));
    xml_.writeEndElement();
  }

  // Gives all the names a single status in one propstat, which suits a refused PROPPATCH: none of
  // its changes is made.
  void propStatus(const QByteArray& href, const QList<PropName>& names, const char* status) {
    xml_.writeStartElement(kDavNs, QStringLiteral("response"));
    xml_.writeTextElement(kDavNs, QStringLiteral("href"), QString::fromUtf8(href));
    xml_.writeStartElement(kDavNs, QStringLiteral("propstat"));
    xml_.writeStartElement(kDavNs, QStringLiteral("prop"));
    for (const PropName& name : names) xml_.writeEmptyElement(name.ns, name.name);
    xml_.writeEndElement();
    xml_.writeTextElement(kDavNs, QStringLiteral("status"), QLatin1String(status));
    xml_.writeEndElement();
    xml_.writeEndElement();
  }

  // Belongs directly under the multistatus element, so it is called between responses and before
  // finish().
  void syncToken(const QByteArray& token) {
    xml_.writeTextElement(kDavNs, QStringLiteral("sync-token"), QString::fromLatin1(kTokenPrefix + token));
  }

  // Closes the root element. Callers run it last, before they return the response; without it the
  // XML would be cut short.
  void finish() {
    xml_.writeEndElement();
    xml_.writeEndDocument();
  }

 private:
  // The order of these two members matters: xml_ is constructed with the address of device_, and
  // members are built in the order of declaration and destroyed in reverse.
  BodyDevice device_;
  QXmlStreamWriter xml_;
};

using Found = Multistatus::Found;
using Writer = Multistatus::Writer;

// Reads a single card by its name within the book. The card is copied out of the callback, which
// returns false to end the read; if the callback is not called, the result is empty and callers
// answer 404 or 412.
std::optional<StoredCard> readOne(dbengine::CardStore& store, const QByteArray& name) {
  std::optional<StoredCard> found;
  store.readCards({name}, [&](const StoredCard& c) {
    found = c;
    return false;
  });
  return found;
}

PropName dav(const char* name) { return {kDavNs, QLatin1String(name)}; }
PropName card(const char* name) { return {kCardNs, QLatin1String(name)}; }

// The writers made here hold copies of their values, since they run only after the lookup that
// made them has returned.
Writer textValue(const QString& value) {
  return [value](QXmlStreamWriter& xml) { xml.writeCharacters(value); };
}
// Wraps the path in a DAV:href element, the form WebDAV uses for properties that point to another
// resource.
Writer hrefValue(const QByteArray& href) {
  return
      [href](QXmlStreamWriter& xml) { xml.writeTextElement(kDavNs, QStringLiteral("href"), QString::fromUtf8(href)); };
}
// Writes empty elements, for values that consist of names alone. An empty list writes nothing and
// leaves the property present but empty.
Writer elements(const QList<PropName>& names) {
  return [names](QXmlStreamWriter& xml) {
    for (const PropName& n : names) xml.writeEmptyElement(n.ns, n.name);
  };
}

// Who asks, and what for.
struct Context {
  // Held by reference, so a Context must not outlive the request that handle() was given.
  const Request& request;
  dbengine::Login login;
  QList<const Book*> books;  // those the login may use
};

// Serves one request and is then dropped. It relies on handle() having checked the login already:
// the context's books are the ones that accepted it, and book() searches no others.
class Handler {
 public:
  Handler(Books& books, Context& context, const Target& target) : books_(books), c_(context), target_(target) {}

  Response run();

 private:
  using Props = std::function<std::optional<Writer>(const PropName&)>;

  // The found and missing properties of `wanted` for a resource.
  void answer(Multistatus& out, const QByteArray& href, const DavBody& body, const QList<PropName>& all,
              const Props& props) {
    // Both lists are filled before anything is written, because found and missing properties go
    // into separate groups while the client may have asked for them in any order.
    QList<Found> found;
    QList<PropName> missing;
    // For allprop and propname the resource's own list is used; otherwise the names the client
    // sent. A name the lookup does not know ends up under 404 and does not fail the request.
    const QList<PropName>& names = body.allProp || body.propNames ? all : body.props;
    for (const PropName& name : names) {
      if (std::optional<Writer> w = props(name))
        found.append({name, *w});
      else
        missing.append(name);
    }
    out.response(href, found, missing, body.propNames);
  }

  // Properties that every kind of resource answers. The other lookups come here last, so a client
  // can discover the principal and the address book home from whichever path it starts with.
  std::optional<Writer> commonProp(const PropName& name) const {
    if (name == dav("current-user-principal")) return hrefValue(principalPath(c_.login.user));
    if (name == dav("principal-collection-set")) return hrefValue("/principals/");
    if (name == card("addressbook-home-set")) return hrefValue("/books/");
    return std::nullopt;
  }

  // Lookup for the root, the home and the principal. The display text and the flag are copied into
  // the returned function, and principal-URL is known only when the resource is the principal
  // itself.
  Props collectionProps(const QString& display, bool principal) const {
    return [this, display, principal](const PropName& name) -> std::optional<Writer> {
      if (name == dav("resourcetype"))
        return principal ? elements({dav("collection"), dav("principal")}) : elements({dav("collection")});
      if (name == dav("displayname")) return textValue(display);
      if (principal && name == dav("principal-URL")) return hrefValue(principalPath(c_.login.user));
      if (name == dav("current-user-privilege-set")) return elements({dav("read")});
      return commonProp(name);
    };
  }

  // What allprop and propname cover on these collections. The principal's extra property is added
  // by propfind, since the root and the home would report it as missing.
  static QList<PropName> collectionNames() {
    return {dav("resourcetype"), dav("displayname"), dav("current-user-principal"), card("addressbook-home-set"),
            dav("current-user-privilege-set")};
  }

  // Translates the store's rights into WebDAV privileges. Reading is granted in each case, and
  // "write" stands for all three rights together: a login that may only modify gets write-content,
  // but neither write, bind nor unbind.
  Writer privileges(const dbengine::CardRights& rights) const {
    return [rights](QXmlStreamWriter& xml) {
      QList<const char*> names{"read", "read-current-user-privilege-set"};
      if (rights.create && rights.modify && rights.remove) names << "write";
      if (rights.modify) names << "write-content";
      if (rights.create) names << "bind";
      if (rights.remove) names << "unbind";
      for (const char* n : names) {
        xml.writeStartElement(kDavNs, QStringLiteral("privilege"));
        xml.writeEmptyElement(kDavNs, QLatin1String(n));
        xml.writeEndElement();
      }
    };
  }

  // Rights and change recording are read from the store here, once, and copied with the book and
  // the token into the returned function, which therefore does not use the store itself.
  Props bookProps(const Book& book, dbengine::CardStore& store, const QByteArray& token) {
    const dbengine::CardRights rights = store.rights();
    const bool sync = store.recordsChanges();
    return [=, this](const PropName& name) -> std::optional<Writer> {
      if (name == dav("resourcetype")) return elements({dav("collection"), card("addressbook")});
      if (name == dav("displayname")) return textValue(book.name);
      if (name == card("addressbook-description"))
        return textValue(QStringLiteral("Phone book %1 (table %2)").arg(book.name, book.table));
      if (name == dav("current-user-privilege-set")) return privileges(rights);
      if (name == dav("owner")) return hrefValue(principalPath(c_.login.user));
      // sync-collection is offered only for a store that records changes, matching the refusal in
      // report() for one that does not.
      if (name == dav("supported-report-set"))
        return [sync](QXmlStreamWriter& xml) {
          QList<PropName> reports{card("addressbook-multiget"), card("addressbook-query")};
          if (sync) reports << dav("sync-collection");
          for (const PropName& r : reports) {
            xml.writeStartElement(kDavNs, QStringLiteral("supported-report"));
            xml.writeStartElement(kDavNs, QStringLiteral("report"));
            xml.writeEmptyElement(r.ns, r.name);
            xml.writeEndElement();
            xml.writeEndElement();
          }
        };
      // The two versions that versionAsked can choose. The attributes attach to the empty element
      // written just before them, so they have to follow it directly.
      if (name == card("supported-address-data"))
        return [](QXmlStreamWriter& xml) {
          for (const char* version : {"3.0", "4.0"}) {
            xml.writeEmptyElement(kCardNs, QStringLiteral("address-data-type"));
            xml.writeAttribute(QStringLiteral("content-type"), QStringLiteral("text/vcard"));
            xml.writeAttribute(QStringLiteral("version"), QLatin1String(version));
          }
        };
      if (name == card("max-resource-size")) return textValue(QString::number(kMaxCardBody));
      // The same store token serves as getctag and, with the prefix, as sync-token. Clients that
      // only compare the ctag and clients that synchronize thus see a change at the same moment.
      if (name == PropName{kCalServerNs, QStringLiteral("getctag")}) return textValue(QString::fromLatin1(token));
      if (sync && name == dav("sync-token")) return textValue(QString::fromLatin1(kTokenPrefix + token));
      return commonProp(name);
    };
  }

  // What allprop and propname cover on a book. The owner and the properties from commonProp are
  // answered too, but only when asked for by name.
  static QList<PropName> bookNames() {
    return {dav("resourcetype"),
            dav("displayname"),
            card("addressbook-description"),
            dav("current-user-privilege-set"),
            dav("supported-report-set"),
            card("supported-address-data"),
            card("max-resource-size"),
            {kCalServerNs, QStringLiteral("getctag")},
            dav("sync-token")};
  }

  // Any value other than exactly 4.0, an absent one included, gives vCard 3.0.
  CardVersion versionAsked(const DavBody& body) const {
    return body.cardVersion == QLatin1String("4.0") ? CardVersion::V40 : CardVersion::V30;
  }

  // A card's properties; `content` is needed for address-data and the length.
  Props cardProps(const CardRef& ref, const StoredCard* content, const DavBody* body) const {
    // Captures a copy of the card's reference but only the pointers to content and body. Both must
    // live until answer() has finished with the function, which holds here because each caller
    // uses it at once.
    return [=, this](const PropName& name) -> std::optional<Writer> {
      if (name == dav("getetag")) return textValue(QString::fromLatin1(etag(ref.version)));
      if (name == dav("getcontenttype")) return textValue(QString::fromLatin1(kVcardType));
      // An empty resourcetype is how WebDAV says that a resource is not a collection.
      if (name == dav("resourcetype")) return elements({});
      // The length is that of the 3.0 text, the form a GET sends unless its Accept header asks for
      // 4.0. The card is rendered just to be measured, which is why the property counts as content
      // in wantsContent.
      if (content && name == dav("getcontentlength"))
        return textValue(QString::number(renderCard(*content, CardVersion::V30).size()));
      if (content && name == card("address-data")) {
        // address-data is rendered in the version the body asks for and then cut down to the vCard
        // properties it lists, so its size can differ from getcontentlength.
        const QByteArray text = cardSubset(renderCard(*content, body ? versionAsked(*body) : CardVersion::V30),
                                           body ? body->cardProps : QStringList());
        return textValue(QString::fromUtf8(text));
      }
      return commonProp(name);
    };
  }

  // address-data is left out on purpose: a plain allprop would otherwise carry the text of each
  // card. Clients get it by naming it.
  static QList<PropName> cardNames() {
    return {dav("getetag"), dav("getcontenttype"), dav("resourcetype"), dav("getcontentlength")};
  }

  // Decides whether the stored cards have to be read or their references suffice. Etag, content
  // type and resource type come from the reference alone, so the usual listing of etags avoids
  // reading the contents.
  static bool wantsContent(const DavBody& body) {
    return body.allProp || body.props.contains(card("address-data")) || body.props.contains(dav("getcontentlength"));
  }

  // Searches only the books that accepted the login. The result is null when the path names a book
  // that does not exist, although the login was good for another one; callers answer 404.
  const Book* book() const {
    for (const Book* b : c_.books)
      if (b->name == target_.book) return b;
    return nullptr;
  }

  Response propfind(const DavBody& body);
  Response report(const DavBody& body);
  Response get(bool head);
  Response put();
  Response remove();
  Response proppatch(const DavBody& body);
  Response directory();

  Books& books_;
  Context& c_;
  const Target& target_;
};

// Chooses the operation. The directory comes first because it has a single answer for GET and HEAD
// and takes no part in WebDAV.
Response Handler::run() {
  const QByteArray& method = c_.request.method;
  if (target_.kind == Kind::Directory) {
    if (method != "GET" && method != "HEAD") return text(405, QStringLiteral("The directory can only be read"));
    return directory();
  }
  if (method == "PROPFIND" || method == "REPORT" || method == "PROPPATCH") {
    QString error;
    // The XML is parsed before the target is looked at, so a malformed body gets 400 even where
    // the path would have led to 404.
    const std::optional<DavBody> body = parseDavBody(method, c_.request.body, &error);
    if (!body) return text(400, QStringLiteral("Bad request body: %1").arg(error));
    if (method == "PROPFIND") return propfind(*body);
    if (method == "PROPPATCH") return proppatch(*body);
    return report(*body);
  }
  if (method == "GET" || method == "HEAD") return get(method == "HEAD");
  if (method == "PUT") return put();
  if (method == "DELETE") return remove();
  // Known methods that would create, move or lock something get 403 with a reason; the 405 below
  // is for methods the server does not know at all.
  if (method == "MKCOL" || method == "MOVE" || method == "COPY" || method == "LOCK" || method == "UNLOCK" ||
      method == "POST")
    return text(403, QStringLiteral("%1 is not offered: the address books are the phone books this server serves, "
                                    "one per alias")
                         .arg(QString::fromLatin1(method)));
  return text(405, QStringLiteral("Method %1 is not allowed here").arg(QString::fromLatin1(method)));
}

Response Handler::propfind(const DavBody& body) {
  // In WebDAV a PROPFIND without this header means infinite depth, so a missing header is refused
  // in the same way as "infinity".
  const QByteArray depth = c_.request.header("depth").trimmed();
  if (depth != "0" && depth != "1")
    return preconditionFailed(403, kDavNs, "propfind-finite-depth",
                              QStringLiteral("Depth must be 0 or 1 (a listing of everything at once is not offered)"));
  const bool children = depth == "1";
  Response response;
  switch (target_.kind) {
    case Kind::Root:
    case Kind::Home:
    case Kind::Principal: {
      // A user sees only their own principal. Another name gets 404, which does not tell whether
      // such a user exists.
      if (target_.kind == Kind::Principal && target_.user != c_.login.user)
        return text(404, QStringLiteral("No such principal"));
      Multistatus out(response);
      const QByteArray href = target_.kind == Kind::Root   ? QByteArray("/")
                              : target_.kind == Kind::Home ? QByteArray("/books/")
                                                           : principalPath(c_.login.user);
      const bool principal = target_.kind == Kind::Principal;
      QList<PropName> names = collectionNames();
      if (principal) names << dav("principal-URL");
      answer(out, href, body, names,
             collectionProps(principal ? c_.login.user : QStringLiteral("Phone books"), principal));
      if (children && target_.kind == Kind::Root)
        answer(out, "/books/", body, collectionNames(), collectionProps(QStringLiteral("Phone books"), false));
      // Each book is opened in turn, and its lease ends with the loop pass, so the stores are not
      // all held together. The list contains only the books this login opens.
      if (children && target_.kind == Kind::Home) {
        for (const Book* b : c_.books) {
          Books::Lease store = books_.open(*b, c_.login);
          const QByteArray token = store->syncToken();
          answer(out, bookPath(b->name), body, bookNames(), bookProps(*b, *store, token));
        }
      }
      out.finish();
      return response;
    }
    case Kind::Book: {
      const Book* b = book();
      if (!b) return text(404, QStringLiteral("No such address book"));
      Books::Lease store = books_.open(*b, c_.login);
      Multistatus out(response);
      // Depth 0 describes the book alone and reads no cards.
      if (!children) {
        answer(out, bookPath(b->name), body, bookNames(), bookProps(*b, *store, store->syncToken()));
      } else if (!wantsContent(body)) {
        QByteArray token;
        bool first = true;
        store->listCards(
            [&](const CardRef& ref) {
              if (first) {
                answer(out, bookPath(b->name), body, bookNames(), bookProps(*b, *store, token));
                first = false;
              }
              answer(out, cardPath(b->name, ref.href), body, cardNames(), cardProps(ref, nullptr, &body));
              return true;
            },
            &token);
        // A book without cards does not reach the callback, so its answer is written here.
        if (first) answer(out, bookPath(b->name), body, bookNames(), bookProps(*b, *store, token));
      } else {
        // The token is taken before the cards are read. Taken afterwards, it could cover a change
        // that the listing lacks, and the client would not learn of it.
        answer(out, bookPath(b->name), body, bookNames(), bookProps(*b, *store, store->syncToken()));
        store->readAllCards([&](const StoredCard& c) {
          answer(out, cardPath(b->name, c.ref.href), body, cardNames(), cardProps(c.ref, &c, &body));
          return true;
        });
      }
      out.finish();
      return response;
    }
    case Kind::Card: {
      const Book* b = book();
      if (!b) return text(404, QStringLiteral("No such address book"));
      Books::Lease store = books_.open(*b, c_.login);
      const std::optional<StoredCard> found = readOne(*store, target_.card);
      if (!found) return text(404, QStringLiteral("No such card"));
      Multistatus out(response);
      answer(out, cardPath(b->name, found->ref.href), body, cardNames(), cardProps(found->ref, &*found, &body));
      out.finish();
      return response;
    }
    default:
      return text(404, QStringLiteral("Nothing here"));
  }
}

// Answers the three reports, each on a book: cards by href, changes since a token, and cards
// matching filters. Other targets are refused before a store is opened.
Response Handler::report(const DavBody& body) {
  if (target_.kind != Kind::Book) return text(403, QStringLiteral("Reports are answered on an address book"));
  const Book* b = book();
  if (!b) return text(404, QStringLiteral("No such address book"));
  Books::Lease store = books_.open(*b, c_.login);
  Response response;
  switch (body.kind) {
    case DavBody::Kind::Multiget: {
      QList<QByteArray> names;
      QList<QByteArray> foreign;
      for (const QByteArray& href : body.hrefs) {
        const std::optional<Target> t = parseTarget(href);
        // Only cards of this very book are looked up. An href that does not parse, names a
        // collection or lies in another book counts as foreign and gets 404, without failing the
        // rest of the request.
        if (t && t->kind == Kind::Card && t->book == b->name)
          names << t->card;
        else
          foreign << href;
      }
      Multistatus out(response);
      // The store reports the cards it finds, not the ones it lacks. The names seen are collected
      // so that the others can be answered, as each href in a multiget needs a response.
      QSet<QByteArray> seen;
      store->readCards(names, [&](const StoredCard& c) {
        seen.insert(c.ref.href);
        answer(out, cardPath(b->name, c.ref.href), body, cardNames(), cardProps(c.ref, &c, &body));
        return true;
      });
      for (const QByteArray& name : names)
        if (!seen.contains(name)) out.status(cardPath(b->name, name), "HTTP/1.1 404 Not Found");
      // Foreign hrefs are returned as the client wrote them, since there is no card name in this
      // book to build a path from.
      for (const QByteArray& href : foreign) out.status(href, "HTTP/1.1 404 Not Found");
      out.finish();
      return response;
    }
    case DavBody::Kind::SyncCollection: {
      if (!store->recordsChanges())
        return preconditionFailed(403, kDavNs, "supported-report",
                                  QStringLiteral("This phone book records no changes (a .dbf table): list it instead"));
      if (!body.syncLevel.isEmpty() && body.syncLevel != QLatin1String("1"))
        return preconditionFailed(403, kDavNs, "supported-report", QStringLiteral("Only sync-level 1 is offered"));
      // wantsContent is also true for allprop, which is taken out again here: such a sync is
      // answered from the references and does not read each card.
      const bool content = wantsContent(body) && !body.allProp;
      // Without content each card's answer is written as the store finds
      // it, so that a first sync of a million cards holds none of them in
      // memory; with content only their names wait for the read of them.
      Multistatus out(response);
      QList<QByteArray> names;
      QByteArray token;
      // Called for new and changed cards by both listCards and changesSince. It returns true to
      // keep the store going.
      const auto changed = [&](const CardRef& ref) {
        if (content)
          names << ref.href;
        else
          answer(out, cardPath(b->name, ref.href), body, cardNames(), cardProps(ref, nullptr, &body));
        return true;
      };
      // A deleted card is reported as a bare 404 for its path, the sign in a sync answer that the
      // client should drop it.
      const auto gone = [&](const QByteArray& href) {
        out.status(cardPath(b->name, href), "HTTP/1.1 404 Not Found");
        return true;
      };
      // No token means a first sync: all cards count as changed and none as gone. Otherwise the
      // prefix is checked and cut off, so "urn:x-phonebook-dav:sync:17" asks the store for changes
      // since "17", and a token without the prefix does not reach the store.
      if (body.syncToken.isEmpty()) {
        store->listCards(changed, &token);
      } else if (!body.syncToken.startsWith(kTokenPrefix) ||
                 !store->changesSince(body.syncToken.mid(kTokenPrefix.size()), changed, gone, &token)) {
        // Nothing was written: a token is checked before any card is read.
        // RFC 6578 says 403; Thunderbird starts afresh only on 400.
        const int status = c_.request.header("user-agent").contains("Thunderbird") ? 400 : 403;
        return preconditionFailed(status, kDavNs, "valid-sync-token",
                                  QStringLiteral("The sync token is unknown or too old: synchronize afresh"));
      }
      // The second pass for content: the names gathered above are read together and answered in
      // full.
      if (content)
        store->readCards(names, [&](const StoredCard& c) {
          answer(out, cardPath(b->name, c.ref.href), body, cardNames(), cardProps(c.ref, &c, &body));
          return true;
        });
      // This is the token the store gave with the listing, not one read afterwards. A change made
      // while the contents were being read is therefore left for the client's next sync.
      out.syncToken(token);
      out.finish();
      return response;
    }
    case DavBody::Kind::Query: {
      Multistatus out(response);
      // Minus one stands for no limit. Only cards that are answered count against it, since a card
      // that fails the filters returns earlier.
      qint64 left = body.limit.value_or(-1);
      store->readAllCards([&](const StoredCard& c) {
        if (!body.filters.isEmpty()) {
          // Filters are tested on the rendered 3.0 text and not on the stored fields, so they see
          // the same properties that a client would.
          const QByteArray rendered = renderCard(c, CardVersion::V30);
          QString error;
          const auto lines = exchange::splitVCard(rendered, &error);
          int matched = 0;
          // Each filter is tried on all lines that carry its property, as a vCard may repeat one.
          // A single hitting line is enough.
          for (const PropFilter& f : body.filters) {
            bool hit = false;
            bool present = false;
            // If the text cannot be split there are no lines, so only filters of the
            // is-not-defined kind can match.
            for (const exchange::ContentLine& line : lines ? *lines : QList<exchange::ContentLine>()) {
              if (QString::fromLatin1(line.name) != f.property) continue;
              present = true;
              const QString value = QString::fromUtf8(line.value);
              const QString want = f.text;
              // A filter without text asks only whether the property is there, so it matches
              // whatever the match type.
              bool m = want.isEmpty();
              if (f.matchType == QLatin1String("equals"))
                m = m || value.compare(want, Qt::CaseInsensitive) == 0;
              else if (f.matchType == QLatin1String("starts-with"))
                m = m || value.startsWith(want, Qt::CaseInsensitive);
              else if (f.matchType == QLatin1String("ends-with"))
                m = m || value.endsWith(want, Qt::CaseInsensitive);
              else
                m = m || value.contains(want, Qt::CaseInsensitive);
              // Negation applies to each line and not to the whole result: with the values "ann"
              // and "bob", a negated "contains ann" hits because of "bob".
              hit = hit || (f.negate ? !m : m);
            }
            if (f.isNotDefined ? !present : hit) ++matched;
          }
          // With two filters of which one matched, allOf skips the card and the other mode answers
          // it. Returning true skips this card only and goes on to the next.
          if (body.allOf ? matched < body.filters.size() : matched == 0) return true;
        }
        answer(out, cardPath(b->name, c.ref.href), body, cardNames(), cardProps(c.ref, &c, &body));
        // With a limit of 2, the first card brings left to 1 and the read goes on; the second
        // brings it to 0 and ends it.
        return left < 0 || --left > 0;
      });
      out.finish();
      return response;
    }
    default:
      return text(400, QStringLiteral("Not a report"));
  }
}

// Sends one card as vCard text. A collection gives a short note instead, for people who open the
// address in a browser.
Response Handler::get(bool head) {
  if (target_.kind != Kind::Card) {
    if (target_.kind == Kind::Book || target_.kind == Kind::Home || target_.kind == Kind::Root)
      return text(200, QStringLiteral("Phone books over CardDAV: set up an address book client with this address"));
    return text(404, QStringLiteral("Nothing here"));
  }
  const Book* b = book();
  if (!b) return text(404, QStringLiteral("No such address book"));
  Books::Lease store = books_.open(*b, c_.login);
  const std::optional<StoredCard> found = readOne(*store, target_.card);
  if (!found) return text(404, QStringLiteral("No such card"));
  Response response;
  // Set before the condition is tested, so that the 304 carries the tag as well.
  response.setHeader("ETag", etag(found->ref.version));
  const QByteArray ifNoneMatch = c_.request.header("if-none-match");
  // A star matches any existing card, and the card is known to exist by now. Otherwise the
  // client's copy is current if the versions agree once quotes and the weak mark are gone.
  if (!ifNoneMatch.isEmpty() && (ifNoneMatch.trimmed() == "*" || versionIn(ifNoneMatch) == found->ref.version)) {
    response.status = 304;
    return response;
  }
  const CardVersion version = c_.request.header("accept").contains("version=4.0") ? CardVersion::V40 : CardVersion::V30;
  response.setHeader("Content-Type", kVcardType);
  // A HEAD's body goes too: the HTTP server sends its length and drops it.
  Q_UNUSED(head);
  response.body.append(renderCard(*found, version));
  return response;
}

// Creates or replaces a card. The checks run from cheap to costly: target, type, rights, vCard
// syntax, conditions. The store then tests version, UID and name itself and reports the result as
// an outcome.
Response Handler::put() {
  if (target_.kind != Kind::Card) return text(405, QStringLiteral("Only cards can be written, inside an address book"));
  const Book* b = book();
  if (!b) return text(404, QStringLiteral("No such address book"));
  const QByteArray type = c_.request.header("content-type").toLower();
  // A missing type is let through and left to the parser. Comparing only the start allows
  // parameters such as a charset.
  if (!type.isEmpty() && !type.startsWith("text/vcard") && !type.startsWith("text/x-vcard") &&
      !type.startsWith("text/directory"))
    return preconditionFailed(415, kCardNs, "supported-address-data",
                              QStringLiteral("Only vCards (text/vcard) can be stored here"));
  Books::Lease store = books_.open(*b, c_.login);
  const dbengine::CardRights rights = store->rights();
  // Refuses only a login that has neither right. Whether this PUT will create or modify is not
  // known yet at this point.
  if (!rights.create && !rights.modify)
    return preconditionFailed(403, kDavNs, "need-privileges", QStringLiteral("This phone book can only be read"));
  // The widths come from the opened book's store, so the same vCard can be accepted by one book
  // and refused by another.
  const ParsedCard parsed = parseCard(c_.request.body, store->nameWidth(), store->phoneWidth());
  if (!parsed.error.isEmpty())
    return preconditionFailed(415, kCardNs, "valid-address-data", QStringLiteral("Not stored: %1").arg(parsed.error));
  // Conditions given with a tag are passed to the store and not tested here, so that the
  // comparison is made where the write happens.
  dbengine::CardCondition condition;
  const QByteArray ifMatch = c_.request.header("if-match").trimmed();
  const QByteArray ifNoneMatch = c_.request.header("if-none-match").trimmed();
  if (ifNoneMatch == "*")
    condition.ifNoneMatch = true;
  else if (!ifNoneMatch.isEmpty())
    return text(400, QStringLiteral("If-None-Match on a PUT may only be *"));
  // A star names no version to compare, only that the card must exist, so it is answered by a
  // lookup.
  if (ifMatch == "*") {
    if (!readOne(*store, target_.card)) return text(412, QStringLiteral("The card does not exist"));
  } else if (!ifMatch.isEmpty()) {
    condition.ifMatch = versionIn(ifMatch);
  }
  const dbengine::CardWriteResult result = store->putCard(target_.card, condition, parsed.write);
  using Outcome = dbengine::CardWriteResult::Outcome;
  switch (result.outcome) {
    case Outcome::Created:
    case Outcome::Updated: {
      Response response = text(result.outcome == Outcome::Created ? 201 : 204, QString());
      // A 204 must have no body, but text() has already written a line feed.
      if (result.outcome == Outcome::Updated) response.body = Body();
      response.setHeader("ETag", etag(result.ref.version));
      return response;
    }
    case Outcome::ConditionFailed:
      return text(412, QStringLiteral("The card changed since it was read (or exists already): read it again"));
    case Outcome::UidTaken:
      return preconditionFailed(409, kCardNs, "no-uid-conflict",
                                QStringLiteral("Another card of this address book has the same UID"),
                                cardPath(b->name, result.conflictingHref));
    case Outcome::NameTaken:
      return preconditionFailed(
          409, QStringLiteral("http://phonebook-dav/ns/"), "no-name-conflict",
          QStringLiteral("Another card of this phone book has the name '%1'; the phone book keeps one card per name")
              .arg(parsed.write.name),
          cardPath(b->name, result.conflictingHref));
    case Outcome::ReservedHref:
      return text(403, QStringLiteral("Card names of the form c<number>.vcf are the server's own; choose another"));
    default:
      return text(500, QStringLiteral("The card was not stored"));
  }
}

// Deletes a card, if the client names a version only while the card still has it. An If-Match of
// "*" sets no condition, and a card that is missing gets the 404 at the end.
Response Handler::remove() {
  if (target_.kind != Kind::Card) return text(403, QStringLiteral("Only cards can be deleted"));
  const Book* b = book();
  if (!b) return text(404, QStringLiteral("No such address book"));
  Books::Lease store = books_.open(*b, c_.login);
  if (!store->rights().remove)
    return preconditionFailed(403, kDavNs, "need-privileges", QStringLiteral("Cards cannot be deleted here"));
  dbengine::CardCondition condition;
  if (const QByteArray ifMatch = c_.request.header("if-match").trimmed(); !ifMatch.isEmpty() && ifMatch != "*")
    condition.ifMatch = versionIn(ifMatch);
  const dbengine::CardWriteResult result = store->deleteCard(target_.card, condition);
  using Outcome = dbengine::CardWriteResult::Outcome;
  if (result.outcome == Outcome::Deleted) {
    Response response;
    response.status = 204;
    return response;
  }
  if (result.outcome == Outcome::ConditionFailed)
    return text(412, QStringLiteral("The card changed since it was read: read it again"));
  return text(404, QStringLiteral("No such card"));
}

// No property can be changed, so each one named gets 403 and nothing is stored. The request path
// is returned as it came, without opening a book.
Response Handler::proppatch(const DavBody& body) {
  Response response;
  Multistatus out(response);
  out.propStatus(c_.request.path, body.patched, "HTTP/1.1 403 Forbidden");
  out.finish();
  return response;
}

// Writes the phone book as XML for reading only. Without a book in the query it uses the first one
// the login opens; a name that matches none of them gives 404 and does not fall back to that first
// one.
Response Handler::directory() {
  QString error;
  const std::optional<DirectoryQuery> query = parseDirectoryQuery(c_.request.query, &error);
  if (!query) return text(400, error);
  const Book* chosen = c_.books.isEmpty() ? nullptr : c_.books.first();
  if (!query->book.isEmpty()) {
    chosen = nullptr;
    for (const Book* b : c_.books)
      if (b->name == query->book) chosen = b;
  }
  if (!chosen) return text(404, QStringLiteral("No such phone book"));
  Books::Lease store = books_.open(*chosen, c_.login);
  Response response;
  response.setHeader("Content-Type", "text/xml; charset=utf-8");
  writeDirectory(*store, *query, response.body);
  return response;
}

// The methods announced by OPTIONS. It should agree with what Handler::run dispatches.
QByteArray allowed() { return "OPTIONS, GET, HEAD, PUT, DELETE, PROPFIND, PROPPATCH, REPORT"; }

// HTTP requires a 401 to carry this challenge, and clients ask for a password because of it. The
// charset tells them to encode user and password as UTF-8, which is how handle() decodes them.
Response unauthorized() {
  Response response = text(401, QStringLiteral("A login is needed"));
  response.setHeader("WWW-Authenticate", "Basic realm=\"Phone book\", charset=\"UTF-8\"");
  return response;
}

}  // namespace

// The largest body for a method, in bytes. Methods that need no body still get 64 KiB (65536), and
// handle() refuses only what is longer, so a body of exactly the limit passes.
qint64 DavService::maxBody(const QByteArray& method) {
  if (method == "PUT") return kMaxCardBody;
  if (method == "PROPFIND" || method == "REPORT" || method == "PROPPATCH") return kMaxXmlBody;
  return 64 * 1024;
}

Response DavService::handle(const Request& request) {
  // Answered before the path is parsed and without a login, so a client can find out what the
  // server offers before it has credentials.
  if (request.method == "OPTIONS") {
    Response response;
    response.status = 200;
    response.setHeader("DAV", "1, 3, addressbook");
    response.setHeader("Allow", allowed());
    return response;
  }
  const std::optional<Target> target = parseTarget(request.path);
  if (!target)
    return text(400, QStringLiteral("The path is malformed (encoded slashes, '..' and the like are refused)"));
  // The redirect for service discovery comes before the TLS and login checks, as it reveals
  // nothing but the root path.
  if (target->kind == Kind::WellKnown) {
    Response response = text(301, QStringLiteral("See /"));
    response.setHeader("Location", "/");
    return response;
  }
  // Tested before the Authorization header is read, so a password sent over a plain connection is
  // not even tried.
  if (!request.secure) return text(403, QStringLiteral("Logins go over TLS only: use https"));
  if (request.body.size() > maxBody(request.method)) return text(413, QStringLiteral("The request body is too long"));
  // Basic credentials: base64 of "user:password".
  const QByteArray authorization = request.header("authorization");
  if (!authorization.startsWith("Basic ")) return unauthorized();
  const QByteArray decoded = QByteArray::fromBase64(authorization.mid(6).trimmed());
  // The first colon separates the two, as a password may contain more: "ann:a:b" is user ann with
  // password a:b. No colon gives -1 and an empty user gives 0, and both are refused.
  const qsizetype colon = decoded.indexOf(':');
  if (colon <= 0) return unauthorized();
  Context context{request, {QString::fromUtf8(decoded.left(colon)), QString::fromUtf8(decoded.mid(colon + 1))}, {}};
  // Covers the login check as well as the handler, as both can reach the database. A multistatus
  // that is half written when an exception comes is a local of the handler and is dropped with it,
  // so the client receives a plain error.
  try {
    // The login is checked for the book named, or for every book (a book
    // of no such name included: who is not logged in learns no names).
    QList<const Book*> candidates;
    if (const Book* b = books_.find(target->book); b && (target->kind == Kind::Book || target->kind == Kind::Card)) {
      candidates << b;
    } else {
      for (const Book& one : books_.books()) candidates << &one;
    }
    bool blocked = false;
    // A login may be good for some books and not for others. Those that refuse it are left out
    // without an error, so a listing of the home shows just the ones it opens.
    for (const Book* b : candidates) {
      const Books::Check check = books_.check(*b, context.login, request.clientAddress);
      if (check == Books::Check::Good) context.books << b;
      if (check == Books::Check::Blocked) blocked = true;
    }
    if (context.books.isEmpty()) {
      // Being blocked matters only if no book accepted the login. It gets its own status so that
      // the client waits instead of asking the user for another password.
      if (blocked) {
        Response response = text(429, QStringLiteral("Too many failed logins; wait a minute"));
        // At least one second, since a zero would invite the client to retry at once.
        response.setHeader("Retry-After", QByteArray::number(std::max(
                                              1, books_.retryAfter(request.clientAddress, context.login.user))));
        return response;
      }
      return unauthorized();
    }
    Handler handler(books_, context, *target);
    return handler.run();
  } catch (const dbengine::LoginError&) {
    // The database can still refuse the login after the check, for instance when the handler opens
    // the book; the client is then asked for credentials again.
    return unauthorized();
  } catch (const dbengine::AccessError& e) {
    return preconditionFailed(403, kDavNs, "need-privileges", e.message());
  } catch (const dbengine::BusyError& e) {
    // A busy database is expected to pass, so the client is told to come back in five seconds. The
    // general error below gives no such time.
    Response response = text(503, e.message());
    response.setHeader("Retry-After", "5");
    return response;
  } catch (const dbengine::DatabaseError& e) {
    return text(503, QStringLiteral("The phone book cannot be reached: %1").arg(e.message()));
  }
}

}  // namespace dav
