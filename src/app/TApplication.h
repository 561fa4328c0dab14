// The application object: brings up the toolkit, creates the main window,
// runs the event loop, and owns the central handler for every error that
// escapes an event.
//
//   int main(int argc, char* argv[]) {
//     TApplication Application(argc, argv);
//     return Application.Execute([&] {
//       Application.Initialize();
//       Application.CreateForm(Form1);
//       Application.Run();
//     });
//   }
#pragma once

#include <QApplication>
#include <QString>
#include <functional>
#include <vector>

class QWidget;

class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);
  // Destroys the forms it created, newest first, before the toolkit goes.
  ~TApplication() override;

  // Runs the start-up steps the program's libraries need before the first
  // window exists.
  void Initialize();

  // Creates a form of class TForm and keeps it in `reference` (nullptr while
  // and if construction fails: the error propagates). The first form
  // created becomes the main window. The application destroys it at the end.
  template <class TForm>
  void CreateForm(TForm*& reference) {
    reference = nullptr;
    reference = new TForm();
    adoptForm(reference, [&reference] {
      delete reference;
      reference = nullptr;
    });
  }

  // Shows the main window and handles events until it is closed.
  void Run();

  QWidget* MainForm() const { return mainForm_; }

  // The executable's file name up to its first '.', every letter after the
  // first in lower case: "Project1".
  QString Title() const;
  static QString TitleOf(const QString& executablePath);

  // The central handler; call it only while an exception is being handled
  // (inside a catch block). A silent abort is ignored; any other error is
  // shown by ShowException and the program goes on.
  void HandleException();
  // A message box with the error icon and OK, captioned Title(), whose text
  // is MessageWithStop(message).
  void ShowException(const QString& message);
  // `message` with a full stop added when its last character's code is
  // above that of '.'.
  static QString MessageWithStop(const QString& message);

  // The program's main block: runs `block` and returns the exit status, 0.
  // An exception escaping it (creating the main window failed) is shown in
  // the task-modal "Application Error" box and the status is 1.
  int Execute(const std::function<void()>& block);
  // The "Application Error" box's text for an error of class `className`.
  static QString ApplicationErrorText(const QString& className, const QString& module,
                                      const void* address, const QString& message);

  // Every event is delivered under the central handler.
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  void adoptForm(QWidget* form, std::function<void()> release);

  QWidget* mainForm_ = nullptr;
  std::vector<std::function<void()>> releaseForms_;
};
