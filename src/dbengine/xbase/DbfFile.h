// The file under an xbase table: positioned reads and writes, durability
// and advisory locking, behind one small interface so that the table code
// stays portable. The POSIX version uses fcntl locks, which other programs
// on the same machine or a network share honour as well.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace dbengine::xbase {

class DbfFile {
 public:
  virtual ~DbfFile() = default;

  // Opens `path` for reading and writing, or for reading only when the file
  // or its folder is read-only. Throws EngineError with the system's reason.
  static std::unique_ptr<DbfFile> open(const QString& path);

  // Creates `path` holding `content`, durably and whole: the content is
  // written under a temporary name in the same folder and then given the
  // name, so that a failure (a full disk) leaves no file behind. False,
  // touching nothing, when a file of that name exists (also one made
  // meanwhile). Throws EngineError on other failures.
  static bool createNew(const QString& path, const QByteArray& content);

  // What one look at a file tells: which file it is, its size, and when it
  // was last written.
  struct Status {
    qint64 device = 0;
    qint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    bool isSameFileAs(const Status& other) const { return device == other.device && inode == other.inode; }
  };

  virtual const QString& path() const = 0;
  virtual bool writable() const = 0;
  // Of this open file; throws EngineError when the system cannot tell.
  virtual Status status() = 0;
  qint64 size() { return status().size; }
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  virtual qint64 readAt(qint64 offset, char* buffer, qint64 size) = 0;
  // Writes all `size` bytes at `offset` or throws EngineError.
  virtual void writeAt(qint64 offset, const char* data, qint64 size) = 0;
  // Returns once everything written is on stable storage; throws on failure.
  virtual void sync() = 0;
  // Cuts the file to `size` bytes or throws EngineError.
  virtual void truncate(qint64 size) = 0;

  // Of the file `path` names now; nothing when no file has that name.
  static std::optional<Status> statusAt(const QString& path);
  // Whether `status`, this file's, is of the file its path still names:
  // false once another program has removed or replaced it.
  bool stillAtPath(const Status& status) const;
  bool stillAtPath() { return stillAtPath(status()); }

  // What any writer of the file changes, as bytes that compare equal while
  // it is unchanged: its identity, size and modification time from
  // `status`, and the header's date of last update and record count from
  // `header`, its first kFixedHeaderSize bytes at least.
  static QByteArray changeStamp(const Status& status, const QByteArray& header);
  // The same of the file `path` names now, opened afresh: a network file
  // system then asks its server again rather than answer from its cache.
  // Nothing when it cannot be read.
  static std::optional<QByteArray> changeStampAt(const QString& path);

  // Takes the whole-file write lock if no other process (or other open of
  // the file) holds a lock on it; false when one does.
  virtual bool tryLockExclusive() = 0;
  // Takes a whole-file read lock, which keeps writers out and lets other
  // readers in, unless a writer holds the write lock; false when one does.
  virtual bool tryLockShared() = 0;
  virtual void unlock() = 0;
};

}  // namespace dbengine::xbase
