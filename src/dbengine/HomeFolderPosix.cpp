/*
 * Tries HOME, then the password entry of the process's real user id, and returns the first usable
 * folder in cleaned form; the error quotes what both held.
 */
#include "dbengine/HomeFolder.h"

#include "dbengine/Error.h"

#include <pwd.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <vector>

namespace dbengine {

namespace {

// An empty or relative path fails the first test; cleaning before the second catches roundabout
// spellings of the root, such as /home/..
bool usable(const QString& folder) { return QDir::isAbsolutePath(folder) && QDir::cleanPath(folder) != u"/"; }

}  // namespace

QString homeFolder() {
  const QString home = qEnvironmentVariable("HOME");
  if (usable(home)) return QDir::cleanPath(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const uid_t uid = ::getuid();
  // Returns 0 with `found` null when the user has no entry, so both are checked; pw_dir points
  // into `buffer`, which must outlive the decoding.
  const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  const QString fromDatabase = found && found->pw_dir ? QFile::decodeName(found->pw_dir) : QString();
  if (error == 0 && usable(fromDatabase)) return QDir::cleanPath(fromDatabase);
  throw EngineError(QStringLiteral("There is no home folder for the configuration: HOME is %1 and the user database "
                                   "names %2 for user %3; set HOME, or DBENGINE_CONFIG and XDG_DATA_HOME")
                        .arg(home.isEmpty() ? QStringLiteral("not set") : QStringLiteral("'%1'").arg(home),
                             fromDatabase.isEmpty() ? QStringLiteral("none") : QStringLiteral("'%1'").arg(fromDatabase))
                        .arg(uid));
}

}  // namespace dbengine
