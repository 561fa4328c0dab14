#include "dbengine/ChangeWatcher.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <utility>

namespace dbengine {

namespace {

// A writer touches its files several times per commit; one check shortly
// after the first touch sees the commit whole more often than not, and the
// interval catches the rest.
constexpr int kSettleMs = 20;

}  // namespace

void ChangeWatcher::report() {
  if (std::exchange(reported_, true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        reported_ = false;
        emit changed();
      },
      Qt::QueuedConnection);
}

CheckingWatcher::CheckingWatcher(QObject* parent)
    : ChangeWatcher(parent), interval_(new QTimer(this)), soon_(new QTimer(this)) {
  interval_->setInterval(kIntervalMs);
  // Coarse: the timer may fire a little late so that the system can bundle
  // wake-ups; an idle watcher then costs even less.
  interval_->setTimerType(Qt::CoarseTimer);
  soon_->setSingleShot(true);
  soon_->setInterval(kSettleMs);
  connect(interval_, &QTimer::timeout, this, &CheckingWatcher::checkNow);
  connect(soon_, &QTimer::timeout, this, &CheckingWatcher::checkNow);
}

CheckingWatcher::~CheckingWatcher() = default;

// The state to compare with is taken now; the system's watch is set up at
// the first check, an interval later, so that neither a table opening nor
// the window's first moments after it (its first count, its first keys)
// wait for it. A change meanwhile shows at that check.
void CheckingWatcher::start(const QStringList& files) {
  paths_ = files;
  check();
  interval_->start();
}

void CheckingWatcher::checkNow() {
  // A file replaced or removed drops out of the system's watch: take up
  // whatever is at its path now.
  watchFiles();
  if (check()) report();
}

// The system's watch is made here, from the event loop: making it takes
// longer than the rest of a watcher's start.
void CheckingWatcher::watchFiles() {
  if (!files_) {
    files_ = new QFileSystemWatcher(this);
    connect(files_, &QFileSystemWatcher::fileChanged, this, [this] {
      if (!soon_->isActive()) soon_->start();
    });
  }
  const QStringList watched = files_->files();
  for (const QString& path : std::as_const(paths_))
    if (!watched.contains(path) && QFileInfo::exists(path)) files_->addPath(path);
}

Watchers::~Watchers() {
  for (const QPointer<ChangeWatcher>& watcher : std::as_const(watchers_)) delete watcher.data();
}

ChangeWatcher* Watchers::adopt(std::unique_ptr<ChangeWatcher> watcher, QObject* parent) {
  watchers_.removeAll(nullptr);
  ChangeWatcher* raw = watcher.release();
  raw->setParent(parent);
  watchers_.append(raw);
  return raw;
}

QList<ChangeWatcher*> Watchers::alive() const {
  QList<ChangeWatcher*> list;
  for (const QPointer<ChangeWatcher>& watcher : watchers_)
    if (watcher) list.append(watcher.data());
  return list;
}

}  // namespace dbengine
