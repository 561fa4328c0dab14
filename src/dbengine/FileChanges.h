// Learning from the system that files changed on this machine, without the
// listening thread ever touching the files' file system.
//
// Watching a path looks it up, which on a network share that went away (or
// any file system that hangs) may never return; so watch() may be called on
// any thread (a store's, which may wait), while the notices come to the
// thread that made the FileChanges, through its event loop, from the
// system's own queue: reading that touches no file system. A file replaced
// or removed drops out of the watch; watch() takes up whatever is at its
// path then.
//
// Threads: made, signalled and destroyed on one thread; watch() on any,
// also after the FileChanges is gone (it then does nothing).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QSocketNotifier;

namespace dbengine {

class FileChanges : public QObject {
  Q_OBJECT

 public:
  // What watch() needs, shared with the threads that call it.
  class Watch;

  explicit FileChanges(QObject* parent = nullptr);
  ~FileChanges() override;

  // For watch(): held by the threads that call it, it stays valid as long
  // as they hold it.
  std::shared_ptr<Watch> watch() const { return watch_; }
  // Watches those of `paths` that exist and are not watched yet. Any thread.
  static void watch(Watch& watch, const QStringList& paths);

 signals:
  // One of the files watched changed (its content, its attributes, its
  // name or its existence).
  void changed();

 private:
  void readNotices();

  std::shared_ptr<Watch> watch_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace dbengine
