/*
 * Runs the program's start-up and event loop and turns escaped errors into message boxes. execute
 * wraps the block in which forms are adopted and run starts the loop; from then on notify passes
 * what escapes an event to handleException. An error in an event shows a box and the loop goes on,
 * while one escaping the block makes the exit status 1.
 */
#include "app/Application.h"

#include "app/Accessibility.h"
#include "app/ContextMenuKey.h"
#include "app/Language.h"
#include "app/SilentAbort.h"
#include "dbengine/Error.h"
#include "eventguard/EventGuard.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <new>

namespace {

QString messageOf(const std::exception& error) {
  if (const auto* database = dynamic_cast<const dbengine::DatabaseError*>(&error)) return database->message();
  return QString::fromUtf8(error.what());
}

// The class name the start-up failure box prints; call inside a catch.
QString currentExceptionClassName() {
  // Rethrows the exception in flight to sort it by type. The first matching handler wins, so a
  // derived class has to stand before its base.
  try {
    throw;
  } catch (const dbengine::EngineError&) {
    return QStringLiteral("EngineError");
  } catch (const dbengine::DatabaseError&) {
    return QStringLiteral("DatabaseError");
  } catch (const app::SilentAbort&) {
    return QStringLiteral("SilentAbort");
  } catch (const std::bad_alloc&) {
    return QStringLiteral("std::bad_alloc");
  } catch (...) {
    return QStringLiteral("Exception");
  }
}

// The current exception's message; call inside a catch.
QString currentExceptionMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return messageOf(e);
  } catch (...) {
    return QStringLiteral("Unknown exception");
  }
}

// A box the design gives: its buttons keep their designed English names.
void designedButtons(QMessageBox& box) {
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText(QStringLiteral("OK"));
}

}  // namespace

namespace app {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  useRussian(*this);
  installAccessibility();
}

Application::~Application() {
  // Each release deletes its form and nulls the caller's reference. QApplication is still alive
  // here, since base destructors run after this body.
  while (!releaseForms_.empty()) {
    releaseForms_.back()();
    releaseForms_.pop_back();
  }
}

void Application::adoptForm(QWidget* form, std::function<void()> release) {
  if (!mainForm_) mainForm_ = form;
  releaseForms_.push_back(std::move(release));
}

void Application::run() {
  if (mainForm_) mainForm_->show();
  exec();
}

QString Application::titleOf(const QString& executablePath) {
  QString name = QFileInfo(executablePath).fileName();
  // Cuts at the first dot, not the last: PhoneBook.v2.bin gives PhoneBook, then Phonebook.
  name.truncate(name.indexOf(QLatin1Char('.')) < 0 ? name.size() : name.indexOf(QLatin1Char('.')));
  return name.left(1) + name.mid(1).toLower();
}

QString Application::title() const { return titleOf(applicationFilePath()); }

QString Application::dialogTitle(const QString& command) {
  const QString program = titleOf(applicationFilePath());
  return command.isEmpty() ? program : command + QStringLiteral(" \u2014 ") + program;
}

QString Application::messageWithStop(const QString& message) {
  // Letters and digits lie above '.', so "Disk full" becomes "Disk full."; '!' and ')' lie below
  // it and get no stop, nor does an empty text.
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + QLatin1Char('.');
  return message;
}

void Application::showException(const QString& message) {
  QMessageBox box(QMessageBox::Critical, title(), messageWithStop(message), QMessageBox::Ok, activeWindow());
  designedButtons(box);
  box.exec();
}

void Application::handleException() {
  try {
    throw;
  } catch (const SilentAbort&) {
  } catch (...) {
    showException(currentExceptionMessage());
  }
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    if (openContextMenuByKey(receiver, event)) return true;
    const bool handled = QApplication::notify(receiver, event);
    // An error eventguard kept during delivery is thrown again once Qt's notify has returned, so
    // it meets the same handler as one thrown straight through.
    if (std::exception_ptr error = eventguard::takeEventError()) std::rethrow_exception(error);
    return handled;
  } catch (...) {
    handleException();
    return false;
  }
}

QString Application::applicationErrorText(const QString& className, const QString& module, const void* address,
                                          const QString& message) {
  const QString stop = message.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".");
  // Zero-padded to the pointer's width: on 64 bits 0x40a000 prints as 000000000040A000.
  const QString at = QStringLiteral("%1").arg(quintptr(address), QT_POINTER_SIZE * 2, 16, QLatin1Char('0')).toUpper();
  // One call fills all five places in a single pass, so a "%1" inside the message stays literal.
  return QStringLiteral("Exception %1 in module %2 at %3.\r\n%4%5\r\n").arg(className, module, at, message, stop);
}

int Application::execute(const std::function<void()>& block) {
  try {
    block();
    return 0;
  } catch (...) {
    const void* address = nullptr;
#if defined(__GNUC__)
    // Where execute returns to in its caller, not where the error was thrown; without this builtin
    // the box shows zeros.
    address = __builtin_return_address(0);
#endif
    const QString text = applicationErrorText(currentExceptionClassName(), QFileInfo(applicationFilePath()).fileName(),
                                              address, currentExceptionMessage());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text, QMessageBox::Ok);
    designedButtons(box);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    return 1;
  }
}

}  // namespace app
