// The xbase driver's change watcher. Each interval, and whenever the file
// changes on this machine, it compares what any writer of a .dbf file
// changes: the header's record count and date of last update, and the
// file's identity, size and modification time. A file replaced under the
// table (a backup restored over it) counts as a change too.
//
// A change inside a record that leaves all of those alike (another program
// rewriting a record within the same second, on a file system whose times
// are that coarse) goes unseen here; the check of the record that guards
// every update and delete still refuses to overwrite it.
//
// The store's own writes are not reported. The file cannot tell who wrote
// it, but the store can, while it holds the file's write lock: when the
// file is as the watcher last saw it before the store's write, the change
// after it is the store's alone, and the watcher takes it as seen. A change
// another program made before then is still reported.
#pragma once

#include "dbengine/ChangeWatcher.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

namespace dbengine::xbase {

class XbaseWatcher final : public CheckingWatcher {
  Q_OBJECT

 public:
  // What the checks compare, and what the store's own writes tell them;
  // shared by the store, the watcher and the checks under way, on any
  // threads.
  class FileState final : public Probe {
   public:
    explicit FileState(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }
    bool changed() override;
    // Around each write of the store's own, under the file's write lock:
    // the file's change stamp before the write and after it.
    void ownWriteBegins(const std::optional<QByteArray>& stamp);
    void ownWriteEnded(const std::optional<QByteArray>& stamp);

   private:
    const QString path_;
    std::mutex mutex_;
    std::optional<QByteArray> state_;
    bool ownWriteAlone_ = false;
    quint64 ownWrites_ = 0;  // the store's writes ended
  };

  explicit XbaseWatcher(std::shared_ptr<FileState> state);
};

}  // namespace dbengine::xbase
