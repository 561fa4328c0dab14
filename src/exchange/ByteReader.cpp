#include "exchange/ByteReader.h"

#include "dbengine/Error.h"

namespace exchange {

namespace {

constexpr qsizetype kChunk = 256 * 1024;

}  // namespace

// A read that fails is no end of the file: taken for one, an import would
// store what came before it as if it were all.
void ByteReader::refuse() const {
  throw dbengine::DatabaseError(QStringLiteral("Cannot read the file: %1").arg(device_.errorString()));
}

bool ByteReader::fill() {
  buffer_.resize(kChunk);
  qint64 n = device_.read(buffer_.data(), kChunk);
  // A pipe may have nothing yet though more is coming.
  while (n == 0 && device_.isSequential() && device_.waitForReadyRead(-1)) n = device_.read(buffer_.data(), kChunk);
  at_ = 0;
  buffer_.resize(n > 0 ? n : 0);
  if (n < 0) refuse();
  return n > 0;
}

QByteArrayView ByteReader::lookahead(qsizetype size) {
  while (buffer_.size() - at_ < size) {
    QByteArray more(kChunk, '\0');
    const qint64 n = device_.read(more.data(), kChunk);
    if (n < 0) refuse();
    if (n == 0) break;
    buffer_ = buffer_.mid(at_) + more.left(n);
    at_ = 0;
  }
  return QByteArrayView(buffer_).sliced(at_, qMin(size, buffer_.size() - at_));
}

// Goes through get(), so consumed_ keeps count and the end stops it.
void ByteReader::skip(qsizetype size) {
  for (qsizetype i = 0; i < size && get() >= 0; ++i) {
  }
}

}  // namespace exchange
