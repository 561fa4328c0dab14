/*
 * Builds a file's identity from stat(); a call that fails for whatever reason gives an empty
 * string.
 */
#include "dbengine/FileIdentity.h"

#include <sys/stat.h>
#include <QFile>

namespace dbengine {

QString fileIdentity(const QString& path) {
  struct stat st {};
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
}

}  // namespace dbengine
