#include "dbengine/ChangeWatcher.h"

#include "dbengine/FileChanges.h"

#include <QTimer>
#include <mutex>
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

// Shared with the checks under way elsewhere: whether one runs, and the
// watcher to tell, cleared (under the mutex) as the watcher goes, so that
// a check that ends after it tells nobody.
struct CheckingWatcher::Shared {
  std::mutex mutex;
  CheckingWatcher* watcher = nullptr;
  bool checking = false;
};

CheckingWatcher::CheckingWatcher(QObject* parent)
    : ChangeWatcher(parent), interval_(new QTimer(this)), soon_(new QTimer(this)), shared_(std::make_shared<Shared>()) {
  shared_->watcher = this;
  interval_->setInterval(kIntervalMs);
  // Coarse: the timer may fire a little late so that the system can bundle
  // wake-ups; an idle watcher then costs even less.
  interval_->setTimerType(Qt::CoarseTimer);
  soon_->setSingleShot(true);
  soon_->setInterval(kSettleMs);
  connect(interval_, &QTimer::timeout, this, &CheckingWatcher::checkNow);
  connect(soon_, &QTimer::timeout, this, &CheckingWatcher::checkNow);
}

CheckingWatcher::~CheckingWatcher() {
  const std::lock_guard lock(shared_->mutex);
  shared_->watcher = nullptr;
}

void CheckingWatcher::setCheckRunner(Runner runner) { runner_ = std::move(runner); }

// The state to compare with is taken now; the system's watch is set up at
// the first check, an interval later, so that neither a table opening nor
// the window's first moments after it (its first count, its first keys)
// wait for it. A change meanwhile shows at that check.
void CheckingWatcher::start(std::shared_ptr<Probe> probe, const QStringList& files) {
  probe_ = std::move(probe);
  paths_ = files;
  probe_->changed();
  interval_->start();
}

void CheckingWatcher::checkNow() {
  {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->checking) return;  // the last one still waits
    shared_->checking = true;
  }
  if (!files_) {
    files_ = new FileChanges(this);
    connect(files_, &FileChanges::changed, this, [this] {
      if (!soon_->isActive()) soon_->start();
    });
  }
  // A file replaced or removed drops out of the system's watch: the check
  // takes up whatever is at its path now.
  auto check = [probe = probe_, shared = shared_, watch = files_->watch(), paths = paths_] {
    FileChanges::watch(*watch, paths);
    const bool changed = probe->changed();
    const std::lock_guard lock(shared->mutex);
    shared->checking = false;
    if (changed && shared->watcher)
      QMetaObject::invokeMethod(
          shared->watcher, [watcher = shared->watcher] { watcher->report(); }, Qt::QueuedConnection);
  };
  if (runner_)
    runner_(std::move(check));
  else
    check();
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
