// The postgres driver's change watcher.
//
// A table set up for it (dbadmin create, or dbadmin watch for a table made
// elsewhere) has a statement-level trigger that, at each insert, update,
// delete or truncate, notifies the channel "dbengine_<the table's oid>".
// The watcher LISTENs on the store's own connection (a window holds one
// connection to the server while it is idle), whose socket a
// QSocketNotifier watches while no statement runs; a statement reads the
// notifications that come meanwhile, and hands them on itself. It sends
// and receives nothing while nothing changes. The oid names the table
// exactly, survives a rename, needs no quoting and always fits the 63
// bytes a channel name may have; a restored dump gives the table a new oid
// and the trigger computes it afresh.
//
// Notifications of the store's own writes are ignored (they come from its
// connection's server process). A table without the trigger is checked once
// a second instead, by the server's cumulative statistics of its rows
// (inserted, updated, deleted, live): one catalog call that reads no row,
// on a connection of the watcher's own, which also listens, so that it
// hears the trigger once dbadmin watch adds it. The server publishes those
// counts up to a second after the commit, so there a change shows within
// about two seconds, and the store's own writes count too.
//
// When the store's connection is lost (the server restarted, the network
// gone) while nothing uses it, the watcher listens on a connection of its
// own meanwhile, made again in the background, without blocking, every few
// seconds; once that listens the watcher emits changed(), as a
// notification may have been lost meanwhile. The store's next statement
// connects it again, which listens again there, and the watcher lets its
// own connection go.
#pragma once

#include "dbengine/ChangeWatcher.h"

#include <QByteArray>
#include <QList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QSocketNotifier;
class QTimer;
typedef struct pg_conn PGconn;

namespace dbengine::postgres {

class Connection;

// The channel the table of `oid` notifies.
QString notifyChannel(const QString& oid);
// The name of the trigger, and of its function.
inline constexpr const char* kNotifyTrigger = "dbengine_notify_change";
// The statements that make `qualifiedTable` notify its watchers: the
// trigger, and the function it runs when `schema` (quoted, with its dot;
// empty for the search path's) has none yet.
QString notifySetupSql(Connection& connection, const QString& schema, const QString& qualifiedTable);

class PostgresWatcher final : public ChangeWatcher {
  Q_OBJECT

 public:
  // Watches the table of `oid` on the server `store` is connected to;
  // `ownPid` gives the server process of the store's connection now.
  PostgresWatcher(Connection& store, QString oid, std::function<int()> ownPid);
  ~PostgresWatcher() override;

  // Whether the table's trigger notifies this watcher (else it checks the
  // statistics each second). Known once it is connected.
  bool notified() const { return notified_; }
  // Whether it listens on the store's connection, holding none of its own.
  bool sharesTheStoresConnection() const { return state_ == State::Shared; }

 private:
  // Shared: listening on the store's connection; the others are those of
  // the watcher's own connection.
  enum class State { Shared, Connecting, SettingUp, Ready, Down };
  enum class Asked { Nothing, Setup, Statistics };  // the query whose results are awaited

  QString setupSql() const;
  void optionArrays(std::vector<const char*>& keywords, std::vector<const char*>& values) const;
  void connectNow();
  void advanceConnect(int pollStatus);
  void sendSetup();
  void onReadable();
  void onWritable();
  void onTimer();
  void readResults();
  void flush();
  void lose();
  void watchSocket(bool read, bool write);
  void dropSocket();
  void checkStatistics();
  bool shareTheStoresConnection();
  void pollTheStore();
  void storeRenewed();
  qintptr socket() const;

  Connection& store_;
  bool listeningOnStore_ = false;
  QList<std::pair<QByteArray, QByteArray>> options_;
  QString oid_;
  QByteArray channel_;
  std::function<int()> ownPid_;

  PGconn* conn_ = nullptr;
  State state_ = State::Down;
  Asked asked_ = Asked::Nothing;
  bool setupFailed_ = false;
  QSocketNotifier* reader_ = nullptr;
  QSocketNotifier* writer_ = nullptr;
  QTimer* timer_;       // the retry while down, the deadline while connecting
  QTimer* statistics_;  // the check of a table without the trigger
  int retryMs_ = 0;
  bool reconnecting_ = false;
  bool notified_ = false;
  std::optional<QByteArray> counts_;
};

}  // namespace dbengine::postgres
