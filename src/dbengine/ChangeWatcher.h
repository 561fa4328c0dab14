// Learning that a table changed under an open store.
//
// A ChangeWatcher emits changed() when another program, or another
// connection, has committed a change to its table since it last looked, and
// at no other time. It costs nothing while nothing changes: each driver uses
// what its store offers (a notification from the server, or one cheap check
// of a counter per interval, woken earlier by the file system when the file
// changes on this machine).
//
// A check that fails (the file gone, the server down) emits nothing and
// never throws into the event loop: the next operation on the store meets
// the fault and reports it as usual. Everything runs on the thread that
// made the watcher; there is no thread of its own.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

class QFileSystemWatcher;
class QTimer;

namespace dbengine {

class ChangeWatcher : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 signals:
  // The table changed; the rows already read may be stale. Always emitted
  // from the event loop, with no code of the watcher's on the stack, so a
  // receiver may destroy the watcher or its store.
  void changed();

 protected:
  // Emits changed() once the event loop runs again; reports that come
  // before then are one.
  void report();

 private:
  bool reported_ = false;
};

// A watcher that checks the store each interval and whenever the file
// system says one of its files changed. check() answers whether the table
// changed since the previous check; it runs first at start() to take the
// state the later checks compare with.
class CheckingWatcher : public ChangeWatcher {
  Q_OBJECT

 public:
  // How often a store is checked when the file system says nothing: a file
  // on a network share changes without a word to this machine.
  static constexpr int kIntervalMs = 300;

  explicit CheckingWatcher(QObject* parent = nullptr);
  ~CheckingWatcher() override;

 protected:
  // Takes the first state and starts checking; `files` are watched for
  // changes on this machine (a missing one is watched once it appears).
  void start(const QStringList& files);
  // Whether the table changed since the previous call. Must not throw; a
  // failure answers false and keeps the state it had.
  virtual bool check() = 0;

 private:
  void checkNow();
  void watchFiles();

  QTimer* interval_;
  QTimer* soon_;                         // coalesces a burst of file events into one check
  QFileSystemWatcher* files_ = nullptr;  // made by the first watchFiles()
  QStringList paths_;
};

// The watchers a store made, destroyed with the store at the latest: a
// watcher reads through its store and must not outlive it. A store keeps
// this as its last member, so that it goes before anything a watcher reads.
class Watchers {
 public:
  Watchers() = default;
  ~Watchers();
  Watchers(const Watchers&) = delete;
  Watchers& operator=(const Watchers&) = delete;

  // Takes `watcher`, hands it to `parent` (which may destroy it earlier),
  // and returns it.
  ChangeWatcher* adopt(std::unique_ptr<ChangeWatcher> watcher, QObject* parent);
  // The watchers still alive.
  QList<ChangeWatcher*> alive() const;

 private:
  QList<QPointer<ChangeWatcher>> watchers_;
};

}  // namespace dbengine
