// The password file of a store that checks no logins itself (SQLite): one
// line per user, "user:hash", the hash libsodium's crypto_pwhash_str makes
// (Argon2id, a salt of its own per line, the cost written in the hash).
// Lines starting with '#' and empty lines are comments. The password itself
// is never written anywhere.
//
// Safe to use from any thread; a check costs tens of milliseconds and 64 MiB
// on purpose, which is why the server remembers good logins for a while
// (Authenticator.h).
#pragma once

#include <QByteArray>
#include <QString>

namespace dav {

// Whether `user` may stand in the file: 1 to 64 bytes of UTF-8, no ':',
// no control character, no space at either end.
bool validUserName(const QString& user);

// Whether `password` is the one the file at `path` keeps for `user`. False
// for an unknown user (after the same work as for a known one, so that the
// time taken tells nothing). Throws dbengine::EngineError when the file
// cannot be read.
bool checkPassword(const QString& path, const QString& user, const QByteArray& password);

// Sets `user`'s password (adding the user when new) in the file at `path`,
// made with mode 0600 when missing; every other line stays. Replaces the
// file as a whole, so that a reader sees the old file or the new one.
// Throws dbengine::EngineError.
void setPassword(const QString& path, const QString& user, const QByteArray& password);
// Removes `user`; false when the file has no such user.
bool removeUser(const QString& path, const QString& user);

}  // namespace dav
