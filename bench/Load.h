// Filling a benchmark table fast: the engine creates the contact table as
// the program would have it, then rows go in through the store's own bulk
// path (one transaction of prepared inserts, COPY, a direct file write).
#pragma once

#include "Variant.h"

#include <cstdint>

namespace bench {

void loadSqlite(const Target& target, std::int64_t rows, std::uint64_t seed);
void loadPostgres(const Target& target, std::int64_t rows, std::uint64_t seed);
void loadXbase(const Target& target, std::int64_t rows, std::uint64_t seed);

}  // namespace bench
