// Shift+F10, the other context menu key of the desktops' keyboard
// conventions: like the Menu key, it opens the context menu of the widget
// that has the keyboard focus (a text box's, the grid's), at the place the
// Menu key opens it.
#pragma once

class QEvent;
class QObject;

namespace app {

// Whether `event`, delivered to `receiver`, is a press of Shift+F10; if so,
// the context menu event has been sent to the focus widget, and the key
// has done all it does. Called for every event: costs a type check for
// the others.
bool openContextMenuByKey(QObject* receiver, QEvent* event);

}  // namespace app
