// The phone book's entry: creates the main window (which opens the contact
// table) and runs the event loop until the window closes. Files named on
// the command line (`Project1 FILE...`, as the desktop entry passes what the
// file manager opens) are imported once the window shows, as a drop of them
// onto the grid would be, with the same summary. Started by the menu's
// launcher, the window also answers the launcher's later starts for the
// same phone book (instance/WindowChannel.h). Exit status 0; 1 when the
// window cannot be created.
#include "ContactFiles.h"
#include "Unit1.h"
#include "app/Application.h"
#include "eventguard/EventGuard.h"
#include "instance/ComeForward.h"
#include "instance/WindowChannel.h"

#include <QDir>
#include <QIcon>
#include <QTimer>
#include <QUrl>

namespace {

// The files of the command line: paths, or file: URLs as some launchers
// pass them. Qt's own options are gone from the arguments by now.
QStringList filesToImport() {
  QStringList files;
  const QStringList args = QCoreApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QUrl url(args[i]);
    files << QDir::current().absoluteFilePath(url.isLocalFile() ? url.toLocalFile() : args[i]);
  }
  return files;
}

// A start from the menu of the same phone book asked for the window: it
// comes forward and imports the files it was given.
void answerStart(const instance::WindowRequest& request) {
  instance::comeForward(Form1, request);
  if (!request.files.isEmpty())
    eventguard::guardEvent([&] { Form1->findChild<ContactFiles*>()->importFiles(request.files); });
}

}  // namespace

int main(int argc, char* argv[]) {
  app::Application application(argc, argv);
  // The launcher's channel, when it started this window: taken at once, so
  // that no program this one starts inherits it.
  instance::WindowServer server;
  // The window belongs to the desktop entry phonebook.desktop: the window
  // system's class (X11's WM_CLASS, Wayland's app id) names it, and the
  // window shows its icon, the theme's when installed, else our own.
  QGuiApplication::setApplicationName(QStringLiteral("phonebook"));
  QGuiApplication::setDesktopFileName(QStringLiteral("phonebook"));
  QGuiApplication::setWindowIcon(
      QIcon::fromTheme(QStringLiteral("phonebook"), QIcon(QStringLiteral(":/phonebook.svg"))));
  return application.execute([&] {
    application.createForm(Form1);
    QObject::connect(&server, &instance::WindowServer::raiseRequested, Form1, answerStart);
    server.listen();
    const QStringList files = filesToImport();
    if (!files.isEmpty())
      QTimer::singleShot(0, Form1, [files] {
        eventguard::guardEvent([&] { Form1->findChild<ContactFiles*>()->importFiles(files); });
      });
    application.run();
  });
}
