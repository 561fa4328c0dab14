// Filling a benchmark table fast: the engine creates the contact table as
// the program would have it, then rows go in through the store's own bulk
// path (one transaction of prepared inserts, COPY, a direct file write).
#pragma once

#include "Variant.h"

#include <cstdint>

namespace bench {

// `times` > 1 stores the `rows` generated contacts that many times over, one
// copy after the other (a 10,000,000-row table is the 1,000,000-row one ten
// times over, so its searches find ten times the same hits).
void loadSqlite(const Target& target, std::int64_t rows, std::uint64_t seed, int times = 1);
void loadPostgres(const Target& target, std::int64_t rows, std::uint64_t seed, int times = 1);
void loadXbase(const Target& target, std::int64_t rows, std::uint64_t seed, int times = 1);

}  // namespace bench
