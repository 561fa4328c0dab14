// Where an export or a backup may write: a new file, an existing one only
// when told to replace it, a stream (standard output, a device, a pipe);
// never a file of a store the engine knows, whatever name reaches it.
#pragma once

#include "dbengine/Engine.h"

#include <QString>

namespace admin {

enum class ExportTarget {
  NewFile,      // written whole under another name, then named (QSaveFile)
  ReplaceFile,  // the same, over the file there
  Stream,       // written into as it is: '-' (standard output), a device, a pipe
};

// What writing to `path` would be. Throws DatabaseError for a file of a
// store (always) and for an existing file unless `replace`.
ExportTarget exportTarget(const dbengine::Engine& engine, const QString& path, bool replace);

// Throws DatabaseError when `path` names a file of a store the engine knows.
void refuseStoreFile(const dbengine::Engine& engine, const QString& path);

}  // namespace admin
