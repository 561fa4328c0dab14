/*
 * Tells whether a path still names the same file, and packs a file's state into comparable bytes.
 */
#include "dbengine/xbase/DbfFile.h"

#include "dbengine/xbase/DbfHeader.h"

namespace dbengine::xbase {

bool DbfFile::stillAtPath(const Status& status) const {
  const std::optional<Status> named = statusAt(path());
  return named && named->isSameFileAs(status);
}

QByteArray DbfFile::changeStamp(const Status& status, const QByteArray& header) {
  // Equal-sized integers leave no padding, whose stray bytes could differ.
  const qint64 facts[] = {status.device, status.inode, status.size, status.modifiedSeconds, status.modifiedNanoseconds};
  QByteArray stamp(reinterpret_cast<const char*>(facts), sizeof facts);
  stamp.append(header.constData() + kDateAt, kDateSize + 4);
  return stamp;
}

}  // namespace dbengine::xbase
