// Which file a path names: two paths (a link, a hard link, a way through
// another folder) name one file when their identities are equal.
#pragma once

#include <QString>

namespace dbengine {

// The file's device and inode as text ("2049:1234567"), following links;
// empty when no file has that name.
QString fileIdentity(const QString& path);

}  // namespace dbengine
