// Whether the desktop has a program for the links of a scheme (tel:,
// mailto:), the one QDesktopServices::openUrl would start for them, so that
// the window offers only what the desktop can do.
//
// On Linux the answer is GIO's: the desktop's default application for
// x-scheme-handler/SCHEME, found in mimeapps.list and the installed desktop
// entries as xdg-open and the desktops' own openers find it. Elsewhere it
// is always yes, and QDesktopServices decides. Call on the thread that owns
// the application object.
#pragma once

#include <QString>

namespace app {

bool hasUrlHandler(const QString& scheme);

}  // namespace app
