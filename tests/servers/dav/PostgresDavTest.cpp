// phonebook-dav on a PostgreSQL table: each request runs as the login, so
// the server's grants decide, and the sync tokens are snapshots.
#include "DavFixture.h"
#include "PgCluster.h"

#include "dbengine/ChangeWatcher.h"
#include "phonebook/ContactTable.h"

#include <QSignalSpy>

#include <QFile>
#include <QRegularExpression>

namespace {

// Runs the service on a PostgreSQL table, where the login of a request is a role of the database
// server. SetUp() creates the table, enables cards on it and adds two roles, one that may write
// and one that may just read; the tests send requests as either and change the table directly with
// exec(). Engine, books and service are built on one another in that order and taken down from the
// service backwards. The tests then compare what the two roles may do, and which changes a sync
// token still reports.
class PostgresDav : public pgtest::PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    // A skip in the base class ends its own SetUp() but not this one, which would go on without a
    // server.
    if (IsSkipped()) return;
    const QString config = dir_.filePath(QStringLiteral("aliases.ini"));
    QFile file(config);
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral("[pb]\ndriver = postgres\nhost = %1\nport = %2\ndbname = %3\nuser = %4\n")
                   .arg(server().host, server().port, db().name(), server().user)
                   .toUtf8());
    file.close();
    engine_ = std::make_unique<dbengine::Engine>(config);
    engine_->createTable(QStringLiteral("pb"), QStringLiteral("tab1"), phonebook::contactTableDescription());
    ASSERT_TRUE(engine_->enableCards(QStringLiteral("pb"), QStringLiteral("tab1")));
    // Enabling a second time is no error; false says there was nothing left to do.
    EXPECT_FALSE(engine_->enableCards(QStringLiteral("pb"), QStringLiteral("tab1")));
    // Roles belong to the whole server and not to one database, so their names carry the end of
    // this database's name to keep them apart from other tests' roles.
    suffix_ = db().name().right(12);
    // Has to run after the table is created and enabled: a grant on all sequences covers those
    // existing at that moment. The reader gets SELECT on the table and nothing else.
    exec(QStringLiteral("CREATE ROLE w%1 LOGIN PASSWORD 'pw' IN ROLE password_users; "
                        "CREATE ROLE r%1 LOGIN PASSWORD 'pw' IN ROLE password_users; "
                        "GRANT SELECT, INSERT, UPDATE, DELETE ON tab1 TO w%1; GRANT SELECT ON tab1 TO r%1; "
                        "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO w%1")
             .arg(suffix_));
    books_ = std::make_unique<dav::Books>(*engine_, QStringList{QStringLiteral("pb")}, QStringLiteral("tab1"));
    service_ = std::make_unique<dav::DavService>(*books_);
  }
  void TearDown() override {
    service_.reset();
    books_.reset();
    // An empty suffix means SetUp() stopped before it got to the roles, so there is nothing to
    // take back.
    if (!suffix_.isEmpty()) {
      try {
        // Takes back what the roles were granted in this database; PostgreSQL refuses to drop a
        // role that still holds privileges. A failure here is swallowed so that cleaning up does
        // not fail the test.
        exec(QStringLiteral("DROP OWNED BY w%1, r%1").arg(suffix_));
      } catch (const std::exception&) {
      }
    }
  }
  dav::Response send(const QByteArray& who, const QByteArray& method, const QByteArray& path,
                     const QByteArray& body = {}, const QByteArray& depth = {}, const davtest::Headers& headers = {}) {
    return service_->handle(davtest::makeRequest(method, path, body, depth, headers, who));
  }
  QByteArray writer() const { return "w" + suffix_.toUtf8() + ":pw"; }
  QByteArray reader() const { return "r" + suffix_.toUtf8() + ":pw"; }
  QString sync(const QByteArray& token) {
    // An empty token goes out as an empty element, which asks for the first full sync. Otherwise
    // the URI prefix that tokenOf() cut off is put back.
    const QByteArray body = "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>" +
                            (token.isEmpty() ? QByteArray() : "urn:x-phonebook-dav:sync:" + token) +
                            "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop>"
                            "</d:sync-collection>";
    dav::Response response = send(writer(), "REPORT", "/books/pb/", body, "0");
    // The body is read for the message just when the check fails; on success it is still whole for
    // the return below.
    EXPECT_EQ(response.status, 207) << response.body.readAll().toStdString();
    return QString::fromUtf8(response.body.readAll());
  }

  QTemporaryDir dir_;
  QString suffix_;
  // The members are declared in the order they depend on one another, so they are destroyed in
  // reverse, the engine last of the three.
  std::unique_ptr<dbengine::Engine> engine_;
  std::unique_ptr<dav::Books> books_;
  std::unique_ptr<dav::DavService> service_;
};

TEST_F(PostgresDav, GrantsDecideWhoWrites) {
  exec(QStringLiteral(
      "INSERT INTO tab1 (name, tel) VALUES ('Иванов Иван', '1'), ('Иванов Иван', '2'), ('Петров', '3')"));
  const QByteArray props = davtest::propfind("<d:current-user-privilege-set/><d:getetag/>");
  // The same request is sent as both roles. Both see two cards for the three rows, and the write
  // privilege appears for the writer alone, so it comes from the grants and not from the kind of
  // table.
  const QString asWriter = QString::fromUtf8(send(writer(), "PROPFIND", "/books/pb/", props, "1").body.readAll());
  EXPECT_TRUE(asWriter.contains("<d:write-content/>")) << asWriter.toStdString();
  EXPECT_EQ(asWriter.count("<d:getetag>"), 2);
  const QString asReader = QString::fromUtf8(send(reader(), "PROPFIND", "/books/pb/", props, "1").body.readAll());
  EXPECT_FALSE(asReader.contains("<d:write-content/>"));
  EXPECT_EQ(asReader.count("<d:getetag>"), 2);
  const QByteArray card = davtest::vcard("pg-1", "Сидоров", {"TEL:+7 1", "EMAIL:s@example.org"});
  EXPECT_EQ(send(reader(), "PUT", "/books/pb/pg-1.vcf", card).status, 403);
  // An open window hears of the client's write through the table's notify trigger.
  davtest::ensureApplication();
  const std::unique_ptr<dbengine::TableStore> window = engine_->openTable("pb", "tab1");
  QSignalSpy changed(window->watchChanges(), &dbengine::ChangeWatcher::changed);
  const dav::Response created = send(writer(), "PUT", "/books/pb/pg-1.vcf", card, {}, {{"if-none-match", "*"}});
  ASSERT_EQ(created.status, 201) << created.body.readAll().toStdString();
  EXPECT_TRUE(changed.wait(3000));
  // The reader gets the writer's card back unchanged, EMAIL included, though its only grant is
  // SELECT on the table.
  EXPECT_EQ(send(reader(), "GET", "/books/pb/pg-1.vcf").body.readAll(), card);
  EXPECT_EQ(send(reader(), "DELETE", "/books/pb/pg-1.vcf").status, 403);
  EXPECT_EQ(send("w" + suffix_.toUtf8() + ":wrong", "PROPFIND", "/books/pb/", props, "0").status, 401);
  // A login the server lets in without its password proves nothing.
  EXPECT_EQ(send(server().user.toUtf8() + ":anything", "PROPFIND", "/books/pb/", props, "0").status, 401);
  // One row is the sum of it all: the reader's refused PUT added none, the writer's added one, and
  // the reader's refused DELETE took none away.
  EXPECT_EQ(value("SELECT count(*) FROM tab1 WHERE name = 'Сидоров'"), QStringLiteral("1"));
}

TEST_F(PostgresDav, SyncTokensSeeWhatTheSnapshotMissed) {
  exec(QStringLiteral("INSERT INTO tab1 (name, tel) VALUES ('A', '1'), ('B', '2')"));
  const QByteArray token = davtest::tokenOf(sync({}));
  ASSERT_FALSE(token.isEmpty());
  EXPECT_EQ(sync(token).count("<d:response>"), 0);
  // Another session's statement renames a row and adds one, in one go.
  exec(QStringLiteral("UPDATE tab1 SET tel = '22' WHERE name = 'B'; INSERT INTO tab1 (name, tel) VALUES ('C', '3')"));
  const QString changed = sync(token);
  // Two responses: B with its new number and the new C. A is unchanged and stays out.
  EXPECT_EQ(changed.count("<d:response>"), 2) << changed.toStdString();
  exec(QStringLiteral("DELETE FROM tab1 WHERE name = 'A'"));
  const QString gone = sync(davtest::tokenOf(changed));
  // A was the first row and so c1. The token comes from the answer before, so the changes of B and
  // C are already behind it.
  EXPECT_TRUE(gone.contains("<d:href>/books/pb/c1.vcf</d:href><d:status>HTTP/1.1 404 Not Found")) << gone.toStdString();
  // TRUNCATE fires no row triggers in PostgreSQL, so the cards it removes have to be noticed in
  // another way than those of a DELETE. B and C were left, hence two 404s.
  exec(QStringLiteral("TRUNCATE tab1"));
  const QString truncated = sync(davtest::tokenOf(gone));
  EXPECT_EQ(truncated.count("404 Not Found"), 2);
  // Deleted cards forgotten: a token from before them is too old. (One from
  // after them may be too, while a transaction older than they are runs
  // anywhere on the server, as other tests' do: the check errs that way.)
  EXPECT_EQ(engine_->purgeCards(QStringLiteral("pb"), QStringLiteral("tab1"), 0), 3);
  // This token has seen A's deletion but not those of B and C. The purge forgot all three, so an
  // answer would leave out two deletions; it must be refused. The body is written out because
  // sync() expects a 207.
  const QByteArray tooOld =
      "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>urn:x-phonebook-dav:sync:" + davtest::tokenOf(gone) +
      "</d:sync-token><d:sync-level>1</d:sync-level><d:prop>"
      "<d:getetag/></d:prop></d:sync-collection>";
  EXPECT_EQ(send(writer(), "REPORT", "/books/pb/", tooOld, "0").status, 403);
  // A first sync needs no history, so it still works after the purge, here on an empty table.
  EXPECT_EQ(sync({}).count("<d:response>"), 0);
  // A card of a client, renamed by another program, keeps its href and UID.
  ASSERT_EQ(send(writer(), "PUT", "/books/pb/k.vcf", davtest::vcard("k-1", "Орлова", {"TEL:5", "EMAIL:o@x"})).status,
            201);
  exec(QStringLiteral("UPDATE tab1 SET name = 'Орлова-Смирнова' WHERE name = 'Орлова'"));
  const QByteArray back = send(writer(), "GET", "/books/pb/k.vcf").body.readAll();
  EXPECT_TRUE(back.contains("FN:Орлова-Смирнова\r\n")) << back.toStdString();
  // The address is in no column of the table, so finding it here shows that the client's stored
  // card survived the rename.
  EXPECT_TRUE(back.contains("EMAIL:o@x\r\n"));
  EXPECT_TRUE(engine_->disableCards(QStringLiteral("pb"), QStringLiteral("tab1")));
  // Disabling must leave nothing behind: pg_class lists tables, indexes and sequences alike, so a
  // leftover of these kinds with that prefix would be counted.
  EXPECT_EQ(value("SELECT count(*) FROM pg_class WHERE relname LIKE 'dav_tab1_%'"), QStringLiteral("0"));
  // Enabled anew, the table's old tokens are no longer good, also to a
  // connection the server kept open meanwhile.
  EXPECT_TRUE(engine_->enableCards(QStringLiteral("pb"), QStringLiteral("tab1")));
  exec(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON tab1 TO w%1").arg(suffix_));
  const QByteArray stale = "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>urn:x-phonebook-dav:sync:" + token +
                           "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop>"
                           "</d:sync-collection>";
  const dav::Response refused = send(writer(), "REPORT", "/books/pb/", stale, "0");
  EXPECT_EQ(refused.status, 403) << refused.body.readAll().toStdString();
}

}  // namespace
