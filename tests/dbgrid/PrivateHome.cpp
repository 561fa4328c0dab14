/*
 * Points the variables at folders inside the temporary one and restores the earlier values on
 * destruction. Both arrays and previous_ go by the same index, so they must keep one order.
 */
#include "PrivateHome.h"

#include <QDir>
#include <QFile>
#include <iterator>

namespace {

const char* const kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};
const char* const kFolders[] = {"", "/.config", "/.local/share", "/.cache", "/.local/state"};

}  // namespace

PrivateHome::PrivateHome() {
  for (int i = 0; i < int(std::size(kVariables)); ++i) {
    // A null entry marks a variable that was not set, which the destructor unsets again.
    previous_ << (qEnvironmentVariableIsSet(kVariables[i]) ? qgetenv(kVariables[i]) : QByteArray());
    const QString folder = dir_.path() + QLatin1String(kFolders[i]);
    QDir().mkpath(folder);
    qputenv(kVariables[i], QFile::encodeName(folder));
  }
}

PrivateHome::~PrivateHome() {
  for (int i = 0; i < int(std::size(kVariables)); ++i) {
    if (previous_[i].isNull())
      qunsetenv(kVariables[i]);
    else
      qputenv(kVariables[i], previous_[i]);
  }
}
