// Connecting: alias keys are libpq's keywords, libpq's own sources of
// settings work, and no password stands in the configuration or a message.
#include "PgCluster.h"

#include "dbengine/Driver.h"
#include "dbengine/Engine.h"
#include "dbengine/Error.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

using dbengine::EngineError;

class PostgresConnectTest : public pgtest::PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    // A skip in the base SetUp only returns from that function; without this check exec would use
    // a database that was never created.
    if (IsSkipped()) return;
    exec("CREATE TABLE tab1 (name text, tel text); INSERT INTO tab1 VALUES ('Ann', '1')");
  }
  // The message of the EngineError that opening throws; empty if it opens.
  QString openError(const QMap<QString, QString>& keys) {
    try {
      // The returned store is discarded at once, so only opening the table is tested.
      open(QStringLiteral("tab1"), keys);
    } catch (const EngineError& error) {
      return error.message();
    }
    return {};
  }
  QString writeFile(const QString& name, const QByteArray& text) {
    QString path = dir_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    // On Unix, libpq ignores a password file that group or others can access, so the permissions
    // are narrowed to the owner.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return path;
  }
  QTemporaryDir dir_;
};

TEST_F(PostgresConnectTest, PasswordKeyInTheAliasFileIsRefusedAndNeverShown) {
  const QString config = writeFile("aliases.ini", QStringLiteral("[dbf]\ndriver = postgres\nhost = %1\nport = %2\n"
                                                                 "dbname = %3\nPassword = Sekret-4711\n")
                                                      .arg(server().host, server().port, db().name())
                                                      .toUtf8());
  try {
    dbengine::Engine(config).openTable("dbf", "tab1");
    FAIL() << "opened with a password in the alias file";
  } catch (const EngineError& error) {
    EXPECT_TRUE(error.message().startsWith(
        "Alias 'dbf', table 'tab1': a password may not stand in the configuration file (" + config + ", line 1)"))
        << error.message().toStdString();
    EXPECT_TRUE(error.message().contains("~/.pgpass")) << error.message().toStdString();
    EXPECT_TRUE(error.message().contains("PGPASSFILE")) << error.message().toStdString();
    // The message may explain where passwords belong, but must not repeat any part of the one it
    // found.
    EXPECT_FALSE(error.message().contains("Sekret")) << error.message().toStdString();
  }
}

TEST_F(PostgresConnectTest, PasswordComesFromThePasswordFileAndNoMessageShowsIt) {
  // Roles belong to the whole cluster, not to one database, so the role borrows the database's
  // unique name to keep parallel tests from colliding.
  const QString role = QStringLiteral("clerk_") + db().name();
  exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'Right-Pass-1' IN ROLE password_users; GRANT SELECT ON tab1 TO %1")
           .arg(role));
  // Password file fields are host, port, database, user and password. Host and port are wildcards
  // here; the password is appended for each file.
  const QString line = QStringLiteral("*:*:%1:%2:").arg(db().name(), role);
  const QString good = writeFile("good.pgpass", (line + "Right-Pass-1\n").toUtf8());
  const QString bad = writeFile("bad.pgpass", (line + "Wrong-Pass-2\n").toUtf8());
  EXPECT_EQ(openError({{"user", role}, {"passfile", good}}), "");
  // The same file is now found through the environment, with no passfile key in the alias.
  qputenv("PGPASSFILE", good.toLocal8Bit());
  EXPECT_EQ(openError({{"user", role}}), "");
  // PGPASSFILE still names the good file, so a failed login shows that the alias's passfile key
  // takes precedence.
  const QString wrong = openError({{"user", role}, {"passfile", bad}});
  EXPECT_TRUE(wrong.contains("password authentication failed")) << wrong.toStdString();
  EXPECT_FALSE(wrong.contains("Wrong-Pass")) << wrong.toStdString();
  qunsetenv("PGPASSFILE");
  // Pointing at a file that does not exist also keeps the default password file of whoever runs
  // the test out of play.
  const QString none = openError({{"user", role}, {"passfile", dir_.filePath("missing")}});
  EXPECT_TRUE(none.contains("password")) << none.toStdString();
  // A wrong password makes the source visible: the server rejects it, whereas with no password at
  // all the login would fail differently.
  qputenv("PGPASSWORD", "Wrong-Pass-3");
  const QString fromEnvironment = openError({{"user", role}, {"passfile", dir_.filePath("missing")}});
  // The environment is shared by the whole process, so the variable is removed before later tests
  // can pick it up.
  qunsetenv("PGPASSWORD");
  EXPECT_TRUE(fromEnvironment.contains("password authentication failed")) << fromEnvironment.toStdString();
  EXPECT_FALSE(fromEnvironment.contains("Wrong-Pass")) << fromEnvironment.toStdString();
}

TEST_F(PostgresConnectTest, EnvironmentAndServiceFileWorkAsLibpqDefines) {
  // Null values remove these keys from the alias, leaving libpq to find the server by other means.
  const QMap<QString, QString> noServer = {{"host", QString()}, {"port", QString()}, {"user", QString()}};
  qputenv("PGHOST", server().host.toLocal8Bit());
  qputenv("PGPORT", server().port.toLocal8Bit());
  qputenv("PGUSER", server().user.toLocal8Bit());
  EXPECT_EQ(openError(noServer), "");
  // PGHOST and PGPORT go, so the server can only come from the service file. PGUSER stays because
  // the service entry names no user.
  qunsetenv("PGHOST");
  qunsetenv("PGPORT");
  const QString services = writeFile("pg_service.conf", QStringLiteral("[office]\nhost=%1\nport=%2\ndbname=%3\n")
                                                            .arg(server().host, server().port, db().name())
                                                            .toUtf8());
  qputenv("PGSERVICEFILE", services.toLocal8Bit());
  QMap<QString, QString> byService = noServer;
  // Without this the alias's own dbname would be used and the service's entry would go untested.
  byService["dbname"] = QString();
  byService["service"] = "office";
  EXPECT_EQ(openError(byService), "");
  qunsetenv("PGSERVICEFILE");
  qunsetenv("PGUSER");
}

TEST_F(PostgresConnectTest, KeysReachLibpqAsTheyAre) {
  struct Case {
    // Each case adds or replaces alias keys and names a fragment of libpq's or the server's
    // message that has to survive behind the driver's prefix.
    QMap<QString, QString> keys;
    const char* message;
  };
  const Case cases[] = {
      {{{"hots", "x"}}, "invalid connection option \"hots\""},
      // A dbname is a name, never a connection string of more keys.
      {{{"dbname", "host=/nowhere dbname=postgres"}}, "database \"host=/nowhere dbname=postgres\" does not exist"},
      {{{"sslmode", "bogus"}}, "sslmode"},
  };
  for (const Case& c : cases) {
    const QString message = openError(c.keys);
    EXPECT_TRUE(message.startsWith("Alias 'dbf', table 'tab1': cannot connect to the PostgreSQL server: "))
        << message.toStdString();
    EXPECT_TRUE(message.contains(c.message)) << message.toStdString();
  }
  // Valid keys that the test alias does not otherwise use must pass through too, including a value
  // with a space in it.
  EXPECT_EQ(openError({{"application_name", "desk 7"}, {"connect_timeout", "3"}}), "");
}

}  // namespace
