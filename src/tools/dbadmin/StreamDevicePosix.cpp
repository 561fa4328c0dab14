#include "StreamDevice.h"

#include "Interrupt.h"
#include "dbengine/Error.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace admin {

namespace {

// A write of this much after poll() said there is room never blocks on a
// pipe (its atomic size), whatever else the pipe holds.
constexpr qint64 kWriteAtOnce = PIPE_BUF;
// How often an export looks for the reader of a FIFO that has none yet.
constexpr int kReaderLookMs = 50;

}  // namespace

StreamDevice::StreamDevice(int fd, QIODevice::OpenMode mode, bool owned) : fd_(fd), owned_(owned) {
  QIODevice::open(mode | QIODevice::Unbuffered);
}

StreamDevice::~StreamDevice() {
  if (owned_) ::close(fd_);
}

std::unique_ptr<StreamDevice> StreamDevice::open(const QString& path, QIODevice::OpenMode mode) {
  const QByteArray name = QFile::encodeName(path);
  const bool write = mode & QIODevice::WriteOnly;
  // Non-blocking: a FIFO opens for reading without a writer; for writing
  // it is looked at until a reader has opened it.
  for (;;) {
    const int fd = ::open(name.constData(), (write ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return std::make_unique<StreamDevice>(fd, mode, true);
    if (!(write && errno == ENXIO) && errno != EINTR)
      throw dbengine::DatabaseError(
          QStringLiteral("Cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (interrupted()) throw dbengine::DatabaseError(QStringLiteral("Cannot open %1: interrupted").arg(path));
    QThread::msleep(kReaderLookMs);
  }
}

qint64 StreamDevice::readData(char* data, qint64 size) {
  for (;;) {
    if (!waitFor(fd_, POLLIN)) {
      setErrorString(QStringLiteral("interrupted"));
      return -1;
    }
    const ssize_t n = ::read(fd_, data, size_t(size));
    if (n >= 0) return n;  // 0: the writer closed its end
    if (errno == EINTR || errno == EAGAIN) continue;
    setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
    return -1;
  }
}

qint64 StreamDevice::writeData(const char* data, qint64 size) {
  qint64 written = 0;
  while (written < size) {
    if (!waitFor(fd_, POLLOUT)) {
      setErrorString(QStringLiteral("interrupted"));
      return -1;
    }
    const ssize_t n = ::write(fd_, data + written, size_t(std::min(size - written, kWriteAtOnce)));
    if (n >= 0) {
      written += n;
      continue;
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
    return -1;
  }
  return written;
}

bool isStream(const QString& path) {
  if (path == QLatin1String("-")) return true;
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace admin
