// phonebook: what the desktop entry runs. Prepares the default phone book
// with `dbadmin init-default` when no alias "dbf" is configured at all (no
// configuration file, or one without it), then becomes Project1, the phone
// book window, with the same arguments. A configured phone book is opened
// as it is: one in a folder the user cannot write is browsed, a missing one
// is Project1's error, shown as Project1 shows it. When preparing fails, a
// message box shows what dbadmin said and the window is not opened;
// nothing dbadmin says is dropped.
//
// A window already running for the same phone book, started from the menu
// too, is raised instead (and imports the files given), and this start
// ends with status 0 (instance/WindowChannel.h).
//
// dbadmin and Project1 are looked for next to this program first (they are
// installed together), then on PATH. Exit status: Project1's; 1 when
// preparing failed or Project1 could not be started.
#include "dbengine/Engine.h"
#include "dbengine/Error.h"
#include "instance/PhoneBookKey.h"
#include "instance/WindowChannel.h"
#include "phonebook/ContactTable.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

QString programNamed(const QString& name) {
  const QString own = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  if (!own.isEmpty()) {
    const QFileInfo beside(QFileInfo(own).absoluteDir(), name);
    if (beside.isExecutable() && beside.isFile()) return beside.absoluteFilePath();
  }
  const QString found = QStandardPaths::findExecutable(name);
  return found.isEmpty() ? name : found;
}

// Shows `text` in an error box; the toolkit comes up only for this.
int fail(int& argc, char** argv, const QString& text) {
  std::fprintf(stderr, "phonebook: %s\n", text.toLocal8Bit().constData());
  QApplication application(argc, argv);
  QApplication::setDesktopFileName(QStringLiteral("phonebook"));
  QMessageBox::critical(nullptr, QStringLiteral("Phone Book"), text);
  return 1;
}

// Whether no alias "dbf" is configured at all. A configuration that cannot
// be read is Project1's to report, as it reports it when started alone.
bool defaultMissing() {
  try {
    const dbengine::Engine engine;
    if (!QFileInfo::exists(engine.configPath())) return true;
    const QList<dbengine::Alias> aliases = engine.aliases();
    return std::none_of(aliases.cbegin(), aliases.cend(), [](const dbengine::Alias& alias) {
      return alias.name.compare(phonebook::kContactAlias, Qt::CaseInsensitive) == 0;
    });
  } catch (const dbengine::DatabaseError&) {
    return false;
  }
}

// The output of `dbadmin init-default`, or the reason it failed.
bool prepareDefault(QString& output) {
  QProcess dbadmin;
  dbadmin.setProcessChannelMode(QProcess::MergedChannels);
  dbadmin.start(programNamed(QStringLiteral("dbadmin")), {QStringLiteral("init-default")});
  if (!dbadmin.waitForStarted(-1)) {
    output = QStringLiteral("Cannot start dbadmin: %1").arg(dbadmin.errorString());
    return false;
  }
  dbadmin.closeWriteChannel();
  dbadmin.waitForFinished(-1);
  output = QString::fromLocal8Bit(dbadmin.readAll()).trimmed();
  if (dbadmin.exitStatus() != QProcess::NormalExit) {
    output = QStringLiteral("dbadmin init-default stopped: %1\n%2").arg(dbadmin.errorString(), output).trimmed();
    return false;
  }
  if (dbadmin.exitCode() != 0) {
    if (output.isEmpty()) output = QStringLiteral("dbadmin init-default ended with status %1").arg(dbadmin.exitCode());
    return false;
  }
  return true;
}

// The phone book the window would open, as the window finds it; empty when
// the configuration does not name it (the window then says why).
QString phoneBookKey() {
  try {
    return instance::phoneBookKey(dbengine::Engine().alias(phonebook::kContactAlias), phonebook::kContactTable);
  } catch (const dbengine::DatabaseError&) {
    return {};
  }
}

// What a running window is asked: the files of the command line, by their
// full paths (the window's working folder is not this one's), and the
// desktop's tokens for bringing it forward. Nothing for a command line with
// options, which only a window of its own can take.
std::optional<instance::WindowRequest> requestOf(int argc, char** argv) {
  instance::WindowRequest request;
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg.startsWith(u'-')) return std::nullopt;
    const QUrl url(arg);
    request.files << QDir::current().absoluteFilePath(url.isLocalFile() ? url.toLocalFile() : arg);
  }
  request.startupId = qEnvironmentVariable("DESKTOP_STARTUP_ID");
  request.activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  if (defaultMissing()) {
    QString output;
    if (!prepareDefault(output))
      return fail(argc, argv, QStringLiteral("The default phone book could not be prepared.\n\n%1").arg(output));
    if (!output.isEmpty()) std::printf("%s\n", output.toLocal8Bit().constData());
    std::fflush(stdout);
  }

  if (const std::optional<instance::WindowRequest> request = requestOf(argc, argv))
    if (instance::raiseOrServe(phoneBookKey(), *request) == instance::Start::Raised) return 0;

  const QByteArray project1 = QFile::encodeName(programNamed(QStringLiteral("Project1")));
  std::vector<char*> args{const_cast<char*>(project1.constData())};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(project1.constData(), args.data());
  const int error = errno;
  return fail(argc, argv,
              QStringLiteral("Cannot start %1: %2")
                  .arg(QFile::decodeName(project1), QString::fromLocal8Bit(std::strerror(error))));
}
