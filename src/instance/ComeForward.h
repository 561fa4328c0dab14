// Bringing the running window to the front for a start from the menu, as
// the desktop asked: out of the taskbar when minimized, on top, with the
// keyboard. Desktops refuse the keyboard to a window that takes it on its
// own (focus stealing prevention): the request carries the user's own
// moment (the X11 startup notification's time) or token (Wayland's
// activation token), so that the desktop sees it was the user's doing.
#pragma once

#include "instance/WindowRequest.h"

class QWidget;

namespace instance {

// Call on the window's thread.
void comeForward(QWidget* window, const WindowRequest& request);

// X11's part: asks the window manager to activate `window` (or, without
// one, gives it the input focus) at the moment the startup notification
// `startupId` names, else the X server's present moment, and ends that
// startup notification, which no new window will end. False where the
// program is not on X11.
bool activateOnX11(unsigned long window, const QString& startupId);

}  // namespace instance
