// A consistent copy of an SQLite database, made while others use it.
#pragma once

#include <QString>
#include <functional>

namespace dbengine::sqlite {

// Copies the database `source` into the new file `target` with SQLite's
// online backup, a step of pages at a time, all from one read transaction
// on the source: the copy holds one moment of the database, and writers
// meanwhile neither start it over (in WAL mode they go on; in a rollback
// journal mode they wait for it, as for any reader). `progress(remaining,
// total)` hears of each step and of each wait for a lock, and stops the
// copy by returning false: backupDatabase() then returns false, leaving no
// target behind. Throws EngineError, leaving no target behind, when the copy
// cannot be made; an existing target is refused.
bool backupDatabase(const QString& source, const QString& target,
                    const std::function<bool(int remaining, int total)>& progress = {});

}  // namespace dbengine::sqlite
