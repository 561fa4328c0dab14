// Bytes for a file or a pipe gathered in a buffer and written a chunk at a
// time, so that the formats' writers make few write calls and keep at most
// a chunk in memory.
#pragma once

#include <QByteArray>
#include <QIODevice>

namespace exchange {

class ByteWriter {
 public:
  explicit ByteWriter(QIODevice& device) : device_(device) {}

  // The bytes not yet written; a writer appends to it.
  QByteArray& buffer() { return buffer_; }
  // Writes the buffer out once it holds a chunk or more.
  void flushWhenFull();
  // Writes out what is buffered; throws on a write error.
  void flush();

 private:
  QIODevice& device_;
  QByteArray buffer_;
};

}  // namespace exchange
