// phonebook-dav: serves phone books to address books and desk phones.
//
//   phonebook-dav [--listen ADDRESS:PORT] [--tls-cert FILE --tls-key FILE]
//                 [--table TABLE] [--timeout SECONDS] [--max-connections N] ALIAS...
//
// Runs until SIGTERM or SIGINT. Exit status 1, after a message saying why,
// when it cannot start.
#include "dbengine/Engine.h"
#include "dbengine/Error.h"
#include "servers/dav/Books.h"
#include "servers/dav/DavService.h"
#include "servers/dav/HttpServer.h"

#include <QFile>
#include <QStringList>
#include <QTextStream>
#include <csignal>
#include <cstdio>

namespace {

QTextStream& err() {
  static QTextStream stream(stderr);
  return stream;
}

void usage() {
  err() << "Usage: phonebook-dav [--listen ADDRESS:PORT] [--tls-cert FILE --tls-key FILE] [--table TABLE]\n"
           "                     [--timeout SECONDS] [--max-connections N] ALIAS...\n"
           "Serves the table (tab1 by default) of each ALIAS as a CardDAV address book at /books/ALIAS/,\n"
           "and as desk phones' directories at /directory.xml?format=yealink|snom|grandstream|cisco.\n"
           "Without a certificate it listens on the loopback interface only (default 127.0.0.1:8843).\n";
}

QByteArray readFile(const QString& path, const char* what) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw dbengine::EngineError(
        QStringLiteral("Cannot read the %1 %2: %3").arg(QLatin1String(what), path, file.errorString()));
  return file.readAll();
}

int run(const QStringList& args) {
  dav::ServerOptions options;
  QString table = QStringLiteral("tab1");
  QStringList aliases;
  QString cert, key;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    // Moves `i` on to the value, so that the loop does not take it for an alias or an option next.
    // The word is taken whatever it looks like, and an option at the very end throws.
    const auto value = [&]() {
      if (i + 1 >= args.size()) throw dbengine::EngineError(QStringLiteral("%1 needs a value").arg(arg));
      return args[++i];
    };
    if (arg == QLatin1String("--listen")) {
      const QString listen = value();
      // The last colon is the one before the port, which lets IPv6 addresses through: "[::1]:8843"
      // splits at index 5 into "[::1]" and 8843, and the brackets are then cut off to leave "::1".
      const qsizetype colon = listen.lastIndexOf(u':');
      bool ok = false;
      // With no colon, or nothing before it, `ok` stays false and the message below is thrown.
      // Port 0 is accepted: the system then picks one.
      const int port = colon > 0 ? listen.mid(colon + 1).toInt(&ok) : 0;
      if (!ok || port < 0 || port > 65535)
        throw dbengine::EngineError(QStringLiteral("--listen wants ADDRESS:PORT, not '%1'").arg(listen));
      options.address = listen.left(colon);
      if (options.address.startsWith(u'[') && options.address.endsWith(u']'))
        options.address = options.address.mid(1, options.address.size() - 2);
      options.port = quint16(port);
    } else if (arg == QLatin1String("--tls-cert")) {
      cert = value();
    } else if (arg == QLatin1String("--tls-key")) {
      key = value();
    } else if (arg == QLatin1String("--table")) {
      table = value();
    } else if (arg == QLatin1String("--timeout")) {
      options.connectionTimeoutSeconds = value().toInt();
    } else if (arg == QLatin1String("--max-connections")) {
      options.maxConnections = value().toInt();
    } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      usage();
      return 0;
    } else if (arg.startsWith(QLatin1String("--"))) {
      throw dbengine::EngineError(QStringLiteral("unknown option %1").arg(arg));
    } else {
      aliases << arg;
    }
  }
  if (aliases.isEmpty()) {
    usage();
    return 1;
  }
  // One without the other is refused; with neither, the options keep their empty certificate and
  // key, which means plain HTTP.
  if (cert.isEmpty() != key.isEmpty())
    throw dbengine::EngineError(QStringLiteral("--tls-cert and --tls-key go together"));
  if (!cert.isEmpty()) {
    options.certificate = readFile(cert, "certificate");
    options.key = readFile(key, "key");
  }
  // Signals are taken by sigwait below, on this thread only.
  sigset_t stopSignals;
  // Blocked before the server starts its threads, because a new thread inherits the mask of its
  // creator. Otherwise a worker could receive SIGTERM, whose default action ends the process
  // without server.stop(). SIGPIPE is ignored so that writing to a client that has gone gives an
  // error instead of killing the process.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // The order of these locals matters: they are destroyed in reverse, and the server holds a
  // reference to the service, so the service has to be declared first and outlive it.
  const dbengine::Engine engine;
  dav::Books books(engine, aliases, table);
  // Each store is opened once now, so that a table never enabled is told at
  // the start, not at the first client's request.
  for (const dav::Book& book : books.books()) {
    // The opened store is dropped at once; only the exception it may throw counts. Books without a
    // users file are not tried here.
    if (!book.usersFile.isEmpty()) engine.openCards(book.alias, table, {});
  }
  dav::DavService service(books);
  dav::HttpServer server(service, options);
  server.start();
  // server.port() rather than options.port, which may be 0. The flush is needed because the
  // process now waits, perhaps for weeks, and the stream would otherwise hold the line back until
  // exit.
  err() << "phonebook-dav: serving " << aliases.join(QStringLiteral(", ")) << " on "
        << (options.certificate.isEmpty() ? "http://" : "https://") << options.address << ':' << server.port() << "/\n"
        << Qt::flush;
  int signal = 0;
  // The main thread sleeps here while the server's threads work. A signal that came during the
  // start is still pending, since it was blocked, and ends the wait at once.
  sigwait(&stopSignals, &signal);
  server.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QStringList args;
  // Starts at 1 to leave out the program's name, so that run() sees only options and aliases.
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  try {
    return run(args);
  } catch (const dbengine::DatabaseError& e) {
    err() << "phonebook-dav: " << e.message() << "\n";
    return 1;
  }
}
