// An HTTP request as the protocol code sees it, and its answer: plain
// values, so that the protocol is tested without a socket (HttpServer.h
// moves them to and from the wire).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <utility>

#include <QIODevice>

namespace dav {

struct Request {
  QByteArray method;                      // as sent: "PROPFIND"
  QByteArray path;                        // the request target's path, still percent-encoded
  QByteArray query;                       // after '?', still encoded; empty when none
  QHash<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
  QString clientAddress;  // for the rate limit of failed logins
  bool secure = false;    // came over TLS (or from the loopback interface)

  QByteArray header(const QByteArray& lowerName) const { return headers.value(lowerName); }
};

// A response body that stays in memory up to a few MiB and goes on in a
// temporary file beyond that, so that a listing of a million cards costs no
// more memory than one of ten.
class Body {
 public:
  Body();
  ~Body();
  Body(Body&&) noexcept;
  Body& operator=(Body&&) noexcept;

  void append(QByteArrayView bytes);
  qint64 size() const { return size_; }
  // The bytes in memory; valid while nothing went to the file.
  bool inMemory() const { return !file_; }
  const QByteArray& bytes() const { return memory_; }
  // The file holding them all, rewound, for the server to send; the Body
  // keeps owning it.
  QIODevice* file();
  // The whole body, for tests and small answers.
  QByteArray readAll() const;

 private:
  static constexpr qint64 kInMemory = 4 * 1024 * 1024;
  QByteArray memory_;
  std::unique_ptr<QIODevice> file_;
  qint64 size_ = 0;
};

// A write-only device that appends to a Body, for QXmlStreamWriter.
class BodyDevice final : public QIODevice {
 public:
  explicit BodyDevice(Body& body);

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override;

 private:
  Body& body_;
};

struct Response {
  int status = 200;
  QList<std::pair<QByteArray, QByteArray>> headers;
  Body body;

  void setHeader(const QByteArray& name, const QByteArray& value) { headers.append({name, value}); }
  QByteArray header(const QByteArray& name) const;
};

}  // namespace dav
