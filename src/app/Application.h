// The application object: brings up the toolkit, creates the main window,
// runs the event loop, and owns the central handler for every error that
// escapes an event.
//
//   int main(int argc, char* argv[]) {
//     app::Application application(argc, argv);
//     return application.execute([&] {
//       application.createForm(Form1);
//       application.run();
//     });
//   }
#pragma once

#include <QApplication>
#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace app {

class Application : public QApplication {
  Q_OBJECT

 public:
  // Brings up the toolkit in the window's language (Language.h), with what
  // screen readers are told of its windows (Accessibility.h).
  Application(int& argc, char** argv);
  // Destroys the forms it created, newest first, before the toolkit goes.
  ~Application() override;

  // Creates a form of class Form and keeps it in `reference` (nullptr while
  // and if construction fails: the error propagates). The first form
  // created becomes the main window. The application destroys it at the end.
  template <class Form>
  void createForm(Form*& reference) {
    reference = nullptr;
    reference = new Form();
    adoptForm(reference, [&reference] {
      delete reference;
      reference = nullptr;
    });
  }

  // Shows the main window and handles events until it is closed.
  void run();

  // The executable's file name up to its first '.', every letter after the
  // first in lower case: "Project1".
  QString title() const;
  static QString titleOf(const QString& executablePath);

  // The one rule for the title of every dialog the window opens: the
  // program's title, which its error boxes bear by design, after the name
  // of the command the dialog serves when it serves one: "Импорт — Project1"
  // for the import's file and progress dialogs, "Project1" for a box that
  // only tells. The boxes the design names ("Application Error", "Confirm")
  // keep those names.
  static QString dialogTitle(const QString& command = {});

  // The central handler; call it only while an exception is being handled
  // (inside a catch block). A silent abort is ignored; any other error is
  // shown by showException and the program goes on.
  void handleException();
  // A message box with the error icon and OK, captioned title(), whose text
  // is messageWithStop(message). Its button reads "OK" as designed, not in
  // the translation the rest of Qt's texts take.
  void showException(const QString& message);
  // `message` with a full stop added when its last character's code is
  // above that of '.'.
  static QString messageWithStop(const QString& message);

  // The program's main block: runs `block` and returns the exit status, 0.
  // An exception escaping it (creating the main window failed) is shown in
  // the task-modal "Application Error" box and the status is 1.
  int execute(const std::function<void()>& block);
  // The "Application Error" box's text for an error of class `className`.
  static QString applicationErrorText(const QString& className, const QString& module, const void* address,
                                      const QString& message);

  // Every event is delivered under the central handler. Shift+F10 opens
  // the focus widget's context menu, as the Menu key does (ContextMenuKey.h).
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  void adoptForm(QWidget* form, std::function<void()> release);

  QWidget* mainForm_ = nullptr;
  std::vector<std::function<void()>> releaseForms_;
};

}  // namespace app
