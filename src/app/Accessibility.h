// What screen readers are told of the program's windows beyond what Qt's
// own accessibility says: a top-level window made from a plain QWidget (the
// main window TForm1 is one) is a window, a frame in AT-SPI's terms, not
// the filler Qt takes a plain widget for, so that a screen reader names it
// as the window it is. Windows of Qt's own kinds (dialogs, menus) keep
// what Qt says of them.
#pragma once

namespace app {

// Installs the rule; call once, on the thread of the application object,
// after it is made.
void installAccessibility();

}  // namespace app
