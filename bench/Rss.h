// The process's peak resident memory, the figure the benchmarks report.
#pragma once

namespace bench {

// Peak resident set size of this process so far, in MiB; 0 where the
// platform does not tell.
double peakRssMb();

}  // namespace bench
