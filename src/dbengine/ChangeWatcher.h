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
// the fault and reports it as usual. A watcher lives on the thread that
// made it; it has no thread of its own, and what may wait it has run
// elsewhere (see CheckingWatcher).
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class QTimer;

namespace dbengine {

class FileChanges;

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
// system says one of its files changed. Its Probe reads the store's state
// and answers whether the table changed since the previous look.
//
// A check may wait on the file system (a share that went away may never
// answer), so the checks, and the system watch of the files, which looks
// their paths up, run where setCheckRunner() says: on the thread that uses
// the store, say, while the watcher's thread only learns the answer through
// its event loop. Without a runner they run here, at once. One check runs
// at a time: while one waits, the interval starts no other.
class CheckingWatcher : public ChangeWatcher {
  Q_OBJECT

 public:
  // What a check reads: the only part that touches the store, run by the
  // runner (one call at a time), never on two threads at once.
  class Probe {
   public:
    virtual ~Probe() = default;
    // Whether the table changed since the previous call. Must not throw; a
    // failure answers false and keeps the state it had.
    virtual bool changed() = 0;
  };
  // Runs `work` where the store is used, now or later, in the order given;
  // `work` captures values only.
  using Runner = std::function<void(std::function<void()> work)>;

  // How often a store is checked when the file system says nothing: a file
  // on a network share changes without a word to this machine.
  static constexpr int kIntervalMs = 300;

  explicit CheckingWatcher(QObject* parent = nullptr);
  ~CheckingWatcher() override;

  // From now on, checks run through `runner`.
  void setCheckRunner(Runner runner);

 protected:
  // Takes the first state through `probe`, here and now (while nothing else
  // uses the store), and starts checking; `files` are watched for changes
  // on this machine (a missing one is watched once it appears).
  void start(std::shared_ptr<Probe> probe, const QStringList& files);

 private:
  // What a check running elsewhere shares with the watcher.
  struct Shared;

  void checkNow();

  QTimer* interval_;
  QTimer* soon_;                  // coalesces a burst of file events into one check
  FileChanges* files_ = nullptr;  // made by the first check
  std::shared_ptr<Probe> probe_;
  std::shared_ptr<Shared> shared_;
  QStringList paths_;
  Runner runner_;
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
