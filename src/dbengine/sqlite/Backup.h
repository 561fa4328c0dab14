// A consistent copy of an SQLite database, made while others use it.
#pragma once

#include <QString>
#include <functional>

namespace dbengine::sqlite {

// Copies the database `source` into the new file `target` with SQLite's
// online backup, a step of pages at a time; a write by another connection
// meanwhile starts the copy over, so the file holds one moment of the
// database. `progress(remaining, total)` hears of each step. Throws
// EngineError, leaving no target behind, when the copy cannot be made; an
// existing target is refused.
void backupDatabase(const QString& source, const QString& target,
                    const std::function<void(int remaining, int total)>& progress = {});

}  // namespace dbengine::sqlite
