// A phone book served by DavService, for the protocol tests: a real SQLite
// file with the contact table, prepared with `dav enable`, and a password
// file with the user anna (password "secret").
#pragma once

#include "dbengine/Engine.h"
#include "servers/dav/Books.h"
#include "servers/dav/DavService.h"

#include <gtest/gtest.h>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <utility>

namespace davtest {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

class SqliteBook {
 public:
  SqliteBook();
  ~SqliteBook();

  dav::DavService& service() { return *service_; }
  const dbengine::Engine& engine() const { return *engine_; }
  dav::Request request(const QByteArray& method, const QByteArray& path, const QByteArray& body = {},
                       const QByteArray& depth = {}, const Headers& headers = {},
                       const QByteArray& login = "anna:secret", const QByteArray& query = {});
  dav::Response send(const QByteArray& method, const QByteArray& path, const QByteArray& body = {},
                     const QByteArray& depth = {}, const Headers& headers = {}, const QByteArray& login = "anna:secret",
                     const QByteArray& query = {});
  // The body of a 207 answer.
  QString xml(const QByteArray& method, const QByteArray& path, const QByteArray& body, const QByteArray& depth = "0");
  // A sync-collection from `token` (empty: the first), asking for etags.
  QString sync(const QByteArray& token);
  dav::Response sendSync(const QByteArray& token);
  // SQL run by another program on the same file.
  void sql(const QString& statement);
  // The table's rows, "name|tel", in natural order.
  QStringList rows();
  // dbadmin's dav enable, disable and purge (with its days), through the engine.
  void admin(const QStringList& args);

 private:
  QTemporaryDir dir_;
  std::unique_ptr<dbengine::Engine> engine_;
  std::unique_ptr<dav::Books> books_;
  std::unique_ptr<dav::DavService> service_;
};

// A request from 127.0.0.1 over TLS, logged in as `login` ("user:password").
dav::Request makeRequest(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                         const QByteArray& depth, const Headers& headers, const QByteArray& login);

// The application object the stores' change watchers need (their timers).
void ensureApplication();

QByteArray propfind(const QByteArray& props);
QByteArray vcard(const QByteArray& uid, const QByteArray& name, const QList<QByteArray>& lines);
// The sync token of a sync-collection answer, without its URI prefix.
QByteArray tokenOf(const QString& xml);

}  // namespace davtest
