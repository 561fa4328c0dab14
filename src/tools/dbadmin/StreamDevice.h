// A pipe, a FIFO, a terminal or a device (standard input and output among
// them) read and written through poll(), so that a wait for a quiet writer
// or for room in a full pipe ends at an interrupt (Interrupt.h): the read
// or the write then fails with "interrupted". Linux-only.
#pragma once

#include <QIODevice>
#include <QString>
#include <memory>

namespace admin {

class StreamDevice final : public QIODevice {
 public:
  // Reads or writes `fd`, which it closes when `owned`.
  StreamDevice(int fd, QIODevice::OpenMode mode, bool owned);
  ~StreamDevice() override;

  bool isSequential() const override { return true; }

  // Opens `path` (a FIFO, a device) for reading or writing. A FIFO opens at
  // once; reading then waits for its writer, writing for its reader. Throws
  // dbengine::DatabaseError when it cannot be opened, or at an interrupt.
  static std::unique_ptr<StreamDevice> open(const QString& path, QIODevice::OpenMode mode);

 protected:
  qint64 readData(char* data, qint64 size) override;
  qint64 writeData(const char* data, qint64 size) override;

 private:
  int fd_;
  bool owned_;
};

// Whether `path` names a stream rather than a regular file: a FIFO, a
// device or a socket (standard input and output given as '-' are ones).
bool isStream(const QString& path);

}  // namespace admin
