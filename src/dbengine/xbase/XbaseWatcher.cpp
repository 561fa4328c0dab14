#include "dbengine/xbase/XbaseWatcher.h"

#include "dbengine/xbase/DbfFile.h"
#include "dbengine/xbase/XbaseTable.h"

#include <utility>

namespace dbengine::xbase {

XbaseWatcher::XbaseWatcher(QString path) : path_(std::move(path)) { start({path_}); }

std::optional<QByteArray> XbaseWatcher::stateNow() const { return DbfFile::changeStampAt(path_); }

bool XbaseWatcher::check() {
  std::optional<QByteArray> now = stateNow();
  if (!now) return false;
  const bool moved = state_ && *now != *state_;
  state_ = std::move(now);
  return moved;
}

void XbaseWatcher::ownWriteBegins(const std::optional<QByteArray>& stamp) {
  ownWriteAlone_ = state_ && stamp == state_;
}

void XbaseWatcher::ownWriteEnded(const std::optional<QByteArray>& stamp) {
  if (std::exchange(ownWriteAlone_, false)) state_ = stamp;
}

bool XbaseTable::isWatched() const { return !watchers_.alive().isEmpty(); }

void XbaseTable::ownWrite(bool begins, const std::optional<QByteArray>& stamp) const {
  for (ChangeWatcher* watcher : watchers_.alive()) {
    auto* mine = static_cast<XbaseWatcher*>(watcher);
    begins ? mine->ownWriteBegins(stamp) : mine->ownWriteEnded(stamp);
  }
}

ChangeWatcher* XbaseTable::watchChanges(QObject* parent) {
  return watchers_.adopt(std::make_unique<XbaseWatcher>(file_->path()), parent);
}

}  // namespace dbengine::xbase
