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

// Under the write lock, and once the path is known to name the store's
// file: its own handle tells the state, without opening the file again.
void XbaseWatcher::ownWriteBegins(DbfFile& file) { ownWriteAlone_ = state_ && file.changeStamp() == state_; }

void XbaseWatcher::ownWriteEnded(DbfFile& file) {
  if (std::exchange(ownWriteAlone_, false)) state_ = file.changeStamp();
}

void XbaseTable::ownWrite(bool begins) const {
  for (ChangeWatcher* watcher : watchers_.alive()) {
    auto* mine = static_cast<XbaseWatcher*>(watcher);
    begins ? mine->ownWriteBegins(*file_) : mine->ownWriteEnded(*file_);
  }
}

ChangeWatcher* XbaseTable::watchChanges(QObject* parent) {
  return watchers_.adopt(std::make_unique<XbaseWatcher>(file_->path()), parent);
}

}  // namespace dbengine::xbase
