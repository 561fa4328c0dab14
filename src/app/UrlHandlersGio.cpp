// GIO's headers come first: they name members "signals", which Qt's
// headers make a keyword.
#include <gio/gio.h>

#include "app/UrlHandlers.h"

namespace app {

bool hasUrlHandler(const QString& scheme) {
  // GIO reads the desktop entries once and follows their changes itself,
  // through the event loop Qt shares with it.
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme.toUtf8().constData());
  if (!handler) return false;
  g_object_unref(handler);
  return true;
}

}  // namespace app
