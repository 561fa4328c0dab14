// Bytes of a file or a pipe read through a buffer, one at a time, so that
// the formats' readers keep no more of the file than they choose to.
#pragma once

#include <QByteArray>
#include <QIODevice>

namespace exchange {

class ByteReader {
 public:
  explicit ByteReader(QIODevice& device) : device_(device) {}

  // The next byte (0-255) and past it; -1 at the end. Every read throws
  // dbengine::DatabaseError when the device fails.
  int get() {
    if (at_ == buffer_.size() && !fill()) return -1;
    ++consumed_;
    return static_cast<unsigned char>(buffer_[at_++]);
  }
  // The next byte without passing it; -1 at the end.
  int peek() {
    if (at_ == buffer_.size() && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[at_]);
  }
  // Up to `size` bytes ahead, without passing them (fewer at the end).
  QByteArrayView lookahead(qsizetype size);
  // Passes `size` bytes of what lookahead() showed.
  void skip(qsizetype size);
  // The bytes read ahead and not yet passed, reading more when there are
  // none; empty at the end. advance() passes some of them.
  QByteArrayView available() {
    if (at_ == buffer_.size()) fill();
    return QByteArrayView(buffer_).sliced(at_);
  }
  void advance(qsizetype size) {
    at_ += size;
    consumed_ += size;
  }

  qint64 consumed() const { return consumed_; }

 private:
  bool fill();
  [[noreturn]] void refuse() const;

  QIODevice& device_;
  QByteArray buffer_;
  qsizetype at_ = 0;
  qint64 consumed_ = 0;
};

}  // namespace exchange
