// Asks the kernel to back a large block that is about to be filled with huge
// pages (2 MiB): a 48 MB answer or list then costs a few dozen page faults
// instead of some twelve thousand. Only whole huge pages inside the block are
// advised, and only pages not yet touched gain from it; nothing else about
// the block changes. A hint: where the kernel says no, the block works the
// same with ordinary pages.
#pragma once

#include <cstddef>

namespace util {

// Blocks smaller than this are left alone.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

void adviseHugePages(const void* start, std::size_t bytes);

}  // namespace util
