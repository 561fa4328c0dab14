// Stands in for our variant in a build without the table component or the grid.
#include "Variant.h"

#include <stdexcept>

namespace bench {

std::unique_ptr<Variant> makeOurs(const Target&) { throw std::runtime_error("ours: the table component and the grid are not built"); }

}  // namespace bench
