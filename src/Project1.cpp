// The phone book's entry: creates the main window (which opens the contact
// table) and runs the event loop until the window closes. Exit status 0;
// 1 when the window cannot be created.
#include "Unit1.h"
#include "app/Application.h"

#include <QIcon>

int main(int argc, char* argv[]) {
  app::Application application(argc, argv);
  // The window belongs to the desktop entry phonebook.desktop: the window
  // system's class (X11's WM_CLASS, Wayland's app id) names it, and the
  // window shows its icon, the theme's when installed, else our own.
  QGuiApplication::setApplicationName(QStringLiteral("phonebook"));
  QGuiApplication::setDesktopFileName(QStringLiteral("phonebook"));
  QGuiApplication::setWindowIcon(
      QIcon::fromTheme(QStringLiteral("phonebook"), QIcon(QStringLiteral(":/phonebook.svg"))));
  return application.execute([&] {
    application.createForm(Form1);
    application.run();
  });
}
