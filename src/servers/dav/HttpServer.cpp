/*
 * Puts DavService on the network with libmicrohttpd. start() checks the listening address and
 * starts the daemon, whose connection threads call answer() through access() several times for a
 * request: with the headers, with pieces of the body, and once the body is in. Between these calls
 * an Exchange hung on the request's context keeps the body and the refusal state, and completed()
 * frees it. The whole Request then goes to DavService::handle(), and its Response is sent from
 * memory or from a file. The threads share busy_, which limits how many requests are worked on at
 * once.
 */
#include "servers/dav/HttpServer.h"

#include "dbengine/Error.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QFileDevice>
#include <cstring>

namespace dav {

namespace {

using dbengine::EngineError;

// Two minutes from a request's first call. It is tested when a piece of the body arrives; a client
// that falls silent is left to the connection timeout.
constexpr qint64 kMaxRequestMs = 120000;

// Replaces the library's own unescaping and changes nothing, so that parseTarget() decodes the
// path exactly once; decoding twice would turn %252F into a slash.
size_t keepEscaped(void*, MHD_Connection*, char* s) { return std::strlen(s); }

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* headers = static_cast<QHash<QByteArray, QByteArray>*>(cls);
  const QByteArray name = QByteArray(key).toLower();
  const QByteArray text = value ? QByteArray(value) : QByteArray();
  if (headers->contains(name))
    (*headers)[name] += ", " + text;
  else
    headers->insert(name, text);
  return MHD_YES;
}

// Puts the query string together again from the library's parsed arguments: format=snom and
// q=a%26b give format=snom&q=a%26b, with the escape still in place so that it does not split the
// value.
MHD_Result collectArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* query = static_cast<QByteArray*>(cls);
  if (!query->isEmpty()) *query += '&';
  *query += key;
  if (value) *query += '=' + QByteArray(value);
  return MHD_YES;
}

QString clientOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* address = info->client_addr;
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  QString result = QString::fromLatin1(text);
  if (result.startsWith(QLatin1String("::ffff:"))) result = result.mid(7);  // IPv4 on a dual socket
  return result;
}

// With MHD_RESPMEM_PERSISTENT the library keeps the pointer, so text must be a literal or live as
// long. close is for refusals that leave a body unread: its bytes must not be taken for the next
// request.
MHD_Result sendPlain(MHD_Connection* connection, unsigned status, const char* text, bool close) {
  MHD_Response* response =
      MHD_create_response_from_buffer(std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(response, "Content-Type", "text/plain; charset=utf-8");
  if (close) MHD_add_response_header(response, "Connection", "close");
  const MHD_Result result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return result;
}

MHD_Result access(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char* upload, size_t* uploadSize, void** context) {
  return static_cast<HttpServer*>(cls)->answer(connection, url, method, upload, uploadSize, context) ? MHD_YES : MHD_NO;
}

void completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode);

}  // namespace

struct HttpServer::Exchange {
  QByteArray body;
  qint64 limit = 0;
  bool refused = false;   // too long: the body is dropped and 413 answered
  bool answered = false;  // the 413 is queued
  QElapsedTimer started;
};

namespace {
// Defined after Exchange, since delete needs the complete type.
void completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
  delete static_cast<HttpServer::Exchange*>(*context);
  *context = nullptr;
}
}  // namespace

bool isLoopback(const QString& address) {
  const QByteArray text = address.toLatin1();
  in_addr v4{};
  if (inet_pton(AF_INET, text.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.constData(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return address == QLatin1String("localhost");
}

HttpServer::HttpServer(DavService& service, ServerOptions options) : service_(service), options_(std::move(options)) {}

HttpServer::~HttpServer() { stop(); }

int HttpServer::answer(void* raw, const char* url, const char* method, const char* upload, size_t* uploadSize,
                       void** context) {
  auto* connection = static_cast<MHD_Connection*>(raw);
  auto* exchange = static_cast<Exchange*>(*context);
  if (!exchange) {
    exchange = new Exchange;
    *context = exchange;
    exchange->started.start();
    exchange->limit = DavService::maxBody(QByteArray(method));
    // A length that is missing or no number passes here; the count of received bytes below then
    // catches the excess.
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
    if (length && QByteArray(length).toLongLong() > exchange->limit) {
      // Answered before the body is read, and before "100 Continue".
      exchange->refused = exchange->answered = true;
      return sendPlain(connection, 413, "The request body is too long\n", true) == MHD_YES;
    }
    return 1;
  }
  if (*uploadSize > 0) {
    // libmicrohttpd answers only once the body is in: the rest of one too
    // long is read and dropped (a body that never ends meets the deadline).
    if (exchange->started.elapsed() > kMaxRequestMs) return 0;  // closes the connection
    // The piece is counted before it is kept: with a limit of 4194304 and 4194300 bytes held, a
    // piece of 5 is refused and what was held is freed.
    if (!exchange->refused && exchange->body.size() + qint64(*uploadSize) > exchange->limit) {
      exchange->refused = true;
      exchange->body = QByteArray();
    }
    // The zero set below tells the library that the whole piece was taken, also when it was
    // dropped.
    if (!exchange->refused) exchange->body.append(upload, qsizetype(*uploadSize));
    *uploadSize = 0;
    return 1;
  }
  if (exchange->refused) {
    if (exchange->answered) return 1;
    exchange->answered = true;
    return sendPlain(connection, 413, "The request body is too long\n", true) == MHD_YES;
  }
  // fetch_add gives the count before this request: with maxBusy 4, the fifth at once sees 4, takes
  // its own count back and gets the 503.
  if (busy_.fetch_add(1) >= options_.maxBusy) {
    busy_.fetch_sub(1);
    MHD_Response* response =
        MHD_create_response_from_buffer(std::strlen("The server is busy; try again\n"),
                                        const_cast<char*>("The server is busy; try again\n"), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, "Retry-After", "2");
    const MHD_Result result = MHD_queue_response(connection, 503, response);
    MHD_destroy_response(response);
    return result == MHD_YES;
  }
  Request request;
  request.method = method;
  request.path = url;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, &request.headers);
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collectArgument, &request.query);
  request.body = std::move(exchange->body);
  request.clientAddress = clientOf(connection);
  request.secure = !options_.certificate.isEmpty() || isLoopback(request.clientAddress);
  Response reply;
  // An exception must not pass through the C library that called this function. reply still has
  // its defaults then, as the assignment did not happen, and the client is told no details.
  try {
    reply = service_.handle(request);
  } catch (const std::exception& e) {
    reply.status = 500;
    reply.body.append("The request failed inside the server\n");
  }
  // Given back before the answer is sent, so a slow reader holds no place among the busy.
  busy_.fetch_sub(1);
  MHD_Response* response = nullptr;
  if (reply.body.inMemory()) {
    // Copied, because reply is gone when this function returns and the library may send later.
    response = MHD_create_response_from_buffer(size_t(reply.body.size()), const_cast<char*>(reply.body.bytes().data()),
                                               MHD_RESPMEM_MUST_COPY);
  } else {
    // The library closes the descriptor it is given and Body closes its own, hence the duplicate,
    // which also keeps the temporary file readable after reply is destroyed. The cast holds
    // because Body makes a QTemporaryFile.
    QIODevice* file = reply.body.file();
    const int fd = ::dup(static_cast<QFileDevice*>(file)->handle());
    response = MHD_create_response_from_fd64(uint64_t(reply.body.size()), fd);
  }
  if (!response) return 0;
  for (const auto& [name, value] : reply.headers)
    MHD_add_response_header(response, name.constData(), value.constData());
  const MHD_Result result = MHD_queue_response(connection, unsigned(reply.status), response);
  MHD_destroy_response(response);
  return result == MHD_YES;
}

void HttpServer::start() {
  const bool tls = !options_.certificate.isEmpty();
  if (!tls && !isLoopback(options_.address))
    throw EngineError(QStringLiteral("Plain HTTP is offered on the loopback interface only (clients send passwords): "
                                     "give --tls-cert and --tls-key to listen on %1")
                          .arg(options_.address));
  const QByteArray text =
      options_.address == QLatin1String("localhost") ? QByteArray("127.0.0.1") : options_.address.toLatin1();
  sockaddr_storage storage{};
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
  auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, text.constData(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(options_.port);
  } else if (inet_pton(AF_INET6, text.constData(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(options_.port);
    flags |= MHD_USE_IPv6;
  } else {
    throw EngineError(QStringLiteral("'%1' is no IP address to listen on").arg(options_.address));
  }
  // The library reads both texts as zero-terminated strings. They are extended before data() is
  // taken for the option list, since appending may move them.
  if (tls) {
    flags |= MHD_USE_TLS;
    options_.certificate.append('\0');
    options_.key.append('\0');
  }
  const auto options = [&]() -> std::vector<MHD_OptionItem> {
    std::vector<MHD_OptionItem> list{
        {MHD_OPTION_SOCK_ADDR, 0, &storage},
        {MHD_OPTION_CONNECTION_LIMIT, options_.maxConnections, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, options_.connectionTimeoutSeconds, nullptr},
        {MHD_OPTION_THREAD_STACK_SIZE, 512 * 1024, nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&completed), nullptr},
        {MHD_OPTION_UNESCAPE_CALLBACK, intptr_t(&keepEscaped), nullptr},
    };
    if (tls) {
      list.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, options_.certificate.data()});
      list.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, options_.key.data()});
      list.push_back(
          {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>("NORMAL:-VERS-SSL3.0:-VERS-TLS1.0:-VERS-TLS1.1")});
    }
    // The library reads the array up to this entry, so it must stay last.
    list.push_back({MHD_OPTION_END, 0, nullptr});
    return list;
  }();
  daemon_ = MHD_start_daemon(flags, options_.port, nullptr, nullptr, &access, this, MHD_OPTION_ARRAY, options.data(),
                             MHD_OPTION_END);
  if (!daemon_)
    throw EngineError(QStringLiteral("Cannot listen on %1 port %2 (taken, or the TLS certificate and key do not "
                                     "match)")
                          .arg(options_.address)
                          .arg(options_.port));
}

// Calling it again does nothing, as daemon_ is null by then; the destructor relies on this after
// an explicit stop.
void HttpServer::stop() {
  if (daemon_) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

// The port really bound, which differs from options_.port when that is 0 and the system picks one;
// 0 while the server is not running.
quint16 HttpServer::port() const {
  if (!daemon_) return 0;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  return info ? info->port : 0;
}

}  // namespace dav
