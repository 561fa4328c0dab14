// The import and export cases: a vCard file of the table's rows read into
// a fresh empty table (ours: the exchange's import through the engine's
// bulk load), the table written out as a vCard file (ours: the exchange's
// export), each against the store's own bulk load of the same rows into a
// fresh empty table (raw: one transaction of prepared inserts, COPY, a
// direct file write), the figure both are to stay within twice of.
#pragma once

#include "Variant.h"

#include <cstdint>
#include <utility>

namespace bench {

// Prepares what a case needs before its timed runs (the vCard file to
// import), once per process.
void prepareTransfer(const QString& name, const Target& where, std::uint64_t seed, const QString& workDir);

// One timed run of `name` ("import" or "export") by `variant` ("ours" or
// "raw") on the table `where`; returns the seconds and the rows moved.
std::pair<double, std::int64_t> runTransfer(const QString& name, const QString& variant, const Target& where,
                                            std::uint64_t seed, const QString& workDir);

bool isTransferCase(const QString& name);

// Removes `table` from the store of `where`, if it is there.
void dropTable(const Target& where, const QString& table);

}  // namespace bench
