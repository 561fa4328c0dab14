#include "app/ContextMenuKey.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QWidget>

namespace app {

bool openContextMenuByKey(QObject* receiver, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_F10 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier) return false;
  auto* widget = qobject_cast<QWidget*>(receiver);
  if (!widget) return false;
  // As Qt sends the Menu key's event: to the widget holding the focus, at
  // its text cursor (a widget without one answers its own centre).
  QWidget* focus = QApplication::focusWidget();
  if (!focus || focus->window() != widget->window()) focus = widget;
  if (!focus->isEnabled()) return true;
  QPoint at = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
  if (!focus->rect().contains(at)) at = focus->rect().center();
  QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at), key->modifiers());
  QCoreApplication::sendEvent(focus, &menu);
  return true;
}

}  // namespace app
