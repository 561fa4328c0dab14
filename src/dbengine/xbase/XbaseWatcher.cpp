#include "dbengine/xbase/XbaseWatcher.h"

#include "dbengine/xbase/DbfHeader.h"
#include "dbengine/xbase/XbaseTable.h"

#include <QFile>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dbengine::xbase {

namespace {

// Bytes 1-7 of the header: the date of last update and the record count.
constexpr int kDateAndCountEnd = 8;

}  // namespace

XbaseWatcher::XbaseWatcher(QString path) : path_(std::move(path)) { start({path_}); }

// Opening the file afresh each time also makes a network file system look
// at the server again rather than answer from its cache.
std::optional<QByteArray> XbaseWatcher::stateNow() const {
  const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  char head[kDateAndCountEnd];
  const bool read = ::fstat(fd, &st) == 0 && ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head);
  ::close(fd);
  if (!read) return std::nullopt;
  const qint64 facts[] = {qint64(st.st_dev), qint64(st.st_ino), qint64(st.st_size), qint64(st.st_mtim.tv_sec),
                          qint64(st.st_mtim.tv_nsec)};
  QByteArray state(reinterpret_cast<const char*>(facts), sizeof facts);
  state.append(head + 1, kDateAndCountEnd - 1);
  return state;
}

bool XbaseWatcher::check() {
  std::optional<QByteArray> now = stateNow();
  if (!now) return false;
  const bool moved = state_ && *now != *state_;
  state_ = std::move(now);
  return moved;
}

void XbaseWatcher::ownWriteBegins() { ownWriteAlone_ = state_ && stateNow() == state_; }

void XbaseWatcher::ownWriteEnded() {
  if (std::exchange(ownWriteAlone_, false)) state_ = stateNow();
}

void XbaseTable::ownWrite(bool begins) const {
  for (ChangeWatcher* watcher : watchers_.alive()) {
    auto* mine = static_cast<XbaseWatcher*>(watcher);
    begins ? mine->ownWriteBegins() : mine->ownWriteEnded();
  }
}

ChangeWatcher* XbaseTable::watchChanges(QObject* parent) {
  return watchers_.adopt(std::make_unique<XbaseWatcher>(file_->path()), parent);
}

}  // namespace dbengine::xbase
