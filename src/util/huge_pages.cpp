#include "util/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace util {

void adviseHugePages(const void* start, std::size_t bytes) {
    const auto from = reinterpret_cast<std::uintptr_t>(start);
    if (bytes < kHugePageBytes || from > UINTPTR_MAX - bytes) return;
    const std::uintptr_t first = (from + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const std::uintptr_t last = (from + bytes) & ~(kHugePageBytes - 1);
    if (last <= first) return;
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace util
