#include "exchange/ByteWriter.h"

#include "dbengine/Error.h"

namespace exchange {

namespace {

constexpr qsizetype kWriteChunk = 1024 * 1024;

}  // namespace

void ByteWriter::flushWhenFull() {
  if (buffer_.size() >= kWriteChunk) flush();
}

void ByteWriter::flush() {
  if (buffer_.isEmpty()) return;
  if (device_.write(buffer_) != buffer_.size())
    throw dbengine::DatabaseError(QStringLiteral("Cannot write the file: %1").arg(device_.errorString()));
  buffer_.resize(0);  // keeps its room for the next block
}

}  // namespace exchange
