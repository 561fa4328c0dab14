// The CardDAV protocol of phonebook-dav on real stores, without a socket:
// requests go to DavService::handle() as the HTTP server hands them over.
#include "DavFixture.h"

#include "dbengine/ChangeWatcher.h"
#include "phonebook/ContactTable.h"
#include "servers/dav/Href.h"
#include "servers/dav/PasswordFile.h"

#include <QBitArray>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <QElapsedTimer>

namespace {

using davtest::SqliteBook;

// Checks the CardDAV service by handing requests straight to it and comparing status, headers,
// body and the rows left in the table. The first test just parses paths; those on a SqliteBook
// start from a fresh table, so cards are numbered from c1 and no failed logins are counted yet.
// Statements run with sql() go round the service, as another program's would, and the next request
// has to notice them. Steps within a test build on one another: ETags and sync tokens taken from
// one answer go into later requests, so their order matters. The last test sets up its own engine,
// since its table is a .dbf file.
TEST(DavPaths, StrictReading) {
  struct Case {
    const char* path;
    bool valid;
    // Compared for valid paths alone; in the refused rows Unknown just fills the field, as
    // parseTarget() returns no target there.
    dav::Target::Kind kind;
  };
  using K = dav::Target::Kind;
  // Escapes count as what they decode to: %D0%98 is the letter И and makes a good card name, while
  // %2e%2e is "..", %2F a slash, %5C a backslash and %00 a NUL, and those are refused. A full URL
  // is accepted and read by its path.
  const Case cases[] = {
      {"/", true, K::Root},
      {"/.well-known/carddav", true, K::WellKnown},
      {"/books/", true, K::Home},
      {"/books/dbf/", true, K::Book},
      {"/books/dbf/c1.vcf", true, K::Card},
      {"/books/dbf/%D0%98.vcf", true, K::Card},
      {"https://example.org/books/dbf/c1.vcf", true, K::Card},
      {"/books/dbf/../dbf/c1.vcf", false, K::Unknown},
      {"/books/dbf/%2e%2e/c1.vcf", false, K::Unknown},
      {"/books/dbf/a%2Fb.vcf", false, K::Unknown},
      {"/books/dbf/a%5Cb.vcf", false, K::Unknown},
      {"/books/dbf/%00.vcf", false, K::Unknown},
      {"/books/dbf/%zz.vcf", false, K::Unknown},
      {"/books/dbf/%C0%AF.vcf", false, K::Unknown},  // an overlong slash, no UTF-8
      {"/books//c1.vcf", false, K::Unknown},
      {"books/dbf/", false, K::Unknown},
  };
  for (const Case& c : cases) {
    const std::optional<dav::Target> target = dav::parseTarget(c.path);
    EXPECT_EQ(target.has_value(), c.valid) << c.path;
    // The check above already reports a wrong verdict; this condition keeps the test from reading
    // an empty optional when a good path was refused.
    if (target && c.valid) {
      EXPECT_EQ(target->kind, c.kind) << c.path;
    }
  }
}

TEST(DavService, DiscoveryFromTheRoot) {
  SqliteBook book;
  // The walk of a client that knows just the host: the well-known path leads to the root, the root
  // names the principal, the principal names the home, and the home lists the book. The path of
  // each next request is the one the step before is checked for.
  const dav::Response wellKnown = book.send("GET", "/.well-known/carddav");
  EXPECT_EQ(wellKnown.status, 301);
  EXPECT_EQ(wellKnown.header("Location"), "/");
  const QString root = book.xml("PROPFIND", "/", davtest::propfind("<d:current-user-principal/>"), "0");
  EXPECT_TRUE(root.contains("<d:href>/principals/anna/</d:href>")) << root.toStdString();
  const QString principal =
      book.xml("PROPFIND", "/principals/anna/", davtest::propfind("<card:addressbook-home-set/>"), "0");
  EXPECT_TRUE(principal.contains("<d:href>/books/</d:href>")) << principal.toStdString();
  // Depth 1 is needed here: the book is a child of /books/, and depth 0 would describe the home
  // collection alone.
  const QString home = book.xml("PROPFIND", "/books/", davtest::propfind("<d:resourcetype/>"), "1");
  EXPECT_TRUE(home.contains("<d:href>/books/dbf/</d:href>"));
  EXPECT_TRUE(home.contains("<card:addressbook/>"));
  const dav::Response options = book.send("OPTIONS", "/books/dbf/");
  // Clients recognise a CardDAV server by the word addressbook in this header.
  EXPECT_EQ(options.header("DAV"), "1, 3, addressbook");
}

TEST(DavService, LoginsAreChecked) {
  SqliteBook book;
  EXPECT_EQ(book.send("PROPFIND", "/books/dbf/", {}, "0", {}, QByteArray()).status, 401);
  EXPECT_EQ(book.send("PROPFIND", "/books/dbf/", {}, "0", {}, "anna:wrong").status, 401);
  // A book of no such name is no answer to who is not logged in.
  EXPECT_EQ(book.send("PROPFIND", "/books/nothing/", {}, "0", {}, QByteArray()).status, 401);
  // The same path with a good login gives 404, so the login is checked before the book is looked
  // up. The other way round, the status would tell strangers which books exist.
  EXPECT_EQ(book.send("PROPFIND", "/books/nothing/", {}, "0").status, 404);
  dav::Request plain = book.request("PROPFIND", "/books/dbf/", {}, "0");
  // The login is right and the book exists, so the 403 comes from the missing TLS alone. request()
  // is used instead of send() so that a field can be changed before the service sees it.
  plain.secure = false;
  EXPECT_EQ(book.service().handle(plain).status, 403);
  // Ten failures from one address: the next login is refused unchecked,
  // even with the right password; another address goes on.
  for (int i = 0; i < 10; ++i) book.send("PROPFIND", "/books/dbf/", {}, "0", {}, "anna:bad" + QByteArray::number(i));
  const dav::Response blocked = book.send("PROPFIND", "/books/dbf/", {}, "0");
  EXPECT_EQ(blocked.status, 429);
  EXPECT_FALSE(blocked.header("Retry-After").isEmpty());
  // Login and path are those just refused and the address alone differs, so failures count against
  // the address and do not lock the user out elsewhere.
  dav::Request other = book.request("PROPFIND", "/books/dbf/", {}, "0");
  other.clientAddress = QStringLiteral("127.0.0.2");
  EXPECT_EQ(book.service().handle(other).status, 207);
}

TEST(DavService, ListsTheTableAsCards) {
  SqliteBook book;
  // Rows with the same name make one card: the two rows of Иванов Иван become c1 with two numbers,
  // and Петров becomes c2.
  book.sql(
      "INSERT INTO tab1 VALUES ('Иванов Иван', '+7 495 1'), ('Петров', '+7 916 123-45-67'), ('Иванов Иван', '+7 495 "
      "2')");
  const QString listing =
      book.xml("PROPFIND", "/books/dbf/", davtest::propfind("<d:getetag/><d:getcontenttype/>"), "1");
  // Counts the opening tag, which an empty <d:getetag/> does not match. Three rows give two cards,
  // and the book itself, also covered at depth 1, adds none.
  EXPECT_EQ(listing.count("<d:getetag>"), 2);
  EXPECT_TRUE(listing.contains("text/vcard"));
  const QByteArray card = book.send("GET", "/books/dbf/c1.vcf").body.readAll();
  EXPECT_TRUE(card.contains("FN:Иванов Иван\r\n"));
  // The card the export writes of the same rows, its UID and its numbers' types included.
  EXPECT_TRUE(card.contains("TEL:+7 495 1\r\nTEL:+7 495 2\r\n")) << card.toStdString();
  EXPECT_TRUE(card.contains("UID:urn:uuid:"));
  // One href that exists and one that does not: the missing card must not fail the report, but
  // gets a 404 of its own inside the answer.
  const QString multiget = book.xml("REPORT", "/books/dbf/",
                                    "<card:addressbook-multiget xmlns:d=\"DAV:\" "
                                    "xmlns:card=\"urn:ietf:params:xml:ns:carddav\"><d:prop><d:getetag/>"
                                    "<card:address-data/></d:prop><d:href>/books/dbf/c2.vcf</d:href>"
                                    "<d:href>/books/dbf/c9.vcf</d:href></card:addressbook-multiget>");
  EXPECT_TRUE(multiget.contains("FN:Петров"));
  // The table holds no types, so CELL is derived from the number: +7 916 123-45-67 gets it, while
  // +7 495 1 went out above as a plain TEL.
  EXPECT_TRUE(multiget.contains("TEL;TYPE=CELL:+7 916 123-45-67")) << multiget.toStdString();
  EXPECT_TRUE(multiget.contains("<d:href>/books/dbf/c9.vcf</d:href><d:status>HTTP/1.1 404 Not Found"));
}

TEST(DavService, SyncListsJustWhatChanged) {
  SqliteBook book;
  book.sql("INSERT INTO tab1 VALUES ('Иванов', '1'), ('Петров', '2'), ('Сидоров', '3')");
  // With no token yet, the answer lists the whole book: three names, so three responses.
  const QString first = book.sync({});
  const QByteArray token = davtest::tokenOf(first);
  ASSERT_FALSE(token.isEmpty());
  EXPECT_EQ(first.count("<d:response>"), 3);
  // With nothing changed the token stays the same, and the list is empty.
  EXPECT_EQ(davtest::tokenOf(book.sync(token)), token);
  EXPECT_EQ(book.sync(token).count("<d:response>"), 0);
  // Another program writes the table directly.
  book.sql("UPDATE tab1 SET tel = '22' WHERE name = 'Петров'");
  // Asked with the token from before the update. Петров is the second row and so c2; the other two
  // cards must not show up.
  const QString second = book.sync(token);
  EXPECT_EQ(second.count("<d:response>"), 1);
  EXPECT_TRUE(second.contains("/books/dbf/c2.vcf"));
  book.sql("DELETE FROM tab1 WHERE name = 'Сидоров'");
  // Continues from the second answer's token. A deleted card is listed with a 404 status, which is
  // how the client learns to drop its copy.
  const QString third = book.sync(davtest::tokenOf(second));
  EXPECT_TRUE(third.contains("<d:href>/books/dbf/c3.vcf</d:href><d:status>HTTP/1.1 404 Not Found"));
  // A token of nobody's, and one of the table before it was enabled anew.
  const QByteArray bad =
      "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>urn:x-phonebook-dav:sync:xyz-1"
      "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop>"
      "</d:sync-collection>";
  // Sent with send(), because a refusal is expected here and not a 207. The valid-sync-token
  // element tells a client to drop its token and start with a full sync.
  const dav::Response refused = book.send("REPORT", "/books/dbf/", bad, "0");
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(refused.body.readAll().contains("valid-sync-token"));
  dav::Request thunderbird = book.request("REPORT", "/books/dbf/", bad, "0");
  // The body is the same as in the request before; the User-Agent alone turns the 403 into a 400.
  thunderbird.headers.insert("user-agent", "Mozilla/5.0 Thunderbird/115.0");
  EXPECT_EQ(book.service().handle(thunderbird).status, 400);
  // Deleted cards forgotten: a token from before them is too old; one
  // from after them is still good.
  const QByteArray recent = davtest::tokenOf(third);
  book.sql("DELETE FROM tab1 WHERE name = 'Иванов'");
  const QByteArray afterDelete = davtest::tokenOf(book.sync(recent));
  // Zero days forgets the deletions made so far. The token in recent was taken before Иванов was
  // deleted, so a deletion it has not seen is now forgotten and it gets 403. The token in
  // afterDelete already covers that deletion, misses nothing and gets 207.
  book.admin({"dav", "purge", "dbf", "0"});
  EXPECT_EQ(book.sendSync(recent).status, 403);
  EXPECT_EQ(book.sendSync(afterDelete).status, 207);
  book.admin({"dav", "disable", "dbf"});
  book.admin({"dav", "enable", "dbf"});
  EXPECT_EQ(book.sendSync(token).status, 403);
}

TEST(DavService, WritesWithPreconditions) {
  SqliteBook book;
  const QByteArray card =
      davtest::vcard("client-1", "Сидоров Сидор", {"TEL;TYPE=CELL:+7 900 1", "EMAIL:s@example.org"});
  // If-None-Match with a star means "create, but do not overwrite". The first PUT finds nothing at
  // this path and gives 201; the same request again, below, meets the card and gives 412.
  const dav::Response created = book.send("PUT", "/books/dbf/client-1.vcf", card, {}, {{"if-none-match", "*"}});
  ASSERT_EQ(created.status, 201) << created.body.readAll().toStdString();
  const QByteArray etag = created.header("ETag");
  EXPECT_FALSE(etag.isEmpty());
  // The table has room for name and number alone, so EMAIL and the CELL type are not in the row.
  // The GET below still returns them, so the card's text is kept besides the row.
  EXPECT_EQ(book.rows(), QStringList{"Сидоров Сидор|+7 900 1"});
  EXPECT_EQ(book.send("PUT", "/books/dbf/client-1.vcf", card, {}, {{"if-none-match", "*"}}).status, 412);
  EXPECT_EQ(book.send("PUT", "/books/dbf/client-1.vcf", card, {}, {{"if-match", "\"1-nothing\""}}).status, 412);
  // The client gets back the card it wrote.
  EXPECT_EQ(book.send("GET", "/books/dbf/client-1.vcf").body.readAll(), card);
  const QByteArray two = davtest::vcard("client-1", "Сидоров Сидор", {"TEL:+7 900 1", "TEL:+7 900 3"});
  // The ETag from the creation still matches, so the card is replaced: 204 where a new card gave
  // 201. The new ETag must differ, or the DELETE with the old one further down could not be
  // refused.
  const dav::Response updated = book.send("PUT", "/books/dbf/client-1.vcf", two, {}, {{"if-match", etag}});
  EXPECT_EQ(updated.status, 204);
  EXPECT_NE(updated.header("ETag"), etag);
  EXPECT_EQ(book.rows(), (QStringList{"Сидоров Сидор|+7 900 1", "Сидоров Сидор|+7 900 3"}));
  // Another card with the same UID, and another with the same name.
  const dav::Response uid = book.send("PUT", "/books/dbf/other.vcf", davtest::vcard("client-1", "Другой", {}));
  EXPECT_EQ(uid.status, 409);
  EXPECT_TRUE(uid.body.readAll().contains("no-uid-conflict"));
  // Here path and UID are new and the name alone clashes. Since rows are gathered into cards by
  // name, two cards of one name could not be told apart in the table.
  EXPECT_EQ(book.send("PUT", "/books/dbf/other.vcf", davtest::vcard("x-2", "Сидоров Сидор", {})).status, 409);
  // Names such as c1.vcf are those the service gives to cards made from rows, so a client may not
  // create one itself, even where the number is still free.
  EXPECT_EQ(book.send("PUT", "/books/dbf/c77.vcf", davtest::vcard("x-3", "Новый", {})).status, 403);
  // This ETag is from before the update, so the client would delete a version it has not seen.
  // With the current ETag the DELETE below passes and takes both rows of the card with it.
  EXPECT_EQ(book.send("DELETE", "/books/dbf/client-1.vcf", {}, {}, {{"if-match", etag}}).status, 412);
  EXPECT_EQ(book.send("DELETE", "/books/dbf/client-1.vcf", {}, {}, {{"if-match", updated.header("ETag")}}).status, 204);
  EXPECT_TRUE(book.rows().isEmpty());
  EXPECT_EQ(book.send("GET", "/books/dbf/client-1.vcf").status, 404);
}

// The fewest rows change, so the rows' order need not be the card's; the
// client still gets back what it wrote.
TEST(DavService, AClientsCardComesBackAsWrittenWhateverTheRowsOrder) {
  SqliteBook book;
  const dav::Response created =
      book.send("PUT", "/books/dbf/o.vcf", davtest::vcard("o-1", "Орлов", {"TEL:1", "TEL:2"}));
  ASSERT_EQ(created.status, 201);
  const QByteArray second = davtest::vcard("o-1", "Орлов", {"TEL:2", "TEL:3", "EMAIL:o@example.org"});
  ASSERT_EQ(book.send("PUT", "/books/dbf/o.vcf", second, {}, {{"if-match", created.header("ETag")}}).status, 204);
  // Going from numbers 1, 2 to 2, 3 takes one change: the row with 2 stays, and the row with 1
  // becomes 3 in its place. The table therefore reads 3, 2 while the card says 2, 3.
  EXPECT_EQ(book.rows(), (QStringList{"Орлов|3", "Орлов|2"}));
  EXPECT_EQ(book.send("GET", "/books/dbf/o.vcf").body.readAll(), second);
}

// A card written in 4.0 (as DAVx5 writes where the server offers it) goes
// to a client asking for 3.0 (or for no version) in 3.0, and back.
TEST(DavService, ACardGoesOutInTheVersionAskedFor) {
  SqliteBook book;
  const QByteArray v4 =
      "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:v4-1\r\nFN:Лебедев\r\nTEL;VALUE=uri;PREF=1:tel:+7 900 5\r\n"
      "PHOTO:data:image/png;base64,AAEC\r\nEND:VCARD\r\n";
  ASSERT_EQ(book.send("PUT", "/books/dbf/v4.vcf", v4).status, 201);
  // The tel: scheme belongs to the 4.0 notation and not to the number, so it is cut off before the
  // number goes into the table.
  EXPECT_EQ(book.rows(), QStringList{"Лебедев|+7 900 5"});
  const QByteArray v3 = book.send("GET", "/books/dbf/v4.vcf").body.readAll();
  EXPECT_TRUE(v3.contains("VERSION:3.0\r\n")) << v3.toStdString();
  // The parameters are translated, not copied: PREF=1 becomes TYPE=pref, and VALUE=uri goes
  // together with the tel: prefix.
  EXPECT_TRUE(v3.contains("TEL;TYPE=pref:+7 900 5\r\n")) << v3.toStdString();
  // The data: URI is taken apart: image/png becomes TYPE=PNG, base64 becomes ENCODING=b, and the
  // data itself stays as it was.
  EXPECT_TRUE(v3.contains("PHOTO;ENCODING=b;TYPE=PNG:AAEC\r\n")) << v3.toStdString();
  // Asked for in the version it was written in, the card comes back byte for byte, without a trip
  // through 3.0.
  EXPECT_EQ(book.send("GET", "/books/dbf/v4.vcf", {}, {}, {{"accept", "text/vcard;version=4.0"}}).body.readAll(), v4);
  const QByteArray card3 = davtest::vcard("v3-1", "Чайкин", {"PHOTO;ENCODING=b;TYPE=JPEG:AAEC"});
  ASSERT_EQ(book.send("PUT", "/books/dbf/v3.vcf", card3).status, 201);
  // The Accept value has a space after the semicolon here and none above; both spellings have to
  // be understood.
  const QByteArray as4 =
      book.send("GET", "/books/dbf/v3.vcf", {}, {}, {{"accept", "text/vcard; version=4.0"}}).body.readAll();
  EXPECT_TRUE(as4.contains("VERSION:4.0\r\n")) << as4.toStdString();
  EXPECT_TRUE(as4.contains("PHOTO:data:image/jpeg;base64,AAEC\r\n")) << as4.toStdString();
}

TEST(DavService, EditsInTheTableKeepWhatTheClientStored) {
  SqliteBook book;
  const QByteArray card =
      davtest::vcard("keep-1", "Орлова Анна",
                     {"TEL;TYPE=CELL:+7 900 1", "TEL;TYPE=WORK:+7 495 7", "EMAIL:anna@example.org",
                      "ADR;TYPE=HOME:;;Тверская 1;Москва;;;Россия", "PHOTO;ENCODING=b;TYPE=JPEG:AAECAw=="});
  ASSERT_EQ(book.send("PUT", "/books/dbf/keep-1.vcf", card).status, 201);
  // The row knows nothing of types, so the service has to find the line of the stored card that
  // the edited number belongs to. The new number takes over TYPE=CELL, and the other lines stay.
  book.sql("UPDATE tab1 SET tel = '+7 900 2' WHERE tel = '+7 900 1'");
  QByteArray back = book.send("GET", "/books/dbf/keep-1.vcf").body.readAll();
  EXPECT_TRUE(back.contains("TEL;TYPE=CELL:+7 900 2\r\n")) << back.toStdString();
  EXPECT_TRUE(back.contains("TEL;TYPE=WORK:+7 495 7\r\n"));
  EXPECT_TRUE(back.contains("EMAIL:anna@example.org\r\n"));
  EXPECT_TRUE(back.contains("PHOTO;ENCODING=b;TYPE=JPEG:AAECAw==\r\n"));
  // A rename row by row, as the window makes it: the card goes along.
  book.sql("UPDATE tab1 SET name = 'Орлова-Смирнова Анна' WHERE tel = '+7 900 2'");
  // Between the two updates the rows carry different names, which by the grouping rule would be
  // two cards. After this one they share a name again and must be found under the old path with
  // the old UID.
  book.sql("UPDATE tab1 SET name = 'Орлова-Смирнова Анна' WHERE tel = '+7 495 7'");
  back = book.send("GET", "/books/dbf/keep-1.vcf").body.readAll();
  EXPECT_TRUE(back.contains("FN:Орлова-Смирнова Анна\r\n")) << back.toStdString();
  EXPECT_TRUE(back.contains("UID:keep-1\r\n"));
  EXPECT_TRUE(back.contains("EMAIL:anna@example.org\r\n"));
  const QString listing = book.xml("PROPFIND", "/books/dbf/", davtest::propfind("<d:getetag/>"), "1");
  // One card in the listing: the rename has left neither a card of the old name nor a second one
  // of the new.
  EXPECT_EQ(listing.count("<d:getetag>"), 1) << listing.toStdString();
}

// Live both ways: a client's write reaches an open window through the
// store's change watcher, and the window's write reaches the client's next
// sync as just that card.
TEST(DavService, ChangesReachOpenWindowsAndClients) {
  davtest::ensureApplication();
  SqliteBook book;
  book.sql("INSERT INTO tab1 VALUES ('Иванов', '1')");
  const std::unique_ptr<dbengine::TableStore> window = book.engine().openTable("dbf", "tab1");
  // The spy has to be connected before the PUT, or a signal sent early would be missed.
  QSignalSpy changed(window->watchChanges(), &dbengine::ChangeWatcher::changed);
  const QByteArray token = davtest::tokenOf(book.sync({}));
  ASSERT_EQ(book.send("PUT", "/books/dbf/p.vcf", davtest::vcard("p-1", "Петров", {"TEL:2"})).status, 201);
  // wait() runs the event loop, which the watcher's timer needs to fire, and gives up after three
  // seconds.
  EXPECT_TRUE(changed.wait(3000));
  EXPECT_EQ(window->count({}), 2);
  // This token already covers the client's own card, so the next sync can show the window's row
  // alone.
  const QByteArray afterPut = davtest::tokenOf(book.sync(token));
  QBitArray all(2, true);
  window->insert({QStringLiteral("Сидоров"), QStringLiteral("3")}, all);
  const QString sync = book.sync(afterPut);
  EXPECT_EQ(sync.count("<d:response>"), 1) << sync.toStdString();
  // The numbering counts the client's card too: Иванов is c1, p.vcf takes the second place, and
  // the window's row becomes c3.
  EXPECT_TRUE(sync.contains("/books/dbf/c3.vcf"));
}

TEST(DavService, BadInputIsRefusedAndNothingIsStored) {
  SqliteBook book;
  struct Case {
    const char* what;
    QByteArray method;
    QByteArray path;
    QByteArray body;
    int status;
  };
  // Each entity repeats the one before ten times: a is 10 characters, b 100, c 1,000 and e 10,000,
  // so the four uses of e would grow to 40,000. The request must be refused, not expanded.
  const QByteArray bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY e \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
      "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:displayname>&e;&e;&e;&e;</d:displayname></d:prop></d:propfind>";
  // Expanding this entity would pull a local file of the server into the request.
  const QByteArray external =
      "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:displayname>&x;</d:displayname></d:prop></d:propfind>";
  // The statuses follow the kind of fault: 400 for requests that cannot be read, 415 for bodies
  // that are no acceptable single card, 413 for length, 403 for a depth not allowed. The long body
  // is one byte over the limit, the smallest that must fail.
  const Case cases[] = {
      {"malformed XML", "PROPFIND", "/books/dbf/", "<d:propfind xmlns:d=\"DAV:\"><d:prop>", 400},
      {"an entity bomb", "PROPFIND", "/books/dbf/", bomb, 400},
      {"an external entity", "PROPFIND", "/books/dbf/", external, 400},
      {"an unknown report", "REPORT", "/books/dbf/", "<x:free-busy xmlns:x=\"urn:x\"/>", 400},
      {"a card that is no vCard", "PUT", "/books/dbf/x.vcf", "hello, world", 415},
      {"a card without a name", "PUT", "/books/dbf/x.vcf", davtest::vcard("n-1", "", {"TEL:1"}), 415},
      {"two cards in one", "PUT", "/books/dbf/x.vcf", davtest::vcard("a", "A", {}) + davtest::vcard("b", "B", {}), 415},
      {"a vCard 2.1", "PUT", "/books/dbf/x.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:A\r\nEND:VCARD\r\n", 415},
      {"a dotted path", "GET", "/books/dbf/%2e%2e/%2e%2e/etc/passwd", {}, 400},
      {"an encoded slash", "PUT", "/books/dbf/a%2Fb.vcf", davtest::vcard("s-1", "A", {}), 400},
      {"a body too long", "PUT", "/books/dbf/big.vcf", QByteArray(dav::kMaxCardBody + 1, 'x'), 413},
      {"an infinite depth", "PROPFIND", "/books/dbf/", {}, 403},
  };
  for (const Case& c : cases) {
    QElapsedTimer timer;
    timer.start();
    // A PROPFIND without a Depth header means infinite depth in WebDAV. The row expecting 403
    // therefore gets an empty depth and the other PROPFIND rows get 1, so that they fail for their
    // bodies.
    const dav::Response response =
        book.send(c.method, c.path, c.body, c.method == "PROPFIND" && c.status != 403 ? "1" : QByteArray(), {});
    EXPECT_EQ(response.status, c.status) << c.what;
    EXPECT_LT(timer.elapsed(), 2000) << c.what;
  }
  // A card with a photo of ten megabytes is longer than a card may be.
  const QByteArray photo = davtest::vcard("p-1", "Фото", {"PHOTO;ENCODING=b;TYPE=JPEG:" + QByteArray(10'000'000, 'A')});
  EXPECT_EQ(book.send("PUT", "/books/dbf/p-1.vcf", photo).status, 413);
  // One check after the whole series is enough: a row stored by a refused PUT would still be here.
  EXPECT_TRUE(book.rows().isEmpty());
}

TEST(DavService, DirectoriesForDeskPhones) {
  SqliteBook book;
  book.sql("INSERT INTO tab1 VALUES ('Иванов Иван', '101'), ('Иванов Иван', '102'), ('Петров Пётр', '201')");
  const QByteArray yealink =
      book.send("GET", "/directory.xml", {}, {}, {}, "anna:secret", "format=yealink").body.readAll();
  EXPECT_TRUE(yealink.contains("<YealinkIPPhoneDirectory>"));
  EXPECT_TRUE(yealink.contains("<Telephone>101</Telephone>"));
  EXPECT_TRUE(yealink.contains("<Telephone>102</Telephone>"));
  // The query is the percent-encoded UTF-8 of "пет" in small letters. It finds Петров, so the
  // search ignores case for Cyrillic letters too.
  const QByteArray found =
      book.send("GET", "/directory.xml", {}, {}, {}, "anna:secret", "format=snom&q=%D0%BF%D0%B5%D1%82").body.readAll();
  EXPECT_TRUE(found.contains("Петров"));
  EXPECT_FALSE(found.contains("Иванов"));
  EXPECT_TRUE(book.send("GET", "/directory.xml", {}, {}, {}, "anna:secret", "format=grandstream")
                  .body.readAll()
                  .contains("<phonenumber>201</phonenumber>"));
  EXPECT_TRUE(book.send("GET", "/directory.xml", {}, {}, {}, "anna:secret", "format=cisco")
                  .body.readAll()
                  .contains("<CiscoIPPhoneDirectory>"));
  EXPECT_EQ(book.send("GET", "/directory.xml", {}, {}, {}, "anna:secret", "format=nokia").status, 400);
  // The book parameter is optional, as the requests above show. When given it must name a served
  // book; an unknown one gives 404, while an unknown format gives 400.
  EXPECT_EQ(book.send("GET", "/directory.xml", {}, {}, {}, "anna:secret", "format=snom&book=dbf").status, 200);
  EXPECT_EQ(book.send("GET", "/directory.xml", {}, {}, {}, "anna:secret", "format=snom&book=other").status, 404);
  EXPECT_EQ(book.send("GET", "/directory.xml", {}, {}, {}, "anna:wrong", "format=yealink").status, 401);
}

}  // namespace

namespace {

// A .dbf table is served read-only, and its privilege set says so.
TEST(DavService, ADbfTableIsServedReadOnly) {
  QTemporaryDir dir;
  const QString config = dir.filePath(QStringLiteral("aliases.ini"));
  QFile file(config);
  file.open(QIODevice::WriteOnly);
  file.write("[old]\ndriver = xbase\npath = .\ndav_users = users\n");
  // Closing writes out what QFile still buffers; the engine made next needs the complete file.
  file.close();
  const dbengine::Engine engine(config);
  engine.createTable(QStringLiteral("old"), QStringLiteral("tab1"), phonebook::contactTableDescription());
  {
    // The inner scope destroys this store, so the test's own handle on the table is gone before
    // the service reads it.
    const std::unique_ptr<dbengine::TableStore> table = engine.openTable(QStringLiteral("old"), QStringLiteral("tab1"));
    QBitArray all(2, true);
    table->insert({QStringLiteral("Иванов"), QStringLiteral("1")}, all);
    table->insert({QStringLiteral("Иванов"), QStringLiteral("2")}, all);
  }
  // The file gets the name set as dav_users in the ini and lies in the same directory, which is
  // where the relative name leads.
  dav::setPassword(dir.filePath(QStringLiteral("users")), QStringLiteral("anna"), "secret");
  dav::Books books(engine, {QStringLiteral("old")}, QStringLiteral("tab1"));
  dav::DavService service(books);
  const auto send = [&](const QByteArray& method, const QByteArray& path, const QByteArray& body,
                        const QByteArray& depth) {
    const dav::Request request = davtest::makeRequest(method, path, body, depth, {}, "anna:secret");
    return service.handle(request);
  };
  const QString listing = QString::fromUtf8(
      send("PROPFIND", "/books/old/",
           davtest::propfind("<d:current-user-privilege-set/><d:supported-report-set/><d:getetag/>"), "1")
          .body.readAll());
  EXPECT_TRUE(listing.contains("<d:read/>")) << listing.toStdString();
  EXPECT_FALSE(listing.contains("<d:write-content/>"));
  // The sync report is not offered for this table, which leaves clients the etags to compare.
  EXPECT_FALSE(listing.contains("sync-collection"));
  EXPECT_EQ(listing.count("<d:getetag>"), 1);
  // The card's name is taken from the listing instead of being assumed. The pattern asks for .vcf
  // at the end, so the book's own href does not match.
  const QRegularExpression href(QStringLiteral("<d:href>(/books/old/[^<]+\\.vcf)</d:href>"));
  const QByteArray cardPath = href.match(listing).captured(1).toUtf8();
  const QByteArray card = send("GET", cardPath, {}, {}).body.readAll();
  EXPECT_TRUE(card.contains("TEL:1\r\nTEL:2\r\n")) << card.toStdString();
  // The login is the one that could read, so the 403 is about the table and not about the user.
  EXPECT_EQ(send("PUT", "/books/old/new.vcf", davtest::vcard("n", "Новый", {}), {}).status, 403);
  EXPECT_EQ(send("DELETE", cardPath, {}, {}).status, 403);
}

}  // namespace
