// The language of the window: its texts are Russian by design, so the texts
// Qt itself shows (its file dialog, a text box's context menu, a dialog's
// standard buttons) are loaded in Russian too, whatever the desktop's
// language, and numbers inside Russian texts are written the Russian way.
// The texts the design fixes, and the messages the table and the engine
// raise, are the program's own and stay as they are.
#pragma once

#include <QString>

class QCoreApplication;

namespace app {

// Installs Qt's own Russian translations (Debian's qt6-translations-l10n)
// into `application` and makes Russian the default locale, so that Qt's
// dialogs write dates, sizes and numbers the Russian way. False when the
// translations are not installed: Qt's texts then stay English. Call on
// the thread that owns `application`, before the first window is made.
bool useRussian(QCoreApplication& application);

// `number` as a Russian text writes it, by Qt's Russian locale: digits
// grouped by three with a no-break space (U+00A0), "1 000 000".
QString russianNumber(qint64 number);

}  // namespace app
