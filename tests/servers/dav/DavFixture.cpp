/*
 * Sets up a phone book in a temporary SQLite file and puts a DavService over it, so that tests can
 * pass requests to handle() directly, with no socket. Requests go through makeRequest() and
 * send(); xml() and sync() also check for status 207 and return the body as text. The sql() and
 * rows() helpers open the same database file on connections of their own, past the engine, while
 * admin() goes through the engine. The free functions at the end build request bodies and cards
 * and pick the sync token out of an answer.
 */
#include "DavFixture.h"

#include "phonebook/ContactTable.h"
#include "servers/dav/PasswordFile.h"

#include <sqlite3.h>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

namespace davtest {

SqliteBook::SqliteBook() {
  const QString config = dir_.filePath(QStringLiteral("aliases.ini"));
  QFile file(config);
  file.open(QIODevice::WriteOnly);
  // Both names are relative to this file's folder: pb.db is the file that sql() and rows() open,
  // and users is the password file written below.
  file.write("[dbf]\ndriver = sqlite\npath = pb.db\ndav_users = users\n");
  file.close();
  engine_ = std::make_unique<dbengine::Engine>(config);
  // The order matters: the table must exist before cards are enabled on it, and the books and the
  // service are each built from the object before them.
  engine_->createTable(QStringLiteral("dbf"), QStringLiteral("tab1"), phonebook::contactTableDescription());
  engine_->enableCards(QStringLiteral("dbf"), QStringLiteral("tab1"));
  dav::setPassword(dir_.filePath(QStringLiteral("users")), QStringLiteral("anna"), "secret");
  books_ = std::make_unique<dav::Books>(*engine_, QStringList{QStringLiteral("dbf")}, QStringLiteral("tab1"));
  service_ = std::make_unique<dav::DavService>(*books_);
}

SqliteBook::~SqliteBook() = default;

// An empty depth or login leaves its header out, which is how a test sends a request without
// credentials. The login is given in plain form, as user:password, and encoded here.
dav::Request makeRequest(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                         const QByteArray& depth, const Headers& headers, const QByteArray& login) {
  dav::Request request;
  request.method = method;
  request.path = path;
  request.body = body;
  request.clientAddress = QStringLiteral("127.0.0.1");
  request.secure = true;
  if (!depth.isEmpty()) request.headers.insert("depth", depth);
  if (!login.isEmpty()) request.headers.insert("authorization", "Basic " + login.toBase64());
  for (const auto& [name, value] : headers) request.headers.insert(name, value);
  return request;
}

dav::Request SqliteBook::request(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                                 const QByteArray& depth, const Headers& headers, const QByteArray& login,
                                 const QByteArray& query) {
  dav::Request request = makeRequest(method, path, body, depth, headers, login);
  request.query = query;
  return request;
}

dav::Response SqliteBook::send(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                               const QByteArray& depth, const Headers& headers, const QByteArray& login,
                               const QByteArray& query) {
  return service_->handle(request(method, path, body, depth, headers, login, query));
}

// The body is read before the status is checked, so a failure shows what the server answered. A
// mismatch is only recorded, and the text is still returned.
QString SqliteBook::xml(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                        const QByteArray& depth) {
  dav::Response response = send(method, path, body, depth);
  QString text = QString::fromUtf8(response.body.readAll());
  EXPECT_EQ(response.status, 207) << text.toStdString();
  return text;
}

dav::Response SqliteBook::sendSync(const QByteArray& token) {
  // The token is given without its URN prefix, in the form tokenOf() returns it. An empty one
  // leaves the element empty, which in WebDAV sync asks for the whole collection rather than the
  // changes since a token.
  const QByteArray body = "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>" +
                          (token.isEmpty() ? QByteArray() : "urn:x-phonebook-dav:sync:" + token) +
                          "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop>"
                          "</d:sync-collection>";
  return send("REPORT", "/books/dbf/", body, "0");
}

QString SqliteBook::sync(const QByteArray& token) {
  dav::Response response = sendSync(token);
  QString text = QString::fromUtf8(response.body.readAll());
  EXPECT_EQ(response.status, 207) << text.toStdString();
  return text;
}

// Runs on a separate connection, so the engine sees the change as another program's. A failed open
// ends the function at once; a failed statement is reported with SQLite's own message, which has
// to be released with sqlite3_free.
void SqliteBook::sql(const QString& statement) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(dir_.filePath(QStringLiteral("pb.db"))).constData(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Gives one string per row, in rowid order, with name and phone joined by a bar: name "a" with tel
// "1" reads "a|1". A NULL column reads as empty text.
QStringList SqliteBook::rows() {
  QStringList list;
  sqlite3* db = nullptr;
  sqlite3_open(QFile::encodeName(dir_.filePath(QStringLiteral("pb.db"))).constData(), &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, tel FROM tab1 ORDER BY rowid", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW)
    list << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + u'|' +
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return list;
}

// The command is taken from args[1] and the alias from args[2]; purge also needs a number in
// args[3]. An unknown or absent command does nothing, but a known one needs its arguments present,
// as they are indexed directly.
void SqliteBook::admin(const QStringList& args) {
  if (args.value(1) == QLatin1String("enable")) engine_->enableCards(args[2], QStringLiteral("tab1"));
  if (args.value(1) == QLatin1String("disable")) engine_->disableCards(args[2], QStringLiteral("tab1"));
  if (args.value(1) == QLatin1String("purge")) engine_->purgeCards(args[2], QStringLiteral("tab1"), args[3].toInt());
}

// QCoreApplication keeps references to argc and argv, so these must live as long as it does. Being
// static, the application is built on the first call and later calls change nothing.
void ensureApplication() {
  static int argc = 1;
  static char name[] = "dav_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

// The properties are inserted as they are, so they must be well-formed XML using the prefixes d
// and card declared here.
QByteArray propfind(const QByteArray& props) {
  return "<d:propfind xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\"><d:prop>" + props +
         "</d:prop></d:propfind>";
}

// An empty name leaves FN out, which gives a card without that property. Extra lines come without
// their line ends, since CRLF is added to each.
QByteArray vcard(const QByteArray& uid, const QByteArray& name, const QList<QByteArray>& lines) {
  QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\n";
  if (!name.isEmpty()) card += "FN:" + name + "\r\n";
  for (const QByteArray& line : lines) card += line + "\r\n";
  return card + "END:VCARD\r\n";
}

QByteArray tokenOf(const QString& xml) {
  // The pattern expects the d prefix and the URN written exactly so. For a token element holding
  // urn:x-phonebook-dav:sync:7 the result is 7, and without a match it is empty, which sync()
  // would take as a first synchronisation.
  static const QRegularExpression token(
      QStringLiteral("<d:sync-token>urn:x-phonebook-dav:sync:([^<]*)</d:sync-token>"));
  return token.match(xml).captured(1).toLatin1();
}

}  // namespace davtest
