// POSIX files. Locks are open-file-description locks where the system has
// them (Linux): unlike classic fcntl locks they also keep two opens of one
// file inside a process apart, and closing another descriptor of the file
// does not drop them. Both kinds conflict with each other.
#include "dbengine/xbase/DbfFile.h"

#include "dbengine/Error.h"
#include "dbengine/xbase/DbfHeader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dbengine::xbase {

namespace {

DbfFile::Status statusOf(const struct stat& st) {
  DbfFile::Status status;
  status.device = qint64(st.st_dev);
  status.inode = qint64(st.st_ino);
  status.size = qint64(st.st_size);
  status.modifiedSeconds = qint64(st.st_mtim.tv_sec);
  status.modifiedNanoseconds = qint64(st.st_mtim.tv_nsec);
  return status;
}

#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
#else
constexpr int kSetLock = F_SETLK;
#endif

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

class PosixFile final : public DbfFile {
 public:
  PosixFile(QString path, int fd, bool writable) : path_(std::move(path)), fd_(fd), writable_(writable) {}
  ~PosixFile() override { ::close(fd_); }

  const QString& path() const override { return path_; }
  bool writable() const override { return writable_; }

  Status status() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) fail("read");
    return statusOf(st);
  }

  qint64 readAt(qint64 offset, char* buffer, qint64 size) override {
    qint64 done = 0;
    while (done < size) {
      const ssize_t n = ::pread(fd_, buffer + done, size_t(size - done), off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail("read");
      if (n == 0) break;
      done += n;
    }
    return done;
  }

  void writeAt(qint64 offset, const char* data, qint64 size) override {
    qint64 done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, data + done, size_t(size - done), off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("write");
      done += n;
    }
  }

  void sync() override {
    while (::fsync(fd_) != 0)
      if (errno != EINTR) fail("write");
  }

  void truncate(qint64 size) override {
    while (::ftruncate(fd_, off_t(size)) != 0)
      if (errno != EINTR) fail("write");
  }

  bool tryLockExclusive() override { return setLock(F_WRLCK); }
  bool tryLockShared() override { return setLock(F_RDLCK); }
  void unlock() override { setLock(F_UNLCK); }

 private:
  bool setLock(short type) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end of the file, however far it grows
    while (::fcntl(fd_, kSetLock, &lock) != 0) {
      if (errno == EINTR) continue;
      if (errno == EACCES || errno == EAGAIN) return false;
      fail("lock");
    }
    return true;
  }

  [[noreturn]] void fail(const char* what) const {
    throw EngineError(QStringLiteral("Cannot %1 %2: %3").arg(QLatin1String(what), path_, systemError()));
  }

  QString path_;
  int fd_;
  bool writable_;
};

}  // namespace

std::optional<DbfFile::Status> DbfFile::statusAt(const QString& path) {
  struct stat st;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return statusOf(st);
}

std::optional<QByteArray> DbfFile::changeStampAt(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  QByteArray header(kFixedHeaderSize, '\0');
  const bool read = ::fstat(fd, &st) == 0 && ::pread(fd, header.data(), size_t(header.size()), 0) == header.size();
  ::close(fd);
  if (!read) return std::nullopt;
  return changeStamp(statusOf(st), header);
}

std::unique_ptr<DbfFile> DbfFile::open(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  bool writable = true;
  int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    writable = false;
    fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) throw EngineError(QStringLiteral("Cannot open %1: %2").arg(path, systemError()));
  return std::make_unique<PosixFile>(path, fd, writable);
}

namespace {

// Opens a new file of a name no other file has, beside `path`: hidden, and
// not ending in .dbf, so that no program takes it for a table.
int createTemporary(const QString& path, QByteArray& name) {
  const QFileInfo target(path);
  for (int attempt = 0;; ++attempt) {
    const QString suffix = QString::number(QRandomGenerator::global()->generate(), 16);
    name =
        QFile::encodeName(target.absoluteDir().filePath(QStringLiteral(".%1.%2.tmp").arg(target.fileName(), suffix)));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
  }
}

[[noreturn]] void creationFailed(const QString& path) {
  throw EngineError(QStringLiteral("Cannot create %1: %2").arg(path, systemError()));
}

// Gives the file `from` the name `to` unless a file has that name, in one
// step: no other program sees `to` half-written, and a file made there
// meanwhile is never replaced. False when `to` exists; throws EngineError
// naming `path` on other failures.
bool nameNoReplace(const QByteArray& from, const QByteArray& to, const QString& path) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) creationFailed(path);
#endif
  // A file system without that rename: a second hard link is as safe.
  if (::link(from.constData(), to.constData()) == 0) {
    ::unlink(from.constData());
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) creationFailed(path);
  // Nor links (FAT, some shares): a plain rename after a look.
  struct stat st;
  if (::lstat(to.constData(), &st) == 0) return false;
  if (::rename(from.constData(), to.constData()) != 0) creationFailed(path);
  return true;
}

}  // namespace

bool DbfFile::createNew(const QString& path, const QByteArray& content) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st;
  if (::lstat(native.constData(), &st) == 0) return false;
  // The file is written whole under another name and then named: a failure
  // on the way (a full disk) leaves no half-written table behind.
  QByteArray temporary;
  const int fd = createTemporary(path, temporary);
  if (fd < 0) creationFailed(path);
  struct Removal {
    const QByteArray& name;
    bool done = false;
    ~Removal() {
      if (!done) ::unlink(name.constData());
    }
  } removal{temporary};
  {
    PosixFile file(path, fd, true);  // its messages name the table's file
    file.writeAt(0, content.constData(), content.size());
    file.sync();
  }
  if (!nameNoReplace(temporary, native, path)) return false;
  removal.done = true;
  // The new name must survive a crash too: sync the folder that holds it.
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

}  // namespace dbengine::xbase
