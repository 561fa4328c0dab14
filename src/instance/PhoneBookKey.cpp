#include "instance/PhoneBookKey.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace instance {

namespace {

// `path` with its links resolved: the file's, or, for a file not made yet,
// its folder's.
QString realPath(const QString& path) {
  const QFileInfo file(path);
  if (QString real = file.canonicalFilePath(); !real.isEmpty()) return real;
  if (const QString folder = file.absoluteDir().canonicalPath(); !folder.isEmpty())
    return folder + u'/' + file.fileName();
  return path;
}

}  // namespace

QString phoneBookKey(const dbengine::Alias& alias, const QString& table) {
  QByteArray text = "driver=" + alias.driver.toLower().toUtf8() + '\n';
  // QMap: the keys in one order, however the file orders them.
  for (auto it = alias.keys.cbegin(); it != alias.keys.cend(); ++it) {
    QString value = it.value();
    if (it.key() == QLatin1String("path")) value = realPath(alias.path(it.key()));
    text += it.key().toUtf8() + '=' + value.toUtf8() + '\n';
  }
  text += "table=" + table.toLower().toUtf8() + '\n';
  // Long enough that two phone books never meet, short enough for a
  // socket's path.
  return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(32));
}

}  // namespace instance
