/*
 * Keeps user names and password hashes in a text file that is read afresh on every call; only the
 * decoy hash stays in memory between calls. A check finds the user's line and lets libsodium
 * verify the password against its hash. Setting or removing a user reads all the lines, changes
 * them in memory and writes the file anew through a temporary one. The calls that hash or verify
 * start libsodium first, and failures other than a wrong password or an unknown user leave as
 * EngineError.
 */
#include "servers/dav/PasswordFile.h"

#include "dbengine/Error.h"

#include <sodium.h>
#include <QFile>
#include <QFileDevice>
#include <QSaveFile>
#include <QStringList>

namespace dav {

namespace {

using dbengine::EngineError;

// sodium_init returns 0 the first time, 1 when it was done already and -1 on failure, hence the
// test for >= 0. The static is set once even when threads race for it, and a failure is
// remembered, so later calls throw too.
void initSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw EngineError(QStringLiteral("libsodium could not be initialised"));
}

QList<QByteArray> readLines(const QString& path, bool mayBeMissing) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    // Only a file that does not exist counts as empty. One that exists but cannot be opened still
    // throws, or setPassword would replace it with a file holding a single user.
    if (mayBeMissing && !file.exists()) return {};
    throw EngineError(QStringLiteral("Cannot read the password file %1: %2").arg(path, file.errorString()));
  }
  // A password file of a few thousand users is a few hundred KiB.
  const QByteArray text = file.read(16 * 1024 * 1024);
  return text.split('\n');
}

// The hash on `user`'s line, or empty.
QByteArray hashOf(const QList<QByteArray>& lines, const QByteArray& user) {
  for (const QByteArray& line : lines) {
    if (line.startsWith('#')) continue;
    const qsizetype colon = line.indexOf(':');
    // A line with no colon, or with nothing before it, is passed over. The first line of that name
    // wins, and trimmed() drops a '\r' left by an editor.
    if (colon > 0 && line.left(colon) == user) return line.mid(colon + 1).trimmed();
  }
  return {};
}

// A hash of a password nobody has, checked for an unknown user.
const QByteArray& decoy() {
  // Made at the first need and with the cost limits setPassword uses, so that verifying against it
  // takes like work. It is empty when hashing ran out of memory.
  static const QByteArray hash = [] {
    char out[crypto_pwhash_STRBYTES];
    unsigned char random[32];
    randombytes_buf(random, sizeof random);
    if (crypto_pwhash_str(out, reinterpret_cast<const char*>(random), sizeof random, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
      return QByteArray();
    return QByteArray(out);
  }();
  return hash;
}

void writeLines(const QString& path, const QList<QByteArray>& lines) {
  QSaveFile file(path);
  const bool existed = QFile::exists(path);
  if (!file.open(QIODevice::WriteOnly))
    throw EngineError(QStringLiteral("Cannot write the password file %1: %2").arg(path, file.errorString()));
  // Set while the temporary file is still empty, so the hashes are never in it under a wider mode.
  if (!existed) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  QByteArray text;
  // Splitting "a:1\nb:2\n" gives a last, empty element; without this test each rewrite would add a
  // blank line.
  for (const QByteArray& line : lines)
    if (!line.isEmpty()) text += line + '\n';
  if (file.write(text) != text.size() || !file.commit())
    throw EngineError(QStringLiteral("Cannot write the password file %1: %2").arg(path, file.errorString()));
}

}  // namespace

bool validUserName(const QString& user) {
  const QByteArray bytes = user.toUtf8();
  if (bytes.isEmpty() || bytes.size() > 64 || user.trimmed() != user) return false;
  // The limit above counts UTF-8 bytes, so 33 times 'é' (66 bytes) is too long. A colon is barred
  // because it ends the name in the file.
  for (const QChar c : user)
    if (c.unicode() < 32 || c.unicode() == 127 || c == u':') return false;
  return true;
}

bool checkPassword(const QString& path, const QString& user, const QByteArray& password) {
  initSodium();
  const QByteArray hash = validUserName(user) ? hashOf(readLines(path, false), user.toUtf8()) : QByteArray();
  const QByteArray& checked = hash.isEmpty() ? decoy() : hash;
  const bool match =
      !checked.isEmpty() && crypto_pwhash_str_verify(checked.constData(), password.constData(), password.size()) == 0;
  // A match with the decoy is still a refusal: only a hash from the file lets a user in.
  return match && !hash.isEmpty();
}

void setPassword(const QString& path, const QString& user, const QByteArray& password) {
  initSodium();
  if (!validUserName(user))
    throw EngineError(QStringLiteral("'%1' cannot be a user name: 1 to 64 bytes, no ':' and no control characters, "
                                     "no space at either end")
                          .arg(user));
  if (password.isEmpty()) throw EngineError(QStringLiteral("An empty password is refused"));
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.constData(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw EngineError(QStringLiteral("Out of memory while hashing the password"));
  QList<QByteArray> lines = readLines(path, true);
  const QByteArray name = user.toUtf8();
  const QByteArray entry = name + ':' + QByteArray(hash);
  bool replaced = false;
  for (QByteArray& line : lines) {
    // The colon belongs to the prefix, so that "ann" does not match the line "anna:...". If a name
    // stands on several lines, each gets the new hash.
    if (!line.startsWith('#') && line.startsWith(name + ':')) {
      line = entry;
      replaced = true;
    }
  }
  if (!replaced) lines.append(entry);
  writeLines(path, lines);
}

bool removeUser(const QString& path, const QString& user) {
  QList<QByteArray> lines = readLines(path, false);
  const qsizetype before = lines.size();
  const QByteArray name = user.toUtf8() + ':';
  // Takes out every line of that name; when the count stays the same, the file is not rewritten.
  lines.removeIf([&](const QByteArray& line) { return !line.startsWith('#') && line.startsWith(name); });
  if (lines.size() == before) return false;
  writeLines(path, lines);
  return true;
}

}  // namespace dav
