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

  virtual const QString& path() const = 0;
  virtual bool writable() const = 0;
  virtual qint64 size() = 0;
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  virtual qint64 readAt(qint64 offset, char* buffer, qint64 size) = 0;
  // Writes all `size` bytes at `offset` or throws EngineError.
  virtual void writeAt(qint64 offset, const char* data, qint64 size) = 0;
  // Returns once everything written is on stable storage; throws on failure.
  virtual void sync() = 0;
  // Cuts the file to `size` bytes or throws EngineError.
  virtual void truncate(qint64 size) = 0;

  // Whether the path it was opened by still names this file: false once
  // another program has removed or replaced it.
  virtual bool stillAtPath() = 0;

  // What any writer of the file changes, as bytes that compare equal while
  // it is unchanged: its identity, size and modification time, and the
  // header's date of last update and record count. Nothing when it cannot
  // be read.
  virtual std::optional<QByteArray> changeStamp() = 0;
  // The same of the file `path` names now, opened afresh: a network file
  // system then asks its server again rather than answer from its cache.
  static std::optional<QByteArray> changeStampAt(const QString& path);

  // Takes the whole-file write lock if no other process (or other open of
  // the file) holds a lock on it; false when one does.
  virtual bool tryLockExclusive() = 0;
  virtual void unlock() = 0;
};

}  // namespace dbengine::xbase
