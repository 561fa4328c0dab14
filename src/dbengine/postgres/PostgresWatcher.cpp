#include "dbengine/postgres/PostgresWatcher.h"

#include "dbengine/Error.h"
#include "dbengine/postgres/Connection.h"
#include "dbengine/postgres/PostgresTable.h"
#include "dbengine/sql/SqlText.h"

#include <libpq-fe.h>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace dbengine::postgres {

namespace {

constexpr int kStatisticsMs = 1000;
// How long the notifier of the store's socket rests while a statement runs.
constexpr int kBusyPauseMs = 50;
constexpr int kFirstRetryMs = 500;
constexpr int kMaxRetryMs = 8000;
// libpq leaves connect_timeout to the caller of a connection made without
// blocking.
constexpr int kConnectDeadlineMs = 15000;

// What the server counts of the table's rows: it moves with every write.
QString countsOf(const QString& oid) {
  return QStringLiteral(
             "concat_ws(',', pg_stat_get_tuples_inserted(%1), pg_stat_get_tuples_updated(%1), "
             "pg_stat_get_tuples_deleted(%1), pg_stat_get_live_tuples(%1))")
      .arg(oid);
}

}  // namespace

// The trigger function builds the same name from TG_RELID, so the two must change together: the
// table with oid 16384 uses dbengine_16384.
QString notifyChannel(const QString& oid) { return QStringLiteral("dbengine_") + oid; }

// EXECUTE PROCEDURE, not FUNCTION: the form servers before 11 know too.
QString notifySetupSql(Connection& connection, const QString& schema, const QString& qualifiedTable) {
  const QString function = schema + QLatin1String(kNotifyTrigger);
  QString sql;
  const Result existing = connection.read(QStringLiteral("SELECT to_regprocedure($1) IS NOT NULL"),
                                          {(function + QStringLiteral("()")).toUtf8()});
  if (existing.text(0, 0) != QLatin1String("t"))
    sql = QStringLiteral(
              "CREATE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql AS $body$ "
              "BEGIN PERFORM pg_notify('dbengine_' || TG_RELID::text, ''); RETURN NULL; END $body$; ")
              .arg(function);
  return sql + QStringLiteral(
                   "CREATE TRIGGER %1 AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON %2 "
                   "FOR EACH STATEMENT EXECUTE PROCEDURE %3()")
                   .arg(QLatin1String(kNotifyTrigger), qualifiedTable, function);
}

PostgresWatcher::PostgresWatcher(Connection& store, QString oid, std::function<int()> ownPid)
    : store_(store),
      oid_(std::move(oid)),
      channel_(notifyChannel(oid_).toUtf8()),
      ownPid_(std::move(ownPid)),
      timer_(new QTimer(this)),
      statistics_(new QTimer(this)) {
  // The store's connection options, as libpq resolved them: the same
  // server, database and login.
  if (PQconninfoOption* info = PQconninfo(store.native())) {
    for (const PQconninfoOption* option = info; option->keyword; ++option)
      if (option->val) options_.append({QByteArray(option->keyword), QByteArray(option->val)});
    PQconninfoFree(info);
  }
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &PostgresWatcher::onTimer);
  statistics_->setInterval(kStatisticsMs);
  connect(statistics_, &QTimer::timeout, this, &PostgresWatcher::checkStatistics);
  if (shareTheStoresConnection()) return;
  // A connection of its own: made at once and waited for, as the store's
  // was, so that the watcher listens when it is returned; later ones are
  // made in the background.
  std::vector<const char*> keywords, values;
  optionArrays(keywords, values);
  conn_ = PQconnectdbParams(keywords.data(), values.data(), 0);
  if (PQstatus(conn_) == CONNECTION_OK) {
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    PGresult* result = PQexec(conn_, setupSql().toUtf8().constData());
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
    if (ok) {
      notified_ = QByteArrayView(PQgetvalue(result, 0, 0)) == "t";
      counts_ = QByteArray(PQgetvalue(result, 0, 1));
    }
    PQclear(result);
    if (ok && PQsetnonblocking(conn_, 1) == 0) {
      state_ = State::Ready;
      watchSocket(true, false);
      if (!notified_) statistics_->start();
      return;
    }
  }
  lose();
}

// The pointers borrow from options_, so they hold only while that list is unchanged. libpq needs
// the closing null in the keywords.
void PostgresWatcher::optionArrays(std::vector<const char*>& keywords, std::vector<const char*>& values) const {
  for (const auto& [keyword, value] : options_) {
    keywords.push_back(keyword.constData());
    values.push_back(value.constData());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
}

// The store's connection calls back, from the thread of its statement and
// under its lock, until stopListening() has returned: the destructor stops
// it first, so that no call meets a watcher half gone, and what they queue
// here is dropped with the watcher.
PostgresWatcher::~PostgresWatcher() {
  if (listeningOnStore_) store_.stopListening();
  dropSocket();
  PQfinish(conn_);
}

// Listens on the store's connection and asks whether the table has the
// trigger; false, listening nowhere, for a table without it (or a store
// that failed meanwhile), which then gets a connection of its own.
bool PostgresWatcher::shareTheStoresConnection() {
  try {
    store_.listen(
        channel_,
        [this] {
          QMetaObject::invokeMethod(
              this, [this] { report(); }, Qt::QueuedConnection);
        },
        [this] {
          QMetaObject::invokeMethod(
              this, [this] { storeRenewed(); }, Qt::QueuedConnection);
        });
    listeningOnStore_ = true;
    const Result result = store_.read(QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = %1 "
                                                     "AND tgname = '%2' AND tgenabled IN ('O', 'A'))")
                                          .arg(oid_, QLatin1String(kNotifyTrigger)));
    notified_ = result.text(0, 0) == QLatin1String("t");
  } catch (const EngineError&) {
    notified_ = false;
  }
  if (!notified_) {
    if (listeningOnStore_) store_.stopListening();
    listeningOnStore_ = false;
    return false;
  }
  state_ = State::Shared;
  watchSocket(true, false);
  return true;
}

qintptr PostgresWatcher::socket() const { return PQsocket(state_ == State::Shared ? store_.native() : conn_); }

// A statement running elsewhere reads the socket itself: the notifier
// rests a moment rather than fire again and again meanwhile.
void PostgresWatcher::pollTheStore() {
  switch (store_.poll()) {
    case Connection::Poll::Read:
      return;
    case Connection::Poll::Busy:
      watchSocket(false, false);
      QTimer::singleShot(kBusyPauseMs, this, [this] {
        if (state_ == State::Shared) watchSocket(true, false);
      });
      return;
    case Connection::Poll::Lost:
      // Listening on a connection of its own until the store's is back.
      dropSocket();
      state_ = State::Down;
      reconnecting_ = true;
      timer_->start(0);
      return;
  }
}

// The store's connection was made again and listens there again: the
// watcher's own one goes. A notification may have been lost in between.
void PostgresWatcher::storeRenewed() {
  if (!listeningOnStore_) return;
  dropSocket();
  PQfinish(conn_);
  conn_ = nullptr;
  timer_->stop();
  statistics_->stop();
  asked_ = Asked::Nothing;
  setupFailed_ = false;
  retryMs_ = 0;
  reconnecting_ = false;
  state_ = State::Shared;
  watchSocket(true, false);
  report();
}

QString PostgresWatcher::setupSql() const {
  return QStringLiteral(
             "LISTEN %1; SELECT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = %2 AND tgname = '%3' "
             "AND tgenabled IN ('O', 'A')), %4")
      .arg(sql::quoteIdentifier(QString::fromUtf8(channel_)), oid_, QLatin1String(kNotifyTrigger), countsOf(oid_));
}

void PostgresWatcher::connectNow() {
  std::vector<const char*> keywords, values;
  optionArrays(keywords, values);
  conn_ = PQconnectStartParams(keywords.data(), values.data(), 0);
  if (!conn_ || PQstatus(conn_) == CONNECTION_BAD) {
    lose();
    return;
  }
  state_ = State::Connecting;
  // The deadline covers the setup query as well, since the timer is stopped only once the watcher
  // is Ready.
  timer_->start(kConnectDeadlineMs);
  // libpq asks that a connection just started be treated as if the last poll had wanted to write.
  advanceConnect(PGRES_POLLING_WRITING);
}

void PostgresWatcher::advanceConnect(int pollStatus) {
  switch (pollStatus) {
    case PGRES_POLLING_READING:
      watchSocket(true, false);
      return;
    case PGRES_POLLING_WRITING:
      watchSocket(false, true);
      return;
    case PGRES_POLLING_OK:
      sendSetup();
      return;
    default:
      lose();
      return;
  }
}

void PostgresWatcher::sendSetup() {
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  if (PQsetnonblocking(conn_, 1) != 0 || !PQsendQuery(conn_, setupSql().toUtf8().constData())) {
    lose();
    return;
  }
  state_ = State::SettingUp;
  asked_ = Asked::Setup;
  flush();
}

void PostgresWatcher::flush() {
  const int pending = PQflush(conn_);
  if (pending < 0)
    lose();
  else
    watchSocket(true, pending == 1);
}

void PostgresWatcher::onReadable() {
  if (state_ == State::Shared)
    pollTheStore();
  else if (state_ == State::Connecting)
    advanceConnect(PQconnectPoll(conn_));
  else
    readResults();
}

void PostgresWatcher::onWritable() {
  if (state_ == State::Connecting)
    advanceConnect(PQconnectPoll(conn_));
  else
    flush();
}

void PostgresWatcher::onTimer() {
  if (state_ == State::Down)
    connectNow();
  else if (state_ != State::Ready && state_ != State::Shared)
    lose();  // the connection took too long
}

void PostgresWatcher::readResults() {
  if (!PQconsumeInput(conn_)) {
    lose();
    return;
  }
  bool hit = false;
  while (asked_ != Asked::Nothing && !PQisBusy(conn_)) {
    PGresult* result = PQgetResult(conn_);
    // A null result ends the request, and libpq accepts the next query only after it. A failed
    // setup is therefore just remembered until this point.
    if (!result) {
      const Asked done = std::exchange(asked_, Asked::Nothing);
      if (done == Asked::Setup) {
        if (setupFailed_) {
          setupFailed_ = false;
          lose();
          return;
        }
        state_ = State::Ready;
        retryMs_ = 0;
        timer_->stop();
        if (!notified_) statistics_->start();
        // Writes made while no connection listened went unseen, so a regained connection counts as
        // a change itself.
        hit = std::exchange(reconnecting_, false);
      }
      break;
    }
    const bool rows = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
    const bool failed = PQresultStatus(result) != PGRES_TUPLES_OK && PQresultStatus(result) != PGRES_COMMAND_OK;
    if (asked_ == Asked::Setup) {
      setupFailed_ = setupFailed_ || failed;
      if (rows) {
        notified_ = QByteArrayView(PQgetvalue(result, 0, 0)) == "t";
        counts_ = QByteArray(PQgetvalue(result, 0, 1));
      }
    } else if (rows) {
      const QByteArray counts(PQgetvalue(result, 0, 0));
      // Only a poll compares; the setup's row just replaces the old counters.
      hit = hit || (counts_ && *counts_ != counts);
      counts_ = counts;
    }
    PQclear(result);
  }
  while (PGnotify* notice = PQnotifies(conn_)) {
    // A notification from the store's own server process is its own write and is no hit.
    hit = hit || (QByteArrayView(notice->relname) == channel_ && notice->be_pid != ownPid_());
    PQfreemem(notice);
  }
  // A hit found just before the connection died is not lost: lose() sets reconnecting_, which
  // reports a change after the next setup.
  if (PQstatus(conn_) == CONNECTION_BAD) {
    lose();
    return;
  }
  if (hit) report();
}

void PostgresWatcher::checkStatistics() {
  // A connection runs one query at a time, so a tick that meets an unanswered one is skipped.
  if (state_ != State::Ready || asked_ != Asked::Nothing) return;
  if (!PQsendQuery(conn_, QStringLiteral("SELECT %1").arg(countsOf(oid_)).toUtf8().constData())) {
    lose();
    return;
  }
  asked_ = Asked::Statistics;
  flush();
}

void PostgresWatcher::lose() {
  dropSocket();
  PQfinish(conn_);
  conn_ = nullptr;
  statistics_->stop();
  asked_ = Asked::Nothing;
  setupFailed_ = false;
  state_ = State::Down;
  reconnecting_ = true;
  // Starting from 0 the delays are 500, 1000, 2000, 4000 and then 8000 ms for each further
  // failure; a completed background setup resets them.
  retryMs_ = retryMs_ == 0 ? kFirstRetryMs : std::min(2 * retryMs_, kMaxRetryMs);
  timer_->start(retryMs_);
}

void PostgresWatcher::watchSocket(bool read, bool write) {
  const qintptr fd = socket();
  if (reader_ && reader_->socket() != fd) dropSocket();
  if (fd < 0) return;
  if (!reader_) {
    reader_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    writer_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(reader_, &QSocketNotifier::activated, this, &PostgresWatcher::onReadable);
    connect(writer_, &QSocketNotifier::activated, this, &PostgresWatcher::onWritable);
  }
  reader_->setEnabled(read);
  writer_->setEnabled(write);
}

// The notifiers may be the ones whose signal runs now: disabled at once,
// before libpq closes their socket, and deleted later.
void PostgresWatcher::dropSocket() {
  for (QSocketNotifier* notifier : {reader_, writer_})
    if (notifier) {
      notifier->setEnabled(false);
      notifier->deleteLater();
    }
  reader_ = writer_ = nullptr;
}

int Connection::backendPid() const { return PQbackendPID(conn_); }

void Connection::listen(const QByteArray& channel, std::function<void()> heard, std::function<void()> renewed) {
  const std::lock_guard use(useMutex_);
  ensureConnected();
  const Attempt listening = run("LISTEN " + sql::quoteIdentifier(QString::fromUtf8(channel)).toUtf8(), {});
  if (listening.outcome != Outcome::Done) refuseFailed(listening.error);
  listenChannel_ = channel;
  heard_ = std::move(heard);
  renewed_ = std::move(renewed);
}

void Connection::stopListening() {
  const std::lock_guard use(useMutex_);
  listenChannel_.clear();
  heard_ = nullptr;
  renewed_ = nullptr;
}

Connection::Poll Connection::poll() {
  const std::unique_lock use(useMutex_, std::try_to_lock);
  if (!use.owns_lock()) return Poll::Busy;
  if (PQstatus(conn_) != CONNECTION_OK) return Poll::Lost;
  if (PQtransactionStatus(conn_) != PQTRANS_IDLE || PQisBusy(conn_)) return Poll::Busy;
  if (!PQconsumeInput(conn_) || PQstatus(conn_) != CONNECTION_OK) return Poll::Lost;
  deliverNotifications();
  return Poll::Read;
}

void Connection::deliverNotifications() {
  bool heard = false;
  while (PGnotify* notice = PQnotifies(conn_)) {
    heard = heard || (!listenChannel_.isEmpty() && QByteArrayView(notice->relname) == listenChannel_ &&
                      notice->be_pid != PQbackendPID(conn_));
    PQfreemem(notice);
  }
  if (heard && heard_) heard_();
}

ChangeWatcher* PostgresTable::watchChanges(QObject* parent) {
  Connection* store = connection_.get();
  return watchers_.adopt(std::make_unique<PostgresWatcher>(*store, oid_, [store] { return store->backendPid(); }),
                         parent);
}

}  // namespace dbengine::postgres
