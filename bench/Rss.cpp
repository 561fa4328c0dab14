#include "Rss.h"

#if defined(__linux__)
#include <fstream>
#include <string>
#elif defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

namespace bench {

double peakRssMb() {
#if defined(__linux__)
  // VmHWM belongs to this program's memory alone; getrusage's ru_maxrss
  // would carry over the peak of the parent that forked it.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // kB
  return 0;
#elif defined(__APPLE__)
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / (1024.0 * 1024.0);  // bytes
#elif defined(__unix__)
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;  // KiB
#else
  return 0;
#endif
}

}  // namespace bench
