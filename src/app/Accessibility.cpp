#include "app/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace app {

namespace {

// Qt asks the factories for each class of an object, its own first, then
// its base classes': a class of Qt's that has an interface of its own is
// answered before it gets to QWidget.
QAccessibleInterface* windowInterface(const QString& className, QObject* object) {
  if (className != QLatin1String("QWidget")) return nullptr;
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget || !widget->isWindow() || widget->windowType() != Qt::Window) return nullptr;
  return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

void installAccessibility() { QAccessible::installFactory(windowInterface); }

}  // namespace app
