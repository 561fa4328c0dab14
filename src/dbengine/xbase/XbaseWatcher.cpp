/*
 * Tells other programs' changes to a table's file from the table's own by comparing change stamps.
 * Each watcher shares one FileState with its checks, and the table reaches it through a weak
 * pointer. ownWrite() passes on the stamp before and after a write, in that order, so that
 * changed() later compares against the right one.
 */
#include "dbengine/xbase/XbaseWatcher.h"

#include "dbengine/xbase/DbfFile.h"
#include "dbengine/xbase/XbaseTable.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace dbengine::xbase {

XbaseWatcher::XbaseWatcher(std::shared_ptr<FileState> state) {
  // Copied first, since the next line moves `state` away.
  const QString path = state->path();
  start(std::move(state), {path});
}

// The file is read outside the lock; a write of the store's own that ended
// meanwhile makes the look of no account: the next check compares again.
bool XbaseWatcher::FileState::changed() {
  quint64 writes = 0;
  {
    const std::lock_guard lock(mutex_);
    writes = ownWrites_;
  }
  std::optional<QByteArray> now = DbfFile::changeStampAt(path_);
  if (!now) return false;
  const std::lock_guard lock(mutex_);
  if (writes != ownWrites_) return false;
  // The first successful look has nothing to compare with: it only records the stamp and returns
  // false.
  const bool moved = state_ && *now != *state_;
  state_ = std::move(now);
  return moved;
}

void XbaseWatcher::FileState::ownWriteBegins(const std::optional<QByteArray>& stamp) {
  const std::lock_guard lock(mutex_);
  ownWriteAlone_ = state_ && stamp == state_;
}

void XbaseWatcher::FileState::ownWriteEnded(const std::optional<QByteArray>& stamp) {
  const std::lock_guard lock(mutex_);
  ++ownWrites_;
  // Seen A, begins at A, ends at B: B becomes the seen stamp and nothing is reported. Had it begun
  // at X, A stays and the next check reports.
  if (std::exchange(ownWriteAlone_, false)) state_ = stamp;
}

bool XbaseTable::isWatched() const {
  const std::lock_guard lock(watchedMutex_);
  return std::any_of(watched_.begin(), watched_.end(), [](const auto& state) { return !state.expired(); });
}

void XbaseTable::ownWrite(bool begins, const std::optional<QByteArray>& stamp) const {
  // Strong pointers keep the states alive once watchedMutex_ is released, so no state's own mutex
  // is taken under it.
  std::vector<std::shared_ptr<XbaseWatcher::FileState>> states;
  {
    const std::lock_guard lock(watchedMutex_);
    for (const auto& watched : watched_)
      if (auto state = watched.lock()) states.push_back(std::move(state));
  }
  for (const auto& state : states) begins ? state->ownWriteBegins(stamp) : state->ownWriteEnded(stamp);
}

ChangeWatcher* XbaseTable::watchChanges(QObject* parent) {
  auto state = std::make_shared<XbaseWatcher::FileState>(file_->path());
  {
    const std::lock_guard lock(watchedMutex_);
    // Entries of watchers that are gone are dropped only here; elsewhere they are skipped.
    watched_.erase(std::remove_if(watched_.begin(), watched_.end(), [](const auto& w) { return w.expired(); }),
                   watched_.end());
    watched_.push_back(state);
  }
  return watchers_.adopt(std::make_unique<XbaseWatcher>(std::move(state)), parent);
}

}  // namespace dbengine::xbase
