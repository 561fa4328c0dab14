/*
 * Stubs for the .dbf variant and loader, and for ours when PHONEBOOK_BENCH_HAS_DATASET is not
 * defined; each throws std::runtime_error when called.
 */
#include "Load.h"
#include "Variant.h"

#include <stdexcept>

namespace bench {

#ifndef PHONEBOOK_BENCH_HAS_DATASET
std::unique_ptr<Variant> makeOurs(const Target&) { throw std::runtime_error("ours: the table component is not built"); }
#endif

std::unique_ptr<Variant> makeRawXbase(const Target&) { throw std::runtime_error("xbase: not yet"); }
void loadXbase(const Target&, std::int64_t, std::uint64_t) { throw std::runtime_error("xbase: not yet"); }

}  // namespace bench
