/*
 * Answers yes for every scheme, without asking the desktop anything.
 */
#include "app/UrlHandlers.h"

namespace app {

bool hasUrlHandler(const QString&) { return true; }

}  // namespace app
