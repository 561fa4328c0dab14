/*
 * Keeps an answer's bytes in memory while they are few and in a temporary file beyond that, with
 * BodyDevice letting code that writes to a QIODevice fill it.
 */
#include "servers/dav/Http.h"

#include "dbengine/Error.h"

#include <QTemporaryFile>

namespace dav {

Body::Body() = default;
Body::~Body() = default;
Body::Body(Body&&) noexcept = default;
Body& Body::operator=(Body&&) noexcept = default;

void Body::append(QByteArrayView bytes) {
  size_ += bytes.size();
  if (!file_ && memory_.size() + bytes.size() <= kInMemory) {
    memory_.append(bytes);
    return;
  }
  // Exactly 4 MiB still fits in memory; the first byte more moves everything to the file, where
  // all later bytes go too.
  if (!file_) {
    auto file = std::make_unique<QTemporaryFile>();
    if (!file->open() || file->write(memory_) != memory_.size())
      throw dbengine::EngineError(QStringLiteral("Cannot make a temporary file for a long answer"));
    memory_.clear();
    file_ = std::move(file);
  }
  if (file_->write(bytes.data(), bytes.size()) != bytes.size())
    throw dbengine::EngineError(
        QStringLiteral("Cannot write a long answer to its temporary file: %1").arg(file_->errorString()));
}

QIODevice* Body::file() {
  // This moves the place append() writes at, so all appending must be done before.
  if (file_) file_->seek(0);
  return file_.get();
}

QByteArray Body::readAll() const {
  if (!file_) return memory_;
  file_->seek(0);
  return file_->readAll();
}

BodyDevice::BodyDevice(Body& body) : body_(body) { open(QIODevice::WriteOnly); }

// A failed write leaves as append()'s exception, never as a short count.
qint64 BodyDevice::writeData(const char* data, qint64 size) {
  body_.append(QByteArrayView(data, size));
  return size;
}

QByteArray Response::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers)
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return {};
}

}  // namespace dav
