#include "engine/SystemInfo.h"

#include <unistd.h>

#include <fstream>

namespace engine {

std::int64_t SystemInfo::systemMemoryBytes() {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && size > 0 ? static_cast<std::int64_t>(pages) * size : -1;
}

std::int64_t SystemInfo::processMemoryBytes() {
  // The allocator's own figures are not there under a sanitizer's allocator; the kernel's are.
  std::ifstream statm("/proc/self/statm");
  long long total = 0, resident = 0;
  long size = sysconf(_SC_PAGE_SIZE);
  if (!(statm >> total >> resident) || size <= 0) return -1;
  return static_cast<std::int64_t>(resident) * size;
}

}  // namespace engine
