// PostgreSQL servers for the driver's tests.
//
// The shared cluster is the one the ctest fixture started: its connection
// facts are in the file named by PHONEBOOK_PG_ENV. Each test works in a
// database of its own there, so tests run in parallel. A test that stops
// its server starts a PrivateCluster instead.
#pragma once

#include "dbengine/Alias.h"
#include "dbengine/TableStore.h"

#include <gtest/gtest.h>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

typedef struct pg_conn PGconn;

namespace pgtest {

// Where a server listens and whom it trusts.
struct Server {
  QString host;  // the socket's folder
  QString port;
  QString user;  // a superuser
};

// The facts of an environment file the cluster script wrote.
std::optional<Server> readServerFile(const QString& envFile);
// The shared cluster, or nothing when the fixture did not start one.
std::optional<Server> sharedServer();

// A plain libpq session for setting up and checking what the driver did.
class Session {
 public:
  Session(const Server& server, const QString& database);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs SQL (several statements allowed); throws std::runtime_error.
  void exec(const QString& sql);
  // The first column of the first row, or an empty string.
  QString value(const QString& sql);
  QStringList column(const QString& sql);

 private:
  PGconn* conn_;
};

// A fresh database, dropped again when it goes.
class Database {
 public:
  // `options` go after CREATE DATABASE name: "TEMPLATE template0 ...".
  Database(const Server& server, const QString& options = {});
  ~Database();

  const QString& name() const { return name_; }
  // An alias for this database; `extra` adds or replaces keys.
  dbengine::Alias alias(const QMap<QString, QString>& extra = {}) const;
  Session& session() { return *session_; }
  void exec(const QString& sql) { session_->exec(sql); }

 private:
  Server server_;
  QString name_;
  std::unique_ptr<Session> session_;
};

// A cluster of one test's own, for stopping and starting it.
class PrivateCluster {
 public:
  // Starts it, taking at most `maxConnections` connections; check started().
  explicit PrivateCluster(int maxConnections = 0);
  ~PrivateCluster();
  bool started() const { return server_.has_value(); }
  const Server& server() const { return *server_; }
  bool stop();
  bool start();

 private:
  bool script(const QString& command);
  QTemporaryDir dir_;
  QString envFile_;
  int maxConnections_ = 0;
  std::optional<Server> server_;
};

// A test in a database of its own on the shared cluster.
class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override;
  virtual QString databaseOptions() const { return {}; }

  Database& db() { return *db_; }
  const Server& server() const { return *server_; }
  void exec(const QString& sql) { db_->exec(sql); }
  QString value(const QString& sql) { return db_->session().value(sql); }
  // Opens a table through the postgres driver.
  std::unique_ptr<dbengine::TableStore> open(const QString& table = QStringLiteral("tab1"),
                                             const QMap<QString, QString>& extra = {});

 private:
  std::optional<Server> server_;
  std::unique_ptr<Database> db_;
};

// Every row of the store in natural order, one text list of values each.
QList<QStringList> allRows(dbengine::TableStore& store, const dbengine::FieldFilter& filter = {});
// The values as the store takes them, every field assigned.
QList<QVariant> values(const QStringList& texts);
QBitArray all(int fields);

}  // namespace pgtest
