// FileChanges on Linux: inotify. The instance is made and read on the
// owning thread; inotify_add_watch, the only call that looks a path up,
// runs wherever watch() is called.
#include "dbengine/FileChanges.h"

#include <sys/inotify.h>
#include <unistd.h>
#include <QFile>
#include <QHash>
#include <QSocketNotifier>
#include <mutex>

namespace dbengine {

class FileChanges::Watch {
 public:
  Watch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~Watch() {
    if (fd_ >= 0) ::close(fd_);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  int fd() const { return fd_; }

  void add(const QStringList& paths) {
    if (fd_ < 0) return;
    for (const QString& path : paths) {
      {
        const std::lock_guard lock(mutex_);
        if (watched_.key(path, -1) >= 0) continue;
      }
      const int wd = ::inotify_add_watch(fd_, QFile::encodeName(path).constData(),
                                         IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF);
      if (wd < 0) continue;  // not there (yet)
      const std::lock_guard lock(mutex_);
      watched_.insert(wd, path);
    }
  }

  // The watch's file went, or may have (a file renamed over it, unlinked
  // while the store still holds it open, which keeps the watch alive): the
  // next add() takes up whatever is at its path now. Removing a watch looks
  // no path up.
  void drop(int wd, bool stillWatched) {
    if (stillWatched) ::inotify_rm_watch(fd_, wd);
    const std::lock_guard lock(mutex_);
    watched_.remove(wd);
  }

 private:
  const int fd_;
  std::mutex mutex_;
  QHash<int, QString> watched_;  // by watch descriptor
};

FileChanges::FileChanges(QObject* parent) : QObject(parent), watch_(std::make_shared<Watch>()) {
  if (watch_->fd() < 0) return;
  notifier_ = new QSocketNotifier(watch_->fd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &FileChanges::readNotices);
}

FileChanges::~FileChanges() = default;

void FileChanges::watch(Watch& watch, const QStringList& paths) { watch.add(paths); }

void FileChanges::readNotices() {
  alignas(inotify_event) char buffer[4096];
  bool any = false;
  for (;;) {
    const ssize_t n = ::read(watch_->fd(), buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_IGNORED) {
        watch_->drop(event->wd, false);
      } else {
        any = true;
        if (event->mask & (IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF)) watch_->drop(event->wd, true);
      }
      at += ssize_t(sizeof(inotify_event)) + event->len;
    }
  }
  if (any) emit changed();
}

}  // namespace dbengine
