// phonebook-dav's HTTP and TLS, from libmicrohttpd (GnuTLS inside): it
// takes WebDAV's methods as they come, parses and limits what clients send,
// times out those that stall, and hands each whole request to DavService.
//
// One thread per connection, so that a slow store answer holds up only its
// own client; past `maxBusy` requests at work at once, the next ones are
// answered 503 at once rather than queued without end. A request body
// longer than DavService::maxBody() is refused with 413: before it is read
// (and before "100 Continue") when its length is said, else once it ends,
// with nothing of it kept. A body that arrives slower than the connection
// timeout is cut off, and so is one still coming after two minutes.
#pragma once

#include "servers/dav/DavService.h"

#include <QByteArray>
#include <QString>
#include <atomic>

struct MHD_Daemon;

namespace dav {

struct ServerOptions {
  QString address = QStringLiteral("127.0.0.1");
  quint16 port = 8843;
  QByteArray certificate;  // PEM; both empty: plain HTTP (loopback only)
  QByteArray key;
  int connectionTimeoutSeconds = 30;
  int maxConnections = 1500;
  int maxBusy = 64;
};

class HttpServer {
 public:
  HttpServer(DavService& service, ServerOptions options);
  ~HttpServer();

  // Starts listening; throws dbengine::EngineError when it cannot (the
  // address is taken, plain HTTP asked for on an address beyond loopback).
  void start();
  void stop();
  // The port listened on (the one the system chose for port 0).
  quint16 port() const;

  // Called by libmicrohttpd.
  struct Exchange;
  int answer(void* connection, const char* url, const char* method, const char* upload, size_t* uploadSize,
             void** context);

 private:
  DavService& service_;
  ServerOptions options_;
  MHD_Daemon* daemon_ = nullptr;
  std::atomic<int> busy_{0};
};

// Whether `address` is on the loopback interface (127.0.0.0/8, ::1).
bool isLoopback(const QString& address);

}  // namespace dav
